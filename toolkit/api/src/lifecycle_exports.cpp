// The life-cycle, identity, administration-mode and memory exports of the toolkit library.
#include "api_frame.h"

#include "tkcommon/c_critical_section.h"
#include "tkcommon/c_thread_error_map.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/server_commands.h"
#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"
#include "tkserver/transfer_client.h"
#include "vonda/vonda_toolkit.h"

#include <memory>
#include <new>

namespace tk {
namespace {

// The path id under which TkApiGetFilePath gives the folder of the modules; the initialisation and
// VondaToolkitKillComServer both ask for it.
constexpr int32_t kPathModuleFolder = 1;
constexpr int32_t kResetStatusCommand = 168;

// Only the initialisation and the uninitialisation take it, each for its whole run.
C_CriticalSection& apiLock() {
    // A static inside the function is built at its first use, so the lock is there whatever order
    // the static objects of the library are built in.
    static C_CriticalSection lock;
    return lock;
}

// Counts the initialisations that reached a server and were not yet undone. It changes only under
// apiLock, and the configuration lives until it falls back to 0.
int32_t g_initialisations = 0;
std::unique_ptr<CConfigurationBase> g_configuration;

// The hook is null when no trace library provides one, so it is tested before each use.
void setTraceModule() {
    if (const auto setModule = TkTraceControl().setModule) setModule("vxmgr");
}

// Holds apiLock for a scope, so early returns and exceptions release it too. Copying is ruled out
// because a copy would unlock a second time.
class ApiLockScope {
  public:
    ApiLockScope() { apiLock().Lock("VondaToolkit"); }
    ~ApiLockScope() { apiLock().UnLock(); }
    ApiLockScope(const ApiLockScope&) = delete;
    ApiLockScope& operator=(const ApiLockScope&) = delete;
};

} // namespace

// The pointer is only lent: it is null before the first initialisation and after the last
// uninitialisation, which destroys the object. Callers should not keep it across either.
CConfigurationBase* TkApiConfiguration() {
    return g_configuration.get();
}

int32_t TkApiInitialisationCount() {
    return g_initialisations;
}

} // namespace tk

using namespace tk;

