// The state every tracing process shares: modes, the last viewer found and the two log paths.
// One section for all processes; all zero when the first process maps it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vxtrace {

constexpr int kModeCount = 15;
// Each path field holds 259 characters and the terminator.
constexpr size_t kPathChars = 260;

struct TraceSharedState {
    uint64_t viewerWindow;         // last viewer found; 0 none
    int32_t modeFlags[kModeCount]; // 0 off, 1 on
    char sessionLogPath[kPathChars];
    char networkLogPath[kPathChars];
};

} // namespace vxtrace
