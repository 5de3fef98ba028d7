// Load and unload of pduhost.so.
#include <cstdint>

#include <pducore/DebugOutput.h>
#include <pducore/LibraryPath.h>
#include <pducore/ModuleManager.h>
#include <pdumodules/ModuleManager.h>
#include <pdutki/Tki.h>

namespace {

__attribute__((constructor)) void attached() {
    pdu::debugOutput("D-PDU API DLL ATTACHED with 0x%lx",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&attached)));
    pdu::libraryPath(); // fixes the path while the library is surely mapped
    pdu::setModuleManagerFactory(&pdu::createModuleManagerWithModules);
    pdu::setToolkitFactory(&pdu::createToolkitInterface);
}

__attribute__((destructor)) void detached() {
    pdu::debugOutput("D-PDU API DLL DETACHED");
}

} // namespace
