// pduhost.so loaded the way an application loads it: a private copy beside its settings file,
// a private data folder, the exports resolved by name. On top, the few steps every road test
// takes (module, ISO 15765 link, one primitive and its events). No test framework here, so the
// benchmark shares it.
#pragma once
#include <pduapi/pdu_api.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vtest {

struct PduApi {
#define VTEST_PDU_FN(name) decltype(&::PDU##name) name = nullptr;
// clang-format off
#define VTEST_PDU_FUNCTIONS(X) \
    X(Construct) \
    X(Destruct) \
    X(ModuleConnect) \
    X(ModuleDisconnect) \
    X(GetModuleIds) \
    X(GetVersion) \
    X(GetResourceIds) \
    X(DestroyItem) \
    X(CreateComLogicalLink) \
    X(DestroyComLogicalLink) \
    X(Connect) \
    X(Disconnect) \
    X(GetEventItem) \
    X(StartComPrimitive) \
    X(CancelComPrimitive) \
    X(GetComParam) \
    X(SetComParam) \
    X(GetLastError) \
    X(SetUniqueRespIdTable) \
    X(IoCtl) \
    X(GetObjectId) \
    X(GetConflictingResources) \
    X(GetStatus) \
    X(RegisterEventCallback) \
    X(GetResourceStatus) \
    X(LockResource) \
    X(UnlockResource)
    // clang-format on
    VTEST_PDU_FUNCTIONS(VTEST_PDU_FN)
#undef VTEST_PDU_FN
};

// One event as the tests compare it.
struct PduEvent {
    uint32_t itemType = 0;
    uint32_t hCoP = 0;
    uint32_t status = 0;                   // PDU_IT_STATUS
    uint32_t errorCode = 0, extraInfo = 0; // PDU_IT_ERROR, PDU_IT_INFO
    std::vector<uint8_t> data;             // PDU_IT_RESULT
};

class CPduHost {
  public:
    // Copies the library into folder/lib with a settings file holding iniText; the data folder
    // is folder/programdata.
    bool load(const std::string& library, const std::string& folder, const std::string& iniText);
    ~CPduHost();
    // Unloads the library now, as an application may without PDUDestruct.
    void unload();
    // Loads the copy and the settings of the last load again.
    bool reload();

    // The same for a module on an engine at 127.0.0.1:port, whose ping the simulated network
    // of simDir answers; loggingLines and settingLines ("Key=value\n" each) join the Logging
    // and the SETTING section.
    bool loadForEngine(const std::string& library, const std::string& folder,
                       const std::string& simDir, uint16_t port,
                       const std::string& logLevel = "DEBUG", const std::string& loggingLines = "",
                       const std::string& target = "127.0.0.1,Podlink",
                       const std::string& settingLines = "");
    // A file the library wrote beside its API log (PDU_API_1.asc, ...); empty when missing.
    std::string logFolderFile(const std::string& name) const;

    PduApi api;
    const std::string& error() const { return error_; }
    std::string apiLog() const;

    // Construct, the first module, connect it; 0 or the failing result.
    uint32_t constructAndConnect(uint32_t* hMod);
    // An ISO 15765 UDS link on CAN1 for request/response identifiers, connected.
    uint32_t openUdsLink(uint32_t hMod, uint32_t reqId, uint32_t respId, uint32_t* hCll,
                         const std::vector<std::pair<const char*, uint32_t>>& comParams = {});
    // A link of another protocol on CAN1 (no URID table), connected.
    uint32_t openLink(uint32_t hMod, const char* protocol, uint32_t* hCll);
    uint32_t setU32(uint32_t hMod, uint32_t hCll, const char* name, uint32_t value);
    // A send/receive primitive with one positive and one negative expected response.
    uint32_t startRequest(uint32_t hMod, uint32_t hCll, const std::vector<uint8_t>& request,
                          uint32_t* hCoP, bool tempParamUpdate = false);
    // Events of the link until the primitive's FINISHED (or timeoutMs).
    std::vector<PduEvent> eventsUntilFinished(uint32_t hMod, uint32_t hCll, uint32_t hCoP,
                                              int timeoutMs = 15000);
    std::vector<PduEvent> takeEvents(uint32_t hMod, uint32_t hCll);
    // A link of the protocol found by its data, on the high-speed CAN of the two pins, not
    // connected; 0 or the failing result.
    uint32_t createCanLink(uint32_t hMod, const char* protocol, uint32_t hiPin, uint32_t lowPin,
                           uint32_t* hCll);
    // The link on a resource by its id, not connected; 0 or the failing result.
    uint32_t createLinkOn(uint32_t hMod, uint32_t resourceId, uint32_t* hCll);
    // The resource's status bits (in use 1, not available 2, transmit queue locked 4, physical
    // ComParams locked 8), or 0xFFFFFFFF when the call fails.
    uint32_t resourceStatus(uint32_t hMod, uint32_t resourceId);
    uint32_t resourceId(const char* name);

  private:
    // A link of the protocol on CAN1 (pins 6 and 14), not yet connected.
    uint32_t createCan1Link(uint32_t hMod, const char* protocol, uint32_t* hCll);

    void* handle_ = nullptr;
    std::string folder_;
    std::string error_;
};

} // namespace vtest
