// The section readers of the hardware kinds and the entries that read each kind's section.
#include "slave_ini_keys.h"
#include "slave_ini_tokens.h"

#include "legacydrv/tl_trace.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Equals the largest number falconPortValue accepts, so an address written as 65535 is stored just
// like "unused".
constexpr uint16_t kUnused = 0xFFFF;
// Must fit in one byte, because prebootValue packs two of them into a 16-bit word.
constexpr uint16_t kPrebootValue = 151;
constexpr uint16_t kToolkitChannelMax = 10;

// Turns a status into the result of an IniKeyHandler: success becomes 1, since 0 would tell
// IniReadKeys that the key is unknown, and an error passes through unchanged.
int done(SIStatus e) {
    return e ? e : 1;
}

// ---- Merlin ----

int merlinKey(SlaveIniReader* r, SlaveIniConfig* c, const char* key) {
    // A missing number is reported here as a missing address, unlike the Interrupt key of the
    // Falcon, which reports a missing number.
    if (IniIs(key, "Interrupt"))
        return done(IniU16Value(r, SI_INI_ADDRESS_EXPECTED, &c->merlin.interrupt));
    if (IniIs(key, "InterruptTransfer")) return done(IniFlagValue(r, &c->merlin.interruptTransfer));
    return 0;
}

SIStatus merlinSection(SlaveIniReader* r, SlaveIniConfig* c, const char*) {
    // Set before the keys are read, so whatever the section itself writes to this field wins. Most
    // other kinds start with 1 here.
    c->common.canWarningCheckOff = 0;
    return IniReadKeys(r, c, &c->common, merlinKey, 'A', nullptr);
}

// ---- Falcon ----

// "= number" (0) or "= unused" (0xFFFF); `number` keeps the number instead of 0.
SIStatus falconPortValue(SlaveIniReader* r, SIStatus missing, bool number, uint16_t* field) {
    // The number is tried first, and the word only when no number stands there. Another word, or
    // none, gives the caller's `missing` status.
    if (!IniExpectChar(r, '=')) return SI_INI_UNEXPECTED_CHARACTER;
    uint32_t v = 0;
    const int got = IniReadNumber(r, 0xFFFF, &v);
    if (got < 0) return got;
    // With `number` false the value is still parsed and checked against 0xFFFF but stored as 0:
    // "MasterPort = 5" gives 0, while "MasterAddress = 5" gives 5.
    if (got > 0) {
        *field = number ? uint16_t(v) : 0;
        return SI_OK;
    }
    if (IniReadToken(r) > 0 && IniIs(r->token, "unused")) {
        *field = kUnused;
        return SI_OK;
    }
    return missing;
}

// The ports record only whether they are used (0 or 0xFFFF); the two addresses keep their number.
int falconKey(SlaveIniReader* r, SlaveIniConfig* c, const char* key) {
    SlaveIniFalcon& f = c->falcon;
    if (IniIs(key, "MasterPort"))
        return done(falconPortValue(r, SI_INI_PORT_EXPECTED, false, &f.masterPort));
    if (IniIs(key, "SlavePort"))
        return done(falconPortValue(r, SI_INI_PORT_EXPECTED, false, &f.slavePort));
    if (IniIs(key, "MasterAddress"))
        return done(falconPortValue(r, SI_INI_ADDRESS_EXPECTED, true, &f.masterAddress));
    if (IniIs(key, "SlaveAddress"))
        return done(falconPortValue(r, SI_INI_ADDRESS_EXPECTED, true, &f.slaveAddress));
    if (IniIs(key, "Interrupt")) return done(IniU16Value(r, SI_INI_NUMBER_EXPECTED, &f.interrupt));
    if (IniIs(key, "InterruptTransfer")) return done(IniFlagValue(r, &f.interruptTransfer));
    return 0;
}

// Every common key the plain Falcon section accepts holds for all its modules.
void copyToModules(SlaveIniConfig* c) {
    // Copies the whole record, not just the key that was read. A module section therefore has to
    // follow the plain section, or its own settings are overwritten by the next common key
    // accepted there.
    for (SlaveIniCommon& module : c->falcon.modules)
        module = c->common;
}

