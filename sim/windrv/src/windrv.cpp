/*
 * Stands in for the Windows device calls: a program opens a device by name, sends it control
 * codes, reads, writes and closes it by an integer handle. Opening finds a factory in the
 * process-wide registry and lets it build a device for the simulation directory. Later calls copy
 * the handle's entry under the registry lock, release that lock, and run the device under the
 * handle's own lock, so a slow request holds up its own handle and no other. Control requests on
 * known handles go into a bounded journal; reads and writes do not. The two drivers defined here
 * pass board requests on to WindowBoards.
 */
#include "windrv/windrv.h"

#include "tevio_uart.h"
#include "windrv/window_boards.h"

#include "isa_devices.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace windrv {
namespace {

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for negative char values.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* simDir() {
    // An empty variable counts as unset; windev_open then fails for any name.
    const char* d = std::getenv("VCI_SIM_DIR");
    return d && *d ? d : nullptr;
}

// ---- the built-in devices ----

// The maker's and the PCI card driver: the window boards' requests.
class CardDriver : public Device {
  public:
    explicit CardDriver(const std::string& dir) : boards_(dir) {}
    bool control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override {
        // Cleared here as well because a code that is no board request never reaches
        // boards_.control.
        if (returned) *returned = 0;
        return WindowBoards::isBoardRequest(code) &&
               boards_.control(code, in, inSize, out, outSize, returned);
    }

  private:
    WindowBoards boards_;
};

// The Quasar's dual-port-RAM driver.
class Vireo : public Device {
  public:
    explicit Vireo(const std::string& dir) : boards_(dir), log_(dir + "/vireo0.log") {
        std::ifstream marker(dir + "/vireo0");
        const std::string text((std::istreambuf_iterator<char>(marker)),
                               std::istreambuf_iterator<char>());
        // The marker is read once, when the device is opened. The word may stand anywhere in it,
        // and later edits do not affect an open handle.
        disabled_ = text.find("disabled") != std::string::npos;
    }
    bool control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override {
        if (returned) *returned = 0;
        const bool ok = request(code, in, inSize, out, outSize, returned);
        // Logged after the request and whatever its result, so refused requests appear too.
        log(code, in, inSize);
        return ok;
    }

  private:
    bool request(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) {
        switch (code) {
        case WIN_VIREO_ENABLE: {
            uint32_t v = 0;
            if (!in || inSize != sizeof v || outSize != 0) return false;
            std::memcpy(&v, in, sizeof v);
            // Any nonzero value enables. The flag belongs to this handle and starts off.
            enabled_ = v != 0;
            return true;
        }
        case WIN_VIREO_WINDOW_ADDRESS: {
            if (inSize != 0 || !out || outSize != sizeof(WinDevAddr)) return false;
            // While the device is off or disabled the request still succeeds but gives address 0.
            // Turning it off does not unmap the window, so enabling it again gives the same
            // address.
            uint8_t* w = enabled_ && !disabled_ ? boards_.driverWindow(0) : nullptr;
            const WinDevAddr a = WinDevAddr(uintptr_t(w));
            std::memcpy(out, &a, sizeof a);
            if (returned) *returned = sizeof a;
            return true;
        }
        // Only the input is checked and nothing changes; the value shows up in the log.
        case WIN_VIREO_ETH_SWITCH:
            return in && inSize == sizeof(uint32_t) && outSize == 0;
        default:
            return WindowBoards::isBoardRequest(code) &&
                   boards_.control(code, in, inSize, out, outSize, returned);
        }
    }

    // Appends one line: the code, a value and, for a board transfer, its offset. The value is a
    // plain 4-byte input, the datum of a single port or register write, or else the transfer's
    // count. A port write of 0x0102 at offset 3 ends in "258 at 3".
    void log(uint32_t code, const void* in, uint32_t inSize) {
        uint32_t value = 0;
        char at[32] = "";
        WinDprTransfer t{};
        if (in && inSize == sizeof(uint32_t)) {
            std::memcpy(&value, in, sizeof value);
        } else if (in && inSize == sizeof t && WindowBoards::isBoardRequest(code)) {
            std::memcpy(&t, in, sizeof t);
            const uint32_t base = code & ~WIN_DPR_BOARD2;
            const auto* data = reinterpret_cast<const uint8_t*>(uintptr_t(t.data));
            value = t.count;
            if (data && t.count == 1 && base == WIN_DPR_PORT_WRITE) {
                uint16_t v;
                std::memcpy(&v, data, 2);
                value = v;
            } else if (data && t.count == 1 && base == WIN_DPR_REG_WRITE) {
                value = *data;
            }
            std::snprintf(at, sizeof at, " at %u", t.offset);
        }
        // Opened and closed for each line, so the file is up to date after every request. If it
        // cannot be opened the line is dropped and the request is unaffected.
        if (FILE* f = std::fopen(log_.c_str(), "a")) {
            std::fprintf(f, "0x%08X %u%s\n", code, value, at);
            std::fclose(f);
        }
    }

