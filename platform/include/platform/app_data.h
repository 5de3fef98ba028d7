/* The common application-data folder, in plain C so that the example applications find the
 * libraries' logs where the libraries write them (plat::appDataDir is the C++ form).
 *
 * VCI_PROGRAMDATA when set; else /var/lib/vdiag when it can be written (or made); else the
 * user's own data folder: $XDG_DATA_HOME/vdiag, or ~/.local/share/vdiag. */
#ifndef PLATFORM_APP_DATA_H
#define PLATFORM_APP_DATA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The folder into buf (cut to size - 1 characters); its full length. */
size_t PLAT_uiAppDataDir(char* buf, size_t size);
/* The same with `common` in place of /var/lib/vdiag (tests). */
size_t PLAT_uiAppDataDirOf(const char* common, char* buf, size_t size);
/* Why the folder is the one it is: "VCI_PROGRAMDATA", "common" or "user" (the common folder
 * cannot be written). */
const char* PLAT_pcAppDataSource(void);

#ifdef __cplusplus
}
#endif

#endif
