// The flash monitor of a DPR slave kept current and the operating code in its flash: the
// monitor's version check and replacement, the code's programming with room made, the whole
// flash boot and the forms for a list of devices.
#include "dpr_boot_internal.h"

#include "legacydpr/dpr_access.h"
#include "legacydpr/dpr_embedded_images.h"
#include "legacydpr/dpr_si_dialog.h"

#include "legacydrv/tl_trace.h"

#include "legacyfw/cld_file.h"
#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"

#include <vector>

namespace {

// Owns whatever images it has loaded and frees them when it goes out of scope, on early returns
// too. It is handed on by pointer; a copy would free the same images twice.
struct Images {
    FWImage* start = nullptr;   // the built-in monitor-start image
    FWImage* monitor = nullptr; // the file's monitor
    FWImage* bootRam = nullptr;
    FWImage* monitorBoot = nullptr;
    ~Images() {
        FWFreeImage(&start);
        FWFreeImage(&monitor);
        FWFreeImage(&bootRam);
        FWFreeImage(&monitorBoot);
    }
};

// The directory the device keeps, lent to the flash-monitor operations.
struct DeviceDirectory {
    // While this object lives, dir is the current directory and the device's own two fields may be
    // out of date.
    explicit DeviceDirectory(TLDeviceContext* d)
        : device(d), dir{d->flashCount, reinterpret_cast<SIMonEntry*>(d->flashEntries)} {}
    ~DeviceDirectory() {
        // Count and pointer go back together on every way out, because the flash operations may
        // have changed either one through dir.
        device->flashCount = dir.count;
        device->flashEntries = reinterpret_cast<uint8_t*>(dir.entries);
    }
    TLDeviceContext* device;
    SIMonDir dir;
};

struct FileVersion {
    uint16_t major = 0, minor = 0, year = 0, month = 0, day = 0;
    uint8_t kind = 0;
};

// The running monitor's version: bytes 13 and 14.
void runningVersion(TLDeviceContext* device, uint8_t* major, uint8_t* minor) {
    // Takes the device lock, so the two bytes are read under one lock; DPRUnlock below must follow
    // on every path.
    DPRSelectPage(device);
    *major = DPRRead8(device, DPR_RUN_VERSION_MAJOR);
    *minor = DPRRead8(device, DPR_RUN_VERSION_MINOR);
    DPRUnlock(device, 0);
}

// Steps 1 to 5 of the monitor boot with the images loaded (the monitor-start image always, the
// others as they are needed; `images` keeps what it loaded for the next device).
int16_t bootMonitor(const SIMonLink* link, const char* file, Images* images) {
    TLDeviceContext* device = link->context;
    // Loaded for the first device that needs it and kept in images, so a list of devices loads it
    // once.
    if (!images->start && !(images->start = DPREmbeddedImage(kDprMonitorStart)))
        return DPR_BOOT_NO_MEMORY;
    int16_t r = DPRResetStartMonitor(device, images->start);
    // A time-out is not a failure here: it means that no monitor answered, and the RAM route below
    // takes over. Any other status ends the boot.
    if (r != 0 && r != DPR_BOOT_TIMEOUT) return r;
    const bool running = r == 0;
    if (running) {
        uint16_t major = 0, minor = 0;
        uint8_t kind = 0;
        // The version is read without loading the monitor, so a device that is up to date costs no
        // image load.
        if (FWGetImageVersion(file, DPR_MONITOR_CODE, &major, &minor, &kind, nullptr, nullptr,
                              nullptr) != 0) {
            TracePrintf("DPR: no %s in %s\n", DPR_MONITOR_CODE, file ? file : "firmware.gpd");
            return DPR_BOOT_NO_MONITOR;
        }
        uint8_t runMajor = 0, runMinor = 0;
        runningVersion(device, &runMajor, &runMinor);
        TracePrintf("DPR: monitor %u.%02u runs, file has %u.%02u kind %u\n", unsigned(runMajor),
                    unsigned(runMinor), unsigned(major), unsigned(minor), unsigned(kind));
        // Equal numbers are enough only for kind 0. With 2.05 running, a file with 2.05 and kind 0
        // ends here, while 2.05 with any other kind is written to flash again.
        if (runMajor == major && runMinor == minor && kind == 0) return 0;
    }
    if (!images->monitor) {
        if (int e = FWLoadImage(file, DPR_MONITOR_CODE, &images->monitor)) return int16_t(e);
    }
    if (!running) {
        // No monitor answered: one runs from RAM first, and writes itself into the flash below.
        if (!images->bootRam) {
            if (int e = FWLoadImage(file, DPR_BOOT_RAM_CODE, &images->bootRam)) return int16_t(e);
        }
        // The RAM monitor must be running before SIMonLoadRamCode, which talks to the device over
        // the link.
        if ((r = DPRLoadMonitor(device, images->bootRam, images->monitor)) != 0) return r;
    }
    if (!images->monitorBoot) {
        if (int e = FWLoadImage(file, DPR_MONITOR_BOOT_CODE, &images->monitorBoot))
            return int16_t(e);
    }
    // Both routes meet here: an outdated monitor that answered and one just started from RAM each
    // have the file's monitor written to flash.
    r = SIMonLoadRamCode(link, images->monitorBoot, images->monitor);
    TracePrintf("DPR: monitor replaced in flash, status %d\n", int(r));
    return r;
}

// The image's programming under `flashName` unless the directory holds it as it is.
int16_t programIfChanged(const SIMonLink* link, const FileVersion& v, const FWImage* image,
                         const char* flashName) {
    // Declared before the first return so that its destructor stores the directory back in the
    // device even if a step below fails.
    DeviceDirectory d(link->context);
    // The directory is refreshed from the device first; the lookup below works on this copy alone.
    if (int16_t r = SIMonDirectory(link, &d.dir)) return r;
    SIMonVersion flash{};
    // Every version field has to match, date included, so a rebuilt image with the same number but
    // another day is still programmed.
    if (SIMonDirectoryLookup(&d.dir, flashName, &flash) && flash.major == v.major &&
        flash.minor == v.minor && flash.kind == v.kind && flash.year == v.year &&
        flash.month == v.month && flash.day == v.day) {
        TracePrintf("DPR: %s current in flash\n", flashName);
        return 0;
    }
    const int16_t r = SIMonProgramMakingRoom(link, &d.dir, flashName, image);
    TracePrintf("DPR: %s programmed, status %d\n", flashName, int(r));
    return r;
}

bool monitorBooted(TLDeviceContext* device) {
    // Accepts a null device and one without boot state, and reports both as not booted.
    return device && device->dprBoot && device->dprBoot->monitorBooted;
}

// The first failure of a list of results, or 0.
int16_t firstFailure(const int16_t* results, uint16_t count) {
    // Order in the list decides, not severity: results 0, 5, 7 give 5. An empty list gives 0.
    for (uint16_t i = 0; i < count; ++i)
        if (results[i]) return results[i];
    return 0;
}

// Programs `image` (its version in `v`) on every monitor-booted device of the list.
int16_t programAll(TLDeviceContext* const* devices, uint16_t count, int16_t* results,
                   const FileVersion& v, const FWImage* image, const char* flashName) {
    // A device that fails gets its own status and the loop goes on, so one bad device does not
    // keep the others from being programmed.
    for (uint16_t i = 0; i < count; ++i) {
        if (!monitorBooted(devices[i])) {
            results[i] = DPR_BOOT_TIMEOUT; // no monitor to talk to
            continue;
        }
        const SIMonLink link = DPRMonitorLink(devices[i]);
        results[i] = programIfChanged(&link, v, image, flashName);
    }
    return firstFailure(results, count);
}

} // namespace

