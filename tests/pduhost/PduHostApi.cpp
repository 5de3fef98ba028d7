/*
 * Loads a copy of the library with dlopen, fills a table with its PDU functions and bundles the
 * call chains a test needs into single steps. load() writes the copy and its settings into a
 * folder and reload() opens them; that folder is also where the log readers search. After that a
 * caller constructs the library and connects a module, opens a link on it, starts requests and
 * fetches their events, which are copied into plain PduEvent values so that no library memory
 * stays in use.
 */
#include "PduHostApi.h"

#include "testkit/LogWait.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vtest {

namespace fs = std::filesystem;

bool CPduHost::load(const std::string& library, const std::string& folder,
                    const std::string& iniText) {
    folder_ = folder;
    std::error_code ec;
    fs::create_directories(folder + "/lib", ec);
    fs::create_directories(folder + "/programdata", ec);
    const std::string copy = folder + "/lib/pduhost.so";
    if (!fs::copy_file(library, copy, fs::copy_options::overwrite_existing, ec)) {
        error_ = "cannot copy " + library;
        return false;
    }
    std::ofstream(folder + "/lib/pduhost.INI") << iniText;
    return reload();
}

// Opens the copy and the settings already in the folder, so load() must have run once. The unload
// comes first because dlopen on a library that is still open only returns the same instance, with
// its old state.
bool CPduHost::reload() {
    unload();
    const std::string copy = folder_ + "/lib/pduhost.so";
    // Set on each load, since the environment is shared by the whole process and another host
    // object may have pointed it at its own folder.
    setenv("VCI_PROGRAMDATA", (folder_ + "/programdata").c_str(), 1);
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded later.
    handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ = dlerror();
        return false;
    }
// For Construct this looks up "PDUConstruct" and stores it in api.Construct. The return inside the
// macro leaves reload() itself, so one missing function fails the whole load with its name in
// error_.
#define VTEST_PDU_RESOLVE(name)                                                                    \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle_, "PDU" #name));                  \
    if (!api.name) {                                                                               \
        error_ = "no PDU" #name;                                                                   \
        return false;                                                                              \
    }
    VTEST_PDU_FUNCTIONS(VTEST_PDU_RESOLVE)
#undef VTEST_PDU_RESOLVE
    return true;
}

// The variables and the host list are in place before the library is opened. loggingLines must be
// empty or end with a line break, otherwise the [SETTING] header would stick to its last line.
bool CPduHost::loadForEngine(const std::string& library, const std::string& folder,
                             const std::string& simDir, uint16_t port, const std::string& logLevel,
                             const std::string& loggingLines, const std::string& target,
                             const std::string& settingLines) {
    std::ofstream(simDir + "/icmp_hosts") << "127.0.0.1\n";
    setenv("VCI_SIM_DIR", simDir.c_str(), 1);
    setenv("PDUFW_PORT", std::to_string(port).c_str(), 1);
    return load(library, folder,
                "[Logging]\nLogLevel=" + logLevel + "\n" + loggingLines +
                    "[SETTING]\nTargetIP1=" + target + "\n" + settingLines);
}

CPduHost::~CPduHost() {
    unload();
}

// Clearing the table keeps calls from going into unmapped code and lets a caller test an entry
// such as api.Destruct before using it. Destruct is not called here; that is up to the caller.
void CPduHost::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    api = PduApi{};
}

std::string CPduHost::apiLog() const {
    return logFolderFile("PDU_API_1.log");
}

// Searches programdata with all its subfolders and returns the text of the first file of that
// name. A missing folder or file gives an empty string, as the error code keeps opening the folder
// from throwing.
std::string CPduHost::logFolderFile(const std::string& name) const {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder_ + "/programdata", ec))
        if (e.path().filename() == name) return testkit::readFile(e.path().string());
    return {};
}

// Takes the first module of the list. Its handle is copied out before the list is released, and a
// list without entries is released too before the call fails.
uint32_t CPduHost::constructAndConnect(uint32_t* hMod) {
    char options[] = "";
    uint32_t r = api.Construct(options, nullptr);
    if (r != PDU_STATUS_NOERROR) return r;
    PDU_MODULE_ITEM* modules = nullptr;
    r = api.GetModuleIds(&modules);
    if (r != PDU_STATUS_NOERROR) return r;
    if (!modules || modules->NumEntries == 0) {
        if (modules) api.DestroyItem(reinterpret_cast<PDU_ITEM*>(modules));
        return PDU_ERR_FCT_FAILED;
    }
    *hMod = modules->pModuleData[0].hMod;
    api.DestroyItem(reinterpret_cast<PDU_ITEM*>(modules));
    return api.ModuleConnect(*hMod);
}

