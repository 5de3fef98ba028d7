// A KW1281 ECU at block level: answers each request block once its answer time has passed.
//   title 0x00 (identification)   -> 0xF6 and the identification text
//   title 0x29 (group reading)    -> 0xE7, the group number, three measured bytes
//   title 0x05 (clear faults)     -> 0x09 (acknowledge)
//   title 0x09 (acknowledge)      -> 0x09
//   anything else                 -> 0x0A (not acknowledged)
// Faults for tests: refused ComParams, refused sends, an over-long answer block.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kw1281sim {

struct EcuConfig {
    uint32_t answerDelayUs = 20000;
    std::string ident = "VDIAG KW1281 ECU";
    bool refuseComParams = false;
    bool refuseSend = false;
    uint16_t longBlock = 0; // > 0: every answer is this long
};

struct Block {
    uint64_t dueUs;
    std::vector<uint8_t> bytes;
};

class CKw1281Ecu {
  public:
    explicit CKw1281Ecu(EcuConfig cfg) : cfg_(std::move(cfg)) {}
    int32_t setComParams(const std::vector<uint8_t>& set);
    int32_t setBusParams(const std::vector<uint8_t>& set);
    int32_t send(uint8_t primitiveType, const std::vector<uint8_t>& request, uint64_t nowUs);
    // The oldest answer whose time has come, or false.
    bool poll(uint64_t nowUs, Block& out);
    size_t requests() const { return requests_; }

  private:
    std::vector<uint8_t> answer(const std::vector<uint8_t>& request) const;
    EcuConfig cfg_;
    std::deque<Block> queue_;
    size_t requests_ = 0;
};

} // namespace kw1281sim
