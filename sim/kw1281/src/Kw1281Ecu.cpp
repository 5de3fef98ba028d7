/*
 * Builds the answer at the moment a request is accepted and queues it with its due time; poll then
 * releases at most one answer a call, oldest first. Time comes in from the caller, so both calls
 * must use the same clock.
 */
#include "kw1281sim/Kw1281Ecu.h"

#include "outside/kw1281_drv.h"

namespace kw1281sim {

int32_t CKw1281Ecu::setComParams(const std::vector<uint8_t>& set) {
    return cfg_.refuseComParams || set.size() != KW1281_COMPARAMS_SIZE ? -1 : 0;
}

int32_t CKw1281Ecu::setBusParams(const std::vector<uint8_t>& set) {
    // A line without a baud rate cannot carry blocks.
    if (set.size() != KW1281_BUSPARAMS_SIZE) return -1;
    return set[0] == 0 && set[1] == 0 && set[2] == 0 && set[3] == 0 ? -1 : 0;
}

int32_t CKw1281Ecu::send(uint8_t, const std::vector<uint8_t>& request, uint64_t nowUs) {
    if (cfg_.refuseSend || request.empty() || request.size() > KW1281_REQUEST_MAX) return -1;
    ++requests_;
    queue_.push_back(Block{nowUs + cfg_.answerDelayUs, answer(request)});
    return 0;
}

bool CKw1281Ecu::poll(uint64_t nowUs, Block& out) {
    // Only the front is checked: the delay is the same for every request, so with a clock that
    // never runs back the due times are in order.
    if (queue_.empty() || queue_.front().dueUs > nowUs) return false;
    out = queue_.front();
    queue_.pop_front();
    return true;
}

std::vector<uint8_t> CKw1281Ecu::answer(const std::vector<uint8_t>& request) const {
    std::vector<uint8_t> a;
    switch (request[0]) {
    case 0x00:
        a.push_back(0xF6);
        a.insert(a.end(), cfg_.ident.begin(), cfg_.ident.end());
        break;
    case 0x29:
        a = {0xE7, uint8_t(request.size() > 1 ? request[1] : 0), 0x01, 0x64, 0x20};
        break;
    case 0x05:
    case 0x09:
        a = {0x09};
        break;
    default:
        a = {0x0A};
        break;
    }
    // resize cuts as well as pads: with longBlock 8 the 17-byte default identification keeps its
    // first 8 bytes.
    if (cfg_.longBlock > 0) a.resize(cfg_.longBlock, 0x55);
    return a;
}

} // namespace kw1281sim
