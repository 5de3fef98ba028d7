// The interface class holds nothing but its virtual table; copying copies nothing.
#include "vxverload/vxverload.h"

CPodVersionInterface::CPodVersionInterface() = default;

CPodVersionInterface::CPodVersionInterface(const CPodVersionInterface&) {}

CPodVersionInterface& CPodVersionInterface::operator=(const CPodVersionInterface&) {
    return *this;
}

int32_t CPodVersionInterface::Acknowledge(void*, void*, void*) {
    return 1;
}
