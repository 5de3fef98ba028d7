/* The outside progress-dialog library "Glider.so" as the legacy driver layer loads it: a
 * dialog with a title, a text and a progress value, opened, reset, moved and closed. The layer
 * relies only on GliderOpen giving a dialog (null for none) that the other three accept.
 * Plain C. */
#ifndef VCI_GLIDER_H
#define VCI_GLIDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* GliderDialog;

GliderDialog GliderOpen(const char* title, const char* text);
void GliderReset(GliderDialog dialog, const char* title, const char* text);
void GliderProgress(GliderDialog dialog, uint16_t value);
void GliderClose(GliderDialog dialog);

typedef GliderDialog (*GliderOpenFn)(const char* title, const char* text);
typedef void (*GliderResetFn)(GliderDialog dialog, const char* title, const char* text);
typedef void (*GliderProgressFn)(GliderDialog dialog, uint16_t value);
typedef void (*GliderCloseFn)(GliderDialog dialog);

#ifdef __cplusplus
}
#endif

#endif
