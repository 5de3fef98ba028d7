/*
 * Reads the progress of a self test and, once it has passed 100, stops the test, downloads its log
 * and turns it into a saved report. The caller polls: a value up to 100 returns without touching
 * the log. The log goes through CSelfDiag, which parses it first and then builds the XML from it
 * together with the host and network texts gathered here.
 */
#include "tkserver/self_test_run.h"

#include "tkcommon/c_api_call.h"
#include "tkcommon/tk_trace.h"

namespace tk {
namespace {

constexpr int kMoreReadings = 40;
constexpr int32_t kNoResponse = 303;
constexpr int32_t kNoResponseAnswer = 912;

bool ok(int32_t rc) {
    return TkIsSuccessCode(uint32_t(rc));
}

} // namespace

int32_t TkSelfTestProgress(ISelfTestVci& vci, CSelfDiag& diag, const SelfTestReportPlace& place,
                           int32_t& progress) {
    int32_t rc = vci.ReadProgress(progress);
    // A reading of exactly 100 is not yet the end, so up to 40 more follow at 100 ms, about 4
    // seconds in all. If it is still 100 after that, the caller has to ask again.
    for (int more = 0; more < kMoreReadings && ok(rc) && progress == 100; ++more) {
        vci.Sleep(100);
        rc = vci.ReadProgress(progress);
    }
    if (progress == 105) progress = 101;

    if (ok(rc) && progress > 100) {
        if (vci.GetWorkingState() == 2) vci.SetWorkingState(1);
        vci.Sleep(1000);
        rc = vci.UtaskStop();
        vci.Sleep(1000);
        C_String log;
        rc = vci.Download("LOGFILE.001", log);
        if (!ok(rc)) {
            TkTrace(kTraceError, "Download PWD : %s", vci.CurrentFolder().GetData());
            TkTrace(kTraceError, "Download List: %s", vci.FileList().GetData());
        } else {
            C_String network;
            diag.GetIniValue(network, "general", "network");
            C_String host;
            host.Format("Hostname: %s\n\n", vci.HostName().GetData());
            host.Append(vci.AdapterDescription());
            const C_String state = vci.NetworkState();
            if (!state.IsEmpty()) host.Append("\n\nEnvironment of tester:\n").Append(state);
            C_String net, casting, ping, dhcp, roaming;
            if (network.CompareNoCase("yes") == 0) {
                const int32_t analysed = vci.Analyse(net, casting, ping, dhcp, roaming);
                // Only this one code reaches the caller, and the report is still written with
                // whatever texts were filled in.
                if (analysed == kNoResponse) rc = analysed;
            }
            if (diag.ParseLog(log) > 0) {
                C_String path = place.folder ? place.folder : "";
                // The folder "logs" becomes "logs/" and "logs/" stays as it is. An empty folder
                // gets no slash, which would point the report at the root directory.
                if (!path.IsEmpty() && path.GetData()[path.GetLength() - 1] != '/' &&
                    path.GetData()[path.GetLength() - 1] != '\\')
                    path.Append('/');
                path.Append(
                    TkSelfDiagReportName(place.serial, place.logicalNumber, plat::localNow()));
                C_String xml;
                // The order matters: the path is remembered as the last log file only after the
                // XML was built and written.
                if (diag.CreateXML(place.logicalNumber, path, xml, host, net, casting, ping, dhcp,
                                   roaming) &&
                    TkWriteSelfDiagReport(path, xml))
                    vci.SetLastLogFile(path);
            }
        }
    }
    return rc == kNoResponse ? kNoResponseAnswer : rc;
}

} // namespace tk
