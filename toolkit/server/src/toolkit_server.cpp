#include "tkserver/toolkit_server.h"

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/proc_list.h"
#include "tkcommon/process_tools.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/global.h"
#include "tkserver/toolkit.h"
#include "version/version.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace tk {
namespace {

constexpr uint32_t kRegistryWaitMs = 5000;

// Process-wide: the registrations not yet balanced and the server root.
std::atomic<int32_t> g_registrations{0};
std::atomic<CGlobal*> g_root{nullptr};

uint32_t processId() {
    return uint32_t(::getpid());
}

uint32_t threadId() {
    return uint32_t(::syscall(SYS_gettid));
}

C_String executablePath() {
    return C_String(plat::programPath().c_str());
}

// /proc's command line: arguments separated by NUL, shown separated by blanks.
C_String commandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!all.empty() && all.back() == '\0')
        all.pop_back();
    for (char& c : all)
        if (c == '\0') c = ' ';
    return C_String(all.c_str());
}

void stopRoot() {
    CGlobal* root = g_root.exchange(nullptr);
    g_registrations = 0;
    if (!root) return;
    root->Release();
    delete root;
}

// Process detach: the root goes whatever the counts say.
void emergencyShutdown() {
    stopRoot();
}

// Ends every process of this user whose executable is named exactly `name`.
void endProgramsNamed(const char* name) {
    for (const auto& p : plat::ownProcesses())
        if (p.name == name) plat::endProcess(p.pid, C_ProcessTool::kCloseWaitMs);
}

// The registry mutex for one operation.
class RegistryLock {
  public:
    RegistryLock(C_Mutex* m, const char* requester)
        : mutex_(m), locked_(m && m->Lock(kRegistryWaitMs, requester)) {}
    ~RegistryLock() {
        if (locked_) mutex_->UnLock();
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
    explicit operator bool() const { return locked_; }
    void unlock() {
        if (locked_) mutex_->UnLock();
        locked_ = false;
    }

  private:
    C_Mutex* mutex_;
    bool locked_;
};

} // namespace

CGlobal* TkGetGlobal() {
    return g_root.load();
}

int32_t TkGetRegistrationCount() {
    return g_registrations.load();
}

CToolkitServer& TkToolkitServer() {
    static CToolkitServer server;
    return server;
}

// ---- one registered process ----

CToolkitServerInstance::CToolkitServerInstance()
    : threadId_(threadId()), processId_(processId()), modulePath_(executablePath()),
      commandLine_(commandLine()) {}

CToolkitServerInstance::~CToolkitServerInstance() = default;

C_String CToolkitServerInstance::GetIdentity() const {
    C_String s;
    s.Format("(Thread:%lX / Process:%lX / %s)", (unsigned long)threadId_, (unsigned long)processId_,
             modulePath_.GetData());
    return s;
}

int32_t CToolkitServerInstance::ConnectToDllServer() {
    if (g_registrations == 0 && !g_root.load()) {
        CGlobal* root = new (std::nothrow) CGlobal();
        TkTrace(kTraceDebug1, "Start DLL-Server");
        if (root) {
            g_root = root;
            TkSetServerShutdown(emergencyShutdown);
            root->Connect();
            // Registered after everything the root has made so far, so at the process's end
            // it runs before those are destroyed. A static's destructor, not atexit: the C
            // library runs either when the library is let go earlier, but ThreadSanitizer's
            // runtime would keep an atexit function for the end, when its code is gone.
            static const struct AtExit {
                ~AtExit() { TkToolkitServer().ShutdownAtExit(); }
            } atExit;
            (void)atExit;
        }
    }
    ++g_registrations;
    if (referenceCount_ == 0) {
        server_.reset(new (std::nothrow) CToolkit());
        if (server_)
            TkTrace(kTraceDebug1, "ConnectToDllServer: instance %d/%d; %s",
                    int(g_registrations.load()), int(referenceCount_), GetIdentity().GetData());
    }
    ++referenceCount_;
    return 0;
}

int32_t CToolkitServerInstance::DisconnectFromDllServer(bool force) {
    TkTrace(kTraceDebug1, "DisconnectFromDllServer: instance %d/%d; %s",
            int(g_registrations.load()), int(referenceCount_), GetIdentity().GetData());
    // A forced disconnection gives back every registration the record holds, so the root
    // stops with the last of them.
    int32_t registrations = force && referenceCount_ > 1 ? referenceCount_ : 1;
    if (referenceCount_ > 0) {
        --referenceCount_;
        if (force || referenceCount_ == 0) {
            TkTrace(kTraceDebug1,
                    "DisconnectFromDllServer: last thread-instance disconnected (%s))",
                    GetIdentity().GetData());
            server_.reset();
            referenceCount_ = 0;
        }
    }
    if (g_registrations > 0) {
        if (registrations > g_registrations) registrations = g_registrations;
        if ((g_registrations -= registrations) == 0 && g_root.load()) {
            TkTrace(kTraceDebug1, "Shutdown DLL-Server");
            TkSetServerShutdown(nullptr);
            CGlobal* root = g_root.exchange(nullptr);
            if (root) {
                root->Release();
                delete root;
            }
        }
    }
    return 0;
}

