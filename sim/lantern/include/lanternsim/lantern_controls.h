/* What the Lantern stand-in offers a test beside the panel's four entry points (resolve them
 * from the library the layer loaded, by name). Every panel call is recorded as one line:
 *   open <n> <title>          breakpoint <n> <text>          state <n> <name> <ms>
 *   close <n>
 * where <n> is the panel's number (1, 2, ...), which is also its handle. Each panel has a thread
 * of its own, from its open to its close; the set and clear requests run there. */
#ifndef LANTERNSIM_CONTROLS_H
#define LANTERNSIM_CONTROLS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The recorded lines, each ended by '\n', cut to `size` - 1 characters; the full length. */
size_t LanternCallLog(char* buffer, size_t size);
/* Forgets the lines; with no panel open the next one is number 1 again. */
void LanternClearLog(void);
/* The handle of the most recently opened panel that is still open (0 when none). */
uintptr_t LanternLastPanel(void);
/* Calls the panel's set-breakpoint function with (its context, text) on the panel's thread and
 * waits for it: its result, or -1 for a panel without one (or closed). */
int LanternSetBreakpoint(uintptr_t panel, const char* text);
/* The same for the clear-breakpoint function; 0, or -1. */
int LanternClearBreakpoint(uintptr_t panel, const char* text);
/* Starts `rounds` rounds of set and clear of each text on the panel's thread and returns at
 * once; LanternWaitRounds waits until they are done (1) or `ms` real milliseconds passed (0). */
int LanternStartRounds(uintptr_t panel, const char* const* texts, size_t count, uint32_t rounds);
int LanternWaitRounds(uintptr_t panel, uint32_t ms);

typedef size_t (*LanternCallLogFn)(char* buffer, size_t size);
typedef void (*LanternClearLogFn)(void);
typedef uintptr_t (*LanternLastPanelFn)(void);
typedef int (*LanternSetBreakpointControlFn)(uintptr_t panel, const char* text);
typedef int (*LanternClearBreakpointControlFn)(uintptr_t panel, const char* text);
typedef int (*LanternStartRoundsFn)(uintptr_t panel, const char* const* texts, size_t count,
                                    uint32_t rounds);
typedef int (*LanternWaitRoundsFn)(uintptr_t panel, uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