    WindowBoards boards_;
    std::string log_;
    bool disabled_ = false;
    bool enabled_ = false;
};

std::unique_ptr<Device> makeVireo(const std::string& dir) {
    // Without its marker file the device does not exist, and the open fails.
    return markerExists(dir, "vireo0") ? std::make_unique<Vireo>(dir) : nullptr;
}
std::unique_ptr<Device> makeCardDriver(const std::string& dir) {
    if (!markerExists(dir, "CRVdrv")) return nullptr;
    // An ISA driver, if one is made for this directory, takes precedence over the window boards.
    if (auto isa = makeIsaCardDriver(dir)) return isa;
    return std::make_unique<CardDriver>(dir);
}
std::unique_ptr<Device> makePciDriver(const std::string& dir) {
    return markerExists(dir, "vondacpci") ? std::make_unique<CardDriver>(dir) : nullptr;
}

// ---- registry, handles, journal ----

struct Registry {
    // Guards the members below. It is not held while a factory or a device runs.
    std::mutex lock;
    std::map<std::string, DeviceFactory> devices; // by lower-case name
    struct Open {
        std::string name;
        std::shared_ptr<Device> device;
        // Shared, so that copies of the entry lock the same mutex and it outlives the erased
        // handle.
        std::shared_ptr<std::mutex> order; // one request at a time per handle
    };
    std::map<int32_t, Open> handles;
    // Counts up from 1, so a closed handle's number does not pass to the next open.
    int32_t next = 1;
    std::deque<Request> journal;
};

Registry& registry() {
    // Built by the first caller and never deleted, so calls made while the process shuts down
    // still find it.
    static Registry* r = [] {
        auto* reg = new Registry();
        reg->devices[lower(WIN_DEVICE_VIREO)] = makeVireo;
        reg->devices[lower(WIN_DEVICE_CARD_DRIVER)] = makeCardDriver;
        reg->devices[lower(WIN_DEVICE_PCI_DRIVER)] = makePciDriver;
        reg->devices[lower(WIN_DEVICE_TEVIO)] = makeTevio;
        reg->devices[lower(WIN_DEVICE_PC_CARD)] = makePcCard;
        reg->devices[lower("\\\\.\\Tevcom1")] = makeTevcom1;
        reg->devices[lower("\\\\.\\Tevcom2")] = makeTevcom2;
        reg->devices[lower("\\\\.\\Tevcom")] = makeTevcom;
        return reg;
    }();
    return *r;
}

// Beyond this many entries the oldest is dropped.
constexpr size_t kJournalMax = 4096;

void note(const std::string& device, uint32_t code, const void* in, uint32_t inSize, bool ok) {
    Request r{device, code, 0, 0, ok};
    // The board query is left out because its input is a different structure.
    if (in && inSize == sizeof(WinDprTransfer) && WindowBoards::isBoardRequest(code) &&
        code != WIN_DPR_BOARD_QUERY) {
        WinDprTransfer t;
        std::memcpy(&t, in, sizeof t);
        r.offset = t.offset;
        r.count = t.count;
        const uint32_t base = code & ~WIN_DPR_BOARD2;
        const auto* data = reinterpret_cast<const uint8_t*>(uintptr_t(t.data));
        // The data pointer is followed only for a request the device accepted; a refused one may
        // carry a bad address.
        if (ok && data && t.count == 1 && (base == WIN_DPR_PORT_WRITE || base == WIN_DPR_REG_WRITE))
            r.value = *data; // taken: its first byte, an 8-bit register or a port value's low byte
    } else if (in && inSize >= sizeof(uint32_t) &&
               (code == WIN_TEVIO_PORT_WRITE || code == WIN_TEVIO_PORT_READ ||
                code == WIN_DPR_CONFIG_QUERY)) {
        std::memcpy(&r.offset, in, sizeof r.offset); // the port, or the item
        r.count = 1;
        // The value follows the 4-byte port number in the input.
        if (code == WIN_TEVIO_PORT_WRITE && inSize == sizeof(WinTevioPortWrite))
            std::memcpy(&r.value, static_cast<const uint8_t*>(in) + 4, sizeof r.value);
    }
    Registry& reg = registry();
    // The entry is complete by now, so the lock covers only the append and the trim.
    std::lock_guard<std::mutex> g(reg.lock);
    reg.journal.push_back(std::move(r));
    if (reg.journal.size() > kJournalMax) reg.journal.pop_front();
}

} // namespace

bool markerExists(const std::string& dir, const std::string& marker) {
    struct stat st {};
    // Anything by that name counts, a directory included; the contents do not matter here. An
    // empty dir has no markers.
    return !dir.empty() && stat((dir + "/" + marker).c_str(), &st) == 0;
}

