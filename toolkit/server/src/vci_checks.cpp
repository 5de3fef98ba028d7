/*
 * Checks whether a VCI can be reached and how well, by ping or by a remote query. The first two
 * functions keep their findings in the caller's VciReachability, where visibility and ping must
 * both be at least 1 to count as reachable. The third only judges the ping time and writes to the
 * system log.
 */
#include "tkserver/vci_checks.h"

#include "tkcommon/c_string.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"

namespace tk {
namespace {

constexpr int32_t kSlowPingMs = 300;

bool known(const VciCheckSubject& vci) {
    return vci.address && *vci.address;
}

bool countsVisible(const VciReachability& s) {
    return s.visibility >= 1 && s.ping >= 1;
}

// A negative time means failure; exactly 300 still passes, 301 is slow.
bool slowOrFailed(int32_t ms) {
    return ms < 0 || ms > kSlowPingMs;
}

} // namespace

bool TkPingVerifyIP(VciReachability& state, const VciCheckSubject& vci, IVciPinger& pinger) {
    bool result = countsVisible(state);
    // Pings only a visible VCI whose ping is -1; otherwise the stored state gives the answer.
    if (state.visibility >= 1 && state.ping == -1) {
        if (known(vci)) {
            int32_t ms = pinger.Ping(vci.address, 1000, 2);
            // The second try allows twice the time.
            if (ms == -1) ms = pinger.Ping(vci.address, 2000, 2);
            if (ms >= 0) {
                state.ping = 2;
                result = true;
            } else {
                // The value stays -1 here, so a later call pings again.
                state.ping = state.visibility >= 1 ? -1 : 0;
                result = false;
            }
        }
        TkTrace(kTraceDebug1, "CDevice_Podlink::PingVerifyIP: %02d / %s (%d,%d) result is %d",
                int(vci.logicalNumber), known(vci) ? vci.address : "", int(state.visibility),
                int(state.ping), int(result));
    }
    return result;
}

bool TkVerifyRemoteConnection(VciReachability& state, const VciCheckSubject& vci, bool visibleOnly,
                              IRemoteRecordQuery& query) {
    bool result = countsVisible(state);
    const bool visible = state.visibility >= 1;
    // True handles only visible VCIs, false only those not visible. A mismatch returns false and
    // leaves the state alone.
    if (visibleOnly != visible) return false;
    if (vci.remote && known(vci)) result = query.QueryAndTakeIn();
    // Both values end up as 2 or both as 0. For a VCI that is not remote or has no address, the
    // earlier state decides: 1 and -1 become 0 and 0.
    state.visibility = result ? 2 : 0;
    state.ping = result ? 2 : 0;
    TkTrace(kTraceDebug2, "CDevice_Podlink::VerifyRemoteConnection: %02d / %s (%d,%d) result is %d",
            int(vci.logicalNumber), known(vci) ? vci.address : "", int(state.visibility),
            int(state.ping), int(result));
    return result;
}

bool TkConnectionQualityCheck(const VciCheckSubject& vci, int32_t command, IVciPinger& pinger) {
    if (!known(vci)) return true;
    int32_t ms = pinger.Ping(vci.address, 1000, 2);
    if (slowOrFailed(ms)) {
        ms = pinger.Ping(vci.address, 1000, 2);
        // One bad ping is forgiven: 450 then 120 passes, and 120 is the time used from here on.
        if (slowOrFailed(ms)) {
            // The command changes only the wording, not the verdict.
            const char* what = command == 103 || command == 111 ? "Error: UpdateCheck"
                                                                : "Warning: Start application";
            C_String text;
            if (ms < 0)
                text.Format("%s: Ping-Error", what);
            else
                text.Format("%s: Ping-Time %d ms", what, int(ms));
            TK_SYSLOG_EVENT("running", "CDevice_Podlink::ConnectionQualityCheck", "Qualitycheck",
                            text, false);
            return false;
        }
    }
    if (command == 0) {
        C_String text;
        text.Format("Start application: Ping-Time %d ms", int(ms));
        TK_SYSLOG_EVENT("running", "CDevice_Podlink::ConnectionQualityCheck", "Qualitycheck", text,
                        false);
    }
    return true;
}

} // namespace tk
