// Load and unload of pduhost.so; the debugger lines go to standard error.
#include <cstdio>

#include <pducore/LibraryPath.h>

namespace {

__attribute__((constructor)) void attached() {
    std::fprintf(stderr, "D-PDU API DLL ATTACHED with 0x%lx\n",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&attached)));
    pdu::libraryPath(); // fixes the path while the library is surely mapped
}

__attribute__((destructor)) void detached() {
    std::fprintf(stderr, "D-PDU API DLL DETACHED\n");
}

} // namespace
