// The kbase_* functions as a client of the line program: each line that is opened joins the
// line of the same index ("kline0", "kline1", or the names in VCI_KLINE0_LINE /
// VCI_KLINE1_LINE) at $VCI_SIM_DIR/klined.sock. Calls with a result wait for the line's reply;
// the others are sent and forgotten. A reader thread takes the line's records; a dispatcher
// thread runs the module's callbacks, so that a callback may call the driver again. Times
// (kbase_GetTimeUs) are microseconds of the time of day since the time zero.
#include "kbase.h"
#include "klinesim/KBaseTrace.h"
#include "klinesim/KBasePort.h"
#include "klinesim/LineProtocol.h"

#include "platform/clock.h"

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using klinesim::wire::CallbackKind;
using klinesim::wire::Op;
using klinesim::wire::Type;

// The longest a call with a reply blocks its caller; after that it reports kErrNoLine, as for a
// lost line.
constexpr int kReplyTimeoutMs = 2000;
constexpr int kErrNoLine = -6; // ENXIO: the line program is not there

// The functions installed for one line; null means none. passed5b comes with a single five-baud
// init and takes precedence over installed5b, which stays. A timed slot carries the tag of its
// latest start, by which dispatch tells a current expiry from an old one.
struct Callbacks {
    kbase_rx_fn rx = nullptr;
    kbase_line_fn err = nullptr;
    kbase_5b_fn installed5b = nullptr;
    kbase_5b_fn passed5b = nullptr;
    kbase_line_fn fastSend = nullptr;
    kbase_done_fn breakDone = nullptr;
    struct Slot {
        kbase_timed_fn fn = nullptr;
        long arg = 0;
        uint64_t tag = 0;
    };
    std::array<Slot, klinesim::kTimedSlots> slots{};
};

// The trace device: records wait here until the engine reads them.
class Trace {
  public:
    static constexpr int kHandle = 0x4B54; // the one handle of the one device
    void add(uint32_t event, unsigned line, uint8_t b1, uint8_t b2, uint8_t b3) {
        std::lock_guard<std::mutex> g(m_);
        // When the queue is full the new record is dropped and the older ones are kept.
        if (!on_ || records_.size() >= KBT_MAX_RECORDS) return;
        // The time of day is split into seconds and the rest: 5250000 us becomes 5 and 250000.
        const uint64_t us = plat::wallUs();
        KBT_tRecord r{
            uint32_t(us / 1000000u), uint32_t(us % 1000000u), event, {uint8_t(line), b1, b2, b3}};
        records_.push_back(r);
    }
    bool open() {
        std::lock_guard<std::mutex> g(m_);
        if (open_) return false;
        open_ = true;
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> g(m_);
        open_ = on_ = false;
        records_.clear();
    }
    bool isOpen() {
        std::lock_guard<std::mutex> g(m_);
        return open_;
    }
    void switchOn(bool on) {
        std::lock_guard<std::mutex> g(m_);
        on_ = on;
        if (!on) records_.clear();
    }
    // Hands out whole records only and does not wait: room for two and a half records yields at
    // most two, and an empty queue yields 0.
    size_t read(uint8_t* out, size_t n) {
        std::lock_guard<std::mutex> g(m_);
        size_t done = 0;
        while (!records_.empty() && n - done >= KBT_RECORD_SIZE) {
            memcpy(out + done, &records_.front(), KBT_RECORD_SIZE);
            records_.pop_front();
            done += KBT_RECORD_SIZE;
        }
        return done;
    }

  private:
    std::mutex m_;
    bool open_ = false, on_ = false;
    std::deque<KBT_tRecord> records_;
};

Trace& trace() {
    static Trace t;
    return t;
}

// One socket to the line program with two threads. The reader files replies under their tag and
// queues callbacks; the dispatcher takes the queue in order and runs the module's functions. m_
// guards replies, queue, tag counter and the two flags; sendMutex_ keeps records from different
// callers from mixing on the socket; cbMutex guards cb.
class Connection {
  public:
    Connection(unsigned line, int fd) : line_(line), fd_(fd) {
        reader_ = std::thread([this] { readLoop(); });
        dispatcher_ = std::thread([this] { dispatchLoop(); });
    }
    ~Connection() {
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown makes recv return, which ends the reader. The descriptor is closed only
        // after both joins, so its number cannot be reused while a thread still works with it.
        reader_.join();
        {
            std::lock_guard<std::mutex> g(m_);
            // Set once the reader has ended, so nothing is queued after it; the dispatcher still
            // runs what is waiting before it returns.
            stopping_ = true;
        }
        cv_.notify_all();
        dispatcher_.join();
        ::close(fd_);
    }

