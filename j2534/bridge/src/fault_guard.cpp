/*
 * Turns a fault in a guarded call into a jump back to CallFaultGuarded. Each call puts a frame on
 * its own stack and points the thread's t_frame at it; the shared signal handler stores a code
 * there and jumps. A fault on a thread without a frame goes to the saved earlier handler.
 */
#include "fault_guard.h"

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

namespace ptb {

namespace {

constexpr uint32_t kInvalidParameters = 0x50;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

struct GuardFrame {
    sigjmp_buf jump;
    // Volatile because the handler writes it between sigsetjmp and the return through the jump,
    // where a cached copy could be stale.
    volatile uint32_t code = 0;
};

thread_local GuardFrame* t_frame = nullptr;
struct sigaction g_previous[4];

int SlotOf(int sig) {
    for (int i = 0; i < 4; ++i)
        if (kSignals[i] == sig) return i;
    return 0;
}

uint32_t CodeOf(int sig) {
    switch (sig) {
    case SIGILL:
        return kExcIllegalInstruction;
    case SIGFPE:
        return kExcIntegerDivideByZero;
    default:
        return kExcAccessViolation;
    }
}

void OnFault(int sig, siginfo_t* info, void* uctx) {
    if (GuardFrame* f = t_frame) {
        f->code = CodeOf(sig);
        // The jump skips the destructors of the frames it leaves, so locks or memory held inside
        // the thunk are not released.
        siglongjmp(f->jump, 1);
    }
    // Not ours: hand it to whoever handled it before, as if we had never been there.
    const struct sigaction& prev = g_previous[SlotOf(sig)];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) prev.sa_sigaction(sig, info, uctx);
        return;
    }
    if (prev.sa_handler == SIG_IGN) return;
    if (prev.sa_handler == SIG_DFL || prev.sa_handler == nullptr) {
        // The fault repeats when the instruction restarts, now with the default action.
        sigaction(sig, &prev, nullptr);
        return;
    }
    prev.sa_handler(sig);
}

void InstallOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = OnFault;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 4; ++i)
            sigaction(kSignals[i], &sa, &g_previous[i]);
    });
}

} // namespace

uint32_t CallFaultGuarded(uint32_t (*thunk)(void*), void* context, uint32_t* exceptionCode) {
    if (exceptionCode) *exceptionCode = 0;
    InstallOnce();
    GuardFrame frame;
    // Guarded calls can nest: the inner one puts the outer frame back on leaving, so a later fault
    // does not jump into a stack frame that has ended.
    GuardFrame* const outer = t_frame;
    volatile uint32_t result = kInvalidParameters;
    // savemask 1: the handler ran with the signal blocked unless SA_NODEFER; restore anyway.
    if (sigsetjmp(frame.jump, 1) == 0) {
        t_frame = &frame;
        try {
            result = thunk(context);
        } catch (...) {
            frame.code = kExcCppException;
        }
    }
    t_frame = outer;
    if (frame.code != 0) {
        if (exceptionCode) *exceptionCode = frame.code;
        return kInvalidParameters;
    }
    return result;
}

} // namespace ptb