SIStatus falconSection(SlaveIniReader* r, SlaveIniConfig* c, const char* name) {
    // Only the exact name takes this branch; other names are read as those of a module section.
    if (std::strcmp(name, "falcon") == 0) {
        c->common.canWarningCheckOff = 1;
        return IniReadKeys(r, c, &c->common, falconKey, 'B', copyToModules);
    }
    // "... module n ...": the common keys of module n; other keys are skipped.
    const char* p = std::strstr(name, "module") + std::strlen("module");
    while (*p == ' ' || *p == '\t')
        ++p;
    unsigned n = 0;
    bool digits = false;
    // Stopping at 1000 keeps n from overflowing: "12345" ends at 1234. A number cut short this way
    // is still refused below as long as there are no more than 1000 modules.
    while (std::isdigit((unsigned char)*p) && n < 1000) {
        n = n * 10 + unsigned(*p++ - '0');
        digits = true;
    }
    // `digits` tells "module 0", which is valid, from a name without a number, which also leaves n
    // at 0.
    if (!digits || n >= SLAVE_INI_FALCON_MODULES) {
        TracePrintf("Bad Falcon module number (%s)\n", name);
        return SI_INI_SYNTAX;
    }
    // Reads straight into the record of this one module, without copyToModules, so the other
    // modules and the common record stay as they are. Keys not given here keep what the plain
    // section copied in.
    return IniReadKeys(r, c, &c->falcon.modules[n], nullptr, 0, nullptr);
}

// ---- Osprey, Harrier ----

int ospreyKey(SlaveIniReader* r, SlaveIniConfig* c, const char* key) {
    if (IniIs(key, "com")) return done(IniU16Value(r, SI_INI_ADDRESS_EXPECTED, &c->osprey.comPort));
    if (IniIs(key, "InterruptTransfer")) return done(IniFlagValue(r, &c->osprey.interruptTransfer));
    return 0;
}

SIStatus ospreySection(SlaveIniReader* r, SlaveIniConfig* c, const char*) {
    c->common.canWarningCheckOff = 1;
    return IniReadKeys(r, c, &c->common, ospreyKey, 'C', nullptr);
}

int harrierKey(SlaveIniReader* r, SlaveIniConfig* c, const char* key) {
    SlaveIniHarrier& h = c->harrier;
    if (IniIs(key, "com")) return done(IniU16Value(r, SI_INI_NUMBER_EXPECTED, &h.comPort));
    if (IniIs(key, "Logging")) {
        bool on = false;
        // Read into a local first, so a bad value leaves the earlier logging setting in place.
        if (SIStatus e = IniBoolValue(r, key, &on)) return e;
        h.logging = on ? 1 : 0;
        return 1;
    }
    // Key and values are matched by their beginning, so "usb1" counts as usb. The number is the
    // length of the word before it and must change with it.
    if (IniBegins(key, "interface", 9)) {
        if (SIStatus e = IniWordValue(r)) return e;
        if (IniBegins(r->token, "auto", 4)) {
            h.interface = 0;
        } else if (IniBegins(r->token, "usb", 3)) {
            h.interface = 1;
        } else if (IniBegins(r->token, "rs232", 5)) {
            h.interface = 2;
        } else {
            // The letter J marks a bad value, while an unknown key in this section is traced with
            // K.
            TracePrintf("INI parse error J (%s)\n", key);
            return SI_INI_UNEXPECTED_IDENTIFIER;
        }
        return 1;
    }
    if (IniIs(key, "PredeleteFlash")) return done(IniFlagValue(r, &h.predeleteFlash));
    return 0;
}

SIStatus harrierSection(SlaveIniReader* r, SlaveIniConfig* c, const char*) {
    c->common.canWarningCheckOff = 1;
    return IniReadKeys(r, c, &c->common, harrierKey, 'K', nullptr);
}

// ---- the network kinds: Petrel, vci, Plover, Quasar ----

