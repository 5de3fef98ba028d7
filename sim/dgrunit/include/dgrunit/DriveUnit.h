// The brake-and-drive control unit of a vehicle on a roller bench, on one simulated CAN bus.
// Every period it sends its response frame (in either layout, counter +1 each frame), the
// wheel-speed message and, every fifth period, the ignition message on identifier 1; it reads
// the bench's request frames and keeps the last one. While silent it sends nothing.
//
// The unit's values can be set from its own process (the setters) or by any participant of
// the bus with a control frame on the control identifier: [op] [value low] [value high]
//   op 1 enable bit, 2 brake pedal state, 3 engine run state, 4 gear, 5 engine speed,
//   6 silent (1) / talking (0), 7 rear-right wheel speed, 8 ignition switch position
#pragma once
#include "canbus/CanBusClient.h"
#include "dgrframe/dgr_frames.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace dgrunit {

struct DriveUnitConfig {
    uint32_t requestId = 0x100;
    uint32_t responseId = 0x101;
    uint32_t speedId = 0x102;
    uint32_t controlId = 0x7F0;
    uint16_t architecture = 1;
    uint16_t transmission = 2;
    uint32_t periodMs = 20;
};

enum class ControlOp : uint8_t {
    Enable = 1,
    BrakePedal = 2,
    RunState = 3,
    Gear = 4,
    EngineSpeed = 5,
    Silent = 6,
    RearRightSpeed = 7,
    IgnitionSwitch = 8,
};

class CDriveUnit {
  public:
    explicit CDriveUnit(const DriveUnitConfig& config);
    ~CDriveUnit();
    CDriveUnit(const CDriveUnit&) = delete;
    CDriveUnit& operator=(const CDriveUnit&) = delete;

    // Joins the bus and starts sending; false when the daemon is not reachable.
    bool start(const std::string& socketPath, const std::string& bus);
    void stop();

    // Applies one control operation (as a control frame would).
    void control(ControlOp op, uint16_t value);
    void setSilent(bool silent) { control(ControlOp::Silent, silent ? 1 : 0); }

    // What the bench asked for last, and how many request frames came.
    DGR_tRequest lastRequest() const;
    uint32_t requestCount() const { return requests_.load(); }

  private:
    void run();
    void sendCycle(uint32_t cycle);
    void received(const canbus::CanFrame& f);

    DriveUnitConfig config_;
    canbus::CCanBusClient bus_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint32_t> requests_{0};
    mutable std::mutex m_;
    DGR_tResponse response_{};
    DGR_tWheelSpeeds wheels_{};
    uint8_t ignitionSwitch_ = 4;
    bool silent_ = false;
    DGR_tRequest lastRequest_{};
};

} // namespace dgrunit
