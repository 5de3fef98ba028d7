/*
 * Answers a slave's command records and puts the traffic they ask for on up to two CAN buses.
 * command() dispatches on the first byte and returns the reply record; work for a bus is queued
 * under one mutex, and a worker thread for that controller, started by the first command that
 * needs it, is woken to send it. The worker also takes in bus events and drives the ISO 15765
 * transports. Its results leave through the emit and monitor callbacks, which therefore run on
 * worker threads, with the mutex not held.
 */
#include "slavelinksim/tl_personality.h"

#include "byte_fields.h"

#include "canbus/CanBusClient.h"
#include "platform/clock.h"
#include "simecu/IsoTpServer.h"
#include "siscansim/scan_objects.h"
#include "slwire/sl_commands.h"
#include "slwire/sl_control_code.h"
#include "slwire/sl_records.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace slsim {
namespace {

constexpr uint8_t kEventSent = 0x01, kEventReceived = 0x02, kEventError = 0x04;
constexpr uint8_t kStatusTimeout = 0xE9, kStatusFailed = 0xEA;
// Longest run of message bytes put into one event record; emitEvent() cuts longer messages into
// pieces of this size.
constexpr size_t kEventPiece = 240;
// Upper limit for one sleep of a worker, so a pass of run() comes round at least about every 5 ms
// even with nothing due.
constexpr uint64_t kIdleWaitUs = 5000;
constexpr int kSendWaitMs = 1000;

// What a control code says to the firmware.
struct Code {
    bool frame = false; // element 40
    bool iso = false;   // element 12
    // Empty when the code names no identifier, which is different from identifier 0: open() makes
    // a transport only when both are present.
    std::optional<uint32_t> request, response;
    bool request29 = false, response29 = false;
    bool padding = false;
    uint8_t filler = 0;
    std::optional<uint8_t> collectedSn; // element 45: consecutive frames from this number on
    uint16_t testerPresentTicks = 0;    // element 21: 10 ms each
    Bytes testerPresentMessage;
};

// Reads the identifier behind an element's type byte, low byte first: E0 07 gives 0x7E0. The wide
// form takes four bytes, and the cast of the top one keeps its shift out of the sign bit of an
// int.
uint32_t itemId(const uint8_t* p, bool wide) {
    return wide ? uint32_t(p[1] | p[2] << 8 | p[3] << 16 | uint32_t(p[4]) << 24)
                : uint32_t(p[1] | p[2] << 8);
}

// Walks the elements one after another until a zero type byte, the end of the buffer or an element
// that does not fit. What was read up to then is kept, so a cut-off code yields a partial result
// rather than an error. When an element is repeated, the later one overwrites the earlier.
Code parseCode(const uint8_t* code, size_t length) {
    Code c;
    for (size_t at = 0; at < length && code[at] != 0;) {
        const int n = slwire::controlElementLength(code + at, length - at);
        // The length check comes before any operand is read, and a length of zero or less ends the
        // walk, since otherwise the position would not advance.
        if (n <= 0 || at + size_t(n) > length) break;
        const uint8_t* e = code + at;
        switch (e[0]) {
        case 40:
            c.frame = true;
            break;
        case 12:
            c.iso = true;
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            // Types 2 and 3 carry an 11-bit request identifier, 4 and 5 a 29-bit one; the response
            // types 6 to 9 split the same way at 8.
            c.request29 = e[0] >= 4;
            c.request = itemId(e, c.request29);
            break;
        case 6:
        case 7:
        case 8:
        case 9:
            c.response29 = e[0] >= 8;
            c.response = itemId(e, c.response29);
            break;
        case 45:
            c.collectedSn = e[4];
            break;
        case 48:
            // Mode 1 turns padding on and mode 2 turns it off; with another mode the element
            // changes nothing.
            if (e[1] == 1 || e[1] == 2) {
                c.padding = e[1] == 1;
                c.filler = e[2];
            }
            break;
        case 21:
            c.testerPresentTicks = uint16_t(e[1] | e[2] << 8);
            // Byte 3 is the message length and the message follows it, so 3 bytes are taken from
            // e[4] to e[6] when e[3] is 3.
            c.testerPresentMessage.assign(e + 4, e + 4 + e[3]);
            break;
        default:
            break;
        }
        at += size_t(n);
    }
    return c;
}

// Builds the fixed 18-byte record: identifier in bytes 0 to 3, data from 4, length in 12, flags in
// 13 and the time in 14 to 17. Unused data bytes stay zero. The identifier's layout depends on the
// direction, so a reader has to look at bit 0 of the flags first.
Bytes monitorRecord(const canbus::CanFrame& f, bool own) {
    Bytes r(18, 0);
    uint32_t id = f.id;
    if (own) {
        // The controller's register layout: big-endian, the identifier in the top bits.
        const uint32_t reg = f.extended() ? id << 3 : id << 21;
        // An own standard frame with identifier 0x7E0 becomes 0xFC000000 after the shift by 21, so
        // the bytes are FC 00 00 00.
        r[0] = uint8_t(reg >> 24);
        r[1] = uint8_t(reg >> 16);
        r[2] = uint8_t(reg >> 8);
        r[3] = uint8_t(reg);
    } else {
        // A received frame has the plain identifier, low byte first: 0x7E8 is stored as E8 07 00
        // 00.
        for (int i = 0; i < 4; ++i)
            r[i] = uint8_t(id >> (8 * i));
    }
    std::copy(f.data, f.data + f.len, r.begin() + 4);
    r[12] = f.len;
    r[13] = uint8_t((own ? 1 : 0) | (f.extended() ? 0x40 : 0));
    // One tick is 1.6 microseconds: 1000 us become 625 ticks. The multiplication comes before the
    // division to keep the fraction, and the result is cut to 32 bits, so the count wraps.
    const uint32_t ticks = uint32_t(f.timestampUs * 625 / 1000);
    for (int i = 0; i < 4; ++i)
        r[14 + i] = uint8_t(ticks >> (8 * i));
    return r;
}

} // namespace

