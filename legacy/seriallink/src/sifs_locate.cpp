// The locate of a Harrier (USB, then RS232), a Petrel (TCP) or an Osprey (RS232, its slave-link
// code started from RAM), the interrogation of the slave's firmware and the close of a list of
// devices.
#include "legacyharrier/sifs_locate.h"

#include "legacyharrier/sifs_harrier.h"
#include "legacyharrier/sifs_update.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_link_threads.h"
#include "legacysl/sifs_tcp.h"

#include "legacysio/sio_link.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_glider.h"
#include "legacydrv/tl_trace.h"

#include "gpderrors/si_error_text.h"
#include "slwire/sl_commands.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr uint32_t kPassPauseMs = 200;
constexpr uint32_t kAttemptPauseMs = 500;
constexpr uint32_t kRetryPauseMs = 100;
constexpr uint8_t kInterrogateAnswer = 1;
constexpr uint8_t kVersionAnswer = 3;
// One leading byte, four 32-bit versions and one closing byte: 1 + 16 + 1 = 18.
constexpr uint16_t kVersionBytes = 18;

// Only the pointer is kept, so the caller's parameters must stay valid until the locate is over.
// While it is null, a TCP attempt fails with SI_INVALID_PARAMETER.
const SIFSLogonParameters* g_logon = nullptr;

bool fileExists(const char* path) {
    struct stat st {};
    return path && stat(path, &st) == 0;
}

// Least significant byte first: the bytes 02 01 00 00 give 258.
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The automatic, USB and RS232 interfaces share mode 0, as they differ only in how the Harrier is
// reached.
uint16_t modeOf(uint16_t interface) {
    if (interface == SIFS_INTERFACE_TCP) return SIFS_MODE_PETREL;
    if (interface == SIFS_INTERFACE_OSPREY) return SIFS_MODE_OSPREY;
    return 0; // a Harrier
}

const char* nameOf(const SIFSDevice* d) {
    switch (d->letter) {
    case TL_LETTER_HARRIER:
        return "Harrier";
    case TL_LETTER_PETREL:
        return "Petrel";
    case TL_LETTER_OSPREY:
        return "Osprey";
    default:
        return "Slave";
    }
}

// Tells SIFSInterrogate whether silence should end its attempts early.
bool onSerialLink(const SIFSDevice* d) {
    return d->harrier && d->harrier->serial && d->harrier->serial->open;
}

SIStatus command(SIFSDevice* d, uint8_t byte) {
    const TLDataPiece part{&byte, 1};
    return SIFSSendCommand(d, 1, &part);
}

SIStatus interrogateCommand(SIFSDevice* d) {
    uint8_t c[3] = {slwire::kCmdInterrogate, 0, 0};
    const TLDataPiece part{c, sizeof c};
    return SIFSSendCommand(d, 1, &part);
}

// The version answer: [3, four u32, 3]; one shifted behind an interrogate answer is moved to the
// front and completed.
SIStatus readVersions(SIFSDevice* d, uint8_t v[kVersionBytes]) {
    TracePrintf("Issue version command\n");
    SIStatus r = command(d, slwire::kCmdVersions);
    if (!r) r = SIFSReadControlResponse(d, SIFS_VERSIONS_MS, v, kVersionBytes);
    if (r) {
        TracePrintf("Interrogate errorB\n");
        return r;
    }
    const uint32_t kind = u32(v + 1);
    // A late interrogate answer is 5 bytes long, a 1 and the 32-bit kind. If it came first, the 18
    // bytes read hold those 5 and only the first 13 of the version answer.
    if (v[0] == kInterrogateAnswer &&
        (kind == slwire::kKindOperating || kind == slwire::kKindRamRunning)) {
        TracePrintf("Recover version response\n");
        // The 13 version bytes move to the front and the 5 still outstanding are read in behind
        // them, at offset 13. The regions overlap, hence memmove.
        std::memmove(v, v + 5, kVersionBytes - 5);
        r = SIFSReadControlResponse(d, SIFS_VERSIONS_MS, v + kVersionBytes - 5, 5);
        if (r) {
            TracePrintf("Interrogate errorD\n");
            return r;
        }
    }
    // The marker is tested at both ends, so an answer that is still shifted is refused instead of
    // being stored as versions.
    if (v[0] != kVersionAnswer || v[kVersionBytes - 1] != kVersionAnswer) {
        TracePrintf("Interrogate errorC %02x %02x %02x %02x\n", unsigned(v[0]), unsigned(v[1]),
                    unsigned(v[16]), unsigned(v[17]));
        return SI_INTERROGATE_FAILED;
    }
    return SI_OK;
}