// Reads the parameter, overwrites its value in place and writes it back. It suits only parameters
// that hold a single UNUM32, because the value is stored through that type. The item is released
// whatever SetComParam returned, and that result is passed on.
uint32_t CPduHost::setU32(uint32_t hMod, uint32_t hCll, const char* name, uint32_t value) {
    UNUM32 id = 0;
    uint32_t r = api.GetObjectId(PDU_OBJT_COMPARAM, const_cast<CHAR8*>(name), &id);
    if (r != PDU_STATUS_NOERROR) return r;
    // The item as the library hands it out, so type and class are its own.
    PDU_PARAM_ITEM* item = nullptr;
    r = api.GetComParam(hMod, hCll, id, &item);
    if (r != PDU_STATUS_NOERROR) return r;
    *static_cast<UNUM32*>(item->pComParamData) = value;
    r = api.SetComParam(hMod, hCll, item);
    api.DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    return r;
}

uint32_t CPduHost::createCan1Link(uint32_t hMod, const char* protocolName, uint32_t* hCll) {
    return createCanLink(hMod, protocolName, 6, 14, hCll);
}

// Describes the resource by bus, protocol and two pins, and therefore passes PDU_ID_UNDEF as the
// resource id; createLinkOn() goes the other way, with an id and no description.
uint32_t CPduHost::createCanLink(uint32_t hMod, const char* protocolName, uint32_t hiPin,
                                 uint32_t lowPin, uint32_t* hCll) {
    UNUM32 protocol = 0, bus = 0, hi = 0, low = 0;
    api.GetObjectId(PDU_OBJT_PROTOCOL, const_cast<CHAR8*>(protocolName), &protocol);
    api.GetObjectId(PDU_OBJT_BUSTYPE, const_cast<CHAR8*>("ISO_11898_2_DWCAN"), &bus);
    api.GetObjectId(PDU_OBJT_PINTYPE, const_cast<CHAR8*>("HI"), &hi);
    api.GetObjectId(PDU_OBJT_PINTYPE, const_cast<CHAR8*>("LOW"), &low);
    PDU_PIN_DATA pins[2] = {{hiPin, hi}, {lowPin, low}};
    PDU_RSC_DATA rsc{bus, protocol, 2, pins};
    UNUM8 flagBytes[4] = {0, 0, 0, 0};
    PDU_FLAG_DATA flags{4, flagBytes};
    return api.CreateComLogicalLink(hMod, &rsc, PDU_ID_UNDEF, nullptr, hCll, &flags);
}

uint32_t CPduHost::createLinkOn(uint32_t hMod, uint32_t resourceId, uint32_t* hCll) {
    UNUM8 flagBytes[4] = {0, 0, 0, 0};
    PDU_FLAG_DATA flags{4, flagBytes};
    return api.CreateComLogicalLink(hMod, nullptr, resourceId, nullptr, hCll, &flags);
}

uint32_t CPduHost::resourceStatus(uint32_t hMod, uint32_t resourceId) {
    // The item only points to this entry, so the library's answer is read from here after the
    // call. 0xFFFFFFFF tells the caller that the query itself failed.
    PDU_RSC_STATUS_DATA entry{hMod, resourceId, 0};
    PDU_RSC_STATUS_ITEM item{PDU_IT_RSC_STATUS, 1, &entry};
    return api.GetResourceStatus(&item) == PDU_STATUS_NOERROR ? entry.ResourceStatus : 0xFFFFFFFFu;
}

uint32_t CPduHost::resourceId(const char* name) {
    // Preset so that a lookup that writes nothing yields PDU_ID_UNDEF instead of 0.
    UNUM32 id = PDU_ID_UNDEF;
    api.GetObjectId(PDU_OBJT_RESOURCE, const_cast<CHAR8*>(name), &id);
    return id;
}

// Connecting comes last, when the response table and the extra parameters are set. The first
// failing step ends the method with its status.
uint32_t CPduHost::openUdsLink(uint32_t hMod, uint32_t reqId, uint32_t respId, uint32_t* hCll,
                               const std::vector<std::pair<const char*, uint32_t>>& comParams) {
    uint32_t r = createCan1Link(hMod, "ISO_15765_3_on_ISO_15765_2", hCll);
    if (r != PDU_STATUS_NOERROR) return r;
    UNUM32 physId = 0, respIdId = 0;
    api.GetObjectId(PDU_OBJT_COMPARAM, const_cast<CHAR8*>("CP_CanPhysReqId"), &physId);
    api.GetObjectId(PDU_OBJT_COMPARAM, const_cast<CHAR8*>("CP_CanRespUSDTId"), &respIdId);
    UNUM32 reqValue = reqId, respValue = respId;
    PDU_PARAM_ITEM params[2] = {
        {PDU_IT_PARAM, physId, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &reqValue},
        {PDU_IT_PARAM, respIdId, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &respValue}};
    // One ECU with the identifier 1 and two parameters: with reqId 0x7E0 and respId 0x7E8, the
    // request id and the response id both belong to identifier 1.
    PDU_ECU_UNIQUE_RESP_DATA entry{1, 2, params};
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, 1, &entry};
    r = api.SetUniqueRespIdTable(hMod, *hCll, &table);
    if (r != PDU_STATUS_NOERROR) return r;
    for (const auto& [name, value] : comParams) {
        r = setU32(hMod, *hCll, name, value);
        if (r != PDU_STATUS_NOERROR) return r;
    }
    return api.Connect(hMod, *hCll);
}

