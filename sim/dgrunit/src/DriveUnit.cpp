/*
 * Runs the unit on one thread, which sends a cycle at each due time and receives frames in
 * between. Setters and control frames both end in control(), which changes the values that
 * sendCycle() encodes later; m_ guards these and the last request, as callers may be on other
 * threads. start() opens the bus before the thread uses it, and stop() joins the thread before
 * closing the bus.
 */
#include "dgrunit/DriveUnit.h"

#include "platform/clock.h"

namespace dgrunit {

namespace {
constexpr uint32_t IGNITION_EVERY = 5; // periods
}

CDriveUnit::CDriveUnit(const DriveUnitConfig& config) : config_(config) {
    // A running engine with the unit enabled and the pedal released.
    response_.runState = 3;
    response_.minEngineTorque = 0;
    response_.brakePedal = DGR_PEDAL_RELEASED;
    response_.engineSpeed = 800;
    response_.enable = 1;
    response_.torqueRatio = 1000;
    response_.gear = 1;
}

CDriveUnit::~CDriveUnit() {
    stop();
}

bool CDriveUnit::start(const std::string& socketPath, const std::string& bus) {
    if (running_) return true;
    if (bus_.openAt(socketPath, bus) != canbus::CanResult::Ok) return false;
    // Set before the thread starts: run() could otherwise find it false and return at once.
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void CDriveUnit::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    bus_.close();
}

// Numbers too large for their field lose the upper bits and are not clamped: gear 17 becomes 1. An
// unknown op matches no case and changes nothing.
void CDriveUnit::control(ControlOp op, uint16_t value) {
    std::lock_guard<std::mutex> g(m_);
    switch (op) {
    case ControlOp::Enable:
        response_.enable = value ? 1 : 0;
        break;
    case ControlOp::BrakePedal:
        response_.brakePedal = uint8_t(value & 3);
        break;
    case ControlOp::RunState:
        response_.runState = uint8_t(value & 7);
        break;
    case ControlOp::Gear:
        response_.gear = uint8_t(value & 0x0F);
        break;
    case ControlOp::EngineSpeed:
        response_.engineSpeed = uint16_t(value & 0x3FFF);
        break;
    case ControlOp::Silent:
        silent_ = value != 0;
        break;
    case ControlOp::RearRightSpeed:
        wheels_.rearRight = uint16_t(value & 0x3FFF);
        break;
    case ControlOp::IgnitionSwitch:
        ignitionSwitch_ = uint8_t(value & 7);
        break;
    }
}

DGR_tRequest CDriveUnit::lastRequest() const {
    std::lock_guard<std::mutex> g(m_);
    return lastRequest_;
}

void CDriveUnit::received(const canbus::CanFrame& f) {
    if (f.extended() || f.remote()) return;
    if (f.id == config_.controlId && f.len >= 1) {
        // Low byte first, and absent bytes count as 0: 05 20 03 sets the engine speed to 0x0320,
        // which is 800. control() takes m_ itself, so it must not be held here.
        uint16_t v = uint16_t((f.len >= 2 ? f.data[1] : 0) | ((f.len >= 3 ? f.data[2] : 0) << 8));
        control(ControlOp(f.data[0]), v);
    } else if (f.id == config_.requestId && f.len == DGR_FRAME_SIZE) {
        std::lock_guard<std::mutex> g(m_);
        lastRequest_ = DGR_stDecodeRequest(config_.architecture, config_.transmission, f.data);
        // Counted after the store, so whoever sees the count rise gets this request or a newer one
        // from lastRequest().
        requests_.fetch_add(1);
    }
}

void CDriveUnit::sendCycle(uint32_t cycle) {
    canbus::CanFrame rsp, speed, ign;
    bool silent;
    {
        std::lock_guard<std::mutex> g(m_);
        silent = silent_;
        // Counts silent periods too, and wraps from 15 to 0.
        response_.counter = uint8_t((response_.counter + 1) & 0x0F);
        rsp.id = config_.responseId;
        rsp.len = DGR_FRAME_SIZE;
        DGR_vEncodeResponse(config_.architecture, response_, rsp.data);
        // The unit's own checksum over the other bytes, which the bench stores unverified.
        uint8_t* sum = config_.architecture == 2 ? &rsp.data[0] : &rsp.data[7];
        *sum = DGR_crc8(config_.architecture == 2 ? rsp.data + 1 : rsp.data, 7);
        speed.id = config_.speedId;
        speed.len = DGR_FRAME_SIZE;
        DGR_vEncodeWheelSpeeds(wheels_, speed.data);
        ign.id = DGR_IGNITION_ID;
        ign.len = DGR_FRAME_SIZE;
        ign.data[0] = ignitionSwitch_;
    }
    // The frames are complete by now, so sending needs no lock and setters do not wait for the
    // bus.
    if (silent) return;
    bus_.send(rsp);
    bus_.send(speed);
    if (cycle % IGNITION_EVERY == 0) bus_.send(ign);
}

void CDriveUnit::run() {
    const uint64_t periodUs = uint64_t(config_.periodMs ? config_.periodMs : 20) * 1000u;
    uint64_t next = plat::monoUs() + periodUs;
    uint32_t cycle = 0;
    while (running_) {
        uint64_t now = plat::monoUs();
        if (now >= next) {
            sendCycle(++cycle);
            // Added to the due time and not to now, so small delays do not add up.
            next += periodUs;
            if (next < now) next = now + periodUs; // a stalled process does not burst
            continue;
        }
        canbus::CanClientEvent ev;
        // Rounded up, so 500 us left waits 1 ms and not 0, which would spin. The 50 ms cap lets
        // the loop notice stop() soon even with a long period.
        int waitMs = int((next - now + 999) / 1000);
        canbus::CanResult r = bus_.receive(ev, waitMs > 50 ? 50 : waitMs);
        if (r == canbus::CanResult::Ok) {
            if (ev.kind == canbus::CanClientEvent::Kind::Received) received(ev.frame);
        } else if (r != canbus::CanResult::Timeout) {
            break; // the daemon went away
        }
    }
}

} // namespace dgrunit
