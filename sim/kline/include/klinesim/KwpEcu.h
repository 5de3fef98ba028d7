// A simulated ECU on the K-Line: KWP2000 over ISO 14230-2 telegrams, with its own P2, byte gap,
// key bytes, initialisation (fast-init wake-up or five-baud address) and faults. Pure logic on
// a line link: it hears the line's events with their times and asks the link to send bursts.
//
// Services: StartCommunication 81 -> C1 KB1 KB2 (starts the session after a wake-up; also in a
// session), StopCommunication 82 -> C2 (ends it), StartDiagnosticSession 10 xx -> 50 xx
// (81, 85, 86, 89, 01, 03; other values 7F 10 12), TesterPresent 3E [01] -> 7E, 3E 02 no answer,
// ReadEcuIdentification 1A 90 -> 5A 90 VIN; everything else as the UDS responder of sim/ecu
// answers it (ReadDataByIdentifier, NRC sequences 21/23/78, scripted answers, 7F xx 11). Answers
// longer than 255 bytes become 7F SID 14. Requests to other addresses, with a bad checksum or
// outside a session (when an initialisation is required) get no answer. A session ends after
// P3max without a request.
#pragma once
#include "klinesim/LineModel.h"
#include "simecu/UdsResponder.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace klinesim {

struct EcuFault {
    enum class Kind : uint8_t {
        NoAnswer,    // the next requests get no answer
        BadChecksum, // the next answers carry checksum + 1
        Truncate,    // the next answers stop after `value` bytes
        Collide,     // a byte `value` sent `delayUs` after the first byte of the next requests
        IgnoreInit,  // the next wake-ups / five-baud addresses are not answered
    };
    Kind kind = Kind::NoAnswer;
    uint16_t count = 1;
    uint16_t value = 0;
    uint32_t delayUs = 0;
};
// Text form: noanswer[:COUNT], badsum[:COUNT], truncate:BYTES[:COUNT],
// collide:BYTE_HEX:DELAY_US[:COUNT], noinit[:COUNT].
bool parseEcuFault(const std::string& text, EcuFault& out, std::string& why);

struct KwpEcuConfig {
    uint8_t address = 0x10;           // physical target of requests, source of answers
    uint8_t functionalAddress = 0x33; // functional target
    uint8_t testerAddress = 0xF1;     // answers go here when the request has no source
    uint8_t fiveBaudAddress = 0x01;
    std::array<uint8_t, 2> keyBytes{0xEF, 0x8F};
    uint32_t p2Us = 25000;           // end of the request to the first answer byte
    uint32_t byteGapUs = 1000;       // between the bytes of an answer (P1)
    uint32_t p3MaxUs = 5000000;      // session time-out; 0: never
    uint32_t interByteMaxUs = 20000; // a longer gap inside a request drops it
    uint32_t w1Us = 60000, w23Us = 10000, w4Us = 25000; // five-baud answer timing
    bool requireInit = true;
    UartFormat format;
    simecu::UdsResponderConfig services;
    std::vector<EcuFault> faults;
};

class IEcuLink {
  public:
    virtual ~IEcuLink() = default;
    virtual void transmit(std::vector<uint8_t> bytes, uint64_t atUs, uint32_t gapUs) = 0;
};

class CKwpEcu {
  public:
    struct Seen {
        std::vector<uint8_t> data; // the service bytes
        uint64_t endUs = 0;        // end of its checksum byte
    };

    CKwpEcu(const KwpEcuConfig& config, IEcuLink& link);
    void onLine(const LineEvent& e);
    void addFault(const EcuFault& f) { faults_.push_back(f); }
    bool inSession() const { return session_; }
    const std::vector<Seen>& requests() const { return requests_; }
    const std::vector<std::vector<uint8_t>>& answers() const { return answers_; } // telegrams
    const KwpEcuConfig& config() const { return config_; }
    simecu::CUdsResponder& services() { return uds_; }

  private:
    enum class Rx { Idle, Target, Source, Length, Data, Checksum };
    void onByte(uint8_t b, const LineEvent& e);
    void onRequest(uint64_t endUs);
    std::vector<simecu::UdsAnswer> answer(const std::vector<uint8_t>& req, bool functional);
    void send(const std::vector<uint8_t>& data, uint8_t target, uint64_t atUs);
    bool takeFault(EcuFault::Kind k, EcuFault* out = nullptr);

    KwpEcuConfig config_;
    IEcuLink& link_;
    simecu::CUdsResponder uds_;
    std::vector<EcuFault> faults_;
    Rx rx_ = Rx::Idle;
    uint8_t fmt_ = 0, target_ = 0, source_ = 0, sum_ = 0;
    size_t len_ = 0;
    std::vector<uint8_t> data_;
    uint64_t lastByteUs_ = 0;
    unsigned ownBytes_ = 0; // echoes of our own bytes still to come
    bool woken_ = false, session_ = false, awaitInvKey_ = false;
    uint64_t lastRequestUs_ = 0;
    uint64_t busyUntilUs_ = 0; // when our last scheduled answer ends
    std::vector<Seen> requests_;
    std::vector<std::vector<uint8_t>> answers_;
};

// An ECU in-process on a simulated line.
class CEcuOnLine : public IEcuLink {
  public:
    CEcuOnLine(CLine& line, const KwpEcuConfig& config);
    CKwpEcu& ecu() { return ecu_; }
    void transmit(std::vector<uint8_t> bytes, uint64_t atUs, uint32_t gapUs) override {
        port_.transmit(std::move(bytes), atUs, gapUs);
    }

  private:
    CPort port_;
    CKwpEcu ecu_;
};

} // namespace klinesim
