/* Chooses the folder for application data and writes its path into the caller's buffer. One
   function picks the source: an environment override, the common folder if it can be written, else
   a folder of the user. The path builder and the source query both go through it, so they follow
   the same rule. */
#define _POSIX_C_SOURCE 200809L
#include "platform/app_data.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define APPDATA_COMMON "/var/lib/vdiag"

static const char* envValue(const char* name) {
    const char* v = getenv(name);
    return v && *v ? v : NULL;
}

/* A folder the user can write into: an existing one that is writable, or a missing one whose
 * nearest existing parent is. */
static int writable(const char* dir) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s", dir) >= (int)sizeof path) return 0;
    for (;;) {
        if (access(path, F_OK) == 0) return access(path, W_OK | X_OK) == 0;
        /* Cuts the last component and tries again: a missing /var/lib/vdiag is judged by /var/lib. */
        char* slash = strrchr(path, '/');
        if (!slash || slash == path) return access("/", W_OK | X_OK) == 0;
        *slash = '\0';
    }
}

static const char* sourceOf(const char* common) {
    if (envValue("VCI_PROGRAMDATA")) return "VCI_PROGRAMDATA";
    return writable(common) ? "common" : "user";
}

size_t PLAT_uiAppDataDirOf(const char* common, char* buf, size_t size) {
    const char* source = sourceOf(common);
    int n;
    /* The three source words differ in their first letter, so that letter selects the branch; a
       new word must keep this true. */
    if (source[0] == 'V') {
        n = snprintf(buf, size, "%s", envValue("VCI_PROGRAMDATA"));
    } else if (source[0] == 'c') {
        n = snprintf(buf, size, "%s", common);
    } else {
        const char* xdg = envValue("XDG_DATA_HOME");
        const char* home = envValue("HOME");
        if (!home) {
            const struct passwd* pw = getpwuid(getuid());
            home = pw && pw->pw_dir ? pw->pw_dir : "";
        }
        /* A relative XDG_DATA_HOME is passed over, as the folder would then depend on the working
           directory. */
        if (xdg && xdg[0] == '/')
            n = snprintf(buf, size, "%s/vdiag", xdg);
        else
            n = snprintf(buf, size, "%s/.local/share/vdiag", home);
    }
    /* This is the length the full path needs, so a result of `size` or more means buf holds a cut
       path. */
    return n < 0 ? 0 : (size_t)n;
}

size_t PLAT_uiAppDataDir(char* buf, size_t size) {
    return PLAT_uiAppDataDirOf(APPDATA_COMMON, buf, size);
}

const char* PLAT_pcAppDataSource(void) {
    return sourceOf(APPDATA_COMMON);
}