struct CTlPersonality::Impl {
    // Held by shared_ptr because queued jobs and sent frames refer to it too: a channel closed
    // while frames are under way lives on until the last of them is dealt with.
    struct Channel {
        uint8_t number = 0;
        uint8_t controller = 1;
        Code code;
        std::unique_ptr<simecu::CIsoTpServer> tp; // ISO 15765; touched by the worker only
        // Pieces of a message gathered by frame() until its last one arrives; under the mutex.
        Bytes collecting;
    };
    struct Job {
        std::shared_ptr<Channel> channel;
        Bytes data;
        Code frameCode; // a frame channel's frame
    };
    struct TesterPresent {
        uint32_t id;
        canbus::CanFrame frame;
        uint64_t periodUs;
        // Zero means not sent yet, which makes the first message due on the worker's next pass.
        uint64_t dueUs;
    };
    struct Sent {
        std::shared_ptr<Channel> channel; // null: no transport waits for it
        // The transport's own tag for the frame. It is kept apart from the tag given to the bus
        // client, because several transports share one client and their tags may coincide.
        uint32_t inner = 0;
        canbus::CanFrame frame;
    };
    struct Controller {
        std::unique_ptr<canbus::CCanBusClient> client;
        std::thread worker;
        int wakeFd = -1;
        std::deque<Job> jobs;                    // under mutex
        std::deque<canbus::CanFrame> scanFrames; // under mutex: the CAN objects' frames
        std::vector<TesterPresent> testers;      // under mutex
        std::map<uint32_t, Sent> sent;           // worker only
        uint32_t nextTag = 1;                    // worker only
        std::atomic<uint64_t> framesSent{0};
        // Set at the first attempt to start, whether or not it succeeds, so a bus that failed to
        // open is not tried again.
        bool started = false;
    };

