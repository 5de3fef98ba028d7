/*
 * Reads one or two slave.ini files into a SlaveIniConfig. SlaveIniRead sets the defaults, then
 * readFile opens a file, checks its sum if it is the first one, and hands it to readSections. That
 * passes a section either to the caller's reader or to IniHardwareSection, which appends a record
 * to the config's hardware list. A caller's reader can loop over its keys with IniReadKeys, which
 * tries the common keys before its own handler. The tokenizer has a single token buffer, so
 * section and key names are copied out before a value is read. The hardware list belongs to the
 * config until SlaveIniFree.
 */
#include "slave_ini_keys.h"
#include "slave_ini_tokens.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_trace.h"

#include <cstring>

namespace {

struct NamedCode {
    const char* name;
    uint16_t code;
};

// These are matched against section names, which IniNextSection delivers in lower case; the
// upper-case spelling here works because codeOf compares case-blind.
const NamedCode kHardwareNames[] = {
    {"MERLIN", SLAVE_HW_MERLIN},
    {"MERLIN_B1", SLAVE_HW_MERLIN_B1},
    {"MERLIN_B2", SLAVE_HW_MERLIN_B2},
    {"MERLIN_B2_E1", SLAVE_HW_MERLIN_B2_E1},
    {"MERLIN_B2_E2", SLAVE_HW_MERLIN_B2_E2},
    {"MERLIN_B3", SLAVE_HW_MERLIN_B3},
    {"MERLIN_B4", SLAVE_HW_MERLIN_B4},
    {"MERLIN_B5", SLAVE_HW_MERLIN_B5},
    {"MERLIN_BPLUS", SLAVE_HW_MERLIN_BPLUS},
    {"FALCON", SLAVE_HW_FALCON},
    {"FALCON_IR", SLAVE_HW_FALCON_IR},
    {"OSPREY_C4", SLAVE_HW_OSPREY_C4},
    {"OSPREY_C38", SLAVE_HW_OSPREY_C38},
    {"OSPREY_COBD2", SLAVE_HW_OSPREY_COBD2},
    {"OSPREY_C14", SLAVE_HW_OSPREY_C14},
};
const NamedCode kDeviceTypes[] = {
    {"Uart", SLAVE_DEVICE_UART},
    {"CAN", SLAVE_DEVICE_CAN},
    {"SSI", SLAVE_DEVICE_SSI},
    {"J1850", SLAVE_DEVICE_J1850},
};
const NamedCode kDriverTypes[] = {
    {"KLine", SLAVE_DRIVER_KLINE}, {"CANLS", SLAVE_DRIVER_CANLS}, {"CANHS", SLAVE_DRIVER_CANHS},
    {"J1708", SLAVE_DRIVER_J1708}, {"J1850", SLAVE_DRIVER_J1850},
};

// Compares whole names, so "MERLIN_B2" does not catch "MERLIN_B2_E1" and the order of the rows
// does not matter. An unknown name gives 0 and no error: a list of device types with an unknown
// word stores 0 for it and goes on.
template <size_t N> uint16_t codeOf(const NamedCode (&table)[N], const char* name) {
    for (const NamedCode& n : table)
        if (IniIs(name, n.name)) return n.code;
    return 0;
}

// IniExpectChar passes blanks, comments and line ends first, so the "=" may stand on a later line
// than its key, and the traced line is the one the reader has reached.
SIStatus needEquals(SlaveIniReader* r) {
    if (IniExpectChar(r, '=')) return SI_OK;
    TracePrintf("slave.ini line %u: \"=\" expected\n", r->line);
    return SI_INI_UNEXPECTED_CHARACTER;
}

// "= number" of a common key (a missing number: -604).
int commonNumber(SlaveIniReader* r, uint32_t min, uint32_t max, SIStatus outside, uint16_t* field) {
    uint32_t v = 0;
    if (SIStatus e = IniNumberValue(r, 0xFFFF, SI_INI_NUMBER_EXPECTED, &v)) return e;
    // Both bounds are allowed values: with 1 to 4, a 4 is stored and a 5 returns `outside` with
    // the field unchanged.
    if (v < min || v > max) {
        TracePrintf("slave.ini line %u: a value out of %u to %u\n", r->line, unsigned(min),
                    unsigned(max));
        return outside;
    }
    *field = uint16_t(v);
    // 1 and not SI_OK, because this goes out through IniCommonKey, where 0 means that the key is
    // not a common one.
    return 1;
}

// The entry at `index` of the record's list, made (with those before it) when missing.
SlaveIniHardwareEntry* entryAt(SlaveIniHardware* hw, unsigned index) {
    // `link` points at the pointer to fill, first the list head and then a `next` field, so an
    // empty list needs no case of its own. Asking for index 2 of an empty list makes three
    // entries. They stay on the record even if a later value fails, and are freed with it.
    SlaveIniHardwareEntry** link = &hw->entries;
    for (unsigned i = 0;; ++i) {
        if (!*link) {
            *link = OSNew<SlaveIniHardwareEntry>();
            if (!*link) return nullptr;
        }
        if (i == index) return *link;
        link = &(*link)->next;
    }
}

// Selects how a list value is read and where it is stored; only Number uses the offset given to
// readList.
enum class ListKind { DeviceType, DriverType, Number, Pins };

// "= v1, v2, ..." of an entry key, the n-th value into the n-th entry.
SIStatus readList(SlaveIniReader* r, SlaveIniHardware* hw, ListKind kind,
                  size_t offset) { // offset: the u16 field of a number list
    if (SIStatus e = needEquals(r)) return e;
    // Lists of different keys meet in the same entries by position: "DeviceType = CAN, Uart" and
    // "DeviceNumber = 1, 2" give entry 0 CAN and 1, entry 1 Uart and 2. A shorter list leaves that
    // field of the later entries as it was.
    for (unsigned index = 0;; ++index) {
        // Tested before entryAt, so a list of exactly SLAVE_INI_ENTRIES_MAX values passes, and one
        // more fails without making an entry for it.
        if (index == SLAVE_INI_ENTRIES_MAX) {
            TracePrintf("slave.ini line %u: more than %u entries\n", r->line,
                        unsigned(SLAVE_INI_ENTRIES_MAX));
            return SI_INI_SYNTAX;
        }
        SlaveIniHardwareEntry* entry = entryAt(hw, index);
        if (!entry) return SI_NO_MEMORY;
        uint32_t v = 0;
        if (kind == ListKind::DeviceType || kind == ListKind::DriverType) {
            const int got = IniReadWord(r);
            if (got < 0) return got;
            if (got == 0) return SI_INI_SYNTAX;
            if (kind == ListKind::DeviceType)
                entry->deviceType = uint8_t(codeOf(kDeviceTypes, r->token));
            else
                entry->driverType = uint8_t(codeOf(kDriverTypes, r->token));
        } else if (kind == ListKind::Pins) {
            // A value is one pin or two joined by ":": "3:4" stores 3 and 4, while "3" stores the
            // first pin and leaves the second as it was.
            for (int pin = 0; pin < 2; ++pin) {
                const int got = IniReadNumber(r, 0xFF, &v);
                if (got < 0) return got;
                if (got == 0) return SI_INI_NUMBER_EXPECTED;
                entry->hardwarePins[pin] = uint8_t(v);
                if (!IniExpectChar(r, ':')) break;
            }
        } else {
            const int got = IniReadNumber(r, 0xFFFF, &v);
            if (got < 0) return got;
            if (got == 0) return SI_INI_NUMBER_EXPECTED;
            uint16_t field = uint16_t(v);
            // Copied as bytes because the field is known only by its offset; this avoids forming a
            // uint16_t pointer from a byte address. The offset must be that of a 16-bit member of
            // the entry.
            std::memcpy(reinterpret_cast<uint8_t*>(entry) + offset, &field, sizeof field);
        }
        // The first character other than a comma ends the list and stays unread for nextKey. As
        // blanks include line ends, a comma at the end of a line carries the list over to the next
        // one.
        if (!IniExpectChar(r, ',')) return SI_OK;
    }
}

void freeHardware(SlaveIniHardware* hw) {
    while (hw) {
        // The successor is fetched before the delete, since the record cannot be read afterwards;
        // the entries below are walked the same way.
        SlaveIniHardware* next = hw->next;
        for (SlaveIniHardwareEntry* e = hw->entries; e;) {
            SlaveIniHardwareEntry* n = e->next;
            delete e;
            e = n;
        }
        delete hw;
        hw = next;
    }
}

// Sends names such as "falcon_module_1" to the section reader. Without it they would count as
// hardware sections, because they contain the kind "falcon".
bool isFalconModuleSection(const char* kind, const char* name) {
    return std::strcmp(kind, "falcon") == 0 && std::strstr(name, "module");
}

// One file's sections.
SIStatus readSections(SlaveIniReader* r, SlaveIniConfig* config, const char* section,
                      SlaveIniSectionReader reader, bool first) {
    char name[SLAVE_INI_TEXT_MAX + 1];
    const size_t kindLength = std::strlen(section);
    for (;;) {
        const int got = IniNextSection(r);
        // The 0 for the end of the file is returned as SI_OK; a bad header gives its negative
        // status.
        if (got <= 0) return got;
        // The section's own tokens overwrite r->token, and the name is still needed for the
        // comparisons and as the argument of the reader.
        std::memcpy(name, r->token, sizeof name);
        SIStatus result = SI_OK;
        // The comparison is exact and the name is in lower case, so `section` has to be in lower
        // case too. With no reader the section is passed over: the next IniNextSection skips its
        // lines.
        if (std::strcmp(name, section) == 0 || isFalconModuleSection(section, name)) {
            if (reader) result = reader(r, config, name);
        } else if (first ? std::strstr(name, section) != nullptr
                         : std::strncmp(name, section, kindLength) == 0) {
            // In the first file the kind may stand anywhere in the name, in the second it must
            // begin it: for "merlin", "x_merlin" is hardware in the first file only, "merlin_b2"
            // in both. Sections that match neither test are skipped.
            result = IniHardwareSection(r, config, name);
        }
        if (result) return result;
    }
}

SIStatus readFile(SlaveIniReader* r, const char* file, bool checked, SlaveIniConfig* config,
                  const char* section, SlaveIniSectionReader reader) {
    SIStatus result = IniOpen(r, file);
    // Has to come before the sections are read, because it also cuts the check sum off the text,
    // which would otherwise be parsed as part of the last section.
    if (result == SI_OK && checked) result = IniCheckCrc(r);
    // `checked` doubles as the mark of the first file, which selects the wider name match in
    // readSections.
    if (result == SI_OK) result = readSections(r, config, section, reader, checked);
    // Reached after a failed open as well; IniOpen clears the reader at its start, so there is no
    // stale text pointer to free.
    IniClose(r);
    return result;
}

// The next key of a section into `key`: 1; 0 where the section ends; -609 where a key should
// stand and none does; -600 for a key too long.
int nextKey(SlaveIniReader* r, char (&key)[SLAVE_INI_TEXT_MAX + 1]) {
    // A "[" is left unread here, so that IniNextSection finds the header of the following section.
    if (IniSectionEnds(r)) return 0;
    const int got = IniReadToken(r);
    if (got < 0) return got;
    if (got == 0) {
        TracePrintf("slave.ini line %u: a key expected\n", r->line);
        return SI_INI_UNEXPECTED_CHARACTER;
    }
    std::memcpy(key, r->token, sizeof key);
    return 1;
}

} // namespace

