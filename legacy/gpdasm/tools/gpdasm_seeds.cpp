// Writes the seed corpora of the protocol-description fuzzers from gpdasm sources:
//   gpdasm_seeds gbf DIR   containers for the container reader
//   gpdasm_seeds run DIR   [debug level] and an image, for the interpreter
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

// Programs that reach most of the instruction set, written for both formats.
const char* kPrograms[] = {
    // arithmetic in a counted loop, all widths
    R"(.gbackwall 30
.func main autos=4 bw=3
again:
 op 0x02 b 0
 push16 1
 op 0x44
 op 0x78 b 0x02 b 0
 push32 0x12345678
 push16 3
 op 0x59
 op 0x79 b 0x1B b 4
 op 0x02 b 0
 push16 40
 op 0x68
 jfz done
 jb again
done:
 ret
)",
    // calls with arguments, returns of values, parameters
    R"(.func main
 args
 push16 7
 callargs twice
 op 0x78 b 0x1A b 0
 call nothing
 ret
.func twice autos=2
 retval
 op 0x14 b 2
 push16 2
 op 0x4C
 retclose
.func nothing autos=8 bw=1,5
 ret
)",
    // switches and the event wait
    R"(.func main
 push16 2
 op 0xB1
a:
 b t-a
 b 4
t:
 b 1
 b one-a
 b 2
 b two-a
 b one-a
one:
 ret
two:
 push16 0x1234
 op 0xB2
b:
 w u-b
 w 1
u:
 w 0x1234
 w go-b
 w one-b
go:
 op 0xBC w 3
 w 0
 w 0
 ret
)",
    // addresses, pointers, dereferences and the ComParameter spaces
    R"(.func main autos=8
 push16 0
 op 0x83 b 0x07 b 0
 op 0xA2
 op 0x79 b 0x2A b 0
 push16 5
 op 0x78 b 0x32 w 2
 push16 3
 push16 1
 op 0x78 b 0x35 w 0
 op 0x10E w 4
 op 0xA0
 op 0x78 b 0x38 w 6
 push16 9
 push16 81
 op 0x78 b 0x40
 ret
)",
};

int run(const std::string& dir) {
    int n = 0;
    for (const char* program : kPrograms) {
        for (uint32_t version : {399u, 401u}) {
            for (uint8_t level : {0, 2}) {
                std::vector<uint8_t> seed{level};
                const auto image = gpdasm::build(program, version);
                seed.insert(seed.end(), image.begin(), image.end());
                gpdasm::writeFile(dir + "/program" + std::to_string(n++), seed);
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gpdasm_seeds gbf|run DIR\n");
        return 2;
    }
    try {
        if (std::string(argv[1]) == "gbf") return gbf(argv[2]);
        if (std::string(argv[1]) == "run") return run(argv[2]);
    } catch (const gpdasm::AsmError& e) {
        std::fprintf(stderr, "gpdasm_seeds: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "gpdasm_seeds: unknown corpus %s\n", argv[1]);
    return 2;
}
