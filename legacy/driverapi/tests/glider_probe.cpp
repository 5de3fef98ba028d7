// Opens the progress dialog once and prints the result (1 opened, 0 no library): the loader's
// search as a program started with its own environment and working folder meets it.
#include "legacydrv/tl_glider.h"

#include <cstdio>

int main() {
    std::printf("%d\n", GliderOpenDialog("probe", "loading"));
    GliderCloseDialog();
    GliderUnload();
    return 0;
}
