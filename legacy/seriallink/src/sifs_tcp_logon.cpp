// The logon of the Petrel link: the challenge and its answer, the server and BIOS code checks
// with their downloads, the enter-diagnosis request, and the data ports of the modules.
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_tcp.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"
#include "legacyfw/si_network_log.h"
#include "legacyfw/tcp_wrappers.h"

#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_glider.h"
#include "legacydrv/tl_trace.h"

#include "petrelwire/idea.h"
#include "petrelwire/logon_settings.h"
#include "petrelwire/petrel_control.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

using namespace petrelwire;

// The order matters: entry 0 is the server code that SIFSCheckServerCode compares and loads, and
// its name also tells the tables apart; entry 4 is the BIOS code (kBiosImage). The null ends the
// count in selectTable.
const char* const kPetrelTable[] = {"CS_X_SERVER_CODE",    "CS_AC_MONITOR_CODE",
                                    "CS_X_OPERATING_CODE", "TL_X_OPERATING_CODE",
                                    "CS_X_BIOS_CODE",      nullptr};
const char* const kCondorTable[] = {"CS_S_SERVER_CODE", "CS_AC_MONITOR_CODE", "CS_S_OPERATING_CODE",
                                    "TL_S_OPERATING_CODE", nullptr};
constexpr unsigned kBiosImage = 4;

std::once_flag g_socketLayerOnce;
std::atomic<bool> g_socketLayerUp{false};

// Compares the text of the first name and not the table's address, so a device set up with another
// copy of the names is recognised too.
bool usesTable(const SIFSDevice* d, const char* firstName) {
    return d->imageNames && d->imageNames[0] && std::strcmp(d->imageNames[0], firstName) == 0;
}

// The count test makes imageNames[kBiosImage] and imageVersions[kBiosImage] valid for the BIOS
// check.
bool usesPetrelTable(const SIFSDevice* d) {
    return usesTable(d, kPetrelTable[0]) && d->imageCount > kBiosImage;
}

// Points the device at a table and makes room for its versions (0 until read).
SIStatus selectTable(SIFSDevice* d, const char* const* table) {
    uint16_t count = 0;
    while (table[count])
        ++count;
    uint32_t* versions = static_cast<uint32_t*>(OSCalloc(sizeof(uint32_t) * count));
    if (!versions) return SI_NO_MEMORY;
    // The old versions are freed only once the new array exists, so a failed allocation leaves the
    // device with its former table, versions and count. Names, versions and count change together
    // because they are indexed alike.
    OSFree(d->imageVersions);
    d->imageVersions = versions;
    d->imageNames = table;
    d->imageCount = count;
    return SI_OK;
}

const char* updateCaption(const SIFSDevice* d) {
    switch (d->letter) {
    case TL_LETTER_HARRIER:
        return "Harrier Firmware Update (via USB)";
    case TL_LETTER_PLOVER:
        return "VCI Firmware Update";
    case TL_LETTER_PETREL:
        if (usesTable(d, kCondorTable[0])) return "Condor Firmware Update";
        if (usesTable(d, kPetrelTable[0])) return "Petrel Firmware Update";
        return "Unknown Firmware Update";
    default:
        return "Unknown Firmware Update";
    }
}

// The slave's version of the server or BIOS code (`what`): 0 with the version of a 4-byte reply
// (*whole set) or 0 for any other reply, traced as the checks trace it; or the request's error.
SIStatus readVersion(SIFSDevice* d, uint16_t request, const char* what, uint32_t* version,
                     bool* whole) {
    uint8_t reply[SIFS_TCP_REPLY_ROOM];
    uint16_t room = sizeof reply;
    *version = 0;
    *whole = false;
    if (SIStatus r = SIFSControlRequest(d, request, nullptr, 0, reply, &room)) {
        TracePrintf("Slave %s version could not be read\n", what);
        return r;
    }
    // Only a reply of exactly 4 bytes is a version. Any other still returns SI_OK with version 0,
    // so the BIOS check goes on and loads the file's code unless the file's version is 0 as well.
    if (room == 4) {
        *version = getU32(reply);
        *whole = true;
    } else if (room >= 2 && getU16(reply) == 0) {
        TracePrintf("Slave %s version: %d\n", what, 0);
    } else {
        TracePrintf("Slave %s version could not be read\n", what);
    }
    return SI_OK;
}

