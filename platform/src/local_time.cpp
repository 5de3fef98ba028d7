/*
 * Splits wall time into calendar fields of the process's time zone. The current time comes from a
 * replaceable source if one is installed, else from the real clock.
 */
#include "platform/local_time.h"

#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace plat {
namespace {

std::atomic<LocalTimeSource> g_source{nullptr};

} // namespace

LocalTime localTimeOf(uint64_t wallUs) {
    const time_t secs = time_t(wallUs / 1000000u);
    tm parts{};
    localtime_r(&secs, &parts);
    LocalTime t;
    // tm counts years from 1900 and months from 0.
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec;
    // The part below a second, cut to milliseconds: 5123456 us gives 5123 and then 123.
    t.millisecond = int((wallUs / 1000u) % 1000u);
    return t;
}

LocalTime localNow() {
    const LocalTimeSource s = g_source.load(std::memory_order_relaxed);
    return s ? s() : localTimeOf(wallUs());
}

void setLocalTimeSource(LocalTimeSource source) {
    g_source.store(source, std::memory_order_relaxed);
}

} // namespace plat
