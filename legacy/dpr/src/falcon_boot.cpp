// The Falcon card's slaves after discovery: the type of each, the boot of all (named codes from
// the flash, images into RAM), the updates of their flash, and the loader resets.
#include "falcon_internal.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_boot.h"
#include "legacydpr/dpr_embedded_images.h"

#include "legacydrv/tl_resources.h"
#include "legacydrv/tl_status.h"
#include "legacydrv/tl_trace.h"

#include "legacyfw/si_mon.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kTlImage = "TL_C_OPERATING_CODE(MON)";
constexpr const char* kBusSimImage = "BUSSIM_C_OPERATING_CODE";
constexpr const char* kCsImage = "CS_C_OPERATING_CODE";

// Frees an image when it goes out of scope.
struct Image {
    // Owned here. FWLoadImage can write straight into it through its address, and the destructor
    // frees it on each way out, early returns included.
    FWImage* image = nullptr;
    Image() = default;
    explicit Image(FWImage* i) : image(i) {}
    ~Image() { FWFreeImage(&image); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
};

// Any code name other than the TL slave's and the bus simulator's gets the CS image.
const char* ramImageOf(const FalconPage& p) {
    if (std::strcmp(p.codeName, FALCON_TL_SLAVE) == 0) return kTlImage;
    if (std::strcmp(p.codeName, FALCON_BUSSIM) == 0) return kBusSimImage;
    return kCsImage;
}

bool isTlSlave(const FalconPage& p) {
    return std::strcmp(p.codeName, FALCON_TL_SLAVE) == 0;
}

// The slaves whose status is 0, with their page records.
struct SlaveList {
    // The three vectors run in step: entry i of each belongs to the same slave, so devices and
    // results can go to the calls for all slaves as plain arrays.
    std::vector<TLDeviceContext*> devices;
    std::vector<FalconPage*> pages;
    std::vector<int16_t> results;
};
SlaveList healthySlaves() {
    SlaveList l;
    FalconForEachSlave([&](FalconPage& p) {
        if (p.status != 0) return;
        l.devices.push_back(p.device);
        l.pages.push_back(&p);
    });
    l.results.assign(l.devices.size(), 0);
    return l;
}
// Stores each result as the slave's new status; one that failed is thereby left out of the next
// healthySlaves.
void putBack(const SlaveList& l) {
    for (size_t i = 0; i < l.pages.size(); ++i)
        l.pages[i]->status = l.results[i];
}

} // namespace

// Records what the slave is to run; nothing is loaded until the boot functions read mode and
// codeName.
int16_t SICSetSlaveType(TLDeviceContext* device, uint16_t flash, const char* codeName) {
    FalconPage* p = FalconPageOf(device);
    if (!p || !codeName) return SI_INVALID_PARAMETER;
    std::snprintf(p->codeName, sizeof p->codeName, "%s", codeName);
    if (std::strcmp(codeName, FALCON_TL_SLAVE) == 0) {
        p->mode = FALCON_MODE_RAM;
        device->localSlave = 1;
    } else if (std::strcmp(codeName, FALCON_BUSSIM) == 0) {
        p->mode = FALCON_MODE_RAM;
    } else {
        // A slave that ran on the PC gives its card resources back first.
        if (device->cardDpr) {
            // The poll thread stops before the resources are released, as it works on cardDpr.
            if (device->localSlave) TLStopDprPollThread(device->cardDpr);
            TLReleaseResources(device);
        }
        device->localSlave = 0;
        // flash counts for the other codes alone; the two names above run from RAM whatever the
        // caller passed.
        p->mode = flash ? FALCON_MODE_FLASH : FALCON_MODE_RAM;
    }
    TracePrintf("Falcon: slave type %s, mode %u\n", codeName, unsigned(p->mode));
    return 0;
}