// Sends image `name` of the firmware file in chunks with `request`.
SIStatus download(SIFSDevice* d, const char* file, const char* name, uint16_t request,
                  const char* text, const char* lengthLine) {
    // Shared by the server and the BIOS code, which differ in request, dialog text and trace line.
    // lengthLine is used as a format and must hold one %d for the length.
    GliderOpenDialog(updateCaption(d), text);
    FILE* f = nullptr;
    uint32_t length = 0;
    // The image with its header, so that the slave learns the version it now runs.
    if (SIStatus r = FWOpenImage(1, file, name, &f, &length, nullptr)) return r;
    TracePrintf("## Transfer code %s\n", name);
    TracePrintf(lengthLine, int(length));
    uint8_t chunk[1 + kChunkMax];
    uint32_t sent = 0;
    SIStatus result = SI_OK;
    while (sent < length) {
        // Each request is one flag byte and up to kChunkMax image bytes. An image of kChunkMax +
        // 10 bytes goes as a full chunk marked first and a 10-byte chunk marked last; one that
        // fits in a single chunk carries both marks.
        const uint32_t n = std::min<uint32_t>(kChunkMax, length - sent);
        if (std::fread(chunk + 1, 1, n, f) != n) {
            result = FW_BAD_CONTAINER;
            break;
        }
        chunk[0] = uint8_t((sent == 0 ? kChunkFirst : 0) | (sent + n == length ? kChunkLast : 0));
        uint8_t reply[SIFS_TCP_REPLY_ROOM];
        uint16_t room = sizeof reply;
        result = SIFSControlRequest(d, request, chunk, uint16_t(1 + n), reply, &room);
        if (result) break;
        // Here 0 means accepted, and a reply too short to hold a status counts as accepted.
        const uint16_t status = room >= 2 ? getU16(reply) : 0;
        if (status) {
            // A positive status would read as the BIOS check's "downloaded".
            TracePrintf("Download refused, status %u\n", unsigned(status));
            result = SI_TCP_UNEXPECTED;
            break;
        }
        sent += n;
        // The product is made in 64 bits: 50,000,000 bytes times 100 would no longer fit in 32.
        // length cannot be 0 here, as the loop runs only while sent is below it.
        GliderSetProgress(uint16_t(uint64_t(sent) * 100 / length));
    }
    // Errors in the loop break instead of returning, so that the file is closed on each way out.
    std::fclose(f);
    if (result) return result;
    GliderSetProgress(100);
    TracePrintf("...OK\n");
    return SI_OK;
}

SIStatus startSocketLayer() {
    // Runs once per process and the result is kept: after a failed start each later logon gets
    // SI_TCP_STARTUP without another try.
    std::call_once(g_socketLayerOnce, [] {
        TCPAddUse();
        g_socketLayerUp = TCPStartup() == 0;
    });
    return g_socketLayerUp ? SI_OK : SI_TCP_STARTUP;
}

// The challenge and its answer: 0 or the error.
SIStatus answerChallenge(SIFSDevice* d, const LogonSettings& settings) {
    uint8_t reply[SIFS_TCP_REPLY_ROOM];
    uint16_t room = sizeof reply;
    if (SIStatus r = SIFSControlRequest(d, kReqChallenge, nullptr, 0, reply, &room)) return r;
    // ideaEncrypt reads a full block from reply, so a shorter challenge would mix in bytes that
    // were never received.
    if (room < kChallengeBytes) {
        TracePrintf("Logon challenge of %u bytes\n", unsigned(room));
        return SI_TCP_LOGON_REFUSED;
    }
    uint8_t answer[kChallengeBytes];
    ideaEncrypt(settings.key, reply, answer);
    // The first request left the challenge's length in room, so the full size is set again for the
    // next reply.
    room = sizeof reply;
    const SIStatus r = SIFSControlRequest(d, kReqAnswer, answer, sizeof answer, reply, &room);
    std::memset(answer, 0, sizeof answer);
    if (r) return r;
    // The sense is opposite to that of a download: 0 is the refusal, and a reply of fewer than 2
    // bytes is taken as 0 too.
    if ((room >= 2 ? getU16(reply) : 0) == 0) {
        TracePrintf("Logon refused\n");
        return SI_TCP_LOGON_REFUSED;
    }
    return SI_OK;
}

