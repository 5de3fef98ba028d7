// Drive control on a vehicle road: the brake-and-drive control unit (dgrunit) on a paced
// 500 kbit/s bus, the engine's link to it, and an observer on the bus that reads the request
// frames and sends the unit its control frames. The road tests and the benchmark share it.
#pragma once
#include "VehicleRoad.h"

#include "dgrframe/dgr_commands.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vtest {

constexpr uint8_t DGR_LINK = 243;
constexpr uint32_t DGR_REQ_ID = 0x100, DGR_RSP_ID = 0x101, DGR_SPEED_ID = 0x102,
                   DGR_CONTROL_ID = 0x7F0;

struct DriveInitArgs {
    uint16_t maxBrk = 4000, maxEng = 8190, gradBrk = 100, gradEng = 8190, testMode = 0;
    uint16_t arch = 1, trans = 3;
};

class CDriveControlRoad {
  public:
    explicit CDriveControlRoad(CVehicleRoad& road) : road_(road) {}

    // Bus, unit (transmission 3), engine, observer and the open link; false with error().
    bool start();
    // One command and its single answer; error 0xFFFFFFFF without a well-formed answer that
    // names the command (the fault is added to problems()).
    DGR_tAnswer command(uint16_t id, const Bytes& params);
    bool unlock();
    bool init(const DriveInitArgs& args);
    DGR_tAnswer status(uint32_t engine, uint32_t brake);
    // Asks for the status with these setpoints until its first word is `code` (at most 10 s);
    // the last answer.
    DGR_tAnswer statusUntil(uint32_t code, uint32_t engine, uint32_t brake);
    // Until the unit's responses reached the engine (the enable bit is known), at most 10 s.
    bool waitConnected();
    bool unitControl(uint8_t op, uint16_t value);
    // GETSTATUS every 100 ms for ms milliseconds, with these torques; false at a failed one.
    bool poll(int ms, uint32_t engine, uint32_t brake);
    // Request frames the observer saw since the last call.
    std::vector<canbus::CanFrame> requestFrames();
    // The next request frame within timeoutMs; false without one.
    bool nextRequestFrame(canbus::CanFrame* frame, int timeoutMs);

    const std::string& error() const { return error_; }
    const std::string& problems() const { return problems_; }

  private:
    CVehicleRoad& road_;
    canbus::CCanBusClient observer_;
    uint32_t nextCop_ = 0x1000;
    std::string error_, problems_;
};

// The bus timestamps of the frames.
std::vector<uint64_t> stampsOf(const std::vector<canbus::CanFrame>& frames);

} // namespace vtest
