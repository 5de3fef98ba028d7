// The words of a line: runs of blanks separate them.
#pragma once
#include <string_view>
#include <vector>

namespace vcicmd {

inline std::vector<std::string_view> blankSeparatedWords(std::string_view s) {
    std::vector<std::string_view> w;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        size_t start = i;
        while (i < s.size() && s[i] != ' ')
            ++i;
        if (i > start) w.push_back(s.substr(start, i - start));
    }
    return w;
}

} // namespace vcicmd
