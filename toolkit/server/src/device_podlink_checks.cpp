// The network VCI device's diagnostic duties: its reachability checks over the PC's echo

#include "server_context.h"
// requests and the VCI's discovery record, the PC's network state, and the VCI's cyclic logs.
#include "tkserver/device_podlink.h"

#include "device_podlink_call.h"
#include "platform/local_time.h"
#include "tkserver/configuration.h"
#include "tkserver/device_list.h"
#include "tkserver/server_root.h"
#include "tkserver/tester_network.h"
#include "tkserver/vci_checks.h"
#include "tkserver/vci_logs.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tk {
namespace {

// Adapter over netPing for the shared check functions. It holds no state, so PingVerifyIP and
// ConnectionQualityCheck each make one on the stack for a single check.
class NetPinger final : public IVciPinger {
  public:
    int32_t Ping(const char* address, int32_t timeoutMs, int32_t mode) override {
        return netPing(address, timeoutMs, mode);
    }
};

// The PC's network as the interface library reads it.
class PodlinkTesterNetwork final : public ITesterNetwork {
  public:
    C_String AllAddresses() override {
        return read([](char* b, int32_t n) { return netInterfaceGetAllIP(b, n); });
    }
    C_String InterfaceDescription(int32_t index) override {
        return read([&](char* b, int32_t n) { return netInterfaceGetDescription(index, b, n); });
    }
    C_String WlanDescription(int32_t index) override {
        return read(
            [&](char* b, int32_t n) { return netInterfaceGetDescriptionWlan(index, b, n); });
    }

  private:
    // Runs one of the library's text getters on a zeroed buffer. The getter is told a size one
    // byte below the real one, so the last byte stays zero and the text is terminated even when it
    // fills all it was offered. A result of 0 or less gives an empty string.
    template <class F> static C_String read(F f) {
        std::vector<char> buffer(kStateBytes, 0);
        if (f(buffer.data(), int32_t(buffer.size()) - 1) <= 0) return C_String();
        return C_String(buffer.data());
    }
    // 16000 bytes for the getter plus one for the terminator.
    static constexpr size_t kStateBytes = 16001;
};

// The discovery record a remote VCI gives of itself, on a handle of its own.
class RemoteRecordQuery final : public IRemoteRecordQuery {
  public:
    RemoteRecordQuery(CDevice_Podlink& device, const std::string& address)
        : device_(device), address_(address) {}
    // True only when the connection parameters could be filled in and the reply code is 0 or 100
    // to 199. The separate handle keeps the reply code of the device's main handle untouched, and
    // it is released on success and failure alike.
    bool QueryAndTakeIn() override {
        VciHandle h = vciDataInit();
        if (!h) return false;
        vciDataSetFnTrace(h, TkPodlinkTraceCallback);
        bool ok = false;
        if (device_.cmdFillCommParameter(h)) {
            VciDeviceAnswer answer{};
            ok = TkIsReplySuccess(device_.commConnGetMcData(h, answer));
            if (ok) {
                // The record is taken in under the address this query was made for, whatever
                // address the VCI reported.
                std::snprintf(answer.address, sizeof answer.address, "%s", address_.c_str());
                takeIn(answer);
            }
        }
        vciDataDeinit(h);
        return ok;
    }

  private:
    // As the list's merges do: under the list's lock, which the readers of its records (the
    // pool save) hold, then the device's.
    void takeIn(const VciDeviceAnswer& answer) {
        // Without a server root or a list there is no list lock to take, and the device is updated
        // directly. If the list refuses its lock, the update is skipped, while QueryAndTakeIn
        // still reports the good reply.
        IServerRoot* root = TkGetServerRoot();
        CDeviceList* list = root ? root->GetDeviceList() : nullptr;
        if (list && !list->Lock("CDevice_Podlink::VerifyRemoteConnection")) return;
        device_.UpdateFromMulticast(answer, true);
        if (list) list->Unlock();
    }

    CDevice_Podlink& device_;
    std::string address_;
};

// The file commands of the cyclic-log fetch through the device's wrappers.
class CyclicLogFiles final : public IVciLogFiles {
  public:
    explicit CyclicLogFiles(CDevice_Podlink& device) : device_(device) {}
    int32_t Download(const char* vciFile, const char* localPath) override {
        return device_.commFileDownload(vciFile, localPath);
    }
    int32_t Delete(const char* vciFile) override { return device_.commFileDelete(vciFile); }

  private:
    CDevice_Podlink& device_;
};

} // namespace

bool CDevice_Podlink::PingVerifyIP() {
    const std::string address = address_ ? TkDottedAddress(address_) : std::string();
    VciReachability state{visibility_, pingCounter_};
    const VciCheckSubject vci{logicalNumber_, address.c_str(), remote_};
    NetPinger pinger;
    const bool result = TkPingVerifyIP(state, vci, pinger);
    pingCounter_ = state.ping;
    return result;
}

bool CDevice_Podlink::VerifyRemoteConnection(bool visibleOnly) {
    const std::string address = address_ ? TkDottedAddress(address_) : std::string();
    VciReachability state{visibility_, pingCounter_};
    const VciCheckSubject vci{logicalNumber_, address.c_str(), remote_};
    RemoteRecordQuery query(*this, address);
    const bool result = TkVerifyRemoteConnection(state, vci, visibleOnly, query);
    // The new state is kept only if the device still belongs to the group the caller asked for,
    // judged by visibility_ as it is now and not by the copy. With visibleOnly true and
    // visibility_ meanwhile 0, the result is returned but both fields stay as they are.
    if (visibleOnly == (visibility_ >= 1)) {
        visibility_ = state.visibility;
        pingCounter_ = state.ping;
    }
    return result;
}

// Returns 0 without contacting the VCI for a Zephra device, without a configuration or with
// Podlink tracing off. Otherwise each download and delete runs through the device's own wrappers,
// so each is counted against a close.
int32_t CDevice_Podlink::FetchCyclicLogs() {
    CConfiguration* config = configuration();
    if (IsZephraDevice() || !config || !config->values.tracePodlink) return 0;
    auto writer = TkMakeZipLogWriter();
    CyclicLogFiles files(*this);
    return TkFetchCyclicLogs(files, config->GetFilePath(kFileLogsPodlink), serialNumber_,
                             plat::localNow(), config->values.zipLogDayCount, *writer);
}

void CDevice_Podlink::TraceNetworkState(C_String* text, bool noEvent) {
    PodlinkTesterNetwork network;
    TkTraceNetworkState(network, text, noEvent);
}

// Changes nothing in the device: the subject is a copy and no state is written back.
// commUtaskStart calls it with command 0 and ignores the answer.
bool CDevice_Podlink::ConnectionQualityCheck(int32_t command) {
    const std::string address = address_ ? TkDottedAddress(address_) : std::string();
    VciCheckSubject vci;
    vci.logicalNumber = logicalNumber_;
    vci.address = address.c_str();
    vci.remote = remote_;
    NetPinger pinger;
    return TkConnectionQualityCheck(vci, command, pinger);
}

} // namespace tk
