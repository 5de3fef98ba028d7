// What the tests of the container reader share: a protocol image built by gpdasm, and an open
// hook that counts the files the reader reads.
#pragma once
#include "gpdasm/gpdasm.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace legacytest {

inline std::atomic<int> g_gbfOpens{0};
inline FILE* countingOpen(const char* path) {
    ++g_gbfOpens;
    return std::fopen(path, "rb");
}

// A protocol named P with the given state lines and a main that returns.
inline std::vector<uint8_t> protocolImage(const std::string& states = "", uint32_t version = 401) {
    return gpdasm::build(".protocol P\n" + states + ".func main\n ret\n", version);
}

} // namespace legacytest
