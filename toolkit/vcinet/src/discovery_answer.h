// Reading I-AM answers into VciDeviceAnswer records, and ordering and merging the records of one
// search. Pure: the socket code hands in each datagram with where it came in.
#pragma once
#include "podlink/podlink.h"

#include <cstddef>
#include <cstdint>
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
    // A table holding this many records takes no new VCI: the answer is counted in `dropped`
    // (when given) and refused, so a flood keeps the VCIs found first.
    size_t maxRecords = SIZE_MAX;
    size_t* dropped = nullptr;
};

// Accepts an answer into the table: an existing record of the same VCI on the same way is
// updated, else one is appended. False for a datagram that is no accepted answer, or one past
// the table's bound.
bool evaluateAnswer(std::string_view datagram, const AnswerSource& from,
                    std::vector<VciDeviceAnswer>& table);

// An information answer: "Podlink I-AM <id> " and the filter ("%02d " up to 1000, else
// "%06d "), the rest copied into the buffer when it and its NUL fit, a blank before "L#", "W#"
// or "V#" written as '#'. False for anything else or an empty rest.
bool evaluateInformation(std::string_view datagram, std::string_view expectedId, int32_t filter,
                         char* buffer, int32_t size);

// By logical number, then address; neighbours with the same medium, serial and address merged.
void sortAndMerge(std::vector<VciDeviceAnswer>& table);

} // namespace podlink
