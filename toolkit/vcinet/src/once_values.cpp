/*
 * Reads three settings at the first request and keeps them under a lock for the small accessors
 * until resetOnceValues discards them.
 */
#include "once_values.h"

#include "settings.h"

#include <mutex>
#include <strings.h>

namespace podlink {
namespace {

struct OnceValues {
    bool read = false;
    int keepAliveMs = 6000;
    bool waitAvailable = false;
    int debugPort = 0;
};

std::mutex g_valuesLock;
OnceValues g_values;

const OnceValues& values() {
    std::unique_lock<std::mutex> g(g_valuesLock);
    if (!g_values.read) {
        // The settings are read without the lock held, so threads arriving together may each read
        // them; the last to finish sets the values.
        g.unlock();
        OnceValues v;
        v.read = true;
        const long k = settingNumber("SETTING KEEPALIVETIME");
        // 99 and 6001 both become 6000, as does a missing key, which reads as 0.
        v.keepAliveMs = k >= 100 && k <= 6000 ? int(k) : 6000;
        v.waitAvailable = strcasecmp(settingText("DEBUG WAITAVAILABLE").c_str(), "ON") == 0;
        const long port = settingNumber("SETTING DEBUG2NETWORK");
        v.debugPort = port > 0 && port <= 65535 ? int(port) : 0;
        g.lock();
        g_values = v;
    }
    return g_values;
}

} // namespace

int keepAliveTimeMs() {
    return values().keepAliveMs;
}
bool waitAvailableOn() {
    return values().waitAvailable;
}
int debugPort() {
    return values().debugPort;
}

void resetOnceValues() {
    std::lock_guard<std::mutex> g(g_valuesLock);
    g_values = OnceValues{};
}

} // namespace podlink