void keepVersions(SIFSDevice* d, const uint8_t v[kVersionBytes]) {
    // The stored versions of this device are left as they are.
    if (d->letter == TL_LETTER_QUASAR_IP) return;
    for (int i = 0; i < 4; ++i)
        d->slaveVersions[i] = u32(v + 1 + 4 * i);
    if (d->letter == TL_LETTER_PLOVER)
        TracePrintf("VCI version list:\n");
    else
        TracePrintf("%s version list:\n", nameOf(d));
    TracePrintf("-----------------\n");
    // The list of names may be missing or end early with a null; at most four versions are traced.
    for (uint16_t i = 0; i < 4 && d->imageNames && d->imageNames[i]; ++i)
        TracePrintf("%s: %d\n", d->imageNames[i], int(d->slaveVersions[i]));
}

// Lets each exit of the locate close the dialog and hand on its status in one statement.
SIStatus finish(SIStatus r) {
    GliderCloseDialog();
    return r;
}

// Interrogate, then the update check: 0 communicate, 1 rebooted (next pass), other: failed.
SIStatus interrogateAndCheck(SIFSDevice* d, const char* firmwareFile, uint16_t* predelete,
                             uint16_t* confirm) {
    SIStatus r = SIFSInterrogate(d);
    if (r) return r;
    return SIFSCheckUpdate(d, firmwareFile, predelete, confirm);
}

SIStatus tcpAttempt(SIFSDevice** device, const char* firmwareFile, uint16_t* predelete,
                    uint16_t* confirm) {
    TracePrintf("\nAttempt connection via TCP/IP..\n");
    if (!g_logon) {
        TracePrintf(".. TCP/IP error %d (%s)\n", int(SI_INVALID_PARAMETER),
                    SIErrorText(SI_INVALID_PARAMETER));
        return SI_INVALID_PARAMETER;
    }
    // The work is done on a copy, so the firmware file of this locate does not alter the
    // registered parameters.
    SIFSLogonParameters p = *g_logon;
    p.firmwareFile = firmwareFile;
    // The list holds the second module behind the first.
    SIStatus r = SIFSLogon(device, &p);
    // A positive result means success here. Zero means that no module was found and is turned into
    // an error, because the caller would take 0 for a connection.
    if (r <= 0) {
        if (r == 0) r = SI_NO_TCP_MODULE;
        TracePrintf(".. TCP/IP error %d (%s)\n", int(r), SIErrorText(r));
        return r;
    }
    TracePrintf(".. TCP/IP port open. Interrogate..\n");
    // The device argument is used as an array, so it needs room for SIFS_TCP_MODULES entries.
    for (uint16_t m = 0; m < SIFS_TCP_MODULES; ++m) {
        TracePrintf("## Update module %d\n", int(m));
        SIFSDevice* d = device[m];
        // A module that is absent or fails the interrogation is skipped and does not make the
        // attempt fail.
        if (!d || SIFSInterrogate(d)) continue;
        // Any nonzero result ends the attempt, including 1 for a reboot; SIFSLocate then tries
        // again if it has attempts left.
        if (SIStatus u = SIFSCheckUpdate(d, firmwareFile, predelete, confirm)) {
            TracePrintf("UpdateFail %s\n", SIErrorText(u));
            return u;
        }
    }
    TracePrintf("Communicate via TCP/IP\n");
    return SI_OK;
}

