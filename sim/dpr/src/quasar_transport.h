// The transport layer of the simulated Quasar slave (dprfw --personality quasar-tl): it serves
// the command ring (dpr/quasar_tl.h), runs each CAN channel's ISO 15765 on its controller with
// the frame codec of wire/isotp, sends functional requests and collects their answers, runs the
// tester-present jobs of the system mailbox, and writes what happens as response records.
//
// Everything runs on the slave's own thread (serve, mailbox); the controllers' threads only
// queue what they hear (received, sent).
#pragma once
#include "quasar_code.h"
#include "slave_can.h"
#include "slave_memory.h"
#include "slave_tp_send.h"

#include "dprsim/tl_script.h"

#include "dpr/quasar_tl.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace dprsim {

class QuasarTransport : public HeardQueue {
  public:
    QuasarTransport(SlaveMemory& memory, TlQuasarScript& script, CanPort& can1, CanPort& can2);

    // At the slave's start: both rings empty, no channel open.
    void reset();
    // One turn; true when it did anything.
    bool serve();
    // The mailbox commands it answers (tester present 9, 10, 11; time stamp 31): the reply's
    // length, or nothing for another command.
    std::optional<uint8_t> mailbox(uint8_t command);

  private:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    struct Rx {
        bool active = false;
        std::vector<uint8_t> data;
        uint16_t expected = 0;
        uint8_t sn = 0;
        unsigned blockLeft = 0;
        Time deadline{};
        bool streamed = false; // its data go into the response ring as they come
    };
    using TxPhase = SlaveTpSend::Phase;
    using Tx = SlaveTpSend;
    struct Entry {
        QtlAddress request;
        QtlAddress response;
        bool complete = false;
        Rx rx;
    };
    struct Channel {
        bool open = false;
        QtlCode code;    // the open's
        QtlCode current; // the request's over the open's
        std::vector<uint8_t> pieces = std::vector<uint8_t>(QTL_MESSAGE_MAX);
        Tx tx;
        Rx rx;
        std::vector<Entry> table;
        bool functional = false;
        unsigned functionalDone = 0;
        Time functionalDeadline{};
        // A physical request sent: its answer is due by then (P2Max; P2Star after a response
        // pending), else the channel reports the time-out.
        bool answerDue = false;
        Time answerBy{};
    };
    struct Job {
        uint32_t id = 0;
        uint16_t channel = 0;
        QtlCode code;
        Time nextAt{};
        bool awaiting = false;
        Time answerBy{};
        uint16_t state = 1;   // 1 running, 2 last answer missing, 3 last answer negative
        bool stopped = false; // sends no more; ends once the answer it waits for is in or late
    };
    enum class Role : uint8_t { Single, First, Middle, Last, Control, Job, Frame };
    struct Use {
        uint16_t channel;
        Role role;
    };

    // ---- command ring ----
    bool readCommands();
    void takeRecord(const uint8_t* header, const uint8_t* body, uint32_t bodyLength);
    void logRecord(const uint8_t* header, const uint8_t* code, uint16_t codeLength,
                   const uint8_t* data, uint16_t dataLength);
    void request(uint16_t number, Channel& ch, uint8_t command, const QtlCode& code,
                 std::vector<uint8_t> message);
    void frames(uint16_t number, Channel& ch, const QtlCode& code, const std::vector<uint8_t>& m);
    void table(Channel& ch, const uint8_t* data, uint32_t length);
    // ---- frames ----
    bool takeHeard();
    void frameHeard(unsigned controller, const canbus::CanFrame& f);
    bool receiveInto(uint16_t number, Channel& ch, Rx& rx, const QtlAddress& from,
                     const QtlAddress& replyTo, const canbus::CanFrame& f, int entry);
    // The flow control whose PCI byte is at `pci` (its BS and STmin behind it).
    void flowControl(uint16_t number, Channel& ch, const uint8_t* pci);
    void confirmed(unsigned controller, uint32_t tag, bool ok);
    uint32_t sendFrame(unsigned controller, const QtlAddress& to, const uint8_t* bytes,
                       uint8_t length, const QtlCode& code, uint16_t channel, Role role,
                       bool pad = true);
    // ---- time ----
    bool timers();
    bool sendConsecutive(uint16_t number, Channel& ch);
    bool runJobs();
    // ---- responses ----
    void respond(const uint8_t* header, const uint8_t* data = nullptr, uint16_t length = 0);
    void status(uint16_t channel, uint8_t flags, uint16_t value = 0, uint8_t tpStatus = 0);
    void fail(uint16_t number, Channel& ch, uint16_t code);
    void endFunctional(uint16_t number, Channel& ch);
    bool writeResponses();
    // The answer a channel receives goes into the response ring as it arrives; records of
    // anything else wait behind it.
    void startStream(uint16_t number, uint16_t length, const uint8_t* first, uint16_t n);
    void streamBytes(const uint8_t* bytes, size_t n);
    // A stream that cannot go on is filled up, so that the ring stays whole.
    void abortStream(uint16_t number);

    SlaveMemory& mem_;
    TlQuasarScript& s_;
    CanPort* ports_[2];
    uint16_t commandRead_ = 0;
    uint16_t responseWrite_ = 0;
    std::deque<uint8_t> out_;
    bool streaming_ = false;
    uint16_t streamChannel_ = 0;
    uint32_t streamLeft_ = 0;
    std::deque<uint8_t> later_; // records that wait for the stream's end
    // Counts of the script that go up once their records are in the ring.
    struct Owed {
        uint32_t functionalComplete = 0;
        uint32_t functionalEnded = 0;
        uint32_t testerPresentEvents = 0;
    } owed_;
    std::map<uint16_t, Channel> channels_;
    // Jobs by start; a stopped one stays until the answer it waits for is in or late.
    std::list<Job> jobs_;
    Job* runningJob(uint32_t id);
    std::map<uint64_t, Use> uses_; // by controller << 32 | tag
};

} // namespace dprsim
