// The record every exported toolkit function and every server command keeps for one call: it
// traces the entry, holds the name, arguments, start time and result, turns internal result
// codes into public ones and traces one exit line with duration and result when it ends. Each
// result is also the calling thread's last internal error.
#pragma once
#include <cstdint>

namespace tk {

// Bit 31 of a result marks an error; the low 16 bits hold the code.
constexpr uint32_t kResultErrorFlag = 0x80000000u;

// Fixed public codes the record sets itself.
enum ApiPublicCode : int32_t {
    kPublicAccessViolation = 599,
    kPublicComError = 801,
    kPublicServerUnreachable = 802,
    kPublicServerException = 803
};

// 0, 1 to 9, 100 to 199 and 500 are success.
bool TkIsSuccessCode(uint32_t code);
// The public code of an internal one by the fixed table; unnamed codes pass unchanged.
int32_t TkPublicCodeOf(uint32_t internalCode);

class C_ApiCall {
  public:
    C_ApiCall();
    C_ApiCall(const char* name, bool traceEntry);
    // The number (the device wrappers pass one) is not kept.
    C_ApiCall(int32_t number, const char* name, bool traceEntry);
    C_ApiCall(const C_ApiCall& other);
    C_ApiCall& operator=(const C_ApiCall& other);
    ~C_ApiCall();

    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void TraceExport(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetArguments(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void ReplaceArguments(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void SetResult(uint32_t code);
    void SetHResult(uint32_t value);
    void SetDllResult(uint32_t code);
    void OnException(const char* text);

    uint32_t GetCode() const { return result_ & 0xFFFF; }
    uint32_t GetHResult() const { return result_; }
    bool Succeeded() const { return (result_ & kResultErrorFlag) == 0; }
    int32_t GetPublicResult();
    void TraceSystemError(uint32_t value);

    // The clock the record measures with: the platform's monotonic milliseconds.
    static uint32_t Ticks();

  private:
    void checkError();
    void copyFrom(const C_ApiCall& other);
    void freeTexts();
    char* name_ = nullptr;
    char* exportName_ = nullptr;
    char* arguments_ = nullptr;
    uint32_t startTicks_ = 0;
    uint32_t result_ = 0;
    uint32_t internal_ = 0; // the result before GetPublicResult replaced it
    bool mapped_ = false;
    bool active_ = false;
};

} // namespace tk
