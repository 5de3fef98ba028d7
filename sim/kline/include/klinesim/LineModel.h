// The simulated K-Line: one wire that every participant hears, on a microsecond clock.
//
// - A byte occupies the line for its byte time (start bit, data bits, parity, stop bits at the
//   sender's rate) and reaches every participant, the sender included (the echo), when it ends.
// - Bytes that overlap collide: the wire is wired-AND, so bytes that start together arrive as
//   the AND of their values; a byte that starts half a bit or more into another one breaks the
//   framing, and every participant gets a framing error in place of a byte.
// - Low phases (break, fast-init wake-up) and five-baud addresses are events of their own,
//   delivered when they end.
// The clock is a discrete-event scheduler: tests and fuzzers run it virtually; the line program
// runs it against the monotonic clock.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace klinesim {

class CScheduler {
  public:
    using Fn = std::function<void()>;
    uint64_t now() const { return now_; }
    // Runs fn at t (not before now); returns an id for cancel.
    uint64_t at(uint64_t t, Fn fn);
    uint64_t after(uint64_t us, Fn fn) { return at(now_ + us, std::move(fn)); }
    void cancel(uint64_t id);
    // Runs every event due up to t, in time order (same time: in the order scheduled), then
    // sets the clock to t.
    void runUntil(uint64_t t);
    // Runs events until pred() holds (checked after each) or the clock reaches limit; true when
    // pred() held. The clock stops at the event that satisfied it.
    bool runUntil(const std::function<bool()>& pred, uint64_t limit);
    // The time of the next event.
    std::optional<uint64_t> next() const;

  private:
    uint64_t now_ = 0;
    uint64_t seq_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, Fn> queue_;
    std::unordered_map<uint64_t, uint64_t> timeOf_;
};

// UART format of a participant. Parity: 0 even, 1 odd, 4 none.
struct UartFormat {
    uint32_t baud = 10400;
    uint8_t dataBits = 8;
    uint8_t parity = 4;
    uint8_t stopBits = 1;
};
constexpr uint8_t kParityNone = 4;
// Rounded to whole microseconds.
uint32_t byteTimeUs(const UartFormat& f);
uint32_t bitTimeUs(const UartFormat& f);

enum class EventKind : uint8_t { Byte = 1, FramingError = 2, Low = 3, FiveBaud = 4 };
struct LineEvent {
    EventKind kind = EventKind::Byte;
    uint8_t value = 0; // the byte, or the five-baud address
    uint64_t startUs = 0;
    uint64_t endUs = 0;
    friend bool operator==(const LineEvent&, const LineEvent&) = default;
};

class IListener {
  public:
    virtual ~IListener() = default;
    virtual void onLine(const LineEvent& e) = 0;
};

constexpr uint64_t kFiveBaudUs = 2000000; // 10 bits at 5 baud

class CLine {
  public:
    explicit CLine(CScheduler& clock) : clock_(clock) {}
    CScheduler& clock() { return clock_; }
    void attach(IListener* l);
    void detach(IListener* l);
    // A byte from now on.
    void transmitByte(uint8_t value, uint32_t durationUs, uint32_t halfBitUs);
    // The line held low from now on; a Low event at its end.
    void holdLow(uint64_t durationUs);
    // An address at five baud from now on (2 s); a FiveBaud event at its end.
    void fiveBaud(uint8_t address);
    // End of the last traffic; none before the first.
    std::optional<uint64_t> lastActivityUs() const { return lastActivity_; }

  private:
    struct Slot {
        bool active = false;
        uint64_t start = 0, end = 0, event = 0;
        uint8_t value = 0xFF;
        bool framing = false;
    };
    void deliver(const LineEvent& e);
    void endSlot();
    void occupy(uint64_t end);

    CScheduler& clock_;
    std::vector<IListener*> listeners_;
    Slot slot_;
    std::optional<uint64_t> lastActivity_;
};

// A participant with a UART: sends bursts of bytes with a gap between a byte's end and the next
// byte's start, and hears everything on the line.
class CPort : public IListener {
  public:
    CPort(CLine& line);
    ~CPort() override;
    CPort(const CPort&) = delete;
    CPort& operator=(const CPort&) = delete;

    void setFormat(const UartFormat& f) { format_ = f; }
    const UartFormat& format() const { return format_; }
    // Queues a burst: its first byte starts at atUs (or when the previous burst ended).
    void transmit(std::vector<uint8_t> bytes, uint64_t atUs, uint32_t gapUs);
    // Bytes not yet started are dropped (the byte on the wire completes).
    void stopTransmit();
    bool transmitting() const { return !bursts_.empty(); }
    // When the burst's bytes end: start + n byte times + (n - 1) gaps.
    uint64_t burstEndUs(uint64_t startUs, size_t n, uint32_t gapUs) const;

    std::function<void(const LineEvent&)> onEvent;

  protected:
    void onLine(const LineEvent& e) override;

  private:
    struct Burst {
        std::vector<uint8_t> bytes;
        uint64_t at;
        uint32_t gap;
        size_t next = 0;
    };
    void schedule();
    void sendNext();

    CLine& line_;
    UartFormat format_;
    std::deque<Burst> bursts_;
    uint64_t event_ = 0;
    bool pending_ = false;
    uint64_t freeAt_ = 0; // when this port's UART is free again
};

} // namespace klinesim
