/* The outside version component that the version query shim links at load time: four calls
 * without arguments under the component's own names. The texts are zero-terminated UTF-16
 * (or null) and stay readable until release. Plain C: the component's side includes it. */
#ifndef VCI_POD_VERSION_API_H
#define VCI_POD_VERSION_API_H

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

int init(void);
const char16_t* getLanguageISO(void);
const char16_t* getLicenseHardwareId(void);
void release(void);

#ifdef __cplusplus
}
#endif

#endif
