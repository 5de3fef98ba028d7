#include "conduitsim/harrier_usb.h"

#include "outside/conduit.h"
#include "outside/win_device.h"
#include "slwire/sl_commands.h"
#include "windrv/windrv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace conduitsim {

namespace {

std::mutex g_modelLock;
HarrierUsb* g_model = nullptr;

const uint8_t kResetPacket[4] = {0xFF, 0xFF, 0x9A, 0x21};
constexpr uint8_t kFullPacket = 0x7F;
constexpr size_t kLastDataMax = 62;

// The handler of one open handle: it reaches the model while it lives.
class Handle : public windrv::Device {
  public:
    // Closing a handle can complete a pending drop, so the model has to hear of it; if the model
    // is already gone there is nothing to tell.
    ~Handle() override {
        std::lock_guard<std::mutex> g(g_modelLock);
        if (g_model) g_model->closed();
    }
    bool control(uint32_t code, const void*, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override {
        std::lock_guard<std::mutex> g(g_modelLock);
        return g_model && inSize == 0 && code == CONDUIT_REQUEST_DRIVER_VERSION &&
               g_model->control(code, out, outSize, returned);
    }
    // The lock is held through the whole call, so the model's destructor cannot finish while a
    // read is inside it.
    bool read(void* buffer, uint32_t size, uint32_t* done, uint32_t* error) override {
        std::lock_guard<std::mutex> g(g_modelLock);
        if (!g_model) return gone(done, error);
        return g_model->read(buffer, size, done, error);
    }
    bool write(const void* buffer, uint32_t size, uint32_t* done, uint32_t* error) override {
        std::lock_guard<std::mutex> g(g_modelLock);
        if (!g_model) return gone(done, error);
        return g_model->write(buffer, size, done, error);
    }

  private:
    static bool gone(uint32_t* done, uint32_t* error) {
        *done = 0;
        *error = WIN_ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
};

std::unique_ptr<windrv::Device> makeHandle(const std::string&) {
    std::lock_guard<std::mutex> g(g_modelLock);
    if (!g_model || !g_model->open()) return nullptr;
    return std::make_unique<Handle>();
}

} // namespace

HarrierUsb::HarrierUsb(slsim::SlaveLink* slave) : slave_(slave) {
    {
        std::lock_guard<std::mutex> g(g_modelLock);
        g_model = this;
    }
    windrv::registerDevice(kDevicePath, makeHandle);
}

HarrierUsb::~HarrierUsb() {
    unplug();
    std::lock_guard<std::mutex> g(g_modelLock);
    // A later model may have taken this place, and its pointer must stay.
    if (g_model == this) g_model = nullptr;
}

void HarrierUsb::plug(const std::string& simDir) {
    std::lock_guard<std::mutex> g(mutex_);
    simDir_ = simDir;
    if (FILE* f = std::fopen((simDir + "/" + kMarker).c_str(), "w")) std::fclose(f);
    plugged_ = true;
}

void HarrierUsb::unplug() {
    std::lock_guard<std::mutex> g(mutex_);
    unplugLocked();
}

// The caller holds mutex_, which is not recursive. Queued answers and half a round go, so nothing
// old turns up after the next plug(); the scripted settings, the counters and written_ stay.
void HarrierUsb::unplugLocked() {
    dropPending_ = false;
    // Without the test an empty simDir_ would turn this into a path in the root directory.
    if (!simDir_.empty()) unlink((simDir_ + "/" + kMarker).c_str());
    plugged_ = false;
    answers_.clear();
    injected_.clear();
    roundData_.clear();
    unacknowledged_.clear();
}

bool HarrierUsb::plugged() {
    std::lock_guard<std::mutex> g(mutex_);
    return plugged_;
}

void HarrierUsb::setAcceptLimit(size_t n) {
    std::lock_guard<std::mutex> g(mutex_);
    acceptLimit_ = n;
}

void HarrierUsb::lieNextAcknowledgement(uint16_t n) {
    std::lock_guard<std::mutex> g(mutex_);
    lie_ = n;
}

void HarrierUsb::injectAnswer(Packet raw) {
    std::lock_guard<std::mutex> g(mutex_);
    if (raw.size() > kPacket) raw.resize(kPacket);
    injected_.push_back(std::move(raw));
}

void HarrierUsb::failWrites(int64_t error) {
    std::lock_guard<std::mutex> g(mutex_);
    writeError_ = error;
}

void HarrierUsb::dropOnRestart(bool on) {
    std::lock_guard<std::mutex> g(mutex_);
    dropOnRestart_ = on;
    // Restarts taken so far are the baseline: only a later one makes the device drop.
    restartsSeen_ = restarts();
}

size_t HarrierUsb::restarts() {
    return slave_->commandCount(slwire::kCmdReboot) + slave_->commandCount(slwire::kCmdLoadServer);
}

std::vector<Packet> HarrierUsb::written() {
    std::lock_guard<std::mutex> g(mutex_);
    return written_;
}

void HarrierUsb::clearWritten() {
    std::lock_guard<std::mutex> g(mutex_);
    written_.clear();
}

size_t HarrierUsb::resets() {
    std::lock_guard<std::mutex> g(mutex_);
    return resets_;
}

size_t HarrierUsb::rounds() {
    std::lock_guard<std::mutex> g(mutex_);
    return rounds_;
}

size_t HarrierUsb::reads() {
    std::lock_guard<std::mutex> g(mutex_);
    return reads_;
}

uint64_t HarrierUsb::opens() {
    std::lock_guard<std::mutex> g(mutex_);
    return opens_;
}

bool HarrierUsb::open() {
    std::lock_guard<std::mutex> g(mutex_);
    if (!plugged_) return false;
    ++opens_;
    return true;
}

void HarrierUsb::closed() {
    std::lock_guard<std::mutex> g(mutex_);
    // The drop waits for this close, so the PC can still read the answer to the command that
    // restarted the slave.
    if (dropPending_) unplugLocked();
}

bool HarrierUsb::control(uint32_t, void* out, uint32_t outSize, uint32_t* returned) {
    if (!out || outSize != sizeof(uint32_t)) return false;
    const uint32_t v = kDriverVersion;
    std::memcpy(out, &v, sizeof v);
    if (returned) *returned = sizeof v;
    return true;
}

bool HarrierUsb::write(const void* buffer, uint32_t size, uint32_t* done, uint32_t* error) {
    std::lock_guard<std::mutex> g(mutex_);
    *done = 0;
    if (!plugged_) {
        *error = WIN_ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    // Nothing of a failed write reaches written_ or the round. With error 0 a write of 64 bytes
    // reports 63 done.
    if (writeError_ >= 0) {
        *error = uint32_t(writeError_);
        if (writeError_ == 0) *done = size ? size - 1 : 0;
        return false;
    }
    if (size != kPacket) {
        *error = WIN_ERROR_GEN_FAILURE;
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    written_.emplace_back(p, p + kPacket);
    *done = size;
    // Must come before the look at the first byte: 0xFF is not 0x7F, so round() would take the
    // reset for a last packet and add 62 bytes of it to the data.
    if (!std::memcmp(p, kResetPacket, sizeof kResetPacket)) {
        ++resets_;
        answers_.clear();
        roundData_.clear();
        unacknowledged_.clear();
        return true;
    }
    if (p[0] == kFullPacket) {
        roundData_.insert(roundData_.end(), p + 1, p + kPacket);
        return true;
    }
    round(p);
    return true;
}

void HarrierUsb::round(const uint8_t* last) {
    ++rounds_;
    const size_t n = std::min<size_t>(last[0], kLastDataMax);
    roundData_.insert(roundData_.end(), last + 2, last + 2 + n);
    // What the PC did not store of the last answer goes again, first.
    const size_t stored = std::min<size_t>(last[1], unacknowledged_.size());
    // Of a 10-byte answer of which the PC stored 4, these are the last 6. A count above the
    // answer's size was capped and leaves nothing to resend.
    std::vector<uint8_t> again(unacknowledged_.begin() + long(stored), unacknowledged_.end());
    // Bytes over the limit are dropped, not kept: with 63 + 10 bytes and a limit of 50 the slave
    // gets 50, and the other 23 must come again from the PC.
    const size_t accepted = std::min(roundData_.size(), acceptLimit_);
    slave_->fromHost(roundData_.data(), accepted);
    roundData_.clear();
    // Checked after fromHost(), so that a restart command in this very round can count.
    if (dropOnRestart_ && restarts() != restartsSeen_) {
        restartsSeen_ = restarts();
        dropPending_ = true;
    }
    // A lie replaces only the number told to the PC; the slave has still been given the accepted
    // bytes.
    const uint16_t ack = lie_ >= 0 ? uint16_t(lie_) : uint16_t(accepted);
    lie_ = -1;
    const bool wide = ack > 127;
    const size_t room = wide ? kLastDataMax - 1 : kLastDataMax;
    std::vector<uint8_t> data = again;
    if (data.size() < room) {
        uint8_t more[kPacket];
        const size_t got = slave_->toHost(more, room - data.size());
        data.insert(data.end(), more, more + got);
    }
    if (data.size() > room) data.resize(room); // cannot happen: `again` came from one packet
    // Resent and new bytes together, since the PC's next acknowledgement counts from the start of
    // this answer.
    unacknowledged_ = data;
    Packet answer(kPacket, 0);
    size_t at = 0;
    // Acknowledgement 200 with 61 data bytes gives BD C8 00 and the data; acknowledgement 50 with
    // 62 bytes gives 3E 32 and the data.
    answer[at++] = uint8_t((wide ? 0x80 : 0) | data.size());
    answer[at++] = uint8_t(ack);
    if (wide) answer[at++] = uint8_t(ack >> 8);
    std::copy(data.begin(), data.end(), answer.begin() + long(at));
    answers_.push_back(std::move(answer));
}

bool HarrierUsb::read(void* buffer, uint32_t size, uint32_t* done, uint32_t* error) {
    std::lock_guard<std::mutex> g(mutex_);
    *done = 0;
    if (!plugged_) {
        *error = WIN_ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    Packet p;
    if (!injected_.empty()) {
        p = std::move(injected_.front());
        injected_.pop_front();
        // The slave's own answer is lost; the PC's next acknowledgement says what it kept.
        if (!answers_.empty()) answers_.pop_front();
    } else if (!answers_.empty()) {
        p = std::move(answers_.front());
        answers_.pop_front();
    } else {
        *error = WIN_ERROR_GEN_FAILURE;
        return false;
    }
    ++reads_;
    // A smaller buffer or a short injected packet gives a short read. The packet is already off
    // its queue, so what does not fit is lost.
    const size_t n = std::min<size_t>(size, p.size());
    std::memcpy(buffer, p.data(), n);
    *done = uint32_t(n);
    return true;
}

} // namespace conduitsim