// `missing` is returned only when no digit follows the "="; a number above `max` comes back with
// the status of IniReadNumber. In both cases *value is not written.
SIStatus IniNumberValue(SlaveIniReader* r, uint32_t max, SIStatus missing, uint32_t* value) {
    if (SIStatus e = needEquals(r)) return e;
    const int got = IniReadNumber(r, max, value);
    if (got < 0) return got;
    if (got == 0) {
        TracePrintf("slave.ini line %u: a number expected\n", r->line);
        return missing;
    }
    return SI_OK;
}

// The limit 0xFFFF is enforced while reading, so the narrowing to 16 bits loses nothing.
SIStatus IniU16Value(SlaveIniReader* r, SIStatus missing, uint16_t* field) {
    uint32_t v = 0;
    if (SIStatus e = IniNumberValue(r, 0xFFFF, missing, &v)) return e;
    *field = uint16_t(v);
    return SI_OK;
}

// `missing` also covers an address that breaks off, such as "1.2.3", since IniReadAddress returns
// 0 for it.
SIStatus IniAddressValue(SlaveIniReader* r, SIStatus missing, uint32_t* field) {
    if (SIStatus e = needEquals(r)) return e;
    const int got = IniReadAddress(r, field);
    if (got < 0) return got;
    if (got == 0) {
        TracePrintf("slave.ini line %u: an address expected\n", r->line);
        return missing;
    }
    return SI_OK;
}

