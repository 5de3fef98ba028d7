/* The outside debug-panel library "Lantern.so" of the protocol-description runtime, as the
 * legacy driver layer loads it. A panel is opened with a title and three values the caller
 * chooses: for a protocol on a local slave its run context and the set- and clear-breakpoint
 * functions, which the panel may call from any thread at any time with (run context, text);
 * for one on a remote slave three nulls. The text of a breakpoint is a line number, optionally
 * followed by '/' and a source file name. Plain C. */
#ifndef VCI_LANTERN_H
#define VCI_LANTERN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* LanternPanel;

/* What the panel is handed as its set- and clear-breakpoint functions. */
typedef int16_t (*LanternSetBreakpointFn)(void* context, const char* text);
typedef void (*LanternClearBreakpointFn)(void* context, const char* text);

LanternPanel ControlPanelOpen(const char* title, void* context, void* setBreakpoint,
                              void* clearBreakpoint);
/* A breakpoint was hit; the protocol goes on when it returns. */
void ControlPanelBreakpoint(LanternPanel panel, const char* text);
/* The protocol entered a state; `ms`: milliseconds since the system started. */
void ControlPanelStateTrace(LanternPanel panel, const char* state, uint32_t ms);
void ControlPanelClose(LanternPanel panel);

typedef LanternPanel (*LanternOpenFn)(const char* title, void* context, void* setBreakpoint,
                                      void* clearBreakpoint);
typedef void (*LanternBreakpointFn)(LanternPanel panel, const char* text);
typedef void (*LanternStateTraceFn)(LanternPanel panel, const char* state, uint32_t ms);
typedef void (*LanternCloseFn)(LanternPanel panel);

#ifdef __cplusplus
}
#endif

#endif
