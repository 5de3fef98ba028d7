// Writes small zip archives for the tests of package readers and log packing; fixed moments
// for the names those carry.
#pragma once
#include "platform/local_time.h"

#include <string>
#include <utility>
#include <vector>

namespace ziptest {

using Members = std::vector<std::pair<std::string, std::string>>; // name, content

// Creates (overwrites) the archive; false when it cannot be written.
bool writeZip(const std::string& path, const Members& members);

inline plat::LocalTime localTime(int year, int month, int day, int hour, int minute, int second) {
    plat::LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

} // namespace ziptest
