// VCI discovery exports: WHO-IS requests by multicast and broadcast on each PC interface and
// both channels, I-AM answers collected in one window, the information mode, and an observer
// that only listens and keeps its sockets between its windows.
#include "podlink/podlink.h"

#include "discovery_answer.h"
#include "discovery_request.h"
#include "guard.h"
#include "net_seams.h"
#include "settings.h"
#include "trace.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace podlink;

// The exported context handle: a discovery context, kept by an observer.
struct VciDiscoveryContext {
    DiscoveryContext context;
};

namespace {

// In each mask the lower bit selects LAN and the higher one WLAN: 0x01 and 0x02 for multicast,
// 0x10 and 0x20 for broadcast.
constexpr int32_t kMulticastFlags = 0x03;
constexpr int32_t kBroadcastFlags = 0x30;

int32_t wayFlags(DiscoveryWay w) {
    return w == DiscoveryWay::Multicast ? kMulticastFlags : kBroadcastFlags;
}

// Builds the context for one way only, keeping just that way's channel bits: flags 0x33 become
// 0x03 for multicast. A null address becomes an empty string, and a listener gets no request id.
DiscoveryContext contextFor(DiscoveryWay w, int32_t filter, int32_t flags, bool listening,
                            const char* lan, const char* wlan) {
    DiscoveryContext c;
    c.way = w;
    c.filter = filter;
    c.flags = flags & wayFlags(w);
    c.listening = listening;
    c.lanAddress = lan ? lan : "";
    c.wlanAddress = wlan ? wlan : "";
    if (!listening) newRequestId(c);
    return c;
}

void traceRequest(DiscoveryWay w, int32_t flags, int32_t room) {
    const bool mc = w == DiscoveryWay::Multicast;
    tracef(nullptr, kTraceSocket,
           mc ? "Request Multicast (%s,%s) MaxData=%ld" : "Request Broadcast (%s,%s)",
           (flags & (mc ? 0x01 : 0x10)) ? "LAN" : "-", (flags & (mc ? 0x02 : 0x20)) ? "WLAN" : "-",
           long(room));
}

// The answers of the settings file: [MULTICAST] "1" .. "100" (and [BROADCAST]).
void simulatedAnswers(DiscoveryWay w, int32_t filter, std::vector<VciDeviceAnswer>& table) {
    // The key joins section and entry with a space, as in "MULTICAST 1".
    const std::string section = w == DiscoveryWay::Multicast ? "MULTICAST " : "BROADCAST ";
    for (int i = 1; i <= 100; ++i) {
        const std::string v = settingText(section + std::to_string(i));
        // The first missing or short entry ends the list, so entries must be numbered without
        // gaps: if 5 is missing, 6 is not read.
        if (v.size() < 17) break;
        AnswerSource from{"1", filter, 1, 1, "127.0.0.1"};
        evaluateAnswer("Podlink I-AM 1 " + v, from, table);
    }
}

void traceFound(const std::vector<VciDeviceAnswer>& all) {
    tracef(nullptr, kTraceMulticast, "found %d devices", int(all.size()));
}

// Collects simulated answers, then those of each selected way, and merges them at the end. The
// caller's array is written only on the last step, so a result of 0 leaves it untouched.
int32_t search(int32_t filter, int32_t passes, VciDeviceAnswer* answers, int32_t room,
               const char* lan, const char* wlan, int32_t flags, bool listening) {
    if (!answers || room <= 0) return 0;
    // A value out of range falls back to 1 and is not clamped: 20 passes become 1, not 10.
    if (passes < 1 || passes > 10) passes = 1;
    tracef(nullptr, kTraceMulticast, "Parameter (%d,%d,'%s','%s')", int(filter), int(passes),
           lan ? lan : "", wlan ? wlan : "");
    std::vector<VciDeviceAnswer> all;
    // Simulated answers take up room like real ones, and a listening search leaves them out.
    for (DiscoveryWay w : {DiscoveryWay::Multicast, DiscoveryWay::Broadcast})
        if (!listening && (flags & wayFlags(w))) simulatedAnswers(w, filter, all);
    for (VciDeviceAnswer& a : all)
        a.flags |= 0x1000 | 0x4000, a.byMulticast = 1;
    // Searching starts with multicast and listening with broadcast. The order matters because a
    // failure of the first way discards everything, while one of the second keeps what was found.
    const DiscoveryWay order[2] = {listening ? DiscoveryWay::Broadcast : DiscoveryWay::Multicast,
                                   listening ? DiscoveryWay::Multicast : DiscoveryWay::Broadcast};
    for (DiscoveryWay w : order) {
        if (!(flags & wayFlags(w))) continue;
        DiscoveryContext c = contextFor(w, filter, flags, listening, lan, wlan);
        if (!listening) traceRequest(w, flags, room);
        // The second way gets what the first left over: with room for 6 and 4 found, it may add 2.
        const int32_t left = room - int32_t(all.size());
        // The max keeps a negative remainder from turning into a huge size_t.
        std::vector<VciDeviceAnswer> got(size_t(std::max(left, 0)));
        // A full table counts as a failure without sending anything. If the first way filled it,
        // the second ends the loop and the answers stand.
        const int32_t n = left > 0 ? runDiscoveryRequest(c, passes, got.data(), left) : -3;
        if (n < 0) {
            // The first way failing or overflowing ends the search with nothing.
            if (w == order[0] || all.empty()) return 0;
            break;
        }
        all.insert(all.end(), got.begin(), got.begin() + n);
    }
    // Simulated answers alone can exceed the room. In a broadcast-only search with room for 6 and
    // 8 simulated entries, left is -2, the loop breaks, and the search ends here with 0.
    if (int32_t(all.size()) > room) return 0;
    // The room was checked on unmerged answers, so a VCI that answered both ways has counted twice
    // up to here.
    sortAndMerge(all);
    traceFound(all);
    std::copy(all.begin(), all.end(), answers);
    return int32_t(all.size());
}

// Information mode: broadcast first, then multicast unless that failed; one per way whose
// answer reached the buffer.
int32_t information(int32_t filter, int32_t passes, char* buffer, int32_t size, const char* lan,
                    const char* wlan, const char* text, int32_t flags) {
    if (!buffer || size <= 0) return 0;
    *buffer = 0;
    if (passes < 1 || passes > 10) passes = 1;
    int32_t copied = 0;
    for (DiscoveryWay w : {DiscoveryWay::Broadcast, DiscoveryWay::Multicast}) {
        if (!(flags & wayFlags(w))) continue;
        DiscoveryContext c = contextFor(w, filter, flags, false, lan, wlan);
        c.infoText = text ? text : "";
        c.infoBuffer = buffer;
        c.infoSize = size;
        traceRequest(w, flags, 0);
        const int32_t n = runDiscoveryRequest(c, passes, nullptr, 0);
        // A failed way ends the loop, but an answer already counted is still reported.
        if (n < 0) break;
        copied += n;
    }
    return copied;
}

int32_t searchSeam(int32_t filter, int32_t passes, VciDeviceAnswer* answers, int32_t room,
                   const char* lan, const char* wlan, int32_t flags) {
    return search(filter, passes, answers, room, lan, wlan, flags, false);
}

// The connection code finds VCIs by number or serial through this search.
const bool g_installed = [] {
    // Runs during static initialisation, so the search is in place without an explicit call; the
    // variable exists just to trigger it.
    setDiscoverySearch(searchSeam);
    return true;
}();

VciDiscoveryContext* newContext() {
    // The nothrow form gives null when memory runs out, and the callers pass that null on.
    auto* c = new (std::nothrow) VciDiscoveryContext;
    if (!c) traceText(nullptr, kTraceError, "vciMbcInit: Couldn't allocate memory");
    return c;
}

} // namespace

