// How often a text holds another (overlapping finds counted), for checks of logs and lists.
#pragma once
#include <cstddef>
#include <string>

namespace vtest {

inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

} // namespace vtest