int32_t CToolkitServerInstance::Reconnect() {
    DisconnectFromDllServer(false);
    return ConnectToDllServer();
}

bool CToolkitServerInstance::IsLastServerInstance() {
    C_ApiCall record("CToolkitServerInstance::IsLastServerInstance", false);
    record.SetArguments("Count:%d", int(referenceCount_));
    const bool last = referenceCount_ < 2;
    record.SetHResult(last ? 1 : 0);
    return last;
}

CToolkit* CToolkitServerInstance::GetReference(bool check) {
    if (!server_) return nullptr;
    if (check) {
        uint32_t version = 0;
        if (server_->GetServerVersion(&version) < 0) return nullptr;
    }
    TkTrace(kTraceDebug4,
            "CToolkitServerInstance::GetReference: AddRef:%ld / Process:%04lX / Thread:%04lX / "
            "Count:%ld",
            1L, (unsigned long)processId_, (unsigned long)threadId_, long(referenceCount_));
    return server_.get();
}

bool CToolkitServerInstance::ReleaseReference() {
    if (!server_) return false;
    TkTrace(kTraceDebug4,
            "CToolkitServerInstance::ReleaseReference: Release:%ld / Process:%04lX / "
            "Thread:%04lX / Count:%ld",
            0L, (unsigned long)processId_, (unsigned long)threadId_, long(referenceCount_));
    return true;
}

void CToolkitServerInstance::SetChannel(int32_t channel, bool flag) {
    if (channel < 0 || channel >= kInstanceChannels) return;
    channels_[channel] = flag ? 1 : 0;
}

int32_t CToolkitServerInstance::GetNextActiveChannel() const {
    for (int32_t i = 0; i < kInstanceChannels; ++i)
        if (channels_[i]) return i;
    return -1;
}

// ---- the registry ----

CToolkitServer::CToolkitServer()
    : mutex_(new C_Mutex("CToolkitServer", true)), dllVersion_(VCI_VERSION_WORD),
      ender_(endProgramsNamed) {
    mutex_->SetTimeout(kRegistryWaitMs);
}

CToolkitServer::~CToolkitServer() {
    // A root that still runs here could not be stopped safely any more (what it uses may be
    // gone already): it is left to the process's end, and so are the records that lead to it.
    if (g_root.load()) return;
    for (auto& entry : instances_)
        delete entry.second;
    instances_.clear();
}

void CToolkitServer::ShutdownAtExit() {
    // The exiting thread's own lock state is gone already: the shutdown runs on a thread of
    // its own, the root first (as the library's detach handling would), then the records,
    // whose server objects then find no root to release.
    auto finish = [this] {
        TkEmergencyShutdown();
        for (auto& entry : instances_)
            delete entry.second;
        instances_.clear();
    };
    if (instances_.empty() && !g_root.load()) return;
    try {
        std::thread(finish).join();
    } catch (...) {
        // No thread to be had: everything is left to the process's end.
    }
}

CToolkitServerInstance* CToolkitServer::FindInstance(bool create) {
    const InstanceKey key{processId(), 0};
    auto it = instances_.find(key);
    if (it != instances_.end()) return it->second;
    if (!create) return nullptr;
    auto* instance = new (std::nothrow) CToolkitServerInstance();
    if (instance) instances_[key] = instance;
    return instance;
}

int32_t CToolkitServer::RegisterInstance() {
    RegistryLock lock(mutex_.get(), "CToolkitServer::RegisterInstance");
    if (!lock) return kRegistryFailed;
    CToolkitServerInstance* instance = FindInstance(true);
    if (!instance) return kRegistryFailed;
    instance->ConnectToDllServer();
    return 0;
}

int32_t CToolkitServer::Release() {
    RegistryLock lock(mutex_.get(), "CToolkitServer::Release");
    if (!lock) return kRegistryFailed;
    CToolkitServerInstance* instance = FindInstance(false);
    if (!instance) return kRegistryFailed;
    if (instance->IsLastServerInstance())
        RemoveInstance();
    else
        instance->DisconnectFromDllServer(false);
    return 0;
}

