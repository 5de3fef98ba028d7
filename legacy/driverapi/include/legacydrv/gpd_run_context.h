// The run context of a protocol description: what the local TL slave fills for a channel before
// each run of its GPD image, and what the interpreter (gpdinterp) and its debugger work on. The
// channel context holds one (TLLocalSlave::run); tests may make their own.
//
// Layout for 64-bit Linux: native pointers, in the order below. The context starts with the
// channel reference, so that it is a channel binding (TLChannelHandle) for every TL operation.
// Code addresses are image offsets (0: none); the interpreter places the image and the spaces in
// its own 32-bit address space. The variable spaces and the stack belong to the context: the
// loader sizes them and clears the spaces for each run.
//
// The debugger's fields are the slave thread's, except the breakpoint list and the code patches,
// which the panel changes from its own thread: both only under `debugLock`. Patches go into the
// run's private copy of the image (`imageCopy`), never into the cached image other channels run;
// while a run is in progress (`inRun`) the panel leaves them to the running interpreter, which
// applies them at its next instruction (`debugPending`).
#pragma once
#include "legacydrv/os_layer.h"

#include <atomic>
#include <cstdint>

struct TLChannelContext;
struct GpdPanelRecord; // gpdinterp's binding of the outside panel

// One breakpoint of the debugger.
struct GpdBreakpoint {
    GpdBreakpoint* next;
    char* text;       // own copy: "<line>[/<source file>]", leading white space kept
    uint32_t line;    // the line in its source file
    const char* file; // into `text`, lower case; null: the default source file
    uint32_t patchAt; // image offset of the patched opcode
    uint8_t resolved; // patchAt holds the breakpoint's code
    uint8_t patched;  // 1 while the patch is in the image
    uint8_t saved;    // the code byte the patch replaced
    uint8_t pending;  // for the running interpreter: GPD_BREAKPOINT_PATCH or _REMOVE
};
constexpr uint8_t GPD_BREAKPOINT_PATCH = 1;
constexpr uint8_t GPD_BREAKPOINT_REMOVE = 2;
constexpr uint8_t GPD_BREAKPOINT_OPCODE = 0xFB;

// Called at a hit with (handle, breakpoint text), and for a state with (handle, name, ms).
using GpdBreakpointFn = void (*)(void* handle, const char* text);
using GpdStateTraceFn = void (*)(void* handle, const char* state, uint32_t ms);

struct GpdRunContext {
    TLChannelContext* channel;     // the channel it runs on (null in a context of its own)
    const uint8_t* image;          // the GPD image a run executes (the cached one, or imageCopy)
    uint32_t imageSize;            // bytes at `image`, the header's size
    const uint32_t* functionTable; // code offset of each function by index; 0: not defined
    uint16_t functionCount;
    uint32_t entry;        // code offset of main's header
    uint16_t entryIndex;   // function index of main
    uint16_t comParamSize; // bytes of each ComParameter space and lock map
    uint16_t globalSize;
    uint16_t stackWords; // the stack buffer holds 2 x stackWords bytes
    uint8_t* stack;
    uint8_t* workingA;
    uint8_t* workingB;
    std::atomic<uint8_t*> working; // workingA or workingB
    uint8_t* variant;
    uint8_t* statics;
    uint8_t* globals;
    uint8_t* variantLock;
    uint8_t* workingLockA;
    uint8_t* workingLockB;
    std::atomic<uint8_t*> workingLock; // always the lock map of `working`

    // ---- the debugger ----
    GpdBreakpointFn breakpointFn;
    void* breakpointHandle;
    GpdBreakpoint* breakpoints;
    uint16_t debuggerEnabled;
    uint16_t panelOpen;
    GpdPanelRecord* panel;
    const char* defaultSourceFile; // the source file of main, inside the image ("" when unknown)
    GpdStateTraceFn stateTraceFn;
    void* stateTraceHandle;
    uint32_t stateNames; // image offset of the debug block's state-name table
    uint32_t stateCount;
    uint32_t debugBlock; // image offset of the debug block, 0: none
    OSLock debugLock;
    std::atomic<uint16_t> debugPending;
    uint16_t inRun;     // under debugLock: a run executes `image`
    uint8_t* imageCopy; // malloc'd private copy (OSFree), or null
    // The local slave's hold on the cached image and function table (the cache may replace its
    // entry while a channel still runs the old one); null in a context of its own.
    void* imageHold;
};

// The context's own copy of its image for a debugged run: made (once per image) and made the
// image of the run. False when memory is short (the run goes on with the shared image, no patch).
bool GpdUseImageCopy(GpdRunContext* context);
// Drops the private copy (after the breakpoints' patches are gone); the image becomes `image`.
void GpdDropImageCopy(GpdRunContext* context, const uint8_t* image);