// The key alone, without "=", sets the flag, and so does "= TRUE". Another word, or none, is
// accepted and leaves the field at its earlier value.
SIStatus IniFlagValue(SlaveIniReader* r, uint16_t* field) {
    if (!IniExpectChar(r, '=')) {
        *field = 1;
        return SI_OK;
    }
    const int got = IniReadWord(r);
    if (got < 0) return got;
    if (got > 0 && IniIs(r->token, "TRUE")) *field = 1;
    return SI_OK;
}

// Leaves the word in r->token, where it lasts until the next token is read.
SIStatus IniWordValue(SlaveIniReader* r) {
    if (SIStatus e = needEquals(r)) return e;
    const int got = IniReadWord(r);
    if (got < 0) return got;
    if (got == 0) {
        TracePrintf("slave.ini line %u: a value expected\n", r->line);
        return SI_INI_SYNTAX;
    }
    return SI_OK;
}

// Stricter than IniFlagValue: a word other than TRUE or FALSE is an error and *value stays as it
// was. `key` serves the trace only.
SIStatus IniBoolValue(SlaveIniReader* r, const char* key, bool* value) {
    if (SIStatus e = IniWordValue(r)) return e;
    if (IniIs(r->token, "TRUE")) {
        *value = true;
    } else if (IniIs(r->token, "FALSE")) {
        *value = false;
    } else {
        TracePrintf("INI parse error F (%s)\n", key);
        return SI_INI_UNEXPECTED_IDENTIFIER;
    }
    return SI_OK;
}