    // A call; with a reply: {result, value}, or {kErrNoLine, 0} when the line went away.
    std::pair<int32_t, uint32_t> call(Op op, std::initializer_list<uint32_t> args,
                                      const uint8_t* bytes = nullptr, size_t n = 0,
                                      bool reply = true, uint64_t tail = 0, bool hasTail = false) {
        klinesim::wire::Writer w;
        // Tag 0 tells the line that no reply is wanted; the first call with a reply gets tag 1.
        uint32_t tag = 0;
        {
            std::lock_guard<std::mutex> g(m_);
            if (reply) tag = ++nextTag_;
        }
        w.u32(tag).u8(uint8_t(op));
        for (uint32_t a : args)
            w.u32(a);
        // Little-endian, so these eight bytes are the same as the tag low and tag high arguments
        // of Op::Timed.
        if (hasTail) w.u64(tail);
        if (bytes) w.bytes(bytes, n);
        {
            // A lock apart from m_: a write that blocks on a full socket does not keep the reader
            // from storing replies.
            std::lock_guard<std::mutex> g(sendMutex_);
            if (!klinesim::wire::sendRecord(fd_, Type::Call, w.b)) return {kErrNoLine, 0};
        }
        if (!reply) return {0, 0};
        std::unique_lock<std::mutex> l(m_);
        // Wakes for the reply or for the end of the line. Looking for the tag again afterwards
        // lets a reply count that arrived just before the line went away.
        if (!cv_.wait_for(l, std::chrono::milliseconds(kReplyTimeoutMs),
                          [&] { return gone_ || replies_.count(tag); }) ||
            !replies_.count(tag))
            return {kErrNoLine, 0};
        const auto r = replies_[tag];
        replies_.erase(tag);
        return r;
    }

    Callbacks cb; // written by the module's thread under the module's own lock discipline
    std::mutex cbMutex;

  private:
    void readLoop() {
        // Holds the unfinished tail of the stream: recv may end in the middle of a record, and
        // take leaves that part for the next round.
        std::vector<uint8_t> in;
        klinesim::wire::Record r;
        for (;;) {
            uint8_t buf[1024];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.insert(in.end(), buf, buf + n);
            int t;
            while ((t = klinesim::wire::take(in, r)) == 1) {
                klinesim::wire::Reader rd(r.payload);
                std::lock_guard<std::mutex> g(m_);
                if (r.type == Type::Reply) {
                    const uint32_t tag = rd.u32();
                    const int32_t res = int32_t(rd.u32());
                    replies_[tag] = {res, rd.u32()};
                } else if (r.type == Type::Callback) {
                    // Only queued here. A callback run on this thread could call the driver and
                    // wait for a reply that this thread alone can deliver.
                    events_.push_back(r.payload);
                }
            }
            // Waiting callers and the dispatcher share cv_, so all are woken and each checks its
            // own condition.
            cv_.notify_all();
            if (t < 0) break;
        }
        std::lock_guard<std::mutex> g(m_);
        // Releases callers still waiting for a reply at once instead of after the full timeout.
        gone_ = true;
        cv_.notify_all();
    }

    void dispatchLoop() {
        for (;;) {
            std::vector<uint8_t> e;
            {
                std::unique_lock<std::mutex> l(m_);
                cv_.wait(l, [&] { return stopping_ || !events_.empty(); });
                // An empty queue at this point means stopping_ is set; events left at shutdown are
                // dispatched first.
                if (events_.empty()) return;
                e = std::move(events_.front());
                events_.pop_front();
            }
            dispatch(e);
        }
    }

