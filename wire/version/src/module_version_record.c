/* The version record of the module this file is compiled into (see platform/module_version.h):
 * product and file version are the version word of this build, one byte a part. */
#include "version/version.h"

#include <stdint.h>

#define VDIAG_PART(shift) ((VCI_VERSION_WORD >> (shift)) & 0xFFu)
#define VDIAG_VERSION_MS ((VDIAG_PART(24) << 16) | VDIAG_PART(16))
#define VDIAG_VERSION_LS ((VDIAG_PART(8) << 16) | VDIAG_PART(0))

struct vdiag_version_note {
    uint32_t namesz, descsz, type;
    char name[8];
    uint32_t desc[4];
};

__attribute__((section(".note.vdiag.version"), aligned(4),
               used)) static const struct vdiag_version_note vdiag_version_record = {
    6, 16, 1, "VDIAG", {VDIAG_VERSION_MS, VDIAG_VERSION_LS, VDIAG_VERSION_MS, VDIAG_VERSION_LS}};