// Returns 1 for a key it stored, 0 for a key it does not know and a negative status for a bad
// value. With 0 nothing has been consumed, so a handler can still read the "=" and the value.
int IniCommonKey(SlaveIniReader* r, const char* key, SlaveIniCommon* c) {
    if (IniIs(key, "Channels") || IniIs(key, "KastorGoChannels"))
        return commonNumber(r, 1, 4, SI_INI_BAD_CHANNELS, &c->channels);
    if (IniIs(key, "TLSlaveChannels"))
        return commonNumber(r, 1, c->maximumChannels, SI_INI_BAD_CHANNELS, &c->tlSlaveChannels);
    // The reader already refuses numbers above 0xFFFF, so commonNumber's range test cannot fail
    // here and the SI_OK given for it is never returned.
    if (IniIs(key, "DebugLevel")) return commonNumber(r, 0, 0xFFFF, SI_OK, &c->debugLevel);
    if (IniIs(key, "MonitoringDisabled")) {
        const SIStatus e = IniFlagValue(r, &c->monitoringDisabled);
        return e ? e : 1;
    }
    if (IniIs(key, "CANIdentifierMix")) {
        const SIStatus e = IniFlagValue(r, &c->canIdentifierMix);
        return e ? e : 1;
    }
    bool on = false;
    if (IniIs(key, "Monitoring")) {
        if (SIStatus e = IniBoolValue(r, key, &on)) return e;
        // The key is stored inverted, in the same field that MonitoringDisabled sets: "Monitoring
        // = TRUE" gives 0. When both keys appear, the later one can override the earlier.
        c->monitoringDisabled = on ? 0 : 1;
        return 1;
    }
    if (IniIs(key, "CANWarningCheck")) {
        if (SIStatus e = IniBoolValue(r, key, &on)) return e;
        c->canWarningCheckOff = on ? 0 : 1;
        return 1;
    }
    return 0;
}

SIStatus IniReadKeys(SlaveIniReader* r, SlaveIniConfig* config, SlaveIniCommon* common,
                     IniKeyHandler handler, char unknownLetter, void (*accepted)(SlaveIniConfig*)) {
    char key[SLAVE_INI_TEXT_MAX + 1];
    for (int got; (got = nextKey(r, key)) != 0;) {
        if (got < 0) return got;
        int done = IniCommonKey(r, key, common);
        // Called after each common key that was stored, so that the caller can act on the changed
        // values; keys taken by the handler do not trigger it.
        if (done > 0 && accepted) accepted(config);
        if (done == 0 && handler) done = handler(r, config, key);
        if (done < 0) return done;
        if (done > 0) continue;
        // With a letter, an unknown key ends the reading with an error; with 0 the rest of its
        // line is skipped and the loop goes on.
        if (unknownLetter) {
            TracePrintf("INI parse error %c (%s)\n", unknownLetter, key);
            return SI_INI_UNEXPECTED_IDENTIFIER;
        }
        IniSkipLine(r);
    }
    return SI_OK;
}

