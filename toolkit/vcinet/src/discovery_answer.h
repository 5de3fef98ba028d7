// Reading I-AM answers into VciDeviceAnswer records, and ordering and merging the records of one
// search. Pure: the socket code hands in each datagram with where it came in.
#pragma once
#include "podlink/podlink.h"

#include <string>
#include <string_view>
#include <vector>

namespace podlink {

struct AnswerSource {
    std::string_view expectedId; // empty: any id word (listening without a request)
    int32_t filter = 255;
    int32_t channel = 1;       // 1 LAN, 2 WLAN
    int32_t interfaceKind = 1; // 1 LAN, 2 WLAN
    std::string_view interfaceAddress;
};

// Accepts an answer into the table: an existing record of the same VCI on the same way is
// updated, else one is appended. False for a datagram that is no accepted answer.
bool evaluateAnswer(std::string_view datagram, const AnswerSource& from,
                    std::vector<VciDeviceAnswer>& table);

// By logical number, then address; neighbours with the same medium, serial and address merged.
void sortAndMerge(std::vector<VciDeviceAnswer>& table);

} // namespace podlink
