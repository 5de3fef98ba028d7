/*
 * Carries one API call from its entry line to its exit line in the trace and turns its internal
 * result into the public code. The result setters store a code in result_, checkError folds access
 * violations and COM errors into toolkit codes, and the thread's error map is told as well.
 * GetPublicResult then maps the code through kPublicTable and keeps the internal one in internal_,
 * so that the destructor can still trace both. The object owns its name and argument texts as
 * malloc copies, and a copied object gets copies of its own.
 */
#include "tkcommon/c_api_call.h"

#include "platform/clock.h"
#include "tkcommon/c_thread_error_map.h"
#include "tkcommon/text_format.h"
#include "tkcommon/tk_trace.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tk {
namespace {

struct CodePair {
    uint16_t internal;
    int32_t pub;
};

// Searched in order: the first pair naming the code wins (315 gives 747, not 749).
constexpr CodePair kPublicTable[40] = {
    {203, 599}, {210, 533}, {211, 502}, {221, 503}, {222, 506}, {240, 601}, {242, 603}, {244, 609},
    {245, 611}, {246, 609}, {247, 608}, {255, 680}, {256, 681}, {257, 0},   {260, 513}, {263, 771},
    {272, 533}, {280, 646}, {290, 780}, {292, 513}, {301, 599}, {303, 748}, {304, 749}, {305, 750},
    {306, 749}, {307, 603}, {315, 747}, {308, 748}, {309, 750}, {310, 750}, {312, 605}, {313, 931},
    {314, 610}, {315, 749}, {316, 757}, {821, 802}, {822, 802}, {823, 802}, {824, 802}, {0, 0}};

// Has no facility bits (0xC000 & 0x1FFF is 0), so checkError must test for it before the facility
// test; otherwise it would pass as toolkit error 5.
constexpr uint32_t kAccessViolation = 0xC0000005u;

// The system texts of the values the toolkit meets; other values trace without a text.
const char* systemMessageOf(uint32_t value) {
    switch (value) {
    case 0x800401FDu:
        return "Object is not connected to server.";
    case 0x800706BAu:
        return "The RPC server is unavailable.";
    case 0x800706BFu:
        return "The remote procedure call failed and did not execute.";
    default:
        return nullptr;
    }
}

char* duplicate(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// The name's length plus 1028 once the name reaches 1020 characters: 1019 gives 1024, 1020 gives
// 2048.
size_t firstSizeFor(const char* name) {
    const size_t n = name ? std::strlen(name) : 0;
    return n >= 1020 ? n + 1028 : 1024;
}

void traceWithName(const char* name, const char* format, va_list args) {
    if (!TkTraceActive(kTraceEntry)) return;
    std::string text;
    if (!formatBounded(text, firstSizeFor(name), format, args) || text.empty()) return;
    const std::string line = std::string(name) + ":  " + text;
    TkTraceText(kTraceEntry, line.c_str());
}

} // namespace

bool TkIsSuccessCode(uint32_t code) {
    return code == 0 || (code >= 1 && code <= 9) || (code >= 100 && code <= 199) || code == 500;
}

// The upper half of the code plays no part. A code without a pair is its own public code: 400
// stays 400. The closing {0, 0} pair maps 0 to itself.
int32_t TkPublicCodeOf(uint32_t internalCode) {
    const uint16_t low = uint16_t(internalCode & 0xFFFF);
    for (const CodePair& p : kPublicTable)
        if (p.internal == low) return p.pub;
    return int32_t(low);
}

// Cut to 32 bits; the unsigned subtraction in the destructor stays right across one wrap: from
// 0xFFFFFFF0 to 0x10 is 32 ms.
uint32_t C_ApiCall::Ticks() {
    return uint32_t(plat::monoMs());
}

C_ApiCall::C_ApiCall() : startTicks_(Ticks()) {}

// Without a name no texts are kept and there is no entry or exit line, while results are still
// taken and mapped.
C_ApiCall::C_ApiCall(const char* name, bool traceEntry) : startTicks_(Ticks()) {
    if (!name || !*name) return;
    name_ = duplicate(name);
    exportName_ = duplicate(name);
    active_ = name_ != nullptr;
    if (active_ && traceEntry) TkTrace(kTraceEntry, "%s:", name_);
}

C_ApiCall::C_ApiCall(int32_t, const char* name, bool traceEntry) : C_ApiCall(name, traceEntry) {}

C_ApiCall::C_ApiCall(const C_ApiCall& other) {
    copyFrom(other);
}

C_ApiCall& C_ApiCall::operator=(const C_ApiCall& other) {
    if (this != &other) {
        freeTexts();
        copyFrom(other);
    }
    return *this;
}

void C_ApiCall::copyFrom(const C_ApiCall& other) {
    name_ = duplicate(other.name_);
    exportName_ = duplicate(other.exportName_);
    arguments_ = duplicate(other.arguments_);
    startTicks_ = other.startTicks_;
    result_ = other.result_;
    internal_ = other.internal_;
    mapped_ = other.mapped_;
    // A copy whose name could not be allocated stays silent; otherwise the copy of an active
    // object traces its own exit line.
    active_ = other.active_ && name_;
}

void C_ApiCall::freeTexts() {
    std::free(name_);
    std::free(exportName_);
    std::free(arguments_);
    name_ = exportName_ = arguments_ = nullptr;
}

C_ApiCall::~C_ApiCall() {
    if (active_ && name_ && *name_) {
        // The exit line names the internal code, also after the caller took the public one.
        const uint32_t internal = mapped_ ? internal_ : result_;
        const bool ok = (internal & kResultErrorFlag) == 0;
        const uint32_t code = internal & 0xFFFF;
        const long ms = long(Ticks() - startTicks_);
        // Called after the internal code was read, since it overwrites result_: internal 315
        // traces as public 747 with "error 315".
        const int32_t pub = GetPublicResult();
        TkTrace(kTraceLeave, "%s (%ld ms): Public return: %d (Code: %s%d)%s", name_, ms, pub,
                ok ? "" : "error ", int(code), arguments_ ? arguments_ : "");
    }
    freeTexts();
}

void C_ApiCall::Trace(const char* format, ...) {
    if (!active_) return;
    va_list args;
    va_start(args, format);
    traceWithName(name_, format, args);
    va_end(args);
}

void C_ApiCall::TraceExport(const char* format, ...) {
    if (!active_ || !exportName_) return;
    va_list args;
    va_start(args, format);
    traceWithName(exportName_, format, args);
    va_end(args);
}

// Kept for the exit line as " {text}"; a failed or empty format leaves none. The former text is
// freed before formatting, so it must not be among the arguments.
void C_ApiCall::SetArguments(const char* format, ...) {
    if (!active_) return;
    std::free(arguments_);
    arguments_ = nullptr;
    va_list args;
    va_start(args, format);
    std::string text;
    const bool ok = formatBounded(text, 1024, format, args);
    va_end(args);
    if (ok && !text.empty()) arguments_ = duplicate((" {" + text + "}").c_str());
}

void C_ApiCall::ReplaceArguments(const char* format, ...) {
    if (!active_) return;
    // The new text is built first: an argument may be the former text.
    va_list args;
    va_start(args, format);
    std::string text;
    const bool ok = formatBounded(text, 1024, format, args);
    va_end(args);
    char* fresh = ok && !text.empty() ? duplicate((" {" + text + "}").c_str()) : nullptr;
    std::free(arguments_);
    arguments_ = fresh;
}

// Sorts a failed result in three steps: access violation, COM error, plain toolkit error. The
// first two replace result_ by a toolkit code with the error flag, the last is traced and left as
// it is.
void C_ApiCall::checkError() {
    if (Succeeded()) return;
    if (result_ == kAccessViolation) {
        TkTrace(kTraceDebug1, "ERROR memory access (HRESULT: %X / error code: %d).", result_,
                int(kPublicAccessViolation));
        result_ = kResultErrorFlag | kPublicAccessViolation;
        return;
    }
    if ((result_ >> 16) & 0x1FFF) { // a facility: a COM error
        const bool unreachable =
            result_ == 0x800401FDu || result_ == 0x800706BAu || result_ == 0x800706BFu;
        const int32_t code = unreachable ? kPublicServerUnreachable : kPublicComError;
        // Traced before result_ is replaced, because the system text is looked up by the full
        // value.
        TraceSystemError(result_);
        TkTrace(kTraceError, "COM ERROR (HRESULT: %X / error code: %d)", result_, int(code));
        result_ = kResultErrorFlag | uint32_t(code);
        return;
    }
    TkTrace(kTraceDebug1, "Toolkit ERROR (HRESULT: %X / error code: %d).", result_,
            int(result_ & 0xFFFF));
}

void C_ApiCall::SetResult(uint32_t code) {
    // A new result is internal again, so the next GetPublicResult saves and maps it afresh.
    mapped_ = false;
    result_ = TkIsSuccessCode(code) ? code : (code | kResultErrorFlag);
    checkError();
    C_ThreadErrorMap::Set(int32_t(code));
}

void C_ApiCall::SetHResult(uint32_t value) {
    mapped_ = false;
    result_ = value;
    checkError();
    // Read after checkError, so a COM error is stored under the code that replaced it.
    C_ThreadErrorMap::Set(int32_t(result_ & 0xFFFF));
}

void C_ApiCall::SetDllResult(uint32_t code) {
    SetResult(code);
    if (!Succeeded()) TkTrace(kTraceSocket, "DLL response error: %d", int(code));
}

void C_ApiCall::OnException(const char* text) {
    if (name_ && *name_)
        TkTrace(kTraceDebug1, "##### ERROR ##### %s: Exception occured in COM-Server; %s", name_,
                text ? text : "");
    else
        TkTrace(kTraceDebug1, "##### ERROR #####: Exception occured in COM-Server; %s",
                text ? text : "");
    result_ = kResultErrorFlag | kPublicServerException;
    mapped_ = false;
    C_ThreadErrorMap::Set(kPublicServerException);
}

// Can be called repeatedly: the internal code is saved once, and mapping a public code again
// leaves it unchanged because no public code in kPublicTable, bar 0, is also listed as an internal
// one. New pairs must keep that, or a second call would return something else.
int32_t C_ApiCall::GetPublicResult() {
    if (Succeeded()) return 0;
    if (!mapped_) {
        internal_ = result_;
        mapped_ = true;
    }
    const int32_t pub = TkPublicCodeOf(result_);
    result_ = kResultErrorFlag | uint32_t(pub);
    return pub;
}

void C_ApiCall::TraceSystemError(uint32_t value) {
    if (const char* text = systemMessageOf(value))
        TkTrace(kTraceError, "DETAILED ERROR (HRESULT: %08lX / %s)", (unsigned long)value, text);
}

} // namespace tk