SIStatus IniHardwareSection(SlaveIniReader* r, SlaveIniConfig* config, const char* name) {
    SlaveIniHardware* hw = OSNew<SlaveIniHardware>();
    if (!hw) return SI_NO_MEMORY;
    hw->nameCode = codeOf(kHardwareNames, name);
    SlaveIniHardware** link = &config->hardware;
    // The record goes to the tail, which keeps the order of the files. It is linked before its
    // keys are read, so after an error it still belongs to the config and SlaveIniFree releases
    // it.
    while (*link)
        link = &(*link)->next;
    *link = hw;
    char key[SLAVE_INI_TEXT_MAX + 1];
    for (int got; (got = nextKey(r, key)) != 0;) {
        if (got < 0) return got;
        SIStatus e = SI_OK;
        if (IniIs(key, "AdapterCode")) {
            e = IniU16Value(r, SI_INI_BAD_ADAPTER_CODE, &hw->adapterCode);
        } else if (IniIs(key, "HardwareCode")) {
            e = IniU16Value(r, SI_INI_BAD_ADAPTER_CODE, &hw->hardwareCode);
        } else if (IniIs(key, "DeviceType")) {
            e = readList(r, hw, ListKind::DeviceType, 0);
        } else if (IniIs(key, "DriverType")) {
            e = readList(r, hw, ListKind::DriverType, 0);
        } else if (IniIs(key, "DeviceNumber")) {
            e = readList(r, hw, ListKind::Number, offsetof(SlaveIniHardwareEntry, deviceNumber));
        } else if (IniIs(key, "DriverNumber")) {
            e = readList(r, hw, ListKind::Number, offsetof(SlaveIniHardwareEntry, driverNumber));
        } else if (IniIs(key, "AvailableChannels")) {
            e = readList(r, hw, ListKind::Number,
                         offsetof(SlaveIniHardwareEntry, availableChannels));
        } else if (IniIs(key, "MuxPins")) {
            e = readList(r, hw, ListKind::Number, offsetof(SlaveIniHardwareEntry, muxPins));
        } else if (IniIs(key, "HardwarePins")) {
            e = readList(r, hw, ListKind::Pins, 0);
        } else {
            TracePrintf("INI parse error G (%s)\n", key);
            // Unknown keys are refused here, whereas IniReadKeys can be told to skip them.
            e = SI_INI_UNEXPECTED_IDENTIFIER;
        }
        if (e) return e;
    }
    return SI_OK;
}

SIStatus SlaveIniRead(uint16_t maximumChannels, SlaveIniReader* state, const char* file,
                      const char* second, SlaveIniConfig* config, uint16_t defaultChannels,
                      const char* section, SlaveIniSectionReader reader) {
    // The config is reset without freeing a list it may hold, so one that was filled before has to
    // go through SlaveIniFree first.
    if (!config || !section) return SI_INVALID_PARAMETER;
    SlaveIniReader own;
    SlaveIniReader* r = state ? state : &own;
    *config = SlaveIniConfig{};
    config->common.channels = defaultChannels;
    config->common.tlSlaveChannels = maximumChannels;
    config->common.maximumChannels = maximumChannels;
    // Copied after the defaults are set, so the modules start with the same channel numbers,
    // including the maximum that bounds TLSlaveChannels.
    for (SlaveIniCommon& module : config->falcon.modules)
        module = config->common;
    config->vci.toolkitChannel = 1;
    config->plover.toolkitChannel = 1;
    if (SIStatus e = readFile(r, file, true, config, section, reader)) return e;
    // The second file has no check sum and is read into the same config without a reset: its keys
    // replace earlier values and its hardware records follow those of the first.
    if (second) return readFile(r, second, false, config, section, reader);
    return SI_OK;
}

void SlaveIniFree(SlaveIniConfig* config) {
    if (!config) return;
    freeHardware(config->hardware);
    // Cleared so that a second call finds an empty list. The config itself stays with the caller.
    config->hardware = nullptr;
}
