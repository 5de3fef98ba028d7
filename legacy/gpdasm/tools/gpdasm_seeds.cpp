// Writes the seed corpora of the protocol-description fuzzers from gpdasm sources:
//   gpdasm_seeds gbf DIR   containers for the container reader
// Each seed is a file named after what it holds.
#include "gpdasm/gpdasm.h"

#include <cstdio>
#include <string>

namespace {

const char* kEcho = R"(
.protocol Echo
.state Idle
.state Busy
.file \Proto\Main.c 1 20
.dfunc main \Proto\Main.c
.func main autos=4 bw=3
.line 1
  push8 5
  ret
.func helper
.line 9
  ret
)";

int gbf(const std::string& dir) {
    const auto echo = gpdasm::build(kEcho, 401);
    const auto old = gpdasm::build(kEcho, 399);
    std::vector<uint8_t> notProtocol = echo;
    notProtocol[0] = 'X';
    gpdasm::writeFile(dir + "/one", gpdasm::container({{"Echo", echo, "GBFVERSION1.2.3"}}));
    gpdasm::writeFile(dir + "/two", gpdasm::container({{"Old", old, ""}, {"P", echo, "x"}}));
    gpdasm::writeFile(dir + "/long_name",
                      gpdasm::container({{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", echo, ""}}));
    gpdasm::writeFile(dir + "/not_protocol",
                      gpdasm::container({{"X", notProtocol, ""}, {"", echo, ""}}));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gpdasm_seeds gbf DIR\n");
        return 2;
    }
    try {
        if (std::string(argv[1]) == "gbf") return gbf(argv[2]);
    } catch (const gpdasm::AsmError& e) {
        std::fprintf(stderr, "gpdasm_seeds: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "gpdasm_seeds: unknown corpus %s\n", argv[1]);
    return 2;
}
