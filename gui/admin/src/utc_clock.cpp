/*
 * Gives the second of the UTC day, 0 to 86399, from a replaceable source when one is set,
 * otherwise from the wall clock; a source's 86400 comes out as 0.
 */
#include "guiadmin/utc_clock.h"

#include "platform/clock.h"

#include <atomic>

namespace gui {
namespace {

std::atomic<UtcSecondsSource> g_source{nullptr};

} // namespace

uint32_t UtcSecondsOfDay() {
    if (const UtcSecondsSource source = g_source.load()) return source() % 86400;
    return uint32_t((plat::wallUs() / 1000000) % 86400);
}

void SetUtcSecondsSource(UtcSecondsSource source) {
    g_source.store(source);
}

} // namespace gui