// Builds the connection the flash-monitor calls use, with the slave data functions as transport.
// It only borrows the device, which must outlive the link.
SIMonLink DPRMonitorLink(TLDeviceContext* device) {
    SIMonLink link{};
    link.context = device;
    link.unit = 0;
    link.send = SIACSlaveWrite;
    link.receive = SIACSlaveRead;
    return link;
}

int16_t DPRBootMonitorRam(const SIMonLink* link, const char* firmwareFile) {
    if (!link || !link->context) return SI_INVALID_PARAMETER;
    // Serves this one call, so the images are freed on return; the list form shares one set among
    // its devices.
    Images images;
    return bootMonitor(link, firmwareFile, &images);
}

int16_t DPRProgramFirmware(const SIMonLink* link, const char* firmwareFile, const char* imageName,
                           const char* flashName) {
    if (!link || !link->context || !flashName) return SI_INVALID_PARAMETER;
    FileVersion v;
    // The version is needed for the comparison in programIfChanged; if it cannot be read, nothing
    // has been allocated yet and a plain return is enough.
    if (int e = FWGetImageVersion(firmwareFile, imageName, &v.major, &v.minor, &v.kind, &v.year,
                                  &v.month, &v.day))
        return int16_t(e);
    FWImage* image = nullptr;
    if (int e = FWLoadImage(firmwareFile, imageName, &image)) return int16_t(e);
    const int16_t r = programIfChanged(link, v, image, flashName);
    // Freed whether or not programming succeeded, which is why the status is held in r.
    FWFreeImage(&image);
    return r;
}

int16_t DPRFlashBoot(TLDeviceContext* device, const char* firmwareFile, const char* imageName,
                     const char* flashName, uint16_t channels, uint16_t bits) {
    if (!device || !flashName) return SI_INVALID_PARAMETER;
    const SIMonLink link = DPRMonitorLink(device);
    // The order is fixed: the monitor must run before it can program the flash, and the code must
    // be in flash under flashName before it can be started. The first failure stops the sequence.
    if (int16_t r = DPRBootMonitorRam(&link, firmwareFile)) return r;
    if (int16_t r = DPRProgramFirmware(&link, firmwareFile, imageName, flashName)) return r;
    // Whatever status the start gives, the caller sees it as DPR_BOOT_MONITOR_LINK.
    if (SIMonStartCode(&link, flashName) != 0) return DPR_BOOT_MONITOR_LINK;
    return DPRStartCsFirmware(device, bits, channels);
}