void closeForRestart(SIFSDevice* d) {
    SIFSCloseControlSocket(d);
}

} // namespace

// Besides checking the version, this chooses the device's image table, on which the BIOS check
// depends. It must therefore run first in each logon pass.
SIStatus SIFSCheckServerCode(const char* file, SIFSDevice* d) {
    if (!SIFSTcpModuleOf(d)) return SI_INVALID_PARAMETER;
    uint32_t version = 0;
    bool whole = false;
    if (SIStatus r = readVersion(d, kReqServerVersion, "server", &version, &whole)) return r;
    // For this version no table is selected and nothing is compared or loaded; the module is only
    // marked, and SIFSTcpShare hands the mark on to a second device.
    if (version == kOldServerVersion) {
        TracePrintf("Old Petrel version\n");
        SIFSTcpModuleOf(d)->oldFirmware = SIFS_TCP_OLD_FIRMWARE;
        return SI_OK;
    }
    if (whole) TracePrintf("Slave server version: %d\n", int(version & ~kCondorBit));
    const bool condor = version & kCondorBit;
    TracePrintf(condor ? "## Select Condor codes\n" : "## Select Petrel codes\n");
    if (SIStatus r = selectTable(d, condor ? kCondorTable : kPetrelTable)) return r;
    // The bit only tells which table applies. It has to go before the comparison, or a Condor
    // server would not match the file's plain version number.
    version &= ~kCondorBit;
    if (!file) return SI_OK; // nothing to compare with, nothing to load
    // Fills the versions in the order of the names, so index 0 is the server code compared below.
    if (SIStatus r = FWGetVersionList(file, d->imageNames, d->imageVersions)) return r;
    TracePrintf("File version list:\n");
    TracePrintf("#----------------#\n");
    for (uint16_t i = 0; i < d->imageCount; ++i)
        TracePrintf("%s: %d\n", d->imageNames[i], int(d->imageVersions[i]));
    TracePrintf("Server version check %d %d\n", int(version), int(d->imageVersions[0]));
    // Any difference leads to a download, so a file with an older version replaces a newer one in
    // the slave.
    if (version == d->imageVersions[0]) return SI_OK;
    return download(d, file, d->imageNames[0], kReqServerCode, "Server firmware is being loaded",
                    "Download server code, lng=%d...\n");
}

// Returns 0 when nothing had to be loaded, 1 when new BIOS code was sent and the slave has to
// restart, or an error. SIFSOpenControlPort tests for the 1 before it treats the result as an
// error.
SIStatus SIFSCheckBiosCode(SIFSDevice* d, const char* file) {
    if (!SIFSTcpModuleOf(d)) return SI_INVALID_PARAMETER;
    uint32_t version = 0;
    bool whole = false;
    if (SIStatus r = readVersion(d, kReqBiosVersion, "BIOS", &version, &whole)) return r;
    if (whole) TracePrintf("Slave BIOS version: %d\n", int(version));
    // The Condor table has 4 names, so it stops here: index 4 would be past its end.
    if (!file || d->imageCount <= kBiosImage) return SI_OK;
    // A list of this one name makes FWGetVersionList fill a single value and leaves the device's
    // other versions alone.
    const char* const names[] = {d->imageNames[kBiosImage], nullptr};
    uint32_t fileVersion = 0;
    if (SIStatus r = FWGetVersionList(file, names, &fileVersion)) return r;
    d->imageVersions[kBiosImage] = fileVersion;
    TracePrintf("VersionChk %d %d\n", int(version), int(fileVersion));
    if (version == fileVersion) return SI_OK;
    if (SIStatus r = download(d, file, names[0], kReqBiosCode, "BIOS firmware is being loaded",
                              "Download BIOS code, lng=%d...\n"))
        return r;
    return 1;
}