    void dispatch(const std::vector<uint8_t>& payload) {
        klinesim::wire::Reader rd(payload);
        const auto kind = CallbackKind(rd.u8());
        const uint8_t v = rd.u8();
        const uint64_t tag = rd.u64();
        if (!rd.ok) return;
        Callbacks c;
        {
            std::lock_guard<std::mutex> g(cbMutex);
            // The functions are copied and then called without the lock, since a callback may
            // install callbacks and setCallback takes cbMutex itself.
            c = cb;
            // Good for one init only; the next one without a function of its own falls back to
            // installed5b.
            if (kind == CallbackKind::FiveBaudDone) cb.passed5b = nullptr;
        }
        switch (kind) {
        case CallbackKind::Rx:
            trace().add(KBT_EVENT_BYTE, line_, 0, 0, v);
            if (c.rx) c.rx(line_, v);
            break;
        case CallbackKind::Error:
            if (c.err) c.err(line_);
            break;
        case CallbackKind::FiveBaudDone:
            if (auto fn = c.passed5b ? c.passed5b : c.installed5b) fn(line_, v);
            break;
        case CallbackKind::FastInitSend:
            if (c.fastSend) c.fastSend(line_);
            break;
        case CallbackKind::BreakDone:
            if (c.breakDone) c.breakDone();
            break;
        // v is the slot number and is checked against the array. If a slot started with tag 7 is
        // restarted with tag 8, an expiry with tag 7 still in the queue is ignored.
        case CallbackKind::Timed:
            // A slot restarted or stopped since the line ran it out is stale.
            if (v < c.slots.size() && c.slots[v].fn && c.slots[v].tag == tag)
                c.slots[v].fn(line_, c.slots[v].arg);
            break;
        }
    }

    unsigned line_;
    int fd_;
    std::mutex m_, sendMutex_;
    std::condition_variable cv_;
    std::map<uint32_t, std::pair<int32_t, uint32_t>> replies_;
    std::deque<std::vector<uint8_t>> events_;
    uint32_t nextTag_ = 0;
    bool gone_ = false, stopping_ = false;
    std::thread reader_, dispatcher_;
};

// The process-wide state behind the kbase_* functions, guarded by m. baud, pending and zeroSeconds
// outlive a connection, so they carry over when a line is closed and opened again.
struct Client {
    std::mutex m;
    std::array<std::unique_ptr<Connection>, KBASE_LINES> lines;
    std::array<Callbacks, KBASE_LINES> pending; // callbacks installed before a connection
    std::array<unsigned long, KBASE_LINES> baud{10400, 10400};
    uint64_t tagSeq = 0;
    unsigned zeroSeconds = 0;
};

Client& client() {
    static Client c;
    return c;
}

// The lock is released before the caller uses the connection, so a call waiting for its reply does
// not hold up the other line.
Connection* conn(unsigned line) {
    if (line >= KBASE_LINES) return nullptr;
    std::lock_guard<std::mutex> g(client().m);
    return client().lines[line].get();
}

std::string lineName(unsigned line) {
    const char* env = std::getenv(line == 0 ? "VCI_KLINE0_LINE" : "VCI_KLINE1_LINE");
    return env && *env ? env : "kline" + std::to_string(line);
}

// Applies f to the pending set, which the next connection starts from, and to the live one if
// there is one. The lock order is the client's m, then cbMutex.
template <class F> void setCallback(unsigned line, F f) {
    if (line >= KBASE_LINES) return;
    Client& c = client();
    std::lock_guard<std::mutex> g(c.m);
    f(c.pending[line]);
    if (auto& cn = c.lines[line]) {
        std::lock_guard<std::mutex> g2(cn->cbMutex);
        f(cn->cb);
    }
}

int result(unsigned line, Op op, std::initializer_list<uint32_t> args) {
    Connection* c = conn(line);
    return c ? c->call(op, args).first : kErrNoLine;
}

// Starts a slot, or stops it when us is 0 or fn is null. No reply is awaited, so a failed send
// goes unreported.
void timed(unsigned line, unsigned slot, uint64_t us, kbase_timed_fn fn, long arg) {
    Connection* c = conn(line);
    if (!c || slot >= klinesim::kTimedSlots) return;
    uint64_t tag;
    {
        std::lock_guard<std::mutex> g(client().m);
        tag = ++client().tagSeq;
    }
    {
        std::lock_guard<std::mutex> g(c->cbMutex);
        // Stored before the request goes out; an expiry that came back first would find the old
        // tag and be dropped as stale.
        c->cb.slots[slot] = {us ? fn : nullptr, arg, tag};
    }
    // The delay travels as 32 bits, so longer ones are cut to 4294967295 us, about 71 minutes:
    // 5000000 ms ends there too.
    c->call(Op::Timed, {slot, uint32_t(fn ? std::min<uint64_t>(us, 0xFFFFFFFFu) : 0)}, nullptr, 0,
            false, tag, true);
}

} // namespace