extern "C" {

// Initialisations nest: each successful one has to be matched by an uninitialisation, but only the
// first builds and reads the configuration. The instance registered here stays registered after
// the call, while the connection is given back at once.
VONDA_EXPORT int32_t VondaToolkitInitialiseToolkit(void) {
    return TkApiGuarded(
        "VondaToolkitInitialiseToolkit", int32_t(kPublicServerException), [&]() -> int32_t {
            setTraceModule();
            // The lock is declared before the record, so the record is destroyed first and its
            // closing work still runs under the lock.
            ApiLockScope lock;
            C_ApiCall record("VondaToolkitInitialiseToolkit", true);
            CToolkitServer& registry = TkToolkitServer();
            registry.RegisterInstance();
            CToolkit* server = registry.GetConnection(record, true);
            // Without a server the registration is taken back and the count stays as it was, so a
            // failed initialisation needs no uninitialisation.
            if (!server) {
                registry.Release();
                return record.GetPublicResult();
            }
            if (g_initialisations == 0 && !g_configuration) {
                // If the allocation fails, the pointer stays null and the initialisation goes on
                // without a configuration; the code below tests for that.
                g_configuration.reset(new (std::nothrow) CConfigurationBase());
                if (g_configuration && g_configuration->GetTranslationCount() < 1) {
                    C_String folder;
                    // A missing folder is no reason to stop: the settings and the language file
                    // are read all the same, just without a module directory set here.
                    if (TkApiGetFilePath(kPathModuleFolder, folder) == 0 && !folder.IsEmpty())
                        g_configuration->SetModuleDirectory(folder.GetData());
                    g_configuration->ReadSettings();
                    g_configuration->ReadLanguageFile();
                    g_configuration->TraceStartInfo(false);
                }
            }
            ++g_initialisations;
            // This runs at each successful initialisation, not only the first, so the registry is
            // given the configured flag again every time.
            if (g_configuration)
                registry.SetDisableReinit(g_configuration->values.disableDllReinit != 0);
            registry.ReleaseConnection(server);
            return record.GetPublicResult();
        });
}

// Undoes one initialisation in three steps: disconnect what is left, release the instance, lower
// the count. The first two have their own catch, so a failure in one does not keep the later steps
// from running.
VONDA_EXPORT int32_t VondaToolkitUnInitialiseToolkit(void) {
    return TkApiGuarded(
        "VondaToolkitUnInitialiseToolkit", int32_t(kPublicServerException), [&]() -> int32_t {
            ApiLockScope lock;
            C_ApiCall record("VondaToolkitUnInitialiseToolkit", true);
            CToolkitServer& registry = TkToolkitServer();
            try {
                if (CToolkit* server = registry.GetConnection(record, false)) {
                    // Channels are disconnected only when no other instance is left to use them.
                    // The loop asks for the next active channel after each disconnect and ends at
                    // a negative number, so it relies on VondaToolkitDisconnect taking the channel
                    // off the active ones.
                    if (registry.IsLastInstance()) {
                        for (int32_t channel = registry.GetNextActiveChannel(); channel >= 0;
                             channel = registry.GetNextActiveChannel())
                            VondaToolkitDisconnect(channel);
                    }
                    registry.ReleaseConnection(server);
                }
            } catch (...) {
            }
            try {
                registry.Release();
            } catch (...) {
            }
            // The test for a positive count keeps surplus calls from driving it below 0. After two
            // initialisations the first call leaves 1 and the configuration stays; the second
            // reaches 0 and destroys it.
            if (g_initialisations > 0 && --g_initialisations == 0) g_configuration.reset();
            return record.GetPublicResult();
        });
}

// The result is a flag and not an error code, so the guard's fallback is 0, which reads as not
// initialised.
VONDA_EXPORT int32_t VondaToolkitIsInitialised(void) {
    return TkApiGuarded("VondaToolkitIsInitialised", int32_t(0), [&]() -> int32_t {
        C_ApiCall record("VondaToolkitIsInitialised", true);
        setTraceModule();
        const int32_t flag = TkToolkitServer().HasInstance() ? 1 : 0;
        record.SetHResult(uint32_t(flag));
        return flag;
    });
}

// No C_ApiCall is made here, so asking for the last error does not itself record a new result.
VONDA_EXPORT int32_t VondaToolkitGetLastInternalError(void) {
    return C_ThreadErrorMap::Get();
}

// With the module folder known, the two programs are ended by their paths; only when the folder
// cannot be found does the registry's own KillServer take over.
VONDA_EXPORT int32_t VondaToolkitKillComServer(void) {
    return TkApiGuarded("VondaToolkitKillComServer", int32_t(kPublicServerException),
                        [&]() -> int32_t {
                            C_ApiCall record("VondaToolkitKillComServer", true);
                            C_String folder;
                            const int32_t result = TkApiGetFilePath(kPathModuleFolder, folder);
                            record.SetResult(uint32_t(result));
                            if (result == 0 && !folder.IsEmpty()) {
                                // The earlier programs as they are named here (no ".exe").
                                for (const char* program : {"vxtray", "vxserver"}) {
                                    // Each round starts from a fresh copy, so the second name is
                                    // not added to the first. The name is appended directly, which
                                    // means the folder has to end in a separator: "/opt/tk/" gives
                                    // "/opt/tk/vxtray".
                                    C_String path = folder;
                                    path.Append(program);
                                    TkKillLockedFile(path.GetData());
                                }
                            } else {
                                TkToolkitServer().KillServer(true);
                            }
                            return record.GetPublicResult();
                        });
}

VONDA_EXPORT int32_t VondaToolkitGetToolkitDirectory(int32_t id, char** out) {
    return TkApiGuarded("VondaToolkitGetToolkitDirectory", int32_t(kPublicServerException),
                        [&]() -> int32_t {
                            C_ApiCall record("VondaToolkitGetToolkitDirectory", true);
                            // The out pointer is tested before it is cleared below; from then on a
                            // failed lookup or an empty path leaves the caller with null.
                            if (!out) {
                                record.SetResult(599);
                                return record.GetPublicResult();
                            }
                            *out = nullptr;
                            C_String path;
                            const int32_t result = TkApiGetFilePath(id, path);
                            record.SetResult(uint32_t(result));
                            if (result == 0 && !path.IsEmpty())
                                CTransferClient::CreateString(out, path.GetData());
                            return record.GetPublicResult();
                        });
}

// Gives a version only when the server and this library report the same one. A server at
// 0x01020003 beside a module at 0x01020004 gives 0, as does a server that cannot be reached; the
// record's argument text shows both numbers.
VONDA_EXPORT uint32_t VondaToolkitGetVersion(void) {
    return TkApiGuarded("VondaToolkitGetVersion", uint32_t(0), [&]() -> uint32_t {
        C_ApiCall record("VondaToolkitGetVersion", true);
        CToolkitServer& registry = TkToolkitServer();
        const bool registered = registry.HasInstance();
        // A process that has not initialised the toolkit is registered just for this query. The
        // earlier state is remembered so that only this registration is released again and an
        // existing one survives.
        if (!registered) registry.RegisterInstance();
        uint32_t version = 0;
        if (CToolkit* server = registry.GetConnection(record, false)) {
            record.SetHResult(uint32_t(server->GetServerVersion(&version)));
            registry.ReleaseConnection(server);
        }
        const uint32_t module = TkApiModuleVersion();
        record.SetArguments("Server:%08lX,Dll:%08lX", (unsigned long)version,
                            (unsigned long)module);
        if (!registered) registry.Release();
        return record.Succeeded() && version == module ? version : 0;
    });
}

VONDA_EXPORT int32_t VondaToolkitChangeToolkitPassword(void) {
    return TkApiGuarded("VondaToolkitChangeToolkitPassword", int32_t(kPublicServerException),
                        [&]() -> int32_t {
                            C_ApiCall record("VondaToolkitChangeToolkitPassword", true);
                            return record.GetPublicResult();
                        });
}

// The buffer has to offer kTkApiTextCap bytes, since that cap and not its true size limits the
// copy.
VONDA_EXPORT int32_t VondaToolkitGetTranslation(int32_t id, const char* widget, char* buffer) {
    return TkApiGuarded("VondaToolkitGetTranslation", int32_t(kPublicServerException),
                        [&]() -> int32_t {
                            C_ApiCall record("VondaToolkitGetTranslation", true);
                            record.SetArguments("Id:%d,Widget:%s", int(id), TkApiShown(widget));
                            // The widget name is required and must not be empty. A refused call
                            // still ends the buffer at its first character, so the caller never
                            // reads old content as a translation.
                            if (!widget || !*widget || !buffer) {
                                record.SetResult(599);
                                if (buffer) *buffer = '\0';
                                return record.GetPublicResult();
                            }
                            C_String text;
                            // The returned flag is not evaluated, so an id without a translation
                            // does not enter the record as a failure.
                            TkApiGetTranslation(id, widget, text);
                            // The caller passes no size: at most the documented cap goes into its
                            // buffer.
                            TkApiCopyText(buffer, kTkApiTextCap, text.GetData());
                            return record.GetPublicResult();
                        });
}

VONDA_EXPORT int32_t VondaToolkitResetStatus(const char* text) {
    return TkApiGuarded("VondaToolkitResetStatus", int32_t(kPublicServerException),
                        [&]() -> int32_t {
                            C_ApiCall record("VondaToolkitResetStatus", true);
                            record.SetArguments("String:%s", TkApiShown(text));
                            // The export has no channel parameter and passes -1 in its place, as
                            // VondaToolkitSetAdminMode does.
                            TkApiSetString(-1, kResetStatusCommand, text, record);
                            return record.GetPublicResult();
                        });
}

VONDA_EXPORT int32_t VondaToolkitSetAdminMode(uint32_t token) {
    return TkApiGuarded("VondaToolkitSetAdminMode", int32_t(kPublicServerException),
                        [&]() -> int32_t {
                            // The argument text leaves the token out.
                            C_ApiCall record("VondaToolkitSetAdminMode", true);
                            // The cast keeps the token's 32 bits: 0xFFFFFFFF travels as -1.
                            TkApiSetValue(-1, ADMIN_MODE, int32_t(token), record);
                            return record.GetPublicResult();
                        });
}

// The pointer arrives by value, so the caller's own variable still holds the old address
// afterwards and must not be used or passed again. The result is 0 even when the guard steps in.
VONDA_EXPORT int32_t VondaToolkitDeleteChar(char* text) {
    return TkApiGuarded("VondaToolkitDeleteChar", int32_t(0), [&]() -> int32_t {
        C_ApiCall record("VondaToolkitDeleteChar", false);
        record.TraceExport("Ptr:%p", static_cast<void*>(text));
        CTransferClient::DeleteString(text);
        return 0;
    });
}

// The parameter already uses the name record, so the call's own record is named call. The address
// is traced before the deletion.
VONDA_EXPORT int32_t VondaToolkitDeleteVCIStruct(VCIStruct* record) {
    return TkApiGuarded("VondaToolkitDeleteVCIStruct", int32_t(0), [&]() -> int32_t {
        C_ApiCall call("VondaToolkitDeleteVCIStruct", false);
        call.TraceExport("ptr:%p", static_cast<void*>(record));
        CTransferClient::DeleteStruct(record);
        return 0;
    });
}

VONDA_EXPORT int32_t VondaToolkitDeleteVCIStructEx(VCIStructEx* record) {
    return TkApiGuarded("VondaToolkitDeleteVCIStructEx", int32_t(0), [&]() -> int32_t {
        C_ApiCall call("VondaToolkitDeleteVCIStructEx", false);
        call.TraceExport("ptr:%p", static_cast<void*>(record));
        CTransferClient::DeleteStruct(record);
        return 0;
    });
}

// The caller passes the address of its array pointer, one level more than for a single structure,
// and the overload of DeleteStruct is chosen by that type.
VONDA_EXPORT int32_t VondaToolkitDeleteArrayOfVCIStruct(VCIStruct*** array) {
    return TkApiGuarded("VondaToolkitDeleteArrayOfVCIStruct", int32_t(0), [&]() -> int32_t {
        C_ApiCall call("VondaToolkitDeleteArrayOfVCIStruct", false);
        call.TraceExport("ptr:%p", static_cast<void*>(array));
        CTransferClient::DeleteStruct(array);
        return 0;
    });
}

VONDA_EXPORT int32_t VondaToolkitDeleteArrayOfVCIStructEx(VCIStructEx*** array) {
    return TkApiGuarded("VondaToolkitDeleteArrayOfVCIStructEx", int32_t(0), [&]() -> int32_t {
        C_ApiCall call("VondaToolkitDeleteArrayOfVCIStructEx", false);
        call.TraceExport("ptr:%p", static_cast<void*>(array));
        CTransferClient::DeleteStruct(array);
        return 0;
    });
}

VONDA_EXPORT int32_t VondaToolkitDeleteArrayOfSoftwareInfo(SoftwareInfo*** array) {
    return TkApiGuarded("VondaToolkitDeleteArrayOfSoftwareInfo", int32_t(0), [&]() -> int32_t {
        C_ApiCall call("VondaToolkitDeleteArrayOfSoftwareInfo", false);
        call.TraceExport("Ptr:%p", static_cast<void*>(array));
        // Software lists go through DeleteArray, not through DeleteStruct as the VCI lists do, so
        // the two kinds of array need their own exports.
        CTransferClient::DeleteArray(array);
        return 0;
    });
}

} // extern "C"
