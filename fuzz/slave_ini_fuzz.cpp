// slave.ini comes from outside: whatever its bytes, every kind's reader must end with a result,
// never read past the file or keep more than it holds. The input gets its check sum appended,
// so that the sections are read, and goes once more as the second file, which has none.
#include "legacysl/slave_ini.h"

#include "legacycommon/lc_crc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A file of these bytes that the reader can open by name.
struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile(const uint8_t* data, size_t size, const char* tail) {
        fd = memfd_create("slave.ini", MFD_CLOEXEC);
        if (fd < 0) return;
        if (size && write(fd, data, size) != ssize_t(size)) return;
        if (tail && write(fd, tail, 8) != 8) return;
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() {
        if (fd >= 0) close(fd);
    }
};

bool blank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

using Reader = SIStatus (*)(const char*, const char*, SlaveIniConfig*);
const Reader kReaders[] = {SlaveIniReadMerlin,  SlaveIniReadFalcon, SlaveIniReadOsprey,
                           SlaveIniReadCondor,  SlaveIniReadPetrel, SlaveIniReadHarrier,
                           SlaveIniReadKestrel, SlaveIniReadVci,    SlaveIniReadQuasar,
                           SlaveIniReadPlover};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t reg = kCrc32Start;
    for (size_t i = 0; i < size; ++i)
        if (!blank(data[i])) reg = Crc32Update(reg, data + i, 1);
    char sum[9];
    std::snprintf(sum, sizeof sum, "%08X", unsigned(reg));
    const MemoryFile first(data, size, sum);
    const MemoryFile second(data, size, nullptr);
    if (first.path.empty() || second.path.empty()) return 0;
    for (Reader read : kReaders) {
        SlaveIniConfig config{};
        read(first.path.c_str(), second.path.c_str(), &config);
        SlaveIniFree(&config);
    }
    return 0;
}