// "= tlslave" or "= kastorgo", once or twice: 151 per value, the first in the high byte.
SIStatus prebootValue(SlaveIniReader* r, const char* key, uint16_t* word) {
    uint16_t w = 0;
    for (int value = 0; value < 2; ++value) {
        // Only the first "=" is required; without a second one the loop ends with a single value.
        if (!IniExpectChar(r, '=')) {
            if (value == 0) return SI_INI_UNEXPECTED_CHARACTER;
            break;
        }
        const int got = IniReadWord(r);
        if (got < 0) return got;
        if (got == 0 || !(IniIs(r->token, "tlslave") || IniIs(r->token, "kastorgo"))) {
            TracePrintf("INI parse error D (%s)\n", key);
            return SI_INI_UNEXPECTED_IDENTIFIER;
        }
        // Both words add the same 151, so the result tells only how many were given: one gives
        // 0x0097 (151), two give 0x9797 (38807).
        w = uint16_t(w << 8 | kPrebootValue);
    }
    *word = w;
    return SI_OK;
}

// The keys the network kinds share, into the fields that each has (null: not a key of it).
struct NetworkFields {
    // The users fill this struct by position, and six of the seven pointers have the same type. A
    // swapped pair would compile and store values in the wrong field, so keep the order in step
    // with them.
    uint16_t* controlPort;
    uint16_t* packetDelay;
    uint16_t* predeleteFlash;
    uint16_t* preboot;
    uint32_t* ipReceiveTimeout;
    uint16_t* ipResyncAttempts;
    uint16_t* locateAttempts;
};

// Each pointer is tested before its key, so a key that the kind lacks falls through to 0. The
// section reader then treats it as unknown and ends with an error, without its value having been
// read.
int networkKey(SlaveIniReader* r, const NetworkFields& f, const char* key) {
    if (f.controlPort && IniIs(key, "ControlPort"))
        return done(IniU16Value(r, SI_INI_PORT_EXPECTED, f.controlPort));
    if (f.packetDelay && IniIs(key, "PacketDelay"))
        return done(IniU16Value(r, SI_INI_NUMBER_EXPECTED, f.packetDelay));
    if (f.predeleteFlash && IniIs(key, "PredeleteFlash"))
        return done(IniFlagValue(r, f.predeleteFlash));
    if (f.preboot && IniIs(key, "Preboot")) return done(prebootValue(r, key, f.preboot));
    if (f.ipReceiveTimeout && IniIs(key, "IPReceiveTimeout"))
        return done(IniNumberValue(r, 0xFFFFFFFF, SI_INI_NUMBER_EXPECTED, f.ipReceiveTimeout));
    if (f.ipResyncAttempts && IniIs(key, "IPResyncAttempts"))
        return done(IniU16Value(r, SI_INI_NUMBER_EXPECTED, f.ipResyncAttempts));
    if (f.locateAttempts && IniIs(key, "LocateAttempts"))
        return done(IniU16Value(r, SI_INI_NUMBER_EXPECTED, f.locateAttempts));
    return 0;
}

int petrelKey(SlaveIniReader* r, SlaveIniConfig* c, const char* key) {
    SlaveIniPetrel& p = c->petrel;
    if (IniIs(key, "ServerAdr"))
        return done(IniAddressValue(r, SI_INI_NUMBER_EXPECTED, &p.serverAddress));
    if (IniIs(key, "ClientAdr"))
        return done(IniAddressValue(r, SI_INI_NUMBER_EXPECTED, &p.clientAddress));
    // Read as a plain 32-bit number, not in the address form of the two keys above.
    if (IniIs(key, "SubMask"))
        return done(IniNumberValue(r, 0xFFFFFFFF, SI_INI_NUMBER_EXPECTED, &p.subnetMask));
    if (IniIs(key, "DriverType"))
        return done(IniU16Value(r, SI_INI_NUMBER_EXPECTED, &p.driverType));
    // SlavePortBase and SlavePort0 give the data-port base; SlavePort1 to 9 are read and ignored.
    if (IniBegins(key, "SlavePort", 9)) {
        // What follows the nine characters of "SlavePort": "Base", "0" or another digit.
        const char* rest = key + 9;
        const bool base = IniIs(rest, "Base") || IniIs(rest, "0");
        // Exactly one digit from 1 to 9 may follow. "SlavePort10" and a bare "SlavePort" return 0
        // and end up as unknown keys.
        if (!base && !(rest[0] >= '1' && rest[0] <= '9' && rest[1] == 0)) return 0;
        // The value is parsed for the ignored ports too, which moves the reader past it and still
        // reports a malformed one.
        uint16_t port = 0;
        if (SIStatus e = IniU16Value(r, SI_INI_PORT_EXPECTED, &port)) return e;
        if (base) p.dataPortBase = port;
        // Catches both a base given as 0 and a numbered port that comes before any base, so
        // SlavePortBase or SlavePort0 has to stand first unless the config already holds one.
        if (p.dataPortBase == 0) {
            TracePrintf("slave.ini line %u: %s without a data-port base\n", r->line, key);
            return SI_INI_PORT_EXPECTED;
        }
        return 1;
    }
    // The three null entries make IPReceiveTimeout, IPResyncAttempts and LocateAttempts unknown
    // keys in this section.
    const NetworkFields f{&p.controlPort, &p.packetDelay, &p.predeleteFlash, &p.preboot, nullptr,
                          nullptr,        nullptr};
    return networkKey(r, f, key);
}

