/* The public J2534 header compiles as strict C17 and keeps its record sizes there too. */
#include "j2534/j2534.h"

_Static_assert(sizeof(SCONFIG_LIST) == 2 * sizeof(void*), "count, padding, pointer");
_Static_assert(sizeof(SBYTE_ARRAY) == 2 * sizeof(void*), "count, padding, pointer");

int j2534_header_c_check(void);
int j2534_header_c_check(void) {
    return (int)sizeof(PASSTHRU_MSG);
}
