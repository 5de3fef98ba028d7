/*
 * Probes the board's files once and keeps the results in g_CrvHwSwOptions, from which the queries
 * answer without opening a file again. InitCrvHwSwOptions therefore has to run before the first
 * query; until then the zeroed table answers 0 for each flag.
 */
#include "hw_options.h"

#include "board_files.h"

#include <cstdio>
#include <string>

uint8_t g_CrvHwSwOptions[CRV_HW_SW_OPTIONS];

int32_t ReadValueFromFile(const char* path) {
    FILE* f = fopen(plat::boardPath(path).c_str(), "r");
    if (!f) return -2;
    int value = 0;
    if (fscanf(f, "%d", &value) != 1) value = 0;
    fclose(f);
    return value;
}

void InitCrvHwSwOptions() {
    // Flags that no probe below sets keep this value, which is not 0.
    for (uint8_t& o : g_CrvHwSwOptions)
        o = CRV_OPT_NOT_PROBED;
    bool kastor = plat::boardFileExists("/csd/lib/libkastor.so");
    bool tbvonda = plat::boardFileExists("/csd/lib/libtbvonda.so");
    g_CrvHwSwOptions[CRV_OPT_KASTOR] = kastor ? 1 : 0;
    // With both libraries present, flag 0 becomes 1 and this one 0.
    g_CrvHwSwOptions[CRV_OPT_TBVONDA] = tbvonda && !kastor ? 1 : 0;
    std::string version;
    bool kernel26 =
        plat::readBoardFile("/proc/version", &version) && version.find("2.6.") != std::string::npos;
    g_CrvHwSwOptions[CRV_OPT_KERNEL26] = kernel26 ? 1 : 0;
    g_CrvHwSwOptions[10] = kernel26 ? 1 : 0;
    // A missing file gives -2 here and ends as 0.
    g_CrvHwSwOptions[CRV_OPT_ATMEL254] = ReadValueFromFile("/proc/atmel/version") == 254 ? 1 : 0;
    g_CrvHwSwOptions[CRV_OPT_VELMO_MUX] = plat::boardFileExists("/proc/sys/velmo_mux") ? 1 : 0;
    g_CrvHwSwOptions[CRV_OPT_MUX] = plat::boardFileExists("/proc/sys/mux") ? 1 : 0;
}

uint8_t QueryCrvHwSwOpt(uint32_t flag) {
    return flag < CRV_HW_SW_OPTIONS ? g_CrvHwSwOptions[flag] : 0;
}

void QueryCrvHwSwOpts(uint32_t* flags, uint32_t count) {
    // Each entry is overwritten in place, so the list cannot be used for a second query.
    for (uint32_t i = 0; flags && i < count; ++i)
        flags[i] = QueryCrvHwSwOpt(flags[i]);
}

bool CRV_bBoardLibrary() {
    return QueryCrvHwSwOpt(CRV_OPT_KASTOR) != 0 || QueryCrvHwSwOpt(CRV_OPT_TBVONDA) != 0;
}