int16_t DPRBootMonitorRamAll(TLDeviceContext* const* devices, uint16_t count, int16_t* results,
                             const char* firmwareFile) {
    // A count of 0 allows null lists and ends with 0.
    if ((count && (!devices || !results))) return SI_INVALID_PARAMETER;
    Images images;
    for (uint16_t i = 0; i < count; ++i) {
        TLDeviceContext* device = devices[i];
        if (!device) {
            results[i] = SI_INVALID_PARAMETER;
            continue;
        }
        // Makes a repeated call cheap: a device already marked is not reset again, and its result
        // is 0.
        if (monitorBooted(device)) {
            results[i] = 0;
            continue;
        }
        const SIMonLink link = DPRMonitorLink(device);
        results[i] = bootMonitor(&link, firmwareFile, &images);
        TracePrintf("DPR: device %u monitor boot, status %d\n", unsigned(i), int(results[i]));
        if (results[i] == 0) {
            // This mark is what programAll tests later, so it is set only after a successful boot,
            // and only if the device has a boot state to hold it.
            if (DPRBootState* s = DPRBootStateOf(device)) s->monitorBooted = 1;
        }
    }
    return firstFailure(results, count);
}

int16_t DPRProgramOperatingCodeAll(TLDeviceContext* const* devices, uint16_t count,
                                   int16_t* results, const char* firmwareFile,
                                   const char* imageName) {
    if ((count && (!devices || !results))) return SI_INVALID_PARAMETER;
    FileVersion v;
    int e = FWGetImageVersion(firmwareFile, imageName, &v.major, &v.minor, &v.kind, &v.year,
                              &v.month, &v.day);
    FWImage* image = nullptr;
    // Loading is tried only if the version could be read, so e keeps the first error.
    if (e == 0) e = FWLoadImage(firmwareFile, imageName, &image);
    if (e != 0) {
        // Without an image no device can be programmed, so each one gets the file's error.
        for (uint16_t i = 0; i < count; ++i)
            results[i] = int16_t(e);
        return int16_t(e);
    }
    const int16_t r = programAll(devices, count, results, v, image, DPR_FLASH_OPERATING_NAME);
    FWFreeImage(&image);
    return r;
}

int16_t DPRProgramCldAll(TLDeviceContext* const* devices, uint16_t count, int16_t* results,
                         const char* cldFile, const char* flashName) {
    if ((count && (!devices || !results)) || !flashName) return SI_INVALID_PARAMETER;
    CLDVersion cld{};
    CLDParseVersion(cldFile, &cld);
    FWImage* image = nullptr;
    if (int e = CLDConvert(cldFile, cld.combined, 0, &image)) {
        for (uint16_t i = 0; i < count; ++i)
            results[i] = int16_t(e);
        return int16_t(e);
    }
    // The version as the directory entry will carry it (date x 10,000 + version).
    SIMonEntry probe;
    // With date 3 and version 205 the packed number is 30205; the two parts stay separate as long
    // as the version is below 10,000.
    SIMonMakeEntry(&probe, flashName, image->header.build, SIMON_TYPE_FIRMWARE, 0,
                   image->header.date * 10000u + image->header.version, 0);
    // Looking the probe up in a directory of one entry splits its version exactly as for a real
    // flash entry, so programIfChanged compares like with like.
    const SIMonDir one{1, &probe};
    SIMonVersion sv{};
    SIMonDirectoryLookup(&one, flashName, &sv);
    FileVersion v;
    v.major = sv.major;
    v.minor = sv.minor;
    v.kind = sv.kind;
    v.year = sv.year;
    v.month = sv.month;
    v.day = sv.day;
    const int16_t r = programAll(devices, count, results, v, image, flashName);
    FWFreeImage(&image);
    return r;
}

int16_t DPRUpdateAll(TLDeviceContext* const* devices, uint16_t count, int16_t* results,
                     const char* firmwareFile, const char* imageName) {
    const int16_t first = DPRBootMonitorRamAll(devices, count, results, firmwareFile);
    // The boot call has already refused null lists, so its error is passed on before results is
    // copied.
    if (count && (!devices || !results)) return first;
    // Copied because the programming step writes over every result, and puts DPR_BOOT_TIMEOUT
    // where the boot had a more exact status.
    std::vector<int16_t> boot(results, results + count);
    DPRProgramOperatingCodeAll(devices, count, results, firmwareFile, imageName);
    // A device whose monitor did not boot keeps the boot's status.
    for (uint16_t i = 0; i < count; ++i)
        if (boot[i]) results[i] = boot[i];
    // With boot results 0, 5 and programming results 3, DPR_BOOT_TIMEOUT, the list ends as 3, 5
    // and the call returns 3.
    return firstFailure(results, count);
}

int16_t DPRDeleteCode(TLDeviceContext* device, const char* name) {
    if (!device) return SI_INVALID_PARAMETER;
    // No check of monitorBooted is made here, so the caller has to have a monitor running on the
    // device first.
    const SIMonLink link = DPRMonitorLink(device);
    return SIMonDeleteCode(&link, name);
}
