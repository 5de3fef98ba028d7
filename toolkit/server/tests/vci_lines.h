// The command lines a simvci received, as the tests compare them.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

namespace servertest {

using Lines = std::vector<std::string>;

inline Lines joinLines(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The handshake's three exchanges, their arguments left out.
inline Lines handshakeLines() {
    return {"SECURITY AUTH", "SECURITY AUTH", "SECURITY AUTH"};
}

// The lines of a configuration after the status refresh and the cast mode.
inline Lines configurationLines(const Lines& all) {
    Lines out;
    for (const std::string& l : all)
        if (l != "CONN GETSTATUS" && l.rfind("SYSTEM GETCASTMODE", 0) != 0 &&
            l.rfind("SYSTEM SETCASTMODE", 0) != 0)
            out.push_back(l);
    return out;
}

} // namespace servertest
