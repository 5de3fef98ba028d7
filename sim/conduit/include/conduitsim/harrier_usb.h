// The Harrier's USB device behind the driver stand-in: "\\.\HarrierUsb0" opens while the model
// is plugged (its marker file "HarrierUsb0" in VCI_SIM_DIR, which the Conduit stand-in looks
// for too). The PC writes 64-byte packets: full packets [0x7F, 63 data bytes] and one last
// packet [n, acknowledgement, n data bytes] per round, or the buffer-reset packet FF FF 9A 21.
// After each last packet the slave has one 64-byte packet for the PC's read: [n, acknowledgement,
// data] or, for an acknowledgement above 127, [0x80 | n, u16 acknowledgement, data]. The
// acknowledgement the PC sends says how many bytes of the slave's previous packet it stored:
// the rest is sent again. Request 0x22201B gives the driver version.
//
// Scripting: how many bytes of a round the slave accepts, a lying acknowledgement, raw packets
// in place of the next answers, a short read, a device that drops off the bus when the slave
// restarts. Unplugging fails every read and write of the open handles with error 1167 and every
// open. Every member may be called from any thread.
#pragma once
#include "slavelinksim/slave_link.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace conduitsim {

constexpr const char* kDevicePath = "\\\\.\\HarrierUsb0";
constexpr const char* kMarker = "HarrierUsb0";
constexpr uint32_t kDriverVersion = 0x0203;
constexpr size_t kPacket = 64;

using Packet = std::vector<uint8_t>;

class HarrierUsb {
  public:
    // The model answers for `slave` (which outlives it) and registers the device with the
    // driver stand-in; one model per process at a time.
    explicit HarrierUsb(slsim::SlaveLink* slave);
    ~HarrierUsb();

    void plug(const std::string& simDir);
    void unplug();
    bool plugged();

    // ---- scripting ----
    // The slave accepts at most n data bytes of a round (default: all of them).
    void setAcceptLimit(size_t n);
    // The next answer acknowledges n bytes, whatever the round brought.
    void lieNextAcknowledgement(uint16_t n);
    // Raw packets for the next reads in place of the slave's answers (any length up to 64).
    void injectAnswer(Packet raw);
    // Writes fail with this error code from the next one on (0: they write fewer bytes without
    // an error); -1 ends it.
    void failWrites(int64_t error);
    // Once the slave has taken a reboot into its RAM monitor or a server load, the device is off
    // the bus from the PC's close of its handle on (the restart, which the PC only notices once
    // it lets go of the handle), until plugged in again.
    void dropOnRestart(bool on);

    // ---- what the device saw ----
    std::vector<Packet> written(); // every packet written, in order
    void clearWritten();
    size_t resets();  // buffer-reset packets
    size_t rounds();  // last packets
    size_t reads();   // packets read
    uint64_t opens(); // successful opens

    // The driver's side (the handler of the open handles).
    bool read(void* buffer, uint32_t size, uint32_t* done, uint32_t* error);
    bool write(const void* buffer, uint32_t size, uint32_t* done, uint32_t* error);
    bool control(uint32_t code, void* out, uint32_t outSize, uint32_t* returned);
    bool open();
    void closed(); // a handle was closed

  private:
    void round(const uint8_t* last);

    std::mutex mutex_;
    slsim::SlaveLink* slave_;
    std::string simDir_;
    bool plugged_ = false;
    size_t acceptLimit_ = SIZE_MAX;
    int32_t lie_ = -1;
    int64_t writeError_ = -1;
    bool dropOnRestart_ = false;
    size_t restartsSeen_ = 0;
    bool dropPending_ = false;
    void unplugLocked();
    size_t restarts(); // reboots and server loads the slave took
    std::deque<Packet> injected_;
    std::deque<Packet> answers_;
    std::vector<uint8_t> roundData_;
    std::vector<uint8_t> unacknowledged_; // the bytes of the slave's last answer
    std::vector<Packet> written_;
    size_t resets_ = 0, rounds_ = 0, reads_ = 0;
    uint64_t opens_ = 0;
};

} // namespace conduitsim