int16_t SICStartFlashSlaves() {
    FWImage* start = DPREmbeddedImage(kDprMonitorStart);
    Image holder(start);
    // First pass: the flash slaves are reset into the monitor start image. Their codes are started
    // in a second pass, which skips those whose reset failed.
    FalconForEachSlave([&](FalconPage& p) {
        if (p.mode != FALCON_MODE_FLASH) return;
        p.status = start ? DPRResetDevice(p.device, start) : FALCON_NO_MEMORY;
    });
    int16_t first = 0;
    FalconForEachSlave([&](FalconPage& p) {
        if (p.mode != FALCON_MODE_FLASH || p.status != 0) return;
        char name[SIMON_NAME_SIZE + 1] = {};
        std::snprintf(name, sizeof name, "%s", p.codeName);
        const SIMonLink link = DPRMonitorLink(p.device);
        // SIMonStartCode is reached only if the monitor started; either failure gives the slave
        // the same status.
        if (DPRStartMonitor(p.device) != 0 || SIMonStartCode(&link, name) != 0) {
            p.status = FALCON_CODE_START;
            TracePrintf("Falcon: code %s not started\n", name);
        } else {
            TracePrintf("Falcon: code %s started\n", name);
        }
        if (p.status && !first) first = p.status;
    });
    return first;
}

int16_t SICLoadRamSlaves(const char* firmwareFile) {
    bool any = false;
    FalconForEachSlave([&](FalconPage& p) { any = any || p.mode == FALCON_MODE_RAM; });
    // With no RAM slave the firmware file is not opened, so a missing file is no error then.
    if (!any) return 0;
    Image boot;
    // Without the boot image no RAM slave can start, so each of them takes this error as its
    // status.
    if (int r = FWLoadImage(firmwareFile, DPR_BOOT_RAM_CODE, &boot.image)) {
        FalconForEachSlave([&](FalconPage& p) {
            if (p.mode == FALCON_MODE_RAM) p.status = int16_t(r);
        });
        return int16_t(r);
    }
    int16_t first = 0;
    FalconForEachSlave([&](FalconPage& p) {
        if (p.mode != FALCON_MODE_RAM) return;
        // The TL slave runs its protocols on the PC; the bus simulator keeps what it had.
        const bool busSim = std::strcmp(ramImageOf(p), kBusSimImage) == 0;
        // Taken before the reset and the load and stored after them, so the outcome does not
        // depend on what those calls do to localSlave.
        const bool local = isTlSlave(p) || (busSim && p.device->localSlave);
        Image code;
        // Each step runs only when the one before gave 0, so r keeps the slave's first error. A
        // failed slave does not stop the others; the function returns the first failure among
        // them.
        int16_t r = int16_t(FWLoadImage(firmwareFile, ramImageOf(p), &code.image));
        if (r == 0) r = DPRResetDevice(p.device, boot.image);
        if (r == 0) r = DPRWaitLoader(p.device);
        if (r == 0) {
            p.device->dprBoot->loaderInfo = DPR_RAM_BOOT_INFO;
            r = DPRLoadCode(p.device, code.image);
        }
        p.device->localSlave = local ? 1 : 0;
        p.status = r;
        TracePrintf("Falcon: %s loaded: %d\n", ramImageOf(p), int(r));
        if (r && !first) first = r;
    });
    return first;
}

int16_t SICBootSlaves(const char* firmwareFile) {
    // Both kinds are booted even if the flash slaves fail. The flash error goes first: flash 0 and
    // ram 5 return 5, flash 3 and ram 5 return 3.
    const int16_t flash = SICStartFlashSlaves();
    const int16_t ram = SICLoadRamSlaves(firmwareFile);
    return flash ? flash : ram;
}

