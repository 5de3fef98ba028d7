// The bridge's table of D-PDU entry points, filled from the library loaded at run time, and the
// process-wide state of that binding. Every call into the library goes through this table.
#pragma once
#include "pduapi/pdu_api.h"

#include <atomic>
#include <cstdint>

namespace ptb {

struct PduEntryPoints {
    decltype(&::PDUConstruct) PDUConstruct = nullptr;
    decltype(&::PDUDestruct) PDUDestruct = nullptr;
    decltype(&::PDUModuleConnect) PDUModuleConnect = nullptr;
    decltype(&::PDUModuleDisconnect) PDUModuleDisconnect = nullptr;
    decltype(&::PDUIoCtl) PDUIoCtl = nullptr;
    decltype(&::PDUCreateComLogicalLink) PDUCreateComLogicalLink = nullptr;
    decltype(&::PDUDestroyComLogicalLink) PDUDestroyComLogicalLink = nullptr;
    decltype(&::PDUConnect) PDUConnect = nullptr;
    decltype(&::PDUDisconnect) PDUDisconnect = nullptr;
    decltype(&::PDUGetComParam) PDUGetComParam = nullptr;
    decltype(&::PDUSetComParam) PDUSetComParam = nullptr;
    decltype(&::PDUStartComPrimitive) PDUStartComPrimitive = nullptr;
    decltype(&::PDUGetEventItem) PDUGetEventItem = nullptr;
    decltype(&::PDUDestroyItem) PDUDestroyItem = nullptr;
    decltype(&::PDURegisterEventCallback) PDURegisterEventCallback = nullptr;
    decltype(&::PDUGetObjectId) PDUGetObjectId = nullptr;
    decltype(&::PDUGetModuleIds) PDUGetModuleIds = nullptr;
    decltype(&::PDUGetResourceIds) PDUGetResourceIds = nullptr;
};

struct DpduBinding {
    void* library = nullptr; // dlopen handle
    bool loaded = false;     // library loaded and entry points resolved
    bool initialised = false;
    std::atomic<int32_t> initCount{0};
    std::atomic<int32_t> createCllArgOrder{0}; // 0 = not known yet
    PduEntryPoints pdu;
};

DpduBinding& Binding();

// Resolves the entry points of `library` (all 29 names are asked for; 18 are kept).
void LoadPduEntryPoints(void* library);

// The call-site rule: the entry is reachable only while the library is loaded.
template <class Fn> bool Reachable(Fn fn) {
    return Binding().loaded && fn != nullptr;
}

} // namespace ptb
