// Runs one call into the loaded D-PDU library so that a fault inside it ends the call, not the
// host program: invalid accesses, illegal instructions and divisions by zero are caught by
// signal handlers for the calling thread, C++ exceptions by a catch-all.
#pragma once
#include <cstdint>
#include <utility>

namespace ptb {

constexpr uint32_t kExcAccessViolation = 0xC0000005; // SIGSEGV, SIGBUS
constexpr uint32_t kExcIllegalInstruction = 0xC000001D;
constexpr uint32_t kExcIntegerDivideByZero = 0xC0000094;
constexpr uint32_t kExcCppException = 0xE06D7363;

// Calls `thunk(context)`; on a fault gives 0x50 and the fault's code in `exceptionCode`
// (0 otherwise). The handlers are installed once; a fault outside a guarded call goes to the
// handler that was there before.
uint32_t CallFaultGuarded(uint32_t (*thunk)(void*), void* context, uint32_t* exceptionCode);

template <class F> uint32_t FaultGuarded(F&& call, uint32_t* exceptionCode) {
    return CallFaultGuarded([](void* c) -> uint32_t { return (*static_cast<F*>(c))(); },
                            static_cast<void*>(&call), exceptionCode);
}

} // namespace ptb
