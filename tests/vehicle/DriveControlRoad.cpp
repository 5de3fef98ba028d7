/*
 * Runs the drive-control dialogue with a control unit over an engine link and watches the same bus
 * from a second client. start() must come first; the typed calls then pack their parameters and go
 * through command(), which pairs one answer with one handle. Answers that fail its checks are
 * collected in problems_ and do not end the run, while set-up failures go to error_. The observer
 * is a bus client of its own, so its frames do not pass through the engine.
 */
#include "DriveControlRoad.h"

#include "dgrframe/dgr_access.h"
#include "testkit/BuiltProgram.h"

#include <chrono>
#include <thread>

namespace vtest {

namespace {
// The shipped secret of the access check.
constexpr uint8_t SECRET[16] = {0x3A, 0x91, 0x5C, 0x07, 0xE4, 0x28, 0xB6, 0x4D,
                                0x72, 0x1F, 0xC8, 0x65, 0x0B, 0xD3, 0x9E, 0x40};
} // namespace

// The order is needed: unit, engine and observer use the running bus daemon, and the link opens
// over the client connection that startEngine makes. Each failing return assigns error_ first and
// yields the false after the comma.
bool CDriveControlRoad::start() {
    if (!road_.startBus({.paced = true, .bitrate = 500000})) return error_ = road_.error(), false;
    if (road_.startPeer(testkit::builtProgram("dgrunit"),
                        {"--socket", road_.socketPath(), "--bus", "can0", "--transmission", "3"},
                        "dgrunit ready") != 0)
        return error_ = "dgrunit did not start\n" + road_.logs(), false;
    if (!road_.startEngine()) return error_ = road_.error(), false;
    if (!road_.joinBus(observer_)) return error_ = "the observer did not join the bus", false;
    if (road_.pc.open(DGR_LINK, VCI_OPENFLAG_HIGHSPEED) != 0)
        return error_ = "the drive-control link did not open", false;
    return true;
}

DGR_tAnswer CDriveControlRoad::command(uint16_t id, const Bytes& params) {
    CopRequest r;
    r.link = DGR_LINK;
    // The handle also travels in the payload, so the commandId check below rejects an answer to an
    // earlier command.
    r.hCoP = nextCop_++;
    r.request = DGR_command(id, r.hCoP, params);
    std::vector<EngineMsg> rsp = responses(road_.primitive(r));
    DGR_tAnswer a;
    a.error = 0xFFFFFFFF; // no answer
    const std::string what = "command 0x" + hexText({uint8_t(id >> 8), uint8_t(id)});
    // Several answers are noted as a problem, but the first is still parsed and may be returned.
    if (rsp.size() != 1) {
        problems_ += what + ": " + std::to_string(rsp.size()) + " answers, not one\n";
        if (rsp.empty()) return a;
    }
    const Bytes d = rspData(rsp[0]);
    DGR_tAnswer parsed;
    if (!DGR_bParseAnswer(d.data(), d.size(), &parsed))
        problems_ += what + ": the answer does not parse\n";
    else if (parsed.messageId != id || parsed.commandId != r.hCoP)
        problems_ += what + ": the answer names another command\n";
    else
        a = parsed;
    return a;
}

// The seed's length is checked before the key is derived from it and SECRET; the key then goes
// back as a second command.
bool CDriveControlRoad::unlock() {
    const DGR_tAnswer seed = command(0x0F1C, {});
    if (seed.error != 0 || seed.data.size() != 8) return false;
    uint8_t key[8];
    DGR_vDeriveKey(seed.data.data(), SECRET, key);
    return command(0x102D, Bytes(key, key + 8)).error == 0;
}

bool CDriveControlRoad::init(const DriveInitArgs& a) {
    const Bytes p = DGR_words({0, 20, DGR_REQ_ID, DGR_RSP_ID, DGR_SPEED_ID, a.maxBrk, a.maxEng,
                               a.gradBrk, a.gradEng, a.testMode, a.arch, a.trans});
    return command(0x1C2B, p).error == 0;
}

DGR_tAnswer CDriveControlRoad::status(uint32_t engine, uint32_t brake) {
    return command(0x6B7A, DGR_dwords({0, engine, brake}));
}

DGR_tAnswer CDriveControlRoad::statusUntil(uint32_t code, uint32_t engine, uint32_t brake) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    DGR_tAnswer a = status(engine, brake);
    // The size test guards the four-byte read. At the time-out the last answer comes back whatever
    // its code, so the caller must compare it.
    while ((a.data.size() < 4 || DGR_uiGetLe32(a.data.data()) != code) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        a = status(engine, brake);
    }
    return a;
}

bool CDriveControlRoad::waitConnected() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (command(0x6E59, {}).data == DGR_words({1})) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "the unit's responses never arrived";
    return false;
}

bool CDriveControlRoad::unitControl(uint8_t op, uint16_t value) {
    // Low byte first: value 0x1234 is sent as op, 0x34, 0x12.
    const uint8_t d[3] = {op, uint8_t(value), uint8_t(value >> 8)};
    return observer_.send(canbus::makeCanFrame(DGR_CONTROL_ID, d, 3, 0)) == canbus::CanResult::Ok;
}

bool CDriveControlRoad::poll(int ms, uint32_t engine, uint32_t brake) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // With ms = 0 nothing is sent and the result is true.
    while (std::chrono::steady_clock::now() < end) {
        if (status(engine, brake).error != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::vector<canbus::CanFrame> CDriveControlRoad::requestFrames() {
    std::vector<canbus::CanFrame> out;
    canbus::CanFrame f;
    // Zero wait drains what is queued; frames with other identifiers are consumed and dropped.
    while (observer_.receiveFrame(f, 0) == canbus::CanResult::Ok)
        if (f.id == DGR_REQ_ID) out.push_back(f);
    return out;
}

bool CDriveControlRoad::nextRequestFrame(canbus::CanFrame* frame, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Other frames overwrite *frame too, so it counts only on true.
    while (std::chrono::steady_clock::now() < until)
        if (observer_.receiveFrame(*frame, 100) == canbus::CanResult::Ok && frame->id == DGR_REQ_ID)
            return true;
    return false;
}

std::vector<uint64_t> stampsOf(const std::vector<canbus::CanFrame>& frames) {
    std::vector<uint64_t> out;
    for (const canbus::CanFrame& f : frames)
        out.push_back(f.timestampUs);
    return out;
}

} // namespace vtest