// Returns the slave's answer to the enter-diagnosis request, or an error. SIFSTcpAttach must have
// given the device its control port before.
SIStatus SIFSOpenControlPort(const char* firmwareFile, SIFSDevice* d,
                             const SIFSLogonParameters* p) {
    SIFSTcpModule* m = SIFSTcpModuleOf(d);
    if (!m || !m->control || !p) return SI_INVALID_PARAMETER;
    LogonSettings settings{};
    std::string why;
    if (loadLogonSettings(logonSettingsPath(), settings, why) != LogonSettingsResult::Ok) {
        TracePrintf("Logon settings: %s\n", why.c_str());
        return SI_TCP_CONFIGURATION;
    }
    m->control->enterDiagWord = settings.enterDiagWord;
    // A logon starts on a fresh connection, whatever an earlier request left open.
    SIFSCloseControlSocket(d);
    SIStatus value = 0;
    // pass grows only where the slave restarts; other outcomes leave by break. After a restart the
    // whole sequence runs again from the challenge, because the new connection is not logged on.
    // If the last pass still ends in a kRebooting answer, that value is returned and SIFSLogon
    // turns it into an error.
    for (uint32_t pass = 0; pass < SIFS_TCP_LOGON_PASSES;) {
        if (SIStatus r = TCPIPOpenControlPort(d)) {
            value = r;
            break;
        }
        TracePrintf("Open control port (%d)\n", m->control->socket);
        if (SIStatus r = answerChallenge(d, settings)) {
            value = r;
            break;
        }
        if (SIStatus r = SIFSCheckServerCode(firmwareFile, d)) {
            value = r;
            break;
        }
        if (usesPetrelTable(d)) {
            const SIStatus r = SIFSCheckBiosCode(d, firmwareFile);
            // The connection is dropped before the wait, so the next pass opens a new one to the
            // restarted slave.
            if (r == 1) {
                closeForRestart(d);
                TracePrintf(".. close and reconnect on reboot\n");
                TracePrintf(".. wait 15s ..\n");
                OSSleep(SIFS_TCP_BIOS_RESTART_MS);
                ++pass;
                continue;
            }
            if (r) {
                value = r;
                break;
            }
        }
        // Checks that the reply buffer has room for the leading 2-byte word and 2 bytes per
        // channel; 8 channels need 18 bytes.
        if (2u * p->channels + 2 > SIFS_TCP_REPLY_ROOM) {
            value = SI_TCP_TOO_MANY_PORTS;
            break;
        }
        uint8_t request[6];
        putU16(request, settings.enterDiagWord);
        putU16(request + 2, p->dataPortBase);
        putU16(request + 4, p->packetDelay);
        uint8_t reply[SIFS_TCP_REPLY_ROOM];
        uint16_t room = sizeof reply;
        if (SIStatus r =
                SIFSControlRequest(d, kReqEnterDiagnosis, request, sizeof request, reply, &room)) {
            value = r;
            break;
        }
        // The first word is either kRebooting or the final answer, whose kModuleMask bits
        // SIFSLogon reads as the number of modules. A reply too short for it gives 0, so no data
        // port is opened.
        value = room >= 2 ? getU16(reply) : 0;
        TracePrintf("REQ_ENTERDIAGN response %d %d / %x %x\n", value, kRebooting, value,
                    kRebooting);
        if (value != kRebooting) break;
        closeForRestart(d);
        TracePrintf(".. close and reconnect on Condor reboot\n");
        OSSleep(SIFS_TCP_REBOOT_PAUSE_MS);
        ++pass;
    }
    // The loop uses break and not return so that the settings, with their key, are dropped after
    // failures as well.
    forgetLogonSettings(settings);
    return value;
}