SIStatus petrelSection(SlaveIniReader* r, SlaveIniConfig* c, const char*) {
    c->common.canWarningCheckOff = 1;
    return IniReadKeys(r, c, &c->common, petrelKey, 'E', nullptr);
}

// Serves two kinds with the same record type. With `plover` false, ToolkitChannelNumber and
// FlashKey fall through to networkKey, which does not know them, so the vci section rejects them.
int vciPloverKey(SlaveIniReader* r, SlaveIniNetwork& n, const char* key, bool plover) {
    if (IniIs(key, "ServerAdr"))
        return done(IniAddressValue(r, SI_INI_ADDRESS_EXPECTED, &n.serverAddress));
    if (IniIs(key, "Protocol")) {
        if (SIStatus e = IniWordValue(r)) return e;
        // No word is refused here: whatever is not UDP selects 1.
        n.protocol = IniIs(r->token, "UDP") ? 2 : 1;
        return 1;
    }
    if (plover && IniIs(key, "ToolkitChannelNumber")) {
        uint16_t channel = 0;
        if (SIStatus e = IniU16Value(r, SI_INI_NUMBER_EXPECTED, &channel)) return e;
        // Channels 1 to 10 pass, 0 and 11 do not. The field is written only after this check, so a
        // refused number leaves it unchanged.
        if (channel < 1 || channel > kToolkitChannelMax) {
            TracePrintf("slave.ini line %u: toolkit channel out of 1 to %u\n", r->line,
                        unsigned(kToolkitChannelMax));
            return SI_INI_BAD_CHANNELS;
        }
        n.toolkitChannel = channel;
        return 1;
    }
    if (plover && IniIs(key, "FlashKey")) {
        char text[SLAVE_INI_TEXT_MAX + 1];
        // A missing "=", an empty result and a read error all end in the same syntax error, and
        // the trace leaves out the text that was read.
        if (!IniExpectChar(r, '=') || IniReadQuoted(r, text, sizeof text) <= 0) {
            TracePrintf("slave.ini contains invalid FlashKey\n");
            return SI_INI_SYNTAX;
        }
        // Cleared first so that a shorter key keeps no tail of an earlier one. A text longer than
        // SLAVE_INI_FLASH_KEY_CHARS is cut without an error.
        std::memset(n.flashKey, 0, sizeof n.flashKey);
        std::memcpy(n.flashKey, text,
                    std::min<size_t>(std::strlen(text), SLAVE_INI_FLASH_KEY_CHARS));
        std::memset(text, 0, sizeof text);
        return 1;
    }
    const NetworkFields f{&n.controlPort,      &n.packetDelay,      &n.predeleteFlash, &n.preboot,
                          &n.ipReceiveTimeout, &n.ipResyncAttempts, &n.locateAttempts};
    return networkKey(r, f, key);
}

// An IniKeyHandler has no parameter for the `plover` flag, so each kind gets its own small
// function that picks the record and the flag.
int vciKey(SlaveIniReader* r, SlaveIniConfig* c, const char* key) {
    return vciPloverKey(r, c->vci, key, false);
}

int ploverKey(SlaveIniReader* r, SlaveIniConfig* c, const char* key) {
    return vciPloverKey(r, c->plover, key, true);
}

// The vci reader leaves the CAN warning switch as it is.
SIStatus vciSection(SlaveIniReader* r, SlaveIniConfig* c, const char*) {
    return IniReadKeys(r, c, &c->common, vciKey, 'E', nullptr);
}