// The Osprey's line (a reset failure, 1, is returned as it is), its slave-link code started from
// RAM, then the interrogation over the link.
SIStatus ospreyAttempt(SIFSDevice* d) {
    SIStatus r = SIFSOpenSerialLink(d, SIO_KIND_OSPREY);
    // Only negative results are traced as errors, but the positive reset failure ends the attempt
    // as well.
    if (r < 0) TracePrintf(".. RS232 error %d (%s)\n", int(r), SIErrorText(r));
    if (r) return r;
    TracePrintf(".. RS232 open. Start Osprey..\n");
    if ((r = SIFSStartOsprey(d))) return r;
    TracePrintf(".. Osprey started. Interrogate..\n");
    if ((r = SIFSInterrogate(d))) {
        TracePrintf("Interrogate process has failed %d.\n", int(r));
        // The link threads must not go on running for a slave that did not answer. After a success
        // they stay up for the connection.
        SIFSStopLinkThreads(d);
        return r;
    }
    TracePrintf("Communicate via RS232\n");
    return SI_OK;
}

} // namespace

void SIFSSetLocateLogon(const SIFSLogonParameters* parameters) {
    g_logon = parameters;
}

// Makes up to three attempts, each of them an interrogation followed by the version query. Success
// requires both, and the versions are stored only then. On failure the result is that of the last
// attempt.
SIStatus SIFSInterrogate(SIFSDevice* d) {
    if (!d || !d->link) return SI_INVALID_PARAMETER;
    SIStatus result = SI_INTERROGATE_FAILED;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt) {
            OSSleep(kRetryPauseMs);
            // What is left of an earlier answer is dropped before the next command, or it would be
            // read as the answer to it. The USB buffers are reset only when a USB handle is open.
            RingBufClear(&d->control);
            if (d->harrier && d->harrier->usbHandle.load() >= 0) SIFSUsbResetBuffers(d);
        }
        uint8_t a[5] = {};
        SIStatus r = interrogateCommand(d);
        if (!r) r = SIFSReadControlResponse(d, SIFS_INTERROGATE_MS, a, sizeof a);
        if (r) {
            TracePrintf("%d-Interrogate errorA %d\n", attempt, int(r));
            result = SI_INTERROGATE_FAILED;
            // On an open serial line one missing answer is enough: giving up at once lets
            // SIFSLocateAttempt go on to the RS232 bootstrap. An answer with wrong contents is
            // still retried.
            if (onSerialLink(d)) break;
            continue;
        }
        const uint32_t kind = u32(a + 1);
        TracePrintf("Interrogate response %x=%x, %x=%x\n", unsigned(a[0]),
                    unsigned(kInterrogateAnswer), unsigned(kind), unsigned(slwire::kKindOperating));
        if (a[0] != kInterrogateAnswer ||
            (kind != slwire::kKindOperating && kind != slwire::kKindRamRunning)) {
            result = SI_INTERROGATE_FAILED;
            continue;
        }
        if (kind == slwire::kKindRamRunning) {
            // The server code comes from the locate's firmware file (else the default one).
            const char* file = d->harrier && !d->harrier->firmwareFile.empty()
                                   ? d->harrier->firmwareFile.c_str()
                                   : nullptr;
            // A failure to write the flash is returned at once without another attempt. After a
            // success the versions are read in the same attempt.
            if (SIStatus f = SIFSHarrierFlashFromRam(d, file)) return f;
        }
        uint8_t v[kVersionBytes] = {};
        r = readVersions(d, v);
        if (r) {
            // The next attempt starts again with the interrogation, and the caller sees the
            // version error if no later attempt changes it.
            result = r;
            continue;
        }
        keepVersions(d, v);
        return SI_OK;
    }
    return result;
}

