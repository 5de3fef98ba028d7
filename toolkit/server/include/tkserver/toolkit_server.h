// The in-process toolkit server's registry: one static object per process that counts the
// process's registrations, creates the server root with the first and destroys it with the
// last, and hands the process's server object to the exports. All threads of a process share
// one registration record.
#pragma once
#include "tkcommon/c_api_call.h"
#include "tkcommon/c_mutex.h"
#include "tkcommon/c_string.h"

#include <cstdint>
#include <map>
#include <memory>

namespace tk {

class CGlobal;
class CToolkit;

constexpr int32_t kInstanceChannels = 20;

// Internal result codes of the registry.
enum ServerRegistryResult : int32_t {
    kRegistryFailed = 821,
    kRegistryNoServerObject = 823,
    kRegistryLockFailed = 824,
    kRegistryNotInitialised = 899
};

// Keys order by process id, then by the second field (always 0 here).
struct InstanceKey {
    uint32_t processId = 0;
    uint32_t second = 0;
    bool operator<(const InstanceKey& o) const {
        return processId != o.processId ? processId < o.processId : second < o.second;
    }
};

// One registered caller (a process): its registrations and its server object.
class CToolkitServerInstance {
  public:
    CToolkitServerInstance();
    ~CToolkitServerInstance();
    CToolkitServerInstance(const CToolkitServerInstance&) = delete;
    CToolkitServerInstance& operator=(const CToolkitServerInstance&) = delete;

    int32_t ConnectToDllServer();
    int32_t DisconnectFromDllServer(bool force);
    int32_t Reconnect();
    bool IsLastServerInstance();
    CToolkit* GetReference(bool check);
    bool ReleaseReference();
    void SetChannel(int32_t channel, bool flag);
    int32_t GetNextActiveChannel() const;
    bool HasServer() const { return server_ != nullptr; }
    int32_t GetReferenceCount() const { return referenceCount_; }
    // "(Thread:%lX / Process:%lX / %s)".
    C_String GetIdentity() const;

  private:
    int32_t referenceCount_ = 0;
    std::unique_ptr<CToolkit> server_;
    uint32_t threadId_ = 0;
    uint32_t processId_ = 0;
    C_String modulePath_;
    C_String commandLine_;
    int32_t channels_[kInstanceChannels] = {};
};

class CToolkitServer {
  public:
    CToolkitServer();
    ~CToolkitServer();
    CToolkitServer(const CToolkitServer&) = delete;
    CToolkitServer& operator=(const CToolkitServer&) = delete;

    int32_t RegisterInstance();
    int32_t Release();
    // The process's server object, or null with the error stored in record.
    CToolkit* GetConnection(C_ApiCall& record, bool check);
    bool ReleaseConnection(CToolkit* connection);
    bool HasInstance();
    bool IsLastInstance();
    void SetChannel(int32_t channel, bool flag);
    int32_t GetNextActiveChannel();
    // Removes every instance and ends the earlier server programs ("vxtray" with tray first,
    // then "vxserver"); 0.
    int32_t KillServer(bool tray);

    // The library's module version, which VondaToolkitGetVersion compares with.
    void SetDllVersion(uint32_t version) { dllVersion_ = version; }
    uint32_t GetDllVersion() const { return dllVersion_; }
    // What ends the programs of one executable name (this user's, the name exactly); tests
    // install their own, null restores it.
    using ProgramEnder = void (*)(const char* name);
    void SetProgramEnder(ProgramEnder ender);
    // The setting DisableDllReinit: a lost server object is then not rebuilt.
    void SetDisableReinit(bool on) { disableReinit_ = on; }

    // At the process's end: stops a root that still runs and removes every record.
    void ShutdownAtExit();

    // The calling process's reference count, 0 without an instance (for the tests).
    int32_t GetReferenceCount();

  private:
    CToolkitServerInstance* FindInstance(bool create);
    void RemoveInstance();
    void RemoveAllInstances();
    void Reinitialise();
    // Takes the entry out of the map, then disconnects (forced) and destroys its record.
    void removeEntry(std::map<InstanceKey, CToolkitServerInstance*>::iterator it);

    std::unique_ptr<C_Mutex> mutex_;
    uint32_t dllVersion_;
    bool disableReinit_ = false;
    ProgramEnder ender_;
    std::map<InstanceKey, CToolkitServerInstance*> instances_;
};

// The process's registry.
CToolkitServer& TkToolkitServer();
// The process's server root, null while the server is not running.
CGlobal* TkGetGlobal();
// Registrations of the process not yet balanced.
int32_t TkGetRegistrationCount();

} // namespace tk
