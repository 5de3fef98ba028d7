// The KWP2000 services of a simulated control unit, as every KWP2000 ECU of the simulated
// vehicle answers them whatever carries them (TP 2.0, TP 1.6, K-Line). Pure: no transport, no
// clock; scripted answers, NRC sequences (7F xx 21/23/78) and the delay as CServiceResponder.
//
// Built in:
//   StartCommunication 81 -> C1 KB1 KB2, StopCommunication 82 -> C2;
//   StartDiagnosticSession 10 xx -> 50 xx (81, 85, 86, 89; others 7F 10 12);
//   ReadEcuIdentification 1A xx -> 5A xx data (9B part numbers, 90 VIN by default);
//   ReadDataByLocalIdentifier 21 xx -> 61 xx data (01: a 255-byte block, byte i = i);
//   ReadDataByCommonIdentifier 22 hi lo -> 62 hi lo data;
//   ReadDiagnosticTroubleCodesByStatus 18 ss hi lo -> 58 n [hi lo status]...;
//   ClearDiagnosticInformation 14 hi lo -> 54 hi lo (the stored codes are gone);
//   TesterPresent 3E [01] -> 7E, 3E 02 (no response required) -> nothing.
// Wrong formats 7F SID 12, unknown identifiers 7F SID 31, answers longer than the transport
// carries 7F SID 14, anything else 7F SID 11.
#pragma once
#include "simecu/ServiceResponder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace simecu {

constexpr size_t kKwpMaxMessage = 4094; // TP 2.0 and TP 1.6: 4096 bytes with the length
constexpr uint8_t kKwpBlockLocalId = 0x01;
constexpr size_t kKwpBlockLength = 255;
constexpr const char* kKwpDefaultPartNumber = "SIM0907115  ECU 2.0L  0815";

struct KwpServicesConfig {
    size_t maxMessage = kKwpMaxMessage; // the carrying transport's longest message
    std::array<uint8_t, 2> keyBytes{0xEF, 0x8F};
    std::string vin = "SMKWPTEST12345678";
    std::string partNumber = kKwpDefaultPartNumber;
    // Beside (or in place of) the defaults.
    std::map<uint8_t, std::vector<uint8_t>> localIds;
    std::map<uint16_t, std::vector<uint8_t>> commonIds;
    std::map<uint8_t, std::vector<uint8_t>> identifications;
    // Stored trouble codes: 3 bytes each (high, low, status).
    std::vector<std::array<uint8_t, 3>> dtcs{{0x46, 0x41, 0x23}, {0x01, 0x90, 0x24}};
    uint32_t responseDelayMs = 0;
    std::vector<NrcSequence> nrcs;
    // Fixed answers to exact request bytes; an empty answer means no answer at all.
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> answers;
    // Answers in parts (TP 2.0 announces the continuation of each but the last).
    std::vector<AnswerParts> answerParts;
};

class CKwpServices : public CServiceResponder {
  public:
    explicit CKwpServices(const KwpServicesConfig& config = {});

    // Data for 21 xx / 22 hi lo / 1A xx; false when it would not fit an answer.
    bool setLocalId(uint8_t id, const std::vector<uint8_t>& data);
    bool setCommonId(uint16_t id, const std::vector<uint8_t>& data);
    bool setIdentification(uint8_t option, const std::vector<uint8_t>& data);
    void setDtcs(std::vector<std::array<uint8_t, 3>> dtcs) { dtcs_ = std::move(dtcs); }
    const std::vector<std::array<uint8_t, 3>>& dtcs() const { return dtcs_; }

    uint8_t session() const { return session_; }

    // The block at local identifier 01: byte i is i.
    static std::vector<uint8_t> defaultBlock();

  private:
    Reply builtIn(const std::vector<uint8_t>& req) override;
    Reply withData(const std::vector<uint8_t>& head, const std::vector<uint8_t>& data) const;
    Reply sessionControl(const std::vector<uint8_t>& req);
    Reply readTroubleCodes(const std::vector<uint8_t>& req) const;
    Reply clearTroubleCodes(const std::vector<uint8_t>& req);

    std::array<uint8_t, 2> keyBytes_;
    std::map<uint8_t, std::vector<uint8_t>> localIds_;
    std::map<uint16_t, std::vector<uint8_t>> commonIds_;
    std::map<uint8_t, std::vector<uint8_t>> identifications_;
    std::vector<std::array<uint8_t, 3>> dtcs_;
    uint8_t session_ = 0x81;
};

} // namespace simecu