// Connects with the parameters as created and sets no response table, unlike openUdsLink().
uint32_t CPduHost::openLink(uint32_t hMod, const char* protocolName, uint32_t* hCll) {
    const uint32_t r = createCan1Link(hMod, protocolName, hCll);
    if (r != PDU_STATUS_NOERROR) return r;
    return api.Connect(hMod, *hCll);
}

uint32_t CPduHost::startRequest(uint32_t hMod, uint32_t hCll, const std::vector<uint8_t>& request,
                                uint32_t* hCoP, bool tempParamUpdate) {
    // A request 10 03 expects a first byte of 0x50 (0x10 + 0x40) or 0x7F; the mask 0xFF compares
    // the full byte, and the rest of the response is not looked at.
    UNUM8 posMask[1] = {0xFF}, posPattern[1] = {uint8_t(request.empty() ? 0 : request[0] + 0x40)};
    UNUM8 negMask[1] = {0xFF}, negPattern[1] = {0x7F};
    PDU_EXP_RESP_DATA expected[2] = {{0, 1, 1, posMask, posPattern, 0, nullptr},
                                     {1, 2, 1, negMask, negPattern, 0, nullptr}};
    UNUM8 tx[4] = {0, 0, 0, 0};
    PDU_COP_CTRL_DATA ctrl{0, 1, 1, tempParamUpdate ? 1u : 0u, {4, tx}, 2, expected};
    std::vector<uint8_t> data = request;
    return api.StartComPrimitive(hMod, hCll, PDU_COPT_SENDRECV, UNUM32(data.size()), data.data(),
                                 &ctrl, nullptr, hCoP);
}

// Drains the queue until the library reports another status or hands out no item. Events come back
// in the order they were fetched, and an empty queue gives an empty list.
std::vector<PduEvent> CPduHost::takeEvents(uint32_t hMod, uint32_t hCll) {
    std::vector<PduEvent> out;
    PDU_EVENT_ITEM* item = nullptr;
    while (api.GetEventItem(hMod, hCll, &item) == PDU_STATUS_NOERROR && item) {
        PduEvent e;
        e.itemType = item->ItemType;
        e.hCoP = item->hCop;
        if (item->pData) {
            // The item type decides what pData points to, so each cast stands behind its check.
            // Info items reuse the error fields, so a reader must look at itemType before taking
            // errorCode for an error.
            if (item->ItemType == PDU_IT_STATUS) {
                e.status = *static_cast<UNUM32*>(item->pData);
            } else if (item->ItemType == PDU_IT_ERROR) {
                auto* d = static_cast<PDU_ERROR_DATA*>(item->pData);
                e.errorCode = d->ErrorCodeId;
                e.extraInfo = d->ExtraErrorInfoId;
            } else if (item->ItemType == PDU_IT_INFO) {
                auto* d = static_cast<PDU_INFO_DATA*>(item->pData);
                e.errorCode = d->InfoCode;
                e.extraInfo = d->ExtraInfoData;
            } else if (item->ItemType == PDU_IT_RESULT) {
                auto* d = static_cast<PDU_RESULT_DATA*>(item->pData);
                if (d->pDataBytes) e.data.assign(d->pDataBytes, d->pDataBytes + d->NumDataBytes);
            }
        }
        api.DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
        // Reset so that a call that leaves the pointer alone is not taken for a new item.
        item = nullptr;
        out.push_back(std::move(e));
    }
    return out;
}

// On success the list ends with the FINISHED status of hCoP; after a timeout it holds whatever
// came, so the caller has to check for that status. Events of other primitives on the same link
// are in the list too.
std::vector<PduEvent> CPduHost::eventsUntilFinished(uint32_t hMod, uint32_t hCll, uint32_t hCoP,
                                                    int timeoutMs) {
    std::vector<PduEvent> all;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        for (PduEvent& e : takeEvents(hMod, hCll)) {
            const bool done =
                e.itemType == PDU_IT_STATUS && e.hCoP == hCoP && e.status == PDU_COPST_FINISHED;
            all.push_back(std::move(e));
            if (done) return all;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}

} // namespace vtest
