// The PC-card socket driver of the Merlin card over board 1 of the simulation folder: the
// card's status, its memory (window and requests), its port 0 as the slave's reset line, the
// configured window of the machine's memory and the card's events.
//
// The marker file "CRVpc" holds its settings, one "key=value" a line:
//   status=N     the card status (default 0xA0; 0 = no card)
//   firmware=P   the bytes the configured window shows (the machine's firmware area), from the
//                file P (relative to the folder); without it the window reads 0
#include "isa_devices.h"

#include "windrv/window_boards.h"

#include "outside/win_device.h"
#include "platform/sync.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace windrv {
namespace {

constexpr uint32_t kMaxConfiguredWindow = 0x100000; // 1 MB of the machine's memory at most
constexpr uint32_t kParameters = 32;

// Takes only an exact four-byte input. The copy by memcpy makes no demand on the alignment of the
// caller's buffer.
bool u32In(const void* in, uint32_t inSize, uint32_t* value) {
    if (!in || inSize != sizeof *value) return false;
    std::memcpy(value, in, sizeof *value);
    return true;
}
bool u32Out(void* out, uint32_t outSize, uint32_t* returned, uint32_t value) {
    if (!out || outSize != sizeof value) return false;
    std::memcpy(out, &value, sizeof value);
    if (returned) *returned = sizeof value;
    return true;
}
bool addressOut(void* out, uint32_t outSize, uint32_t* returned, const void* address) {
    const WinDevAddr a = WinDevAddr(uintptr_t(address));
    if (!out || outSize != sizeof a) return false;
    std::memcpy(out, &a, sizeof a);
    if (returned) *returned = sizeof a;
    return true;
}

// Answers the socket driver's requests. Window and memory requests pass to boards_ while a card is
// present, and window settings are staged, applied and then mapped. A watcher thread turns the
// board's event counts into signals. Callers arm an event, wait on it and acknowledge to collect
// how often it was raised.
class PcCard : public Device {
  public:
    // Lines without '=' and unknown keys are ignored. A firmware file that cannot be read leaves
    // firmware_ empty, and the configured window then shows zeros.
    explicit PcCard(const std::string& dir) : boards_(dir) {
        std::ifstream marker(dir + "/CRVpc");
        for (std::string line; std::getline(marker, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "status") status_ = uint32_t(std::strtoul(value.c_str(), nullptr, 0));
            if (key == "firmware") {
                std::ifstream f(value.empty() || value[0] == '/' ? value : dir + "/" + value,
                                std::ios::binary);
                firmware_.assign(std::istreambuf_iterator<char>(f),
                                 std::istreambuf_iterator<char>());
            }
        }
    }
    // The watcher uses boards_, lock_ and the event arrays, so it must have ended before any
    // member is destroyed. Destroying a thread that is still joinable would also end the process.
    ~PcCard() override {
        quit_.store(true);
        if (watcher_.joinable()) watcher_.join();
    }

    bool control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override {
        if (returned) *returned = 0;
        switch (code) {
        case WIN_PCC_STATUS:
            return inSize == 0 && u32Out(out, outSize, returned, status_);
        case WIN_PCC_SET_PARAMETER:
        // Both requests only stage a value; nothing changes for the window until WIN_PCC_APPLY.
        // Each answers with a zero u32.
        case WIN_PCC_WINDOW_CONTROL: {
            WinPccParameter p;
            if (!in || inSize != sizeof p || outSize != sizeof(uint32_t)) return false;
            std::memcpy(&p, in, sizeof p);
            if (code == WIN_PCC_WINDOW_CONTROL) {
                windowControl_ = p.value;
            } else {
                // The number comes from the caller and indexes parameters_, so 32 and above are
                // refused.
                if (p.parameter >= kParameters) return false;
                parameters_[p.parameter] = p.value;
            }
            return u32Out(out, outSize, returned, 0);
        }
        case WIN_PCC_APPLY:
            if (inSize != 0) return false;
            // Takes a snapshot: parameters set after this do not affect the mapping until the next
            // apply.
            applied_ = windowControl_ == WIN_PCC_WINDOW_ENABLE;
            appliedLength_ = parameters_[WIN_PCC_PARAM_LENGTH];
            return u32Out(out, outSize, returned, 0);
        case WIN_PCC_MAP_CONFIGURED: {
            // Needs an applied, enabled window of 1 byte to 1 MB, and only one may exist at a
            // time. A non-empty configured_ is what marks it as mapped.
            if (inSize != 0 || !applied_ || appliedLength_ == 0 ||
                appliedLength_ > kMaxConfiguredWindow || !configured_.empty())
                return false;
            configured_.assign(appliedLength_, 0);
            // Copies the shorter of the two lengths. A 0x8000-byte firmware in a 0x10000-byte
            // window fills the first half and leaves zeros after it; in a 0x4000-byte window only
            // its first 0x4000 bytes show.
            if (!firmware_.empty())
                std::memcpy(configured_.data(), firmware_.data(),
                            std::min<size_t>(firmware_.size(), configured_.size()));
            // The caller gets the vector's own storage, so configured_ must not be resized while
            // the window is mapped.
            return addressOut(out, outSize, returned, configured_.data());
        }
        case WIN_DPR_MAP_WINDOW:
            // Status 0 means no card, so mapping fails. Unmapping below does not look at the
            // status.
            return status_ != 0 && boards_.control(code, in, inSize, out, outSize, returned);
        case WIN_DPR_UNMAP_WINDOW: {
            WinDevAddr a = 0;
            if (!in || inSize != sizeof a || outSize != 0) return false;
            std::memcpy(&a, in, sizeof a);
            // The address tells which kind of window is meant: the configured one is released
            // here, any other is left to boards_.
            if (!configured_.empty() && a == WinDevAddr(uintptr_t(configured_.data()))) {
                // Emptying the vector also permits the next WIN_PCC_MAP_CONFIGURED.
                configured_.clear();
                configured_.shrink_to_fit();
                return true;
            }
            return boards_.control(code, in, inSize, out, outSize, returned);
        }
        case WIN_DPR_PORT_READ:
        case WIN_DPR_PORT_WRITE:
            return port(code, in, inSize, outSize);
        case WIN_DPR_MEM_BYTE_READ:
        case WIN_DPR_MEM_BYTE_WRITE:
        case WIN_DPR_MEM_WORD_READ:
        case WIN_DPR_MEM_WORD_WRITE:
            // The board set checks offset and count against the 16 KB and its semaphores.
            return status_ != 0 && boards_.control(code, in, inSize, out, outSize, returned);
        case WIN_PCC_EVENT_ARM:
            return arm(in, inSize, outSize);
        case WIN_PCC_EVENT_ACK:
            return acknowledge(in, inSize, out, outSize, returned);
        case WIN_PCC_EVENT_RELEASE: {
            uint32_t n = 0;
            if (!u32In(in, inSize, &n) || n >= WIN_PCC_EVENTS || outSize != 0) return false;
            // What the card raised so far is let go; the event stays armed until the close.
            std::lock_guard<std::mutex> g(lock_);
            // Drops the count not yet acknowledged, under the lock because the watcher adds to it.
            raised_[n] = 0;
            return true;
        }
        default:
            return false;
        }
    }