CToolkit* CToolkitServer::GetConnection(C_ApiCall& record, bool check) {
    RegistryLock lock(mutex_.get(), "CToolkitServer::GetConnection(1)");
    if (!lock) {
        record.SetResult(kRegistryLockFailed);
        return nullptr;
    }
    CToolkitServerInstance* instance = FindInstance(false);
    if (!instance) {
        lock.unlock();
        TkTrace(kTraceError,
                "CToolkitServer::GetConnection: Toolkit isn't initialized by process/thread: "
                "0x%lX/0x%lX (%s)",
                (unsigned long)processId(), (unsigned long)threadId(), executablePath().GetData());
        record.SetResult(kRegistryNotInitialised);
        return nullptr;
    }
    CToolkit* server = instance->GetReference(check);
    lock.unlock();
    if (server) return server;
    if (!disableReinit_) Reinitialise();
    RegistryLock again(mutex_.get(), "CToolkitServer::GetConnection(2)");
    if (again) {
        if (CToolkitServerInstance* i = FindInstance(false)) server = i->GetReference(false);
    }
    if (!server) record.SetResult(kRegistryNoServerObject);
    return server;
}

bool CToolkitServer::ReleaseConnection(CToolkit*) {
    // Under the registry's lock like every look-up: another thread may be registering (the
    // map grows) or dropping its instance meanwhile.
    RegistryLock lock(mutex_.get(), "CToolkitServer::ReleaseConnection");
    if (!lock) return false;
    CToolkitServerInstance* instance = FindInstance(false);
    if (!instance) return false;
    instance->ReleaseReference();
    return true;
}

bool CToolkitServer::HasInstance() {
    RegistryLock lock(mutex_.get(), "CToolkitServer::HasInstance");
    return lock && FindInstance(false) != nullptr;
}

bool CToolkitServer::IsLastInstance() {
    RegistryLock lock(mutex_.get(), "CToolkitServer::IsLastInstance");
    if (!lock) return true;
    CToolkitServerInstance* instance = FindInstance(false);
    return !instance || instance->IsLastServerInstance();
}

void CToolkitServer::SetChannel(int32_t channel, bool flag) {
    RegistryLock lock(mutex_.get(), "CToolkitServer::SetChannel");
    if (!lock) return;
    if (CToolkitServerInstance* instance = FindInstance(false)) instance->SetChannel(channel, flag);
}

int32_t CToolkitServer::GetNextActiveChannel() {
    RegistryLock lock(mutex_.get(), "CToolkitServer::GetNextActiveChannel");
    if (!lock) return -1;
    CToolkitServerInstance* instance = FindInstance(false);
    return instance ? instance->GetNextActiveChannel() : -1;
}

int32_t CToolkitServer::GetReferenceCount() {
    RegistryLock lock(mutex_.get(), "CToolkitServer::GetReferenceCount");
    if (!lock) return 0;
    CToolkitServerInstance* instance = FindInstance(false);
    return instance ? instance->GetReferenceCount() : 0;
}

void CToolkitServer::SetProgramEnder(ProgramEnder ender) {
    ender_ = ender ? ender : endProgramsNamed;
}

int32_t CToolkitServer::KillServer(bool tray) {
    RegistryLock lock(mutex_.get(), "CToolkitServer::KillServer");
    if (!lock) return 0;
    RemoveAllInstances();
    plat::sleepMs(250);
    // The earlier programs as they are named here: no ".exe", the exact name, this user's.
    if (tray) ender_("vxtray");
    ender_("vxserver");
    return 0;
}

void CToolkitServer::removeEntry(std::map<InstanceKey, CToolkitServerInstance*>::iterator it) {
    CToolkitServerInstance* instance = it->second;
    it->second = nullptr;
    instances_.erase(it);
    if (!instance) return;
    instance->DisconnectFromDllServer(true);
    delete instance;
}

void CToolkitServer::RemoveInstance() {
    const InstanceKey key{processId(), 0};
    for (auto it = instances_.find(key); it != instances_.end(); it = instances_.find(key))
        removeEntry(it);
}

void CToolkitServer::RemoveAllInstances() {
    while (!instances_.empty())
        removeEntry(instances_.begin());
}

void CToolkitServer::Reinitialise() {
    TkTrace(kTraceDebug1, "#################");
    TkTrace(kTraceDebug1, "REINIT COM-SERVER");
    TkTrace(kTraceDebug1, "#################");
    // The map changes under the registry lock only, also here.
    RegistryLock lock(mutex_.get(), "CToolkitServer::Reinitialise");
    if (!lock) return;
    for (auto& entry : instances_)
        if (entry.second) entry.second->Reconnect();
}

} // namespace tk
