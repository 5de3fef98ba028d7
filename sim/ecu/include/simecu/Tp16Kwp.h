// A minimal KWP2000 answer set for the TP 1.6 ECU, kept apart so that a shared service set can
// take its place: tester present, start session, identification, a 255-byte local block, a
// write by local identifier, scripted answers and "service not supported" for the rest.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace simecu {

class CTp16Kwp {
  public:
    CTp16Kwp();
    // The answer to the service data of one request.
    std::vector<uint8_t> answer(const std::vector<uint8_t>& request) const;
    void setAnswer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& answer);
    // The data of read-local-identifier 0x01 (253 bytes: the answer has 255).
    const std::vector<uint8_t>& block() const { return block_; }

  private:
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> scripted_;
    std::vector<uint8_t> block_;
};

} // namespace simecu