void registerDevice(const std::string& name, DeviceFactory factory) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> g(reg.lock);
    // Replaces an earlier factory of the same name in any letter case, built-in ones included.
    // Handles already open keep their device.
    reg.devices[lower(name)] = factory;
}

std::vector<Request> journal() {
    Registry& reg = registry();
    std::lock_guard<std::mutex> g(reg.lock);
    // A copy, oldest first, which later requests do not change.
    return std::vector<Request>(reg.journal.begin(), reg.journal.end());
}

void clearJournal() {
    Registry& reg = registry();
    std::lock_guard<std::mutex> g(reg.lock);
    reg.journal.clear();
}

} // namespace windrv

using windrv::registry;

extern "C" int32_t windev_open(const char* name) {
    const char* dir = windrv::simDir();
    if (!name || !dir) return -1;
    windrv::Registry& reg = registry();
    windrv::DeviceFactory factory = nullptr;
    {
        // The lock ends with this block, before the factory runs, so opening a device does not
        // stall the other handles.
        std::lock_guard<std::mutex> g(reg.lock);
        auto it = reg.devices.find(windrv::lower(name));
        if (it != reg.devices.end()) factory = it->second;
    }
    if (!factory) return -1;
    // Each open builds a device of its own, so state such as Vireo's enable flag is not shared
    // between handles.
    std::shared_ptr<windrv::Device> device(factory(dir).release());
    if (!device) return -1;
    std::lock_guard<std::mutex> g(reg.lock);
    const int32_t handle = reg.next++;
    reg.handles[handle] = {name, std::move(device), std::make_shared<std::mutex>()};
    return handle;
}

extern "C" int windev_control(int32_t handle, uint32_t code, const void* in, uint32_t inSize,
                              void* out, uint32_t outSize, uint32_t* returned) {
    if (returned) *returned = 0;
    windrv::Registry& reg = registry();
    windrv::Registry::Open open;
    {
        std::lock_guard<std::mutex> g(reg.lock);
        auto it = reg.handles.find(handle);
        // An unknown handle returns before note, so it leaves no journal entry.
        if (it == reg.handles.end()) return 0;
        // The copy keeps the device alive if another thread closes the handle during the request.
        open = it->second;
    }
    bool ok;
    {
        std::lock_guard<std::mutex> g(*open.order);
        ok = open.device->control(code, in, inSize, out, outSize, returned);
    }
    windrv::note(open.name, code, in, inSize, ok);
    return ok ? 1 : 0;
}

namespace {

// A packet transfer on an open handle, one request at a time per handle, as the requests.
template <typename Transfer>
int transfer(int32_t handle, uint32_t* done, uint32_t* error, Transfer run) {
    uint32_t moved = 0, code = 0;
    windrv::Registry& reg = registry();
    windrv::Registry::Open open;
    {
        std::lock_guard<std::mutex> g(reg.lock);
        auto it = reg.handles.find(handle);
        // For an unknown handle the entry stays empty, and its null device selects the error
        // below.
        if (it != reg.handles.end()) open = it->second;
    }
    bool ok = false;
    if (!open.device) {
        code = WIN_ERROR_INVALID_HANDLE;
    } else {
        std::lock_guard<std::mutex> g(*open.order);
        ok = run(*open.device, &moved, &code);
    }
    // The count is reported on failure too, as a transfer may have moved part of its data. The
    // error is 0 on success, whatever the device put there.
    if (done) *done = moved;
    if (error) *error = ok ? 0 : code;
    return ok ? 1 : 0;
}

} // namespace

extern "C" int windev_read(int32_t handle, void* buffer, uint32_t size, uint32_t* done,
                           uint32_t* error) {
    return transfer(handle, done, error, [&](windrv::Device& d, uint32_t* n, uint32_t* e) {
        // A null buffer fails here, even for size 0, and the device is not called.
        if (!buffer) *e = WIN_ERROR_GEN_FAILURE;
        return buffer && d.read(buffer, size, n, e);
    });
}

extern "C" int windev_write(int32_t handle, const void* buffer, uint32_t size, uint32_t* done,
                            uint32_t* error) {
    return transfer(handle, done, error, [&](windrv::Device& d, uint32_t* n, uint32_t* e) {
        if (!buffer) *e = WIN_ERROR_GEN_FAILURE;
        return buffer && d.write(buffer, size, n, e);
    });
}

extern "C" void windev_close(int32_t handle) {
    windrv::Registry& reg = registry();
    windrv::Registry::Open open;
    {
        std::lock_guard<std::mutex> g(reg.lock);
        auto it = reg.handles.find(handle);
        if (it == reg.handles.end()) return;
        // Moved out, so that the device is not destroyed under the registry lock: that happens
        // when this copy, or the one held by a request still running, goes away.
        open = std::move(it->second);
        reg.handles.erase(it);
    }
    // The handler (and what it mapped) goes once its last request has ended.
}
