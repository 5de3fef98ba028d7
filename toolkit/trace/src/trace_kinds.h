// Which kinds a mode lets through, and the label each kind writes before its text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vxtrace {

// The mode flag a kind needs besides the master flag 0; -1 when it needs none.
int requiredFlag(int kind);
// Whether a line of `kind` is written under these flags.
bool kindEnabled(const int32_t* modeFlags, int kind);
// The label before the text; `textLength` is the length the byte-count labels show.
std::string kindLabel(int kind, size_t textLength);

} // namespace vxtrace
