// The layer's trace and prompt. Trace lines go to the trace viewer, a window of the name
// "TRACEWIN" (the platform's window-message stand-in, platform/window_message.h): one
// "twin" message per line, and one "cler" message that clears it. The viewer is looked up once,
// at the first trace call of the process: when it is not there then, the whole trace of the
// process is dropped, and nothing is even formatted. When it was there, the lines go to the
// viewer of that name that is up when they are sent (the stand-in cannot tell a viewer that
// replaced the first one from it).
#pragma once
#include <cstdarg>
#include <cstdint>

// The viewer's window name and its two message tags (the copy-data word).
constexpr const char* kTraceViewerWindow = "TRACEWIN";
constexpr uint32_t kTraceLineTag = 0x6E697774;  // the bytes "twin"
constexpr uint32_t kTraceClearTag = 0x72656C63; // the bytes "cler"
// A trace line holds at most this many characters; longer output is cut.
constexpr unsigned kTraceLineMax = 1003;

void TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceVPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// For tests: every trace line also goes to the hook, with or without a viewer (null removes it;
// the process state's reset does too). It is called under the trace lock.
using TraceHook = void (*)(void* context, const char* line);
void TraceSetHook(TraceHook hook, void* context);
// Finds the viewer anew and, when there is one, clears it.
void TraceClearWindow();
// The trace lock, which keeps lines together (recursive: a holder may trace).
void TraceLock();
void TraceUnlock();

// The prompt for errors a person should see. It shows no box here: it hands the title
// "Vonda-Prompt", the style 0x40031 (OK/Cancel, warning icon, topmost) and the text (at most
// 303 characters) to the prompt hook, traces "Prompt: <text>" and writes the text to stderr.
constexpr const char* kPromptTitle = "Vonda-Prompt";
constexpr uint32_t kPromptStyle = 0x40031;
constexpr unsigned kPromptTextMax = 303;
void Prompt(const char* format, ...) __attribute__((format(printf, 1, 2)));
using PromptHook = void (*)(void* context, const char* title, uint32_t style, const char* text);
// Null removes the hook.
void PromptSetHook(PromptHook hook, void* context);