  private:
    // Port 0 is the slave's reset line: the board's control register.
    bool port(uint32_t code, const void* in, uint32_t inSize, uint32_t outSize) {
        WinDprTransfer t;
        if (!in || inSize != sizeof t || outSize != 0) return false;
        std::memcpy(&t, in, sizeof t);
        if (t.offset != 0 || t.count != 1 || !t.data) return false;
        // Only the register number changes. The copy keeps the caller's data address, so a read
        // lands directly in the caller's byte.
        WinDprTransfer control = t;
        control.offset = DPR_PORT_CONTROL;
        return boards_.control(code, &control, sizeof control, nullptr, 0, nullptr);
    }

    bool arm(const void* in, uint32_t inSize, uint32_t outSize) {
        WinPccEventArm a;
        if (!in || inSize != sizeof a || outSize != 0) return false;
        std::memcpy(&a, in, sizeof a);
        if (a.number >= WIN_PCC_EVENTS || !a.event || !boards_.board(0)) return false;
        std::lock_guard<std::mutex> g(lock_);
        // The event is borrowed, not owned. The watcher may set it until this device is destroyed
        // or the number is armed with another event, so it has to live that long.
        armed_[a.number] = reinterpret_cast<plat::Event*>(uintptr_t(a.event));
        // Starting from the present count keeps events raised before the arming from signalling.
        // It happens under the lock, so the watcher cannot compare against a stale value.
        seen_[a.number] = boards_.board(0)->eventCount(a.number);
        // The first arming starts the one watcher, which then serves every event number. It waits
        // for lock_ until this method returns.
        if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
        return true;
    }

    bool acknowledge(const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned) {
        WinPccEventAck k;
        if (!in || inSize != sizeof k || !out || outSize != sizeof k) return false;
        std::memcpy(&k, in, sizeof k);
        if (k.number >= WIN_PCC_EVENTS) return false;
        std::lock_guard<std::mutex> g(lock_);
        // Reading and clearing under one lock means that an event the watcher adds is either in
        // this answer or left for the next.
        k.result = raised_[k.number];
        raised_[k.number] = 0;
        std::memcpy(out, &k, sizeof k);
        if (returned) *returned = sizeof k;
        return true;
    }

    // The card counts each event it raises on its board; each count signals the armed event.
    void watch() {
        // Not null here, since arm starts the thread only after board(0) has given a board.
        dprsim::BoardFile* b = boards_.board(0);
        while (!quit_.load()) {
            {
                std::lock_guard<std::mutex> g(lock_);
                for (unsigned n = 0; n < WIN_PCC_EVENTS; ++n) {
                    const uint32_t now = b->eventCount(n);
                    if (now == seen_[n]) continue;
                    // If seen is 5 and the count is now 8, 3 is added and the event is set once,
                    // so a waiter must take the number from the acknowledgement. The unsigned
                    // difference stays right when the count wraps. The sum keeps 16 bits.
                    raised_[n] = uint16_t(raised_[n] + (now - seen_[n]));
                    seen_[n] = now;
                    // Numbers that are not armed are counted as well, just not signalled.
                    if (armed_[n]) armed_[n]->set();
                }
            }
            // Sleeps outside the locked block, so arm and acknowledge can get in between two
            // rounds.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    WindowBoards boards_;
    uint32_t status_ = 0xA0;
    std::vector<uint8_t> firmware_;
    uint32_t parameters_[kParameters] = {};
    uint32_t windowControl_ = WIN_PCC_WINDOW_RESTORE;
    bool applied_ = false;
    uint32_t appliedLength_ = 0;
    std::vector<uint8_t> configured_;
    // Guards armed_, seen_ and raised_, which the request methods share with the watcher.
    std::mutex lock_;
    plat::Event* armed_[WIN_PCC_EVENTS] = {};
    uint32_t seen_[WIN_PCC_EVENTS] = {};
    uint16_t raised_[WIN_PCC_EVENTS] = {};
    std::atomic<bool> quit_{false};
    std::thread watcher_;
};

} // namespace

std::unique_ptr<Device> makePcCard(const std::string& dir) {
    return markerExists(dir, "CRVpc") ? std::make_unique<PcCard>(dir) : nullptr;
}

} // namespace windrv
