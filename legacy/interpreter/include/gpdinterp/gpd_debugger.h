// The interpreter's debugger: the binding of the outside panel "Lantern" (outside/lantern.h)
// for a protocol on a local slave, its breakpoints and their mapping from source lines to code,
// the mapping from code back to source positions, the state trace and the "Caught around" suffix
// of run-time error messages.
//
// Source positions come from the image's debug block (gpd_image_format.h): a line table of
// {combined line, code offset} and a file table of {name, first, end} ranges of combined lines,
// where one source file may own several ranges and its own lines run on across them in table
// order. Every table and every text is read only where it lies inside the image; a debug block
// that does not is no debug block.
//
// Concurrency: the panel calls TLSetBreakpoint and TLClearBreakpoint from its own thread at any
// time; they, the hit and the run's begin and end take the context's debug lock. A patch is made
// only in the context's private copy of its image (gpd_run_context.h): while a run is in
// progress the panel marks it pending and the running interpreter applies it (GpdDebuggerSync)
// before its next instruction.
#pragma once
#include "legacydrv/gpd_run_context.h"

#include "outside/lantern.h"

#include <cstddef>
#include <cstdint>

constexpr size_t GPD_PANEL_TITLE_MAX = 64;

// The panel record of a run context.
struct GpdPanelRecord {
    void* library;
    LanternOpenFn open;
    LanternBreakpointFn breakpoint;
    LanternStateTraceFn stateTrace;
    LanternCloseFn close;
    LanternPanel handle;
    char title[GPD_PANEL_TITLE_MAX + 1]; // the protocol's name, or "unknown"
};

// ---- the panel ----
// Opens the panel (once per context): the record, the library and its four entry points, the
// title, ControlPanelOpen(title, context, set, clear); its handle serves the breakpoint and the
// state-trace function. 1 when the panel is open; 0 when the library or an entry point is
// missing (the protocol runs without it).
uint16_t GpdDebuggerOpen(GpdRunContext* context);
// Traces "TLDebuggerCloseDLL", closes the panel (ControlPanelClose) and removes every breakpoint.
void TLDebuggerCloseDLL(GpdRunContext* context);
// Unloads the library and frees the record (after TLDebuggerCloseDLL).
void GpdDebuggerFree(GpdRunContext* context);

// ---- breakpoints ----
// Adds a breakpoint "<line>[/<source file>]" (white space before and after the line allowed;
// the file turned to lower case; none: the default source file). 1 when it was resolved (its
// patch made where the context has its own image copy, or left to the running interpreter); 0
// otherwise (it stays in the list, to be resolved when a run starts).
int16_t TLSetBreakpoint(GpdRunContext* context, const char* text);
// Removes the first breakpoint of that text (no case), restoring its code byte.
void TLClearBreakpoint(GpdRunContext* context, const char* text);
// Removes every breakpoint and restores its code byte.
void GpdClearBreakpoints(GpdRunContext* context);
// Binds the breakpoint to the code of its line: the file's ranges by full names, then by base
// names; the first line-table entry at or after that combined line. 1 when bound.
uint16_t GpdResolveBreakpoint(GpdRunContext* context, GpdBreakpoint* breakpoint);

// ---- what the interpreter calls ----
// The start of a debugged run: the private image copy, the default source file, every
// breakpoint resolved and patched, the run marked in progress.
void GpdDebuggerRunBegin(GpdRunContext* context);
// The end of a run: what is pending applied, the run no longer in progress.
void GpdDebuggerRunEnd(GpdRunContext* context);
// Applies the patches and removals the panel left while the run was in progress.
void GpdDebuggerSync(GpdRunContext* context);
// Opcode 0xFB at image offset `codeOffset`: traces "TL Breakpoint line=%d", hands back the
// replaced code byte and calls the breakpoint function with the breakpoint's text. False (and the
// prompt "Help, breakpoint data not found" when the error-prompt flag is set) when no
// breakpoint is patched there.
bool GpdBreakpointHit(GpdRunContext* context, uint32_t codeOffset, uint8_t* saved);
// Opcode 0xE3: traces "DebuggerStateTrace state=%u; lng=%u" and, for a state below the count,
// calls the state-trace function with its name and the milliseconds since the system started.
// Nothing without a panel record and a state-trace function.
void DebuggerStateTrace(GpdRunContext* context, uint16_t state);

// ---- source positions ----
// The source file (inside the image, its leading '.', '\' and '/' dropped; "" for none) and line
// (0 for none) of the code at image offset `codeOffset`.
void GpdSourcePosition(const uint8_t* image, uint32_t imageSize, uint32_t codeOffset,
                       const char** file, uint32_t* line);
// Formats a run-time error message into `buffer` and appends " (Caught around <file> line
// <n>)"-style position of `codeOffset` when there is one; shows the whole message in a prompt
// when the error-prompt flag is set. The appended part (inside `buffer`), or null without a
// position.
const char* GpdFormatError(const GpdRunContext* context, uint32_t codeOffset, char* buffer,
                           size_t size, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// ---- fields ----
void GpdSetBreakpointFunction(GpdRunContext* context, GpdBreakpointFn function, void* handle);
void GpdSetStateTraceFunction(GpdRunContext* context, GpdStateTraceFn function, void* handle);
// The image offset of the debug block (format version 376 on, lying inside the image), or 0.
uint32_t GpdDebugBlock(const GpdRunContext* context);
uint32_t GpdDebugBlockOf(const uint8_t* image, uint32_t imageSize);
// The protocol's name from the debug block, or "unknown".
const char* GpdProtocolName(const GpdRunContext* context);
// The source file of main from the debug block's function table, or "".
const char* GpdMainSourceFile(const GpdRunContext* context);
// The part of a path after its last '\' (or '/').
const char* GpdBaseName(const char* path);
