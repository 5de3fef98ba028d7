/*
 * Creates a uniquely named temporary file and hands its name to the caller, who ends it with
 * OSTempFileDelete.
 */
#include "legacydrv/os_temp_file.h"

#include "legacydrv/os_layer.h"

#include "platform/paths.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

char* OSTempFileName() {
    std::string path = plat::joinPath(plat::tempDir(), "QZTXXXXXX");
    // mkstemp fills in the X characters in place and creates the file, which reserves the name.
    const int fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
    ::close(fd);
    return OSStrDup(path.c_str());
}

void OSTempFileDelete(char* name) {
    if (!name) return;
    ::unlink(name);
    OSFree(name);
}
