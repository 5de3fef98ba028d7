// fwpack: writes a firmware file from a table (simfirmware/sim_fw_table.h): a container of
// either layout, a single image or a CLD file, for the tests, the benchmarks and the demo.
//
//   fwpack TABLE OUTPUT
//
// Exit 0 when written, 2 for a table that does not parse or a file that cannot be written.
#include "simfirmware/sim_fw_table.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::printf("usage: fwpack TABLE OUTPUT\n");
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: fwpack TABLE OUTPUT\n");
        return 2;
    }
    const std::string tablePath = argv[1];
    std::ifstream in(tablePath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fwpack: cannot read %s\n", tablePath.c_str());
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t slash = tablePath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : tablePath.substr(0, slash);
    simfw::Table table;
    std::string error;
    if (!simfw::parseTable(text, folder, &table, &error)) {
        std::fprintf(stderr, "fwpack: %s: %s\n", tablePath.c_str(), error.c_str());
        return 2;
    }
    if (!simfw::writeFile(argv[2], simfw::tableBytes(table))) {
        std::fprintf(stderr, "fwpack: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}