// The same reset, wait and load as SICLoadRamSlaves, but with the built-in loader and one file for
// all RAM slaves; localSlave is not set here.
int16_t SICLoadRamSlavesFromFile(const char* file) {
    FWImage* loader = DPREmbeddedImage(kDprLoaderImage1);
    Image holder(loader);
    int16_t first = 0;
    FalconForEachSlave([&](FalconPage& p) {
        if (p.mode != FALCON_MODE_RAM) return;
        int16_t r = loader ? DPRResetDevice(p.device, loader) : FALCON_NO_MEMORY;
        if (r == 0) r = DPRWaitLoader(p.device);
        if (r == 0) {
            p.device->dprBoot->loaderInfo = DPR_RAM_BOOT_INFO;
            r = DPRLoadCodeFile(p.device, file);
        }
        p.status = r;
        if (r && !first) first = r;
    });
    return first;
}

// Takes the slaves with status 0, whatever their mode. The programming call is made even after an
// error of the first, with the same results array; the first call's error has priority in the
// return value.
int16_t SICUpdateSlaves(const char* firmwareFile) {
    SlaveList l = healthySlaves();
    if (l.devices.empty()) return 0;
    const uint16_t n = uint16_t(l.devices.size());
    int16_t r = DPRBootMonitorRamAll(l.devices.data(), n, l.results.data(), firmwareFile);
    const int16_t program =
        DPRProgramOperatingCodeAll(l.devices.data(), n, l.results.data(), firmwareFile, kCsImage);
    putBack(l);
    return r ? r : program;
}

int16_t SICProgramCldSlaves(const char* file, const char* flashName) {
    SlaveList l = healthySlaves();
    if (l.devices.empty()) return 0;
    const int16_t r = DPRProgramCldAll(l.devices.data(), uint16_t(l.devices.size()),
                                       l.results.data(), file, flashName);
    putBack(l);
    return r;
}

int16_t SICDeleteCodeEverywhere(const char* name) {
    // Each slave's flash; the result goes back to the caller, the process goes on.
    int16_t first = 0;
    // The slaves' statuses are neither asked nor changed here.
    FalconForEachSlave([&](FalconPage& p) {
        const int16_t r = DPRDeleteCode(p.device, name);
        if (r && !first) first = r;
    });
    return first;
}

int16_t SICResetToSecondLoader(TLDeviceContext* device) {
    unsigned board = 0;
    if (!FalconPageOf(device, &board)) return SI_INVALID_PARAMETER;
    // Boards on PCI are left alone and count as success.
    if (g_falcon.table.board[board].pci) return 0;
    FWImage* loader = DPREmbeddedImage(kDprLoaderImage2);
    Image holder(loader);
    if (!loader) return FALCON_NO_MEMORY;
    if (int16_t r = DPRResetDevice(device, loader)) return r;
    return DPRWaitLoader(device);
}

int16_t SICResetIsaBoards() {
    FWImage* loader = DPREmbeddedImage(kDprLoaderImage2);
    Image holder(loader);
    if (!loader) return FALCON_NO_MEMORY;
    int16_t first = 0;
    for (unsigned b = 0; b < FALCON_BOARDS; ++b) {
        FalconBoard& board = g_falcon.table.board[b];
        if (board.pci) continue;
        for (unsigned p = 0; p < FALCON_PAGES; ++p) {
            TLDeviceContext* d = board.pages[p].device;
            if (!d) continue;
            int16_t r = 0;
            // Page 0 gets the reset hook without a loader. The other pages get the loader, and of
            // these page 1 alone is waited for.
            if (p == 0) {
                FalconResetHook(d, 1);
            } else {
                r = DPRResetDevice(d, loader);
                if (r == 0 && p == 1) r = DPRWaitLoader(d);
            }
            if (r) {
                if (!first) first = r;
                // Gives up the rest of this board; the next board is still tried.
                break;
            }
        }
    }
    return first;
}

int16_t SICSlaveStatus(const TLDeviceContext* device) {
    const FalconPage* p = FalconPageOf(device);
    return p ? p->status : -1;
}

int16_t SICClearSlaveMode(TLDeviceContext* device) {
    FalconPage* p = FalconPageOf(device);
    if (!p) return -1;
    // With no mode the slave is passed over by both the flash and the RAM start; its status stays
    // and is returned.
    p->mode = FALCON_MODE_NONE;
    return p->status;
}