SIStatus SIFSLocateAttempt(SIFSDevice** device, uint16_t interface, uint16_t port, uint16_t,
                           const char* firmwareFile, uint16_t* predelete, uint16_t) {
    // The device created below stays in the list when the attempt fails, so closing it is left to
    // the caller.
    if (!device) return SI_INVALID_PARAMETER;
    if (interface == SIFS_INTERFACE_TCP)
        TracePrintf("\nLocate Petrel\n");
    else if (interface == SIFS_INTERFACE_OSPREY)
        TracePrintf("\nLocate Osprey\n");
    else
        TracePrintf("\nLocate Harrier\n");
    TracePrintf("------------\n");
    TracePrintf("Interface=%d\n", int(interface));
    if (SIStatus r = SIFSCreateDevice(device, firmwareFile, nullptr, modeOf(interface))) return r;
    SIFSDevice* d = *device;
    SIFSHarrierLink* h = SIFSHarrierOf(d);
    if (!h) return SI_NO_MEMORY;
    h->port = port;
    h->firmwareFile = firmwareFile ? firmwareFile : "";
    d->segmentation = 0;
    uint16_t confirm = 1;
    // The first pass may end with a rebooted or freshly bootstrapped Harrier, and the second then
    // connects to it. If that one does not connect either, the loop runs out and the Harrier
    // counts as not found.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass) OSSleep(kPassPauseMs);
        if (interface == SIFS_INTERFACE_AUTO || interface == SIFS_INTERFACE_USB) {
            TracePrintf("\nAttempt connection via USB..\n");
            SIStatus r = SIFSOpenUsb(d);
            if (r) {
                TracePrintf(".. USB error %d (%s)\n", int(r), SIErrorText(r));
                // Only a locate limited to USB ends here. The automatic one goes on to RS232
                // within the same pass.
                if (interface == SIFS_INTERFACE_USB) return finish(r);
            } else {
                TracePrintf(".. USB open. Interrogate..\n");
                r = interrogateAndCheck(d, firmwareFile, predelete, &confirm);
                if (r == 0) {
                    TracePrintf("Communicate via USB\n");
                    TracePrintf("Segmentation enabled=%d\n", int(d->segmentation));
                    return finish(SI_OK);
                }
                // A reboot drops the connection just made, so the pass is given up and USB is
                // opened again after the pause.
                if (r == 1) {
                    TracePrintf("Harrier has been rebooted. Restart locate process.\n");
                    continue;
                }
                // After a failed interrogation the automatic locate tries RS232 next, while a
                // locate limited to USB goes to its second pass.
                TracePrintf("Interrogate process has failed %d.\n", int(r));
            }
        }
        if (interface == SIFS_INTERFACE_AUTO || interface == SIFS_INTERFACE_RS232) {
            TracePrintf("\nAttempt connection via RS232..\n");
            SIStatus r = SIFSOpenSerialLink(d, SIO_KIND_DTR);
            // A negative result means that the line could not be opened, and a second pass is not
            // tried. The error returned depends on whether USB was tried as well.
            if (r < 0) {
                TracePrintf(".. RS232 error %d (%s)\n", int(r), SIErrorText(r));
                return finish(interface == SIFS_INTERFACE_RS232 ? SI_HARRIER_NOT_FOUND_RS232
                                                                : SI_HARRIER_NOT_FOUND_ANY);
            }
            // With 0 the line is open and the slave may already be running. A positive result
            // skips the interrogation and goes straight to the bootstrap.
            if (r == 0) {
                TracePrintf(".. RS232 open. Interrogate..\n");
                r = interrogateAndCheck(d, firmwareFile, predelete, &confirm);
                if (r == 0) {
                    TracePrintf("Communicate via RS232\n");
                    return finish(SI_OK);
                }
                if (r == 1) continue;
                TracePrintf("Interrogate process has failed.\n");
            }
            TracePrintf("Load RS232 bootstrap..\n");
            // After a successful load the next pass opens the line again and interrogates the
            // started code.
            if (SIStatus b = SIFSRs232Bootstrap(d, firmwareFile)) return finish(b);
            continue;
        }
        // TCP and Osprey return within the first pass, so neither gets a second one here.
        if (interface == SIFS_INTERFACE_TCP)
            return finish(tcpAttempt(device, firmwareFile, predelete, &confirm));
        if (interface == SIFS_INTERFACE_OSPREY) return finish(ospreyAttempt(d));
    }
    return finish(SI_HARRIER_NOT_FOUND);
}

