// The diagnostic services of the simulated ECU: what it answers to a complete request, and when
// (relative to the request). Pure: no transport, no clock.
//
// Built in: DiagnosticSessionControl 10 01 / 10 03 -> 50 xx 00 32 01 F4 (P2 50 ms, P2* 5 s),
// ReadDataByIdentifier 22 (one or more DIDs; F190 the VIN, 0100 a 300-byte record by default),
// TesterPresent 3E 00 -> 7E 00. Bit 0x80 of the sub-function suppresses the positive response.
// Anything else: 7F SID 11. Wrong lengths: 7F SID 13; unknown sub-functions 7F SID 12; unknown
// DIDs 7F 22 31; answers above 4095 bytes 7F 22 14. Scripted answers (exact request bytes)
// take precedence over all of it (see CServiceResponder, with the NRC sequences and the delay).
#pragma once
#include "simecu/ServiceResponder.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simecu {

constexpr uint16_t kDidVin = 0xF190;
constexpr uint16_t kDidRecord = 0x0100;
constexpr size_t kRecordLength = 300;
constexpr size_t kUdsMaxMessage = 4095;
constexpr const char* kDefaultVin = "SMECUTEST12345678";

struct UdsResponderConfig {
    std::string vin = kDefaultVin; // 17 characters
    uint32_t responseDelayMs = 0;  // before the first answer to a request
    std::vector<NrcSequence> nrcs;
    std::map<uint16_t, std::vector<uint8_t>> dids; // beside (or in place of) F190 and 0100
    // Fixed answers to exact request bytes; an empty answer means no answer at all.
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> answers;
};

class CUdsResponder : public CServiceResponder {
  public:
    explicit CUdsResponder(const UdsResponderConfig& config = {});

    // The data of a DID for ReadDataByIdentifier (up to 4092 bytes).
    bool setDid(uint16_t did, const std::vector<uint8_t>& data);
    bool removeDid(uint16_t did) { return dids_.erase(did) > 0; }
    const std::map<uint16_t, std::vector<uint8_t>>& dids() const { return dids_; }

    uint8_t session() const { return session_; }

    // The 300-byte record served at DID 0100 by default: byte i is i & 0xFF.
    static std::vector<uint8_t> defaultRecord();

  private:
    Reply builtIn(const std::vector<uint8_t>& req) override;
    Reply sessionControl(const std::vector<uint8_t>& req);
    Reply readDataByIdentifier(const std::vector<uint8_t>& req);
    Reply testerPresent(const std::vector<uint8_t>& req);

    std::map<uint16_t, std::vector<uint8_t>> dids_;
    uint8_t session_ = 0x01;
};

} // namespace simecu