// The array must have SIFS_TCP_MODULES entries. Only the first must be set: closing skips null
// entries, and the second device is created here when the slave reports two modules.
SIStatus SIFSLogon(SIFSDevice** modules, const SIFSLogonParameters* p) {
    if (!modules || !modules[0] || !p || !modules[0]->ipLink) return SI_INVALID_PARAMETER;
    SIFSDevice* first = modules[0];
    if (SIStatus r = startSocketLayer()) return r;
    // A logon again starts from closed links: no thread may still use a socket it replaces.
    for (uint16_t i = 0; i < SIFS_TCP_MODULES; ++i)
        SIFSCloseTcp(modules[i]);
    const uint32_t a = p->address;
    TracePrintf("Logon to %s, adr=%d.%d.%d.%d, port=%d\n",
                first->letter == TL_LETTER_PLOVER ? "VCI" : "Petrel/Condor", int(a >> 24),
                int(a >> 16 & 0xFF), int(a >> 8 & 0xFF), int(a & 0xFF), int(p->controlPort));
    // Must follow the closes above, which delete the TCP part; the attach makes a new one with its
    // own control port.
    SIStatus value = SIFSTcpAttach(first, p);
    if (value == SI_OK) value = SIFSOpenControlPort(p->firmwareFile, first, p);
    if (value == kRebooting) {
        // Bits 0-1 of the reboot answer would read as one module of a slave that is not there.
        TracePrintf("Slave still restarting after %u logon passes\n",
                    unsigned(SIFS_TCP_LOGON_PASSES));
        value = SI_TCP_SLAVE_RESTARTS;
    }
    // Only negative values are errors. A positive one is the slave's answer, which is why a
    // refused download must not pass on its status as it is.
    if (value < 0) {
        SINetworkLogText(value, "Petrel/Condor logon");
        return value;
    }
    uint16_t count = uint16_t(value & kModuleMask);
    TracePrintf("Logged on, %d module(s)\n", int(count));
    if (count > SIFS_TCP_MODULES) {
        TracePrintf("## %d modules reported, %d served\n", int(count), int(SIFS_TCP_MODULES));
        count = SIFS_TCP_MODULES;
    }
    SIStatus error = SI_OK;
    // The last port used is base + count - 1 and must fit in 16 bits: base 65535 passes with one
    // module (sum 0x10000) and fails with two.
    if (uint32_t(p->dataPortBase) + count > 0x10000u) error = SI_TCP_CONFIGURATION;
    if (!error && count >= 2 && !modules[1]) {
        // The second device gets the first one's names. Its versions are copied only if both have
        // the same number of images, so that the copy stays inside both arrays.
        error = SIFSCreateDevice(&modules[1], nullptr, first->imageNames, SIFS_MODE_PETREL);
        if (!error && modules[1]->imageCount == first->imageCount)
            std::memcpy(modules[1]->imageVersions, first->imageVersions,
                        sizeof(uint32_t) * first->imageCount);
    }
    // The second module joins the first one's control port, so one logon serves both.
    if (!error && count >= 2) error = SIFSTcpShare(modules[1], first);
    for (uint16_t i = 0; !error && i < count; ++i) {
        error = TCPIPOpenDataPort(uint16_t(p->dataPortBase + i), modules[i]);
        if (error) break;
        SIFSTcpModuleOf(modules[i])->packetDelay = p->packetDelay;
        // An old link error is cleared before the threads start; clearing it afterwards could wipe
        // out one they have just reported.
        SIFSClearLinkError(modules[i]);
        error = SIFSStartLinkThreads(modules[i], SIFSTcpTransferThread);
    }
    if (error) {
        SINetworkLogText(error, "Petrel/Condor data port");
        return error;
    }
    // Returns the slave's whole answer, not the limited count; a caller that wants the number of
    // modules has to apply kModuleMask and the limit itself.
    return value;
}
