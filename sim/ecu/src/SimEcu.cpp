/*
 * Runs the simulated ECU on a CAN bus. A worker thread takes bus events and timer ticks, feeds
 * them to core_ and sends the frames that core_ hands back, while other threads script the ECU and
 * watch what it has seen. m_ guards core_ and lastError_, and is let go before frames are sent.
 * changed_ is signalled after the worker's steps through core_, which is what the waitFor calls
 * sleep on. The eventfd cuts the worker's sleep short.
 */
#include "simecu/SimEcu.h"

#include "platform/clock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace simecu {
namespace {

// Longest sleep of the worker without anything due; stop() wakes it anyway.
constexpr uint64_t kIdlePollUs = 500000;
constexpr int kSendWaitMs = 1000;

std::string idText(uint32_t id, bool extended) {
    char buf[16];
    // Zero-padded to the width of the identifier: 0x7E0 prints as 7E0, or as 000007E0 when
    // extended.
    std::snprintf(buf, sizeof buf, extended ? "%08X" : "%03X", id);
    return buf;
}

} // namespace

bool simEcuConfigValid(const SimEcuConfig& c, std::string& why) {
    if (!isoTpConfigValid(c.tp, why)) return false;
    // Checked with TP 2.0 as well, since the test does not look at the transport.
    if (c.uds.vin.size() != 17) {
        why = "the VIN must have 17 characters";
        return false;
    }
    // Bytes from 80 up are refused whether char is signed or not: they are either negative, so
    // below 0x20, or above 0x7E.
    for (char ch : c.uds.vin)
        if (ch < 0x20 || ch > 0x7E) {
            why = "the VIN must be printable ASCII";
            return false;
        }
    if (c.bus.empty()) {
        why = "no bus name";
        return false;
    }
    return true;
}