    TlBusConfig config;
    Emit emit;
    Monitor monitor;
    std::mutex mutex;
    std::map<uint8_t, std::shared_ptr<Channel>> channels;
    // Index 0 is controller 1 and index 1 is controller 2; commands carry the number, the worker
    // and the monitor callback the index.
    Controller controllers[2];
    std::atomic<bool> stopping{false};
    std::atomic<scansim::ScanObjects*> scanObjects{nullptr}; // for the workers
    // How many more channel frames frame() is to refuse as busy.
    uint32_t busy = 0;
    uint16_t nextEntry = 1;
    uint16_t counter = 0;

    // The CAN objects the slave handles itself ('@' commands); made at the first.
    std::unique_ptr<scansim::ScanObjects> scan;

    ~Impl() {
        {
            // The objects' timer queues frames for the workers under the mutex: from here on it
            // queues nothing, and once the workers have ended nothing hands it frames.
            std::lock_guard<std::mutex> g(mutex);
            stopping = true;
        }
        for (Controller& c : controllers) {
            // The order matters: the wake ends a worker's sleep so that it sees the stop flag, and
            // only after the join may the descriptor and the client go, since the worker uses both
            // until it returns.
            wake(c);
            if (c.worker.joinable()) c.worker.join();
            if (c.wakeFd >= 0) ::close(c.wakeFd);
            if (c.client) c.client->close();
        }
        // The workers call the objects through this raw pointer, so the objects are destroyed only
        // after both threads have been joined.
        scanObjects = nullptr;
        scan.reset();
    }