extern "C" {

int kbase_Open(unsigned int line) {
    if (line >= KBASE_LINES) return klinesim::kErrInval;
    Client& c = client();
    std::unique_lock<std::mutex> g(c.m);
    // A line that is already connected keeps its connection and only gets another Op::Open. The
    // connection also stays when that call fails.
    if (!c.lines[line]) {
        const int fd = klinesim::wire::connectAndHello(
            klinesim::wire::socketPath(), klinesim::wire::Role::Driver, lineName(line));
        if (fd < 0) return kErrNoLine;
        c.lines[line] = std::make_unique<Connection>(line, fd);
        c.lines[line]->cb = c.pending[line];
    }
    Connection* cn = c.lines[line].get();
    // Released before the call, which may block for the whole reply timeout.
    g.unlock();
    return cn->call(Op::Open, {}).first;
}

int kbase_Close(unsigned int line) {
    if (line >= KBASE_LINES) return klinesim::kErrInval;
    Client& c = client();
    std::unique_ptr<Connection> cn;
    {
        std::lock_guard<std::mutex> g(c.m);
        // Taken out under the lock, so later calls find no connection. It is destroyed on return,
        // after the reply and without the lock; its destructor waits for callbacks, and those may
        // need the same lock.
        cn = std::move(c.lines[line]);
    }
    if (!cn) return klinesim::kErrNoDev;
    return cn->call(Op::Close, {}).first;
}

void kbase_SetErrorCallback(unsigned int line, kbase_line_fn fn) {
    setCallback(line, [fn](Callbacks& c) { c.err = fn; });
}
void kbase_SetRxCallback(unsigned int line, kbase_rx_fn fn) {
    setCallback(line, [fn](Callbacks& c) { c.rx = fn; });
}
void kbase_Set5bpsDoneCallback(unsigned int line, kbase_5b_fn fn) {
    setCallback(line, [fn](Callbacks& c) { c.installed5b = fn; });
}

int kbase_Send(unsigned int line, const unsigned char* buf, unsigned int len) {
    Connection* c = conn(line);
    if (!c) return klinesim::kErrNoDev;
    // Longer bursts are refused here rather than split; the caller has to divide them.
    if (!buf || len == 0 || len > klinesim::wire::kMaxTransmit) return klinesim::kErrInval;
    return c->call(Op::Send, {}, buf, len).first;
}

void kbase_StopSending(unsigned int line) {
    if (Connection* c = conn(line)) c->call(Op::StopSending, {}, nullptr, 0, false);
}

int kbase_SendBreak(unsigned int line, unsigned int lowMs, unsigned int highMs,
                    kbase_done_fn done) {
    // Installed before the request is sent, so that the callback is in place however soon the
    // break ends.
    setCallback(line, [done](Callbacks& c) { c.breakDone = done; });
    // The low time is recorded as two bytes, high byte first: 300 ms gives 1 and 44.
    trace().add(KBT_EVENT_BREAK, line, 0, uint8_t(lowMs >> 8), uint8_t(lowMs));
    return result(line, Op::SendBreak, {lowMs, highMs});
}

int kbase_5BaudAndSync(unsigned int line, unsigned char address, unsigned int timeoutMs,
                       kbase_5b_fn fn) {
    setCallback(line, [fn](Callbacks& c) { c.passed5b = fn; });
    // The first detail byte tells the inits apart: 1 for five baud, with the address last, and 2
    // for fast init.
    trace().add(KBT_EVENT_INIT, line, 1, 0, address);
    return result(line, Op::FiveBaud, {address, timeoutMs});
}

int kbase_FastInitWuP(unsigned int line, kbase_line_fn send) {
    setCallback(line, [send](Callbacks& c) { c.fastSend = send; });
    trace().add(KBT_EVENT_INIT, line, 2, 0, 0);
    return result(line, Op::FastInit, {});
}

int kbase_SetBaudrate(unsigned int line, unsigned long baud) {
    Connection* c = conn(line);
    if (!c) return klinesim::kErrNoDev;
    const auto r = c->call(Op::SetBaudrate, {uint32_t(std::min<unsigned long>(baud, 0xFFFFFFFFu))});
    std::lock_guard<std::mutex> g(client().m);
    // Keeps the rate the line reports as in effect, which may differ from the one asked for; a
    // refused rate leaves the old value.
    if (r.first == 0) client().baud[line] = r.second;
    return r.first;
}

unsigned long kbase_GetBaudrate(unsigned int line) {
    if (line >= KBASE_LINES) return 0;
    std::lock_guard<std::mutex> g(client().m);
    return client().baud[line];
}

// The last argument is ignored. A negative value crosses as its 32-bit pattern, so the range check
// is left to the other side.
int kbase_SetFormat(unsigned int line, int bits, int parity, int stop, int) {
    return result(line, Op::SetFormat, {uint32_t(bits), uint32_t(parity), uint32_t(stop)});
}

void kbase_SetInterbyteTime100us(unsigned int line, unsigned int t100us) {
    if (Connection* c = conn(line)) c->call(Op::SetInterbyte, {t100us}, nullptr, 0, false);
}

void kbase_SetInitParams(unsigned int line, unsigned int a, unsigned int b, unsigned int cc,
                         unsigned int d, unsigned int e, unsigned int f, unsigned int g) {
    if (Connection* c = conn(line))
        c->call(Op::SetInitParams, {a, b, cc, d, e, f, g}, nullptr, 0, false);
}

void kbase_FncTimed(unsigned int line, unsigned int slot, unsigned int ms, kbase_timed_fn fn,
                    long arg) {
    timed(line, slot, uint64_t(ms) * 1000u, fn, arg);
}

void kbase_FncTimed100us(unsigned int line, unsigned int slot, unsigned int t100us,
                         kbase_timed_fn fn, long arg) {
    // Units of 100 us: 25 means 2500 us.
    timed(line, slot, uint64_t(t100us) * 100u, fn, arg);
}

unsigned int kbase_GetTimeUs(unsigned int) {
    unsigned zero;
    {
        std::lock_guard<std::mutex> g(client().m);
        zero = client().zeroSeconds;
    }
    // Cut to 32 bits, so it wraps about every 71.6 minutes; differences need unsigned arithmetic.
    // With zero second 100, a clock at 103.5 s gives 3500000. The line argument does not matter,
    // as all lines share one zero.
    return unsigned(plat::wallUs() - uint64_t(zero) * 1000000u);
}

void kbase_SetZeroTime(unsigned int seconds) {
    std::lock_guard<std::mutex> g(client().m);
    client().zeroSeconds = seconds;
}

// The simulation has no LED to drive; both functions do nothing.
void kbase_ActivateLED(void) {}
void kbase_toggle_led(int) {}

} // extern "C"