// Non-blocking, so reading the eventfd can never hold up the worker. A failed eventfd leaves a
// negative descriptor, which start() reports.
CSimEcu::CSimEcu(const SimEcuConfig& config)
    : cfg_(config), core_(config), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CSimEcu::~CSimEcu() {
    // The worker polls wakeFd_, so it has to be joined before the descriptor is closed.
    stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool CSimEcu::start() {
    std::string why;
    if (running_.load()) {
        std::lock_guard<std::mutex> lock(m_);
        lastError_ = "already running";
        return false;
    }
    if (wakeFd_ < 0) why = "eventfd failed";
    // The negative descriptor is tested first, which skips the configuration check and keeps the
    // eventfd message in why.
    if (wakeFd_ < 0 || !simEcuConfigValid(cfg_, why)) {
        std::lock_guard<std::mutex> lock(m_);
        lastError_ = why;
        return false;
    }
    // Frames come at their end on this process's clock, not at the daemon's next wake-up, as
    // a controller's interrupt would bring them.
    client_.setEarlyDelivery(true);
    const canbus::CanResult r = cfg_.socketPath.empty() ? client_.open(cfg_.bus)
                                                        : client_.openAt(cfg_.socketPath, cfg_.bus);
    if (r != canbus::CanResult::Ok) {
        std::lock_guard<std::mutex> lock(m_);
        lastError_ = "cannot join bus " + cfg_.bus + ": " + canbus::canResultText(r);
        return false;
    }
    // Both flags are set before the thread exists. A stopping_ left over from an earlier stop()
    // would end the loop at once, and setting running_ later could overwrite the false that fail()
    // stores from the worker.
    stopping_ = false;
    running_ = true;
    worker_ = std::thread([this] { run(); });
    return true;
}

void CSimEcu::stop() {
    // The order matters: flag, wake, join, close. Without the wake the worker could sleep on for
    // up to kIdlePollUs, and the client may be closed only when the worker no longer uses it.
    // Without a started worker the join is skipped.
    stopping_ = true;
    wake();
    if (worker_.joinable()) worker_.join();
    client_.close();
    running_ = false;
}

std::string CSimEcu::lastError() const {
    std::lock_guard<std::mutex> lock(m_);
    return lastError_;
}

std::string CSimEcu::readyLine() const {
    if (cfg_.tp20) {
        char buf[96];
        // The setup identifier is the base plus our address: base 200 and address 01 would print
        // 201.
        std::snprintf(buf, sizeof buf, "simecu ready bus=%s tp20 address=%02X setup=%03X rx=%03X",
                      cfg_.bus.c_str(), cfg_.tp20->address,
                      unsigned(cfg_.tp20->setupBaseId + cfg_.tp20->address),
                      unsigned(cfg_.tp20->rxId));
        return buf;
    }
    const bool ext = cfg_.tp.extended;
    return "simecu ready bus=" + cfg_.bus + " req=" + idText(cfg_.tp.reqId, ext) +
           " resp=" + idText(cfg_.tp.respId, ext) +
           " func=" + (cfg_.tp.funcId ? idText(*cfg_.tp.funcId, ext) : std::string("none"));
}

void CSimEcu::wake() {
    if (wakeFd_ >= 0) {
        // An eventfd takes exactly eight bytes and adds them to its counter. The result can be
        // ignored: a write that would block means the counter is full, so the descriptor is
        // readable already.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void CSimEcu::fail(const std::string& why) {
    // Takes m_ itself, and the mutex is not recursive, so callers must not hold it.
    std::lock_guard<std::mutex> lock(m_);
    lastError_ = why;
    running_ = false;
    changed_.notify_all();
}

// Sends in rounds. A frame that could not be sent is reported to core_, whose follow-up frames
// form the next round, until a round brings no more. Must be called without m_, which is taken
// here for each failure. False means that the bus is gone and fail() has recorded it.
bool CSimEcu::sendFrames(std::vector<TpTxFrame> frames) {
    while (!frames.empty()) {
        std::vector<TpTxFrame> more;
        for (const TpTxFrame& t : frames) {
            const canbus::CanResult r = client_.send(t.frame, t.tag, kSendWaitMs);
            if (r == canbus::CanResult::Ok) continue;
            if (r == canbus::CanResult::Closed || r == canbus::CanResult::Disconnected) {
                fail(std::string("bus connection lost: ") + canbus::canResultText(r));
                return false;
            }
            std::lock_guard<std::mutex> lock(m_);
            std::vector<TpTxFrame> next = core_.onTxFailed(t.tag, plat::monoUs());
            more.insert(more.end(), next.begin(), next.end());
            changed_.notify_all();
        }
        frames = std::move(more);
    }
    return true;
}

void CSimEcu::run() {
    // STmin and the answer times are kept as given, not up to the timer slack later.
    plat::preciseWakeups();
    while (!stopping_.load()) {
        // Events first: send() may already have read some into the client's queue.
        bool progressed = false;
        // A wait of 0 makes this a drain: it takes what is there and leaves at the first Timeout.
        for (;;) {
            canbus::CanClientEvent ev;
            const canbus::CanResult r = client_.receive(ev, 0);
            if (r == canbus::CanResult::Timeout) break;
            if (r != canbus::CanResult::Ok) {
                fail(std::string("bus connection lost: ") + canbus::canResultText(r));
                return;
            }
            std::vector<TpTxFrame> out;
            {
                std::lock_guard<std::mutex> lock(m_);
                // Read under the lock, so the times core_ gets do not run backwards when
                // disconnect() comes in from another thread.
                const uint64_t now = plat::monoUs();
                switch (ev.kind) {
                case canbus::CanClientEvent::Kind::Received:
                    out = core_.onFrame(ev.frame, now);
                    break;
                case canbus::CanClientEvent::Kind::TxConfirmed:
                    out = core_.onTxConfirmed(ev.tag, now);
                    break;
                case canbus::CanClientEvent::Kind::TxFailed:
                    out = core_.onTxFailed(ev.tag, now);
                    break;
                case canbus::CanClientEvent::Kind::RxOverrun:
                    break;
                }
                changed_.notify_all();
            }
            // Outside the locked block, since sendFrames() may lock m_ itself.
            if (!sendFrames(std::move(out))) return;
            progressed = true;
        }
        std::vector<TpTxFrame> out;
        std::optional<uint64_t> deadline;
        uint64_t now = 0;
        {
            std::lock_guard<std::mutex> lock(m_);
            now = plat::monoUs();
            // The tick comes before the deadline is asked for, so that work done now does not
            // count as still due.
            out = core_.onTick(now);
            deadline = core_.nextDeadlineUs();
            changed_.notify_all();
        }
        if (!out.empty()) {
            if (!sendFrames(std::move(out))) return;
            // The deadline was read before these frames went out and may no longer hold, so the
            // round starts again instead of sleeping.
            continue;
        }
        // Sleep only after a round that found neither an event nor a frame to send.
        if (progressed) continue;
        uint64_t waitUs = kIdlePollUs;
        // A deadline already passed gives 0; the unsigned subtraction would wrap to a huge wait.
        // One 1200 us ahead waits 1200, one 2 s ahead is cut to 500000.
        if (deadline) waitUs = *deadline > now ? std::min(*deadline - now, kIdlePollUs) : 0;
        // A frame read already is held until it ends; its socket says nothing more.
        waitUs = std::min(waitUs, client_.nextEventInUs());
        pollfd fds[2] = {{client_.fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // ppoll takes nanoseconds where poll stops at milliseconds: 1500 us becomes 0 s and
        // 1500000 ns.
        const timespec ts{time_t(waitUs / 1000000u), long((waitUs % 1000000u) * 1000u)};
        const int n = ::ppoll(fds, 2, &ts, nullptr);
        if (n < 0 && errno != EINTR) {
            fail("poll failed");
            return;
        }
        // Reading sets the counter back to zero; otherwise ppoll would return at once from then
        // on. A readable bus socket needs nothing here, as the next round drains it.
        if (n > 0 && (fds[1].revents & POLLIN)) {
            uint64_t v = 0;
            [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &v, sizeof v);
        }
    }
}

// ---- scripting ----

bool CSimEcu::setAnswer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer) {
    // An empty answer is refused by the responder; silence is asked for through setNoAnswer().
    return withCore([&](CEcuCore& c) { return c.services().setAnswer(request, answer); });
}

bool CSimEcu::setNoAnswer(const std::vector<uint8_t>& request) {
    return withCore([&](CEcuCore& c) { return c.services().setNoAnswer(request); });
}

bool CSimEcu::removeAnswer(const std::vector<uint8_t>& request) {
    return withCore([&](CEcuCore& c) { return c.services().removeAnswer(request); });
}

bool CSimEcu::setDid(uint16_t did, const std::vector<uint8_t>& data) {
    return withCore([&](CEcuCore& c) { return c.uds().setDid(did, data); });
}

void CSimEcu::queueNrc(const NrcSequence& s) {
    withCore([&](CEcuCore& c) { c.services().queueNrc(s); });
}

void CSimEcu::queueFault(const TpFault& f) {
    withCore([&](CEcuCore& c) { c.tp().queueFault(f); });
}

void CSimEcu::clearFaults() {
    withCore([&](CEcuCore& c) { c.tp().clearFaults(); });
}

void CSimEcu::setResponseDelayMs(uint32_t ms) {
    withCore([&](CEcuCore& c) { c.services().setResponseDelayMs(ms); });
}

// False without TP 2.0 or when the bus is lost. The frames are made under the lock but sent after
// it, on the calling thread rather than the worker.
bool CSimEcu::disconnect() {
    std::vector<TpTxFrame> out;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!core_.tp20()) return false;
        out = core_.disconnect(plat::monoUs());
    }
    return sendFrames(std::move(out));
}

bool CSimEcu::sendUnsolicited(const std::vector<uint8_t>& data, uint32_t afterMs) {
    return withCore([&](CEcuCore& c) {
        // Widened before multiplying: in 32 bits, delays above 4294967 ms would wrap.
        return c.queueResponse(data, plat::monoUs() + uint64_t(afterMs) * 1000u);
    });
}

// ---- observation ----

std::vector<ObservedRequest> CSimEcu::requests() const {
    // Returned by value, so the caller's list stays as it is while the worker goes on.
    std::lock_guard<std::mutex> lock(m_);
    return core_.requests();
}

std::vector<TpIncident> CSimEcu::incidents() const {
    std::lock_guard<std::mutex> lock(m_);
    return core_.incidents();
}

std::vector<SentResponse> CSimEcu::responses() const {
    std::lock_guard<std::mutex> lock(m_);
    return core_.responses();
}

template <class Pred> bool CSimEcu::waitFor(Pred p, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_);
    // The predicate runs with m_ held and may read core_ directly, but must not call requests()
    // and the like, which would lock again. On time-out the result is the predicate's last value.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return p(); });
}

bool CSimEcu::waitForRequests(size_t n, int timeoutMs) const {
    // Counts what is on record, not new arrivals: to wait for the next request, pass the present
    // size plus one.
    return waitFor([&] { return core_.requests().size() >= n; }, timeoutMs);
}

bool CSimEcu::waitForIncidents(size_t n, int timeoutMs) const {
    return waitFor([&] { return core_.incidents().size() >= n; }, timeoutMs);
}

bool CSimEcu::waitForResponses(size_t n, int timeoutMs) const {
    return waitFor([&] { return core_.responses().size() >= n; }, timeoutMs);
}

void CSimEcu::clearObservations() {
    withCore([](CEcuCore& c) { c.clearObservations(); });
}

} // namespace simecu