SIStatus ploverSection(SlaveIniReader* r, SlaveIniConfig* c, const char*) {
    c->common.canWarningCheckOff = 1;
    return IniReadKeys(r, c, &c->common, ploverKey, 'E', nullptr);
}

int quasarKey(SlaveIniReader* r, SlaveIniConfig* c, const char* key) {
    SlaveIniQuasar& q = c->quasar;
    // Refused by name, before its value is read, so that the result is a channel error and not the
    // general one for an unknown key.
    if (IniIs(key, "ToolkitChannelNumber")) {
        TracePrintf("slave.ini line %u: no toolkit channel for the Quasar\n", r->line);
        return SI_INI_BAD_CHANNELS;
    }
    // ControlPort, PredeleteFlash and Preboot are null here, so a Quasar section that contains one
    // of them fails as having an unknown key.
    const NetworkFields f{nullptr,          &q.packetDelay,      nullptr,
                          nullptr,          &q.ipReceiveTimeout, &q.ipResyncAttempts,
                          &q.locateAttempts};
    return networkKey(r, f, key);
}

SIStatus quasarSection(SlaveIniReader* r, SlaveIniConfig* c, const char*) {
    c->common.canWarningCheckOff = 1;
    return IniReadKeys(r, c, &c->common, quasarKey, 'E', nullptr);
}

// The Condor section has the common keys only and skips the others.
SIStatus condorSection(SlaveIniReader* r, SlaveIniConfig* c, const char*) {
    c->common.canWarningCheckOff = 1;
    // Without a handler and with letter 0, a foreign key is skipped with its line, where the
    // network kinds would stop with an error.
    return IniReadKeys(r, c, &c->common, nullptr, 0, nullptr);
}

} // namespace

// The entries differ in the two numbers, the section name and the section reader they pass to
// SlaveIniRead. The numbers vary from kind to kind, so a new entry should not simply take those of
// its neighbour.
SIStatus SlaveIniReadMerlin(const char* file, const char* second, SlaveIniConfig* config) {
    return SlaveIniRead(50, nullptr, file, second, config, 4, "merlin", merlinSection);
}
// The same reader handles the plain section and the module sections, which is why falconSection is
// the one reader here that looks at the name it is given.
SIStatus SlaveIniReadFalcon(const char* file, const char* second, SlaveIniConfig* config) {
    return SlaveIniRead(50, nullptr, file, second, config, 4, "falcon", falconSection);
}
SIStatus SlaveIniReadOsprey(const char* file, const char* second, SlaveIniConfig* config) {
    return SlaveIniRead(50, nullptr, file, second, config, 2, "osprey", ospreySection);
}
SIStatus SlaveIniReadCondor(const char* file, const char* second, SlaveIniConfig* config) {
    return SlaveIniRead(50, nullptr, file, second, config, 4, "condor", condorSection);
}
SIStatus SlaveIniReadPetrel(const char* file, const char* second, SlaveIniConfig* config) {
    return SlaveIniRead(50, nullptr, file, second, config, 4, "petrel", petrelSection);
}
SIStatus SlaveIniReadHarrier(const char* file, const char* second, SlaveIniConfig* config) {
    return SlaveIniRead(50, nullptr, file, second, config, 4, "harrier", harrierSection);
}
// Passes no section reader, so none of the key handlers above takes part for this kind.
SIStatus SlaveIniReadKestrel(const char* file, const char* second, SlaveIniConfig* config) {
    return SlaveIniRead(1, nullptr, file, second, config, 0, "kestrel", nullptr);
}
SIStatus SlaveIniReadVci(const char* file, const char* second, SlaveIniConfig* config) {
    return SlaveIniRead(100, nullptr, file, second, config, 4, "vci", vciSection);
}
SIStatus SlaveIniReadQuasar(const char* file, const char* second, SlaveIniConfig* config) {
    return SlaveIniRead(256, nullptr, file, second, config, 4, "quasar", quasarSection);
}
SIStatus SlaveIniReadPlover(const char* file, const char* second, SlaveIniConfig* config) {
    return SlaveIniRead(100, nullptr, file, second, config, 4, "plover", ploverSection);
}