int kbasetrace_open(const char* path) {
    // The device belongs to the base driver, which is there while the line program is.
    if (!path || std::strcmp(path, "/dev/kbasetrace/0") != 0) return -1;
    const std::string sock = klinesim::wire::socketPath();
    // Tests only that the socket file exists, not that a program answers on it.
    if (sock.empty() || ::access(sock.c_str(), F_OK) != 0) return -1;
    // One opener at a time: a second open gets -1 until the first has closed.
    return trace().open() ? Trace::kHandle : -1;
}

long kbasetrace_read(int fd, void* buf, size_t n) {
    if (fd != Trace::kHandle || !trace().isOpen() || !buf) return -1;
    // Returns 0 when no record is waiting, or when the buffer is smaller than one record.
    return long(trace().read(static_cast<uint8_t*>(buf), n));
}

long kbasetrace_write(int fd, const void* buf, size_t n) {
    if (fd != Trace::kHandle || !trace().isOpen() || !buf) return -1;
    // The command must match in length as well, without a terminator or newline. Anything else
    // returns -1 and leaves recording as it was; NONE also discards the records not yet read.
    if (n == 3 && std::memcmp(buf, "ALL", 3) == 0)
        trace().switchOn(true);
    else if (n == 4 && std::memcmp(buf, "NONE", 4) == 0)
        trace().switchOn(false);
    else
        return -1;
    return long(n);
}

int kbasetrace_close(int fd) {
    if (fd != Trace::kHandle || !trace().isOpen()) return -1;
    trace().close();
    return 0;
}