SIStatus SIFSLocate(SIFSDevice** device, uint16_t interface, uint16_t port, uint16_t option,
                    const char* firmwareFile, uint16_t predelete, uint16_t logging) {
    if (!device) return SI_INVALID_PARAMETER;
    // The file in the current directory is used only when the caller names none. If it is missing
    // too, the pointer stays null.
    if (!firmwareFile && fileExists("firmware.frm")) firmwareFile = "firmware.frm";
    if (logging) {
        char base[PATH_MAX];
        std::string log = "KastorUSB.log";
        // If the current directory cannot be resolved, the log keeps its relative name.
        if (realpath(".", base)) log = std::string(base) + "/KastorUSB.log";
        SIFSUsbSetLogFile(log.c_str());
    } else {
        SIFSUsbSetLogFile(nullptr);
    }
    TracePrintf("SIFSLocate, delete=%d\n", int(predelete));
    SIFSUsbLog("Locate Harrier\n");
    // Only TCP is repeated at this level; the USB and RS232 interfaces have their retries in the
    // passes of SIFSLocateAttempt.
    const int attempts = interface == SIFS_INTERFACE_TCP ? 3 : 1;
    SIStatus r = SI_HARRIER_NOT_FOUND;
    for (int a = 0; a < attempts; ++a) {
        if (a) {
            TracePrintf(".. reattempt hardware locate\n");
            OSSleep(kAttemptPauseMs);
            // The next attempt creates its device in the same list, so the devices of the failed
            // one have to be closed first.
            SIFSClose(device);
        }
        // The address of the local copy is passed, so a change made to predelete in one attempt
        // carries over to the next.
        r = SIFSLocateAttempt(device, interface, port, option, firmwareFile, &predelete, logging);
        if (r == 0) break;
    }
    // This is the status of the last attempt. After a failure the list is not closed here.
    return r;
}

void SIFSClose(SIFSDevice** devices) {
    TracePrintf("SIFSClose()\n");
    if (!devices) return;
    // The list must end with a null entry, as no count is passed.
    for (SIFSDevice** at = devices; *at; ++at) {
        SIFSDevice* d = *at;
        if (d->letter == TL_LETTER_HARRIER || d->letter == TL_LETTER_OSPREY) {
            SIFSCloseSerialLink(d);
            SIFSUsbCloseDevice(0, d);
            SIFSUsbUnload(d);
        } else if (SIFSTcpModule* m = SIFSTcpModuleOf(d)) {
            // The statistics are traced only if bytes went both ways.
            if (m->bytesSent.load() && m->bytesReceived.load()) {
                // Setting the lowest bit of the frame count keeps the divisor from being 0, which
                // makes the average approximate: 1100 bytes in 10 frames are divided by 11 and
                // give 100.
                TracePrintf("fs_info->TCPIP Tx %x %x av=%x, Rx %x %x av=%x\n",
                            unsigned(m->bytesSent.load()), unsigned(m->framesSent.load()),
                            unsigned(m->bytesSent.load() / (m->framesSent.load() | 1)),
                            unsigned(m->bytesReceived.load()), unsigned(m->framesReceived.load()),
                            unsigned(m->bytesReceived.load() / (m->framesReceived.load() | 1)));
                TracePrintf("----\n");
            }
            // The threads are stopped before the connection they work on is closed.
            SIFSStopLinkThreads(d);
            SIFSCloseTcp(d);
        }
        // This must come before the device is freed, because the threads were started with a
        // pointer to it. For a TCP module whose threads have already ended, the second call finds
        // nothing left to wait for.
        SIFSStopLinkThreads(d);
        SIFSFreeDevice(at);
    }
}
