// Feeds arbitrary bytes, as one discovery datagram, to the command library's answer evaluator,
// twice into one table: every text of a record stays terminated within its field; and as an
// information answer into a small buffer, which stays terminated within its size.
#include "discovery_answer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

template <size_t N> void terminated(const char (&field)[N]) {
    if (!std::memchr(field, 0, N)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<VciDeviceAnswer> table;
    podlink::AnswerSource from{"77", 255, 1, 1, "127.0.0.1"};
    podlink::evaluateAnswer(text, from, table);
    from.expectedId = {};
    podlink::evaluateAnswer(text, from, table);
    podlink::sortAndMerge(table);
    for (const VciDeviceAnswer& a : table) {
        if (a.size != 420) std::abort();
        terminated(a.serial), terminated(a.text7), terminated(a.text8), terminated(a.address);
        terminated(a.clientName), terminated(a.applicationName), terminated(a.freeText);
        terminated(a.text13), terminated(a.status);
    }
    char info[32];
    std::memset(info, 'x', sizeof info);
    if (podlink::evaluateInformation(text, "77", 5, info, sizeof info) &&
        !std::memchr(info, 0, sizeof info))
        std::abort();
    return 0;
}
