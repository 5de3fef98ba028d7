// The progress of a VCI self-test as the network VCI device follows it: the sequence runs against
// ISelfTestVci, which the device and the PC's network give here.
#include "device_podlink_call.h"

#include "platform/timed_wait.h"
#include "tkserver/configuration.h"
#include "tkserver/server_root.h"
#include "tkserver/self_test_run.h"

#include <memory>
#include <vector>

namespace tk {
namespace {

// Lengths without the terminator: the buffers below are one character larger and start zeroed, so
// they read as an empty string when a call writes nothing.
constexpr int32_t kListChars = 4096;
constexpr int32_t kHostChars = 80;
constexpr int32_t kAdapterChars = 4096;

} // namespace

// Forwards the steps of the self-test sequence to the device it refers to. It holds no state of
// its own and must not outlive that device; SelfTestProgress makes one on the stack for each call.
class CPodlinkSelfTestVci final : public ISelfTestVci {
  public:
    explicit CPodlinkSelfTestVci(CDevice_Podlink& device) : d_(device) {}
    int32_t ReadProgress(int32_t& value) override { return d_.commToolSelfDiagProgress(value); }
    int32_t GetWorkingState() override { return d_.workingState_; }
    void SetWorkingState(int32_t state) override { d_.workingState_ = state; }
    int32_t UtaskStop() override { return d_.commUtaskStop(); }
    // out is overwritten in every case, with an empty string when no text came back, so a caller
    // tells a failure from an empty file by the returned code.
    int32_t Download(const char* vciFile, C_String& out) override {
        std::unique_ptr<char[]> text;
        const int32_t code = d_.commFileDownloadBuffer(vciFile, text);
        out = text ? C_String(text.get()) : C_String();
        return code;
    }
    C_String CurrentFolder() override {
        char folder[CDevice_Podlink::kFolderChars + 1] = "";
        d_.commFilePwd(folder, CDevice_Podlink::kFolderChars);
        return folder;
    }
    C_String FileList() override {
        std::vector<char> list(kListChars + 1, 0);
        d_.commFileList("*", list.data(), kListChars);
        return list.data();
    }
    int32_t Analyse(C_String& network, C_String& casting, C_String& ping, C_String& dhcp,
                    C_String& roaming) override {
        return d_.commAnalyse(0, network, casting, ping, dhcp, roaming);
    }
    C_String HostName() override {
        char host[kHostChars + 1] = "";
        vciNetHostName(host, kHostChars);
        return host;
    }
    C_String AdapterDescription() override {
        std::vector<char> text(kAdapterChars + 1, 0);
        // A result of zero or less counts as no description, and the buffer is then not looked at.
        if (netInterfaceGetDescriptionAdapter(text.data(), kAdapterChars) <= 0) return C_String();
        return text.data();
    }
    C_String NetworkState() override {
        C_String text;
        CDevice_Podlink::TraceNetworkState(&text, true);
        return text;
    }
    void Sleep(uint32_t ms) override { plat::pauseMs(ms); }
    void SetLastLogFile(const char* path) override { d_.SetLastLogFile(path); }

  private:
    CDevice_Podlink& d_;
};

// Polled entry: the adapter and the report place are built anew for each call, while selfDiag_ and
// workingState_ stay in the device and carry the sequence from one call to the next.
int32_t CDevice_Podlink::SelfTestProgress(int32_t& progress) {
    CConfiguration* c = TkRootConfiguration();
    // Without a configuration the folder is an empty string and the sequence still runs.
    const C_String folder = c ? c->GetFilePath(kFileSelfdiagLog) : C_String();
    SelfTestReportPlace place;
    place.folder = folder;
    place.serial = serialNumber_;
    place.logicalNumber = logicalNumber_;
    CPodlinkSelfTestVci vci(*this);
    return TkSelfTestProgress(vci, selfDiag_, place, progress);
}

} // namespace tk