extern "C" {

PODLINK_API int32_t vciMulticastSearch(int32_t filter, int32_t passes, VciDeviceAnswer* answers,
                                       int32_t room, const char* lanAddress,
                                       const char* wlanAddress, int32_t flags) {
    return guarded(int32_t(0), [&] {
        return search(filter, passes, answers, room, lanAddress, wlanAddress, flags, false);
    });
}

// Listens without sending a request of its own, otherwise with the same limits and merging as
// vciMulticastSearch.
PODLINK_API int32_t vciMulticastWait(int32_t filter, int32_t passes, VciDeviceAnswer* answers,
                                     int32_t room, const char* lanAddress, const char* wlanAddress,
                                     int32_t flags) {
    return guarded(int32_t(0), [&] {
        return search(filter, passes, answers, room, lanAddress, wlanAddress, flags, true);
    });
}

PODLINK_API int32_t vciMulticastInfo(int32_t filter, int32_t passes, char* buffer, int32_t size,
                                     const char* lanAddress, const char* wlanAddress,
                                     const char* text, int32_t flags) {
    return guarded(int32_t(0), [&] {
        return information(filter, passes, buffer, size, lanAddress, wlanAddress, text, flags);
    });
}

PODLINK_API VciDiscoveryContext* vciMbcObserverInit(int32_t filter, const char* lanAddress,
                                                    const char* wlanAddress, int32_t flags) {
    return guarded(static_cast<VciDiscoveryContext*>(nullptr), [&]() -> VciDiscoveryContext* {
        const bool mc = flags & kMulticastFlags, bc = flags & kBroadcastFlags;
        // An observer watches exactly one way: 0x03 or 0x30 is accepted, while 0x33 or 0 gives
        // null.
        if (mc == bc) return nullptr;
        VciDiscoveryContext* o = newContext();
        if (!o) return nullptr;
        o->context = contextFor(mc ? DiscoveryWay::Multicast : DiscoveryWay::Broadcast, filter,
                                flags, true, lanAddress, wlanAddress);
        if (!openDiscoverySockets(o->context) || o->context.entries.empty()) {
            delete o;
            return nullptr;
        }
        return o;
    });
}

// Returns -1 for a null observer or when sockets cannot be reopened, and 0 both for no answers and
// for more than fit. After -1 the caller still owns the observer and must pass it to
// vciMbcObserverExit.
PODLINK_API int32_t vciMbcObserverWait(VciDiscoveryContext* observer, VciDeviceAnswer* answers,
                                       int32_t room) {
    return guarded(int32_t(-1), [&] {
        if (!observer) return int32_t(-1);
        DiscoveryContext& c = observer->context;
        // A changed interface list (an adapter came or went) means new sockets.
        if (currentInterfaceList(c) != c.interfaceList) {
            closeDiscoverySockets(c);
            if (!openDiscoverySockets(c) || c.entries.empty()) return int32_t(-1);
        }
        // Drops the answers of the previous window, so each call reports its own window only.
        c.answers.clear();
        collectAnswers(c);
        // The count is taken before merging: five raw answers with room for four give 0, even if
        // two of them belong together.
        if (c.answers.empty() || !answers || int32_t(c.answers.size()) > room) return int32_t(0);
        std::vector<VciDeviceAnswer> out(c.answers.size());
        copyAnswers(c, out.data(), int32_t(out.size()));
        sortAndMerge(out);
        traceFound(out);
        std::copy(out.begin(), out.end(), answers);
        return int32_t(out.size());
    });
}

// Closes the sockets before the context goes; null is accepted. The pointer must not be used
// afterwards.
PODLINK_API void vciMbcObserverExit(VciDiscoveryContext* observer) {
    guarded(0, [&] {
        if (observer) closeDiscoverySockets(observer->context);
        delete observer;
        return 0;
    });
}

// Gives an empty context with no sockets opened. The caller owns it and frees it with
// vciMbcDeinit.
PODLINK_API VciDiscoveryContext* vciMbcInit(void) {
    return guarded(static_cast<VciDiscoveryContext*>(nullptr), [] { return newContext(); });
}

PODLINK_API void vciMbcDeinit(VciDiscoveryContext* context) {
    guarded(0, [&] {
        if (context) closeDiscoverySockets(context->context);
        delete context;
        return 0;
    });
}

} // extern "C"