    // Adds one to the eventfd's counter. The count stays until the worker reads it, so a wake that
    // comes between its look at the queues and its sleep is not lost, and several wakes merge into
    // one.
    static void wake(Controller& c) {
        if (c.wakeFd < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(c.wakeFd, &one, sizeof one);
    }

    // The controller's bus and thread (called under the mutex); false without a bus.
    bool start(int index) {
        Controller& c = controllers[index];
        if (c.started) return c.client && c.client->isOpen();
        c.started = true;
        if (config.bus[index].empty()) return false;
        c.client = std::make_unique<canbus::CCanBusClient>();
        const canbus::CanResult r = config.socketPath.empty()
                                        ? c.client->open(config.bus[index])
                                        : c.client->openAt(config.socketPath, config.bus[index]);
        if (r != canbus::CanResult::Ok) return false;
        // The descriptor has to exist before the thread starts, because run() polls it without
        // taking the mutex.
        c.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        c.worker = std::thread([this, index] { run(index); });
        return true;
    }

    // Sends one message as a head record with the total size and the first piece, then as many
    // data records as the rest needs. With 500 bytes the head carries 240 and two data records
    // carry 240 and 20. An event without data is the head alone.
    void emitEvent(uint8_t channel, uint8_t flags, uint8_t status, const Bytes& data) {
        Bytes head{slwire::kRecEventHead, channel, flags, status};
        putU16(head, uint16_t(data.size()));
        const size_t first = std::min(data.size(), kEventPiece);
        head.push_back(uint8_t(first));
        head.insert(head.end(), data.begin(), data.begin() + long(first));
        emit(head);
        for (size_t at = first; at < data.size(); at += kEventPiece) {
            const size_t n = std::min(kEventPiece, data.size() - at);
            Bytes piece{slwire::kRecEventData, channel, uint8_t(n)};
            piece.insert(piece.end(), data.begin() + long(at), data.begin() + long(at + n));
            emit(piece);
        }
    }

    // Hands a frame to the bus under a fresh tag and remembers it, so that run() can match the
    // later confirmation to the frame and its transport. If the client does not accept the frame,
    // the entry is dropped again, as no confirmation would remove it. The sent map has no lock, so
    // only the worker may call this.
    void send(Controller& c, const canbus::CanFrame& f, std::shared_ptr<Channel> channel,
              uint32_t inner) {
        const uint32_t tag = c.nextTag++;
        c.sent[tag] = Sent{std::move(channel), inner, f};
        if (c.client->send(f, tag, kSendWaitMs) == canbus::CanResult::Ok)
            ++c.framesSent;
        else
            c.sent.erase(tag);
    }

    // Carries out what a transport asked for in one step: frames go to the bus with their tags,
    // and a finished message or transfer becomes an event. Since the transport plays the server,
    // its "request" is what the slave received, and its transmission is what the slave sent.
    void handle(Controller& c, const std::shared_ptr<Channel>& ch, simecu::TpStep step) {
        for (const simecu::TpTxFrame& t : step.tx)
            send(c, t.frame, ch, t.tag);
        if (step.request) emitEvent(ch->number, kEventReceived, 0, step.request->data);
        if (step.txEnded) {
            if (*step.txEnded == simecu::TpResult::N_OK)
                emitEvent(ch->number, kEventSent, 0, {});
            else
                emitEvent(ch->number, kEventError,
                          *step.txEnded == simecu::TpResult::N_TIMEOUT_A ||
                                  *step.txEnded == simecu::TpResult::N_TIMEOUT_BS
                              ? kStatusTimeout
                              : kStatusFailed,
                          {});
        }
    }

    // Takes a snapshot under the mutex so that the worker can run the transports without it. The
    // shared pointers keep a channel valid when it is closed during the pass.
    std::vector<std::shared_ptr<Channel>> isoChannels(int index) {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::shared_ptr<Channel>> out;
        for (auto& [n, ch] : channels)
            if (ch->controller == index + 1 && ch->tp) out.push_back(ch);
        return out;
    }

    // Sends a job of a channel without a transport. Normally that is a single frame, cut to the
    // maximum length; with a collected sequence number the data is split into consecutive frames
    // here.
    void sendFrames(Controller& c, const Job& job) {
        const Code& code = job.frameCode;
        canbus::CanFrame f;
        f.id = code.request.value_or(0);
        // An identifier too large for 11 bits is sent as extended even when the code used the
        // short form.
        f.flags = code.request29 || f.id > canbus::kCanStandardIdMax ? canbus::kCanFlagExtended : 0;
        if (!code.collectedSn) {
            f.len = uint8_t(std::min<size_t>(job.data.size(), canbus::kCanMaxLen));
            std::copy(job.data.begin(), job.data.begin() + f.len, f.data);
            send(c, f, nullptr, 0);
            return;
        }
        uint8_t sn = *code.collectedSn;
        for (size_t at = 0; at < job.data.size(); at += 7, ++sn) {
            const size_t n = std::min<size_t>(7, job.data.size() - at);
            // Seven data bytes follow each number byte: 20 bytes starting from number 1 go out as
            // 0x21, 0x22 and 0x23 with 7, 7 and 6 bytes. The mask wraps the number, so 0x2F is
            // followed by 0x20.
            f.data[0] = uint8_t(0x20 | (sn & 0x0F));
            std::copy(job.data.begin() + long(at), job.data.begin() + long(at + n), f.data + 1);
            f.len = uint8_t(n + 1);
            send(c, f, nullptr, 0);
        }
    }

    // The worker's loop. Each pass sends what is due or queued, drains the client's events, ticks
    // the transports and then sleeps until the nearest deadline, a bus event or a wake.
    void run(int index) {
        Controller& c = controllers[index];
        plat::preciseWakeups();
        while (!stopping) {
            std::deque<Job> jobs;
            std::deque<canbus::CanFrame> scanFrames;
            std::vector<TesterPresent*> due;
            uint64_t now = plat::monoUs();
            uint64_t nextDue = now + kIdleWaitUs;
            {
                std::lock_guard<std::mutex> g(mutex);
                // Swapping empties the queues in one short step, so the jobs can be worked off
                // without holding up the threads that queue new ones.
                jobs.swap(c.jobs);
                scanFrames.swap(c.scanFrames);
                for (TesterPresent& t : c.testers) {
                    if (t.dueUs <= now) {
                        send(c, t.frame, nullptr, 0);
                        // The period counts from the schedule, not from this late look.
                        t.dueUs = t.dueUs ? t.dueUs + t.periodUs : now + t.periodUs;
                        // After a delay longer than a period the schedule restarts from now;
                        // otherwise the missed messages would follow in a burst.
                        if (t.dueUs <= now) t.dueUs = now + t.periodUs;
                    }
                    nextDue = std::min(nextDue, t.dueUs);
                }
            }
            for (const canbus::CanFrame& f : scanFrames)
                send(c, f, nullptr, 0);
            for (Job& job : jobs) {
                if (!job.channel->tp) {
                    sendFrames(c, job);
                    continue;
                }
                simecu::TpStep step;
                // A message from the slave to the ECU starts as a response, because open() gives
                // the transport the server's role with the identifiers swapped.
                job.channel->tp->startResponse(job.data, now, step);
                handle(c, job.channel, std::move(step));
            }
            // Fetched after the queues were emptied and used for the whole pass; a channel opened
            // later takes part from the next one.
            const auto iso = isoChannels(index);
            for (;;) {
                canbus::CanClientEvent ev;
                const canbus::CanResult r = c.client->receive(ev, 0);
                if (r != canbus::CanResult::Ok) break;
                now = plat::monoUs();
                if (ev.kind == canbus::CanClientEvent::Kind::Received) {
                    monitor(uint8_t(index), monitorRecord(ev.frame, false));
                    if (scansim::ScanObjects* objects = scanObjects.load())
                        objects->heard(unsigned(index + 1), ev.frame);
                    // Each transport on this controller sees the frame, as several channels may
                    // listen on one bus.
                    for (const auto& ch : iso)
                        handle(c, ch, ch->tp->onFrame(ev.frame, now));
                    continue;
                }
                if (ev.kind != canbus::CanClientEvent::Kind::TxConfirmed &&
                    ev.kind != canbus::CanClientEvent::Kind::TxFailed)
                    continue;
                auto it = c.sent.find(ev.tag);
                if (it == c.sent.end()) continue;
                Sent s = std::move(it->second);
                c.sent.erase(it);
                const bool ok = ev.kind == canbus::CanClientEvent::Kind::TxConfirmed;
                if (ok) {
                    // The stored frame is reported, with the time taken from the confirmation. Own
                    // frames therefore reach the monitor only once the bus has taken them.
                    s.frame.timestampUs = ev.frame.timestampUs;
                    monitor(uint8_t(index), monitorRecord(s.frame, true));
                }
                if (s.channel && s.channel->tp)
                    handle(c, s.channel,
                           ok ? s.channel->tp->onTxConfirmed(s.inner, now)
                              : s.channel->tp->onTxFailed(s.inner, now));
            }
            now = plat::monoUs();
            // The comparison guards the unsigned subtraction: a deadline already past would
            // otherwise turn into an enormous wait.
            uint64_t wait = nextDue > now ? nextDue - now : 0;
            for (const auto& ch : iso) {
                handle(c, ch, ch->tp->onTick(now));
                if (auto d = ch->tp->nextDeadlineUs())
                    wait = std::min(wait, *d > now ? *d - now : 0);
            }
            wait = std::min(wait, c.client->nextEventInUs());
            // Events the client already holds need not make its descriptor readable, so the worker
            // must not sleep on them.
            if (c.client->hasQueuedEvents() && wait > 0) wait = 0;
            pollfd fds[2] = {{c.client->fd(), POLLIN, 0}, {c.wakeFd, POLLIN, 0}};
            // Split into seconds and nanoseconds: 5000 us become 0 s and 5,000,000 ns. ppoll is
            // used because poll could only wait in whole milliseconds.
            const timespec ts{time_t(wait / 1000000u), long((wait % 1000000u) * 1000u)};
            ppoll(fds, 2, &ts, nullptr);
            if (fds[1].revents & POLLIN) {
                // One read resets the counter, however many wakes were written; without it ppoll
                // would return at once on each pass.
                uint64_t v;
                [[maybe_unused]] const ssize_t n = ::read(c.wakeFd, &v, sizeof v);
            }
        }
    }

    // ---- commands ----

    // An '@' command: record 64 with the objects' reply (an open's with one byte more).
    Bytes siscan(const Bytes& c) {
        if (!scan) {
            scan = std::make_unique<scansim::ScanObjects>(
                [this](unsigned controller, const canbus::CanFrame& f) {
                    // Controller 2 maps to the second bus and any other number to the first.
                    const int index = controller == 2 ? 1 : 0;
                    std::lock_guard<std::mutex> g(mutex);
                    if (stopping || !start(index)) return;
                    controllers[index].scanFrames.push_back(f);
                    wake(controllers[index]);
                },
                [](const std::string& line) { std::fprintf(stderr, "slave: %s\n", line.c_str()); });
            scanObjects = scan.get();
        }
        if (c.size() >= 2 && (c[1] == siscanwire::kOpenRx || c[1] == siscanwire::kOpenTx)) {
            // A receive object hears its controller from its open on.
            const uint8_t channel = c.size() > 3 ? c[3] : 1;
            std::lock_guard<std::mutex> g(mutex);
            start(channel == 2 ? 1 : 0);
        }
        // Called without the mutex, since the transmit callback above takes it and a std::mutex
        // must not be locked twice by one thread.
        Bytes reply = scan->command(c.data() + 1, c.size() - 1);
        if (c[1] == siscanwire::kOpenTx || c[1] == siscanwire::kOpenRx) reply.push_back(0);
        // The length byte counts the extra byte of an open: a 4-byte reply grows to 5 and is sent
        // as 7 bytes in all.
        reply.insert(reply.begin(), {slwire::kRecSiscan, uint8_t(reply.size())});
        return reply;
    }

    Bytes tlControl(const Bytes& c) {
        const uint8_t code = c[1];
        std::lock_guard<std::mutex> g(mutex);
        switch (code) {
        case 21:
        case 22:
        case 24: {
            if (c.size() < 4) return {slwire::kRecTLControl, 1, 1};
            const bool add = c[3] == 1;
            // Only an add uses up a number, counting from 1; other requests are answered with 0.
            const uint16_t number = add ? nextEntry++ : 0;
            Bytes r{slwire::kRecTLControl, 2};
            putU16(r, number);
            return r;
        }
        case 7:
            return {slwire::kRecTLControl, 3, 0, 0, 0};
        case 26: {
            Bytes r{slwire::kRecTLControl, 12};
            for (uint8_t i = 0; i < 12; ++i)
                r.push_back(uint8_t(0x60 + i));
            return r;
        }
        default:
            return {slwire::kRecTLControl, 1, 0};
        }
    }

    // Opens a channel from [.., .., kind, controller, .., code length, code]; command() has made
    // sure of the six leading bytes. The stated code length is limited to the bytes that are
    // there.
    Bytes open(const Bytes& c) {
        const uint8_t kind = c[2], controller = c[3];
        const size_t length = std::min<size_t>(c[5], c.size() - 6);
        Code code = parseCode(c.data() + 6, length);
        std::lock_guard<std::mutex> g(mutex);
        // The controller is checked before start(), which uses it as an array index. The code is
        // checked last, so a request refused for its code may already have started the bus.
        if (kind != 2 || (controller != 1 && controller != 2) || !start(controller - 1) ||
            (!code.frame && !code.iso))
            return {38, 1, 0};
        // Takes the lowest free number from 1 on: with 1 and 3 open the next channel is 2, so
        // numbers are reused after a close.
        uint8_t number = 1;
        while (channels.count(number))
            ++number;
        auto ch = std::make_shared<Channel>();
        ch->number = number;
        ch->controller = controller;
        ch->code = code;
        // A channel without both identifiers gets no transport, and its jobs go through
        // sendFrames().
        if (code.iso && code.request && code.response) {
            simecu::IsoTpServerConfig tp;
            // The slave is the tester: it receives on the response identifier.
            tp.reqId = *code.response;
            tp.respId = *code.request;
            tp.funcId = std::nullopt;
            tp.extended = code.request29 || code.response29;
            tp.padding = code.padding;
            tp.padByte = code.filler;
            ch->tp = std::make_unique<simecu::CIsoTpServer>(tp);
        }
        channels[number] = ch;
        return {38, 0, number};
    }

    // Takes one piece of a message: the control code starts at byte 6 and the data behind it, so a
    // 10-byte code puts the data at byte 16. The acknowledgement is 0 for accepted, 1 for busy and
    // 2 for an unknown channel or a code longer than the command.
    Bytes frame(const Bytes& c) {
        const uint8_t number = c[1], type = c[2], flags = c[3];
        const uint16_t codeLength = uint16_t(c[4] & 0x7F);
        const size_t dataAt = 6 + codeLength;
        std::lock_guard<std::mutex> g(mutex);
        auto it = channels.find(number);
        if (it == channels.end() || dataAt > c.size()) return {slwire::kRecChannelAck, number, 2};
        // A busy answer comes before the data is stored, so the sender can repeat the same piece
        // without it being collected twice.
        if (busy) {
            --busy;
            return {slwire::kRecChannelAck, number, 1};
        }
        Channel& ch = *it->second;
        // This flag marks the first piece and discards whatever an unfinished message left behind.
        if (flags & 0x80) ch.collecting.clear();
        ch.collecting.insert(ch.collecting.end(), c.begin() + long(dataAt), c.end());
        // Type 0 means more pieces follow; any other type completes the message and hands it to
        // the worker.
        if (type != 0) {
            Job job{it->second, std::move(ch.collecting), {}};
            // A moved-from vector is valid but its content is unspecified, so it is emptied
            // explicitly for the next message.
            ch.collecting.clear();
            if (!ch.tp) job.frameCode = parseCode(c.data() + 6, codeLength);
            Controller& ctl = controllers[ch.controller - 1];
            ctl.jobs.push_back(std::move(job));
            wake(ctl);
        }
        return {slwire::kRecChannelAck, number, 0};
    }

    Bytes testerPresent(const Bytes& c) {
        const uint32_t id = u32At(c, 1);
        std::lock_guard<std::mutex> g(mutex);
        if (c[0] == slwire::kCmdTesterPresentStart) {
            // [0x23, id, n, 200, kind, controller, code]
            if (c.size() < 9) return {35, 1};
            const uint8_t controller = c[8];
            if ((controller != 1 && controller != 2) || !start(controller - 1)) return {35, 1};
            const Code code = parseCode(c.data() + 9, c.size() - 9);
            // The message has to fit a single frame, whose first byte is taken by the length; that
            // leaves seven.
            if (!code.request || code.testerPresentMessage.empty() ||
                code.testerPresentMessage.size() > 7)
                return {35, 1};
            TesterPresent t{
                id, {}, uint64_t(std::max<uint16_t>(code.testerPresentTicks, 1)) * 10000, 0};
            t.frame.id = *code.request;
            t.frame.flags = code.request29 ? canbus::kCanFlagExtended : 0;
            // The message 3E 00 becomes the frame 02 3E 00 with length 3; with padding the filler
            // takes it to 8 bytes.
            t.frame.data[0] = uint8_t(code.testerPresentMessage.size());
            std::copy(code.testerPresentMessage.begin(), code.testerPresentMessage.end(),
                      t.frame.data + 1);
            t.frame.len = uint8_t(1 + code.testerPresentMessage.size());
            if (code.padding) {
                std::fill(t.frame.data + t.frame.len, t.frame.data + 8, code.filler);
                t.frame.len = 8;
            }
            Controller& ctl = controllers[controller - 1];
            ctl.testers.push_back(t);
            wake(ctl);
            return {35, 0};
        }
        bool found = false;
        // Stop and status name no controller, so both lists are searched.
        for (Controller& ctl : controllers) {
            auto& v = ctl.testers;
            const auto it = std::find_if(v.begin(), v.end(),
                                         [&](const TesterPresent& t) { return t.id == id; });
            if (it == v.end()) continue;
            found = true;
            if (c[0] == slwire::kCmdTesterPresentStop) v.erase(it);
        }
        const uint8_t type = c[0] == slwire::kCmdTesterPresentStop ? 36 : 37;
        return {type, uint8_t(found ? 0 : 1)};
    }
};

CTlPersonality::CTlPersonality(TlBusConfig config, Emit emit, Monitor monitor)
    : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
    impl_->emit = std::move(emit);
    impl_->monitor = std::move(monitor);
}

// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
CTlPersonality::~CTlPersonality() = default;

// Has to list the same commands as the switch in command(), which answers others with an empty
// record.
bool CTlPersonality::handles(uint8_t command) {
    switch (command) {
    case slwire::kCmdSlaveConfiguration:
    case slwire::kCmdTLControl:
    case slwire::kCmdCounters:
    case slwire::kCmdTesterPresentStart:
    case slwire::kCmdTesterPresentStop:
    case slwire::kCmdTesterPresentStatus:
    case slwire::kCmdOpenChannel:
    case slwire::kCmdCloseChannel:
    case slwire::kCmdChannelFrame:
    case slwire::kCmdSiscan:
        return true;
    default:
        return false;
    }
}

Bytes CTlPersonality::command(const Bytes& c) {
    if (c.empty()) return {};
    switch (c[0]) {
    case slwire::kCmdSlaveConfiguration: {
        Bytes r{slwire::kRecSlaveConfiguration, 0};
        putU16(r, 1);
        const char identity[32] = "SIMULATED TL SLAVE";
        // All 32 bytes are sent; those after the text are zero.
        r.insert(r.end(), identity, identity + 32);
        putU16(r, 5);
        putU16(r, 31200 & 0xFFFF);
        putU16(r, 31200 >> 16);
        return r;
    }
    case slwire::kCmdTLControl:
        return c.size() >= 3 ? impl_->tlControl(c) : Bytes{slwire::kRecTLControl, 1, 1};
    case slwire::kCmdCounters: {
        std::lock_guard<std::mutex> g(impl_->mutex);
        Bytes r{slwire::kRecCounters};
        putU16(r, 12600);
        putU16(r, 11800);
        // Incremented before use, so the first reply carries 1 and each further one counts up.
        putU16(r, ++impl_->counter);
        return r;
    }
    case slwire::kCmdTesterPresentStart:
    case slwire::kCmdTesterPresentStop:
    case slwire::kCmdTesterPresentStatus:
        return c.size() >= 5 ? impl_->testerPresent(c) : Bytes{};
    case slwire::kCmdOpenChannel:
        return c.size() >= 6 ? impl_->open(c) : Bytes{38, 1, 0};
    case slwire::kCmdCloseChannel: {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->channels.erase(c[1]);
        return {39, 0};
    }
    case slwire::kCmdChannelFrame:
        return c.size() >= 6 ? impl_->frame(c) : Bytes{};
    case slwire::kCmdSiscan:
        return c.size() >= 2 ? impl_->siscan(c) : Bytes{};
    default:
        return {};
    }
}

// Sets the number of refusals rather than adding to it, so 0 cancels those still outstanding. Only
// frames that pass the checks in frame() use one up.
void CTlPersonality::setBusyAcks(uint32_t n) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->busy = n;
}

// Reads without the mutex, as the counter is atomic and the worker raises it while running. A
// controller number other than 1 or 2 gives 0.
uint64_t CTlPersonality::framesSent(int controller) const {
    return controller == 1 || controller == 2 ? impl_->controllers[controller - 1].framesSent.load()
                                              : 0;
}

} // namespace slsim
