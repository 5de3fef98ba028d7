// The protocol load per hardware on gpdasm GBF files: a remote slave's load function by function
// through slave commands (a scripted slave behind the recording row's slave write and read), the
// family loaders, and the checks of callee lists and entry functions.
#include "gbf_files.h"
#include "legacy_card.h"
#include "legacy_fixture.h"

#include "legacydrv/gbf_reader.h"
#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_local_slave_thread.h"
#include "legacydrv/tl_protocol_load.h"

#include <gtest/gtest.h>

namespace {

using namespace legacytest;
using Bytes = std::vector<uint8_t>;

// The slave behind the DPR slave dialog: every command as one byte string, every reply
// {command, status}; status 1 for the command numbered `refuse` (counting from 0).
struct ScriptedSlave {
    // Static because the row slots are plain functions. The list grows over several loads, so a
    // test clears it before it checks a second one.
    static inline std::vector<Bytes> commands;
    // With -1 nothing is refused, since the index of the last command is at least 0 when `read`
    // compares it.
    static inline int refuse = -1;
    // Joins the pieces in order, so the tests compare whole commands however the loader splits
    // them. It reports 0 even for a command that is to be refused; the refusal comes with the
    // status in `read`.
    static int16_t write(TLDeviceContext*, uint16_t, uint32_t, uint16_t mode, uint16_t count,
                         const TLDataPiece* pieces) {
        EXPECT_EQ(mode, 0);
        Bytes b;
        for (uint16_t i = 0; i < count; ++i)
            b.insert(b.end(), static_cast<const uint8_t*>(pieces[i].data),
                     static_cast<const uint8_t*>(pieces[i].data) + pieces[i].length);
        commands.push_back(b);
        return 0;
    }
    static int16_t read(TLDeviceContext*, uint16_t, uint32_t, uint16_t mode, uint16_t count,
                        const TLDataPiece* pieces) {
        EXPECT_EQ(mode, 1);
        // A reply needs an earlier command and exactly one piece of two bytes; anything else gets
        // -3 and leaves the buffer alone.
        if (count != 1 || pieces[0].length != 2 || commands.empty()) return -3;
        auto* r = static_cast<uint8_t*>(pieces[0].data);
        r[0] = commands.back()[0];
        // The last command has index size - 1. With `refuse` at 2, the first two replies carry
        // status 0 and the third carries 1.
        r[1] = int(commands.size()) - 1 == refuse ? 1 : 0;
        return 0;
    }
    // The command bytes in order, and the function indices of the commands 5.
    static Bytes codes() {
        Bytes out;
        for (const Bytes& c : commands)
            out.push_back(c[0]);
        return out;
    }
    // A command 5 carries the function index as a 16-bit value right after the command byte, and
    // the code size follows at offset 3.
    static std::vector<uint16_t> functions() {
        std::vector<uint16_t> out;
        for (const Bytes& c : commands)
            if (c[0] == 5) out.push_back(GpdU16(c.data() + 1));
        return out;
    }
};

class ProtocolLoad : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        ScriptedSlave::commands.clear();
        ScriptedSlave::refuse = -1;
        // The scripted pair goes in before `recordAll`, which fills only empty slots and then
        // installs the rows. Set afterwards, the pair would need another install.
        rows_.dpr().SIACSlaveWrite = ScriptedSlave::write;
        rows_.dpr().SIACSlaveRead = ScriptedSlave::read;
        rows_.recordAll();
        device_.letter = TL_LETTER_MERLIN;
        g_gbfOpens = 0;
        GbfSetOpenHook(countingOpen);
    }
    std::string file(const std::string& source, const std::string& name = "P",
                     uint32_t version = 401) {
        // The name serves as both file name and protocol name. Load images are found again by path
        // and name, so programs used within one test need different names to be told apart.
        const std::string path = tmp_.file(name + ".gbf");
        gpdasm::writeFile(path, gpdasm::container({{name, gpdasm::build(source, version), ""}}));
        return path;
    }
    uint16_t index(const std::string& source, const std::string& fn) {
        // Assembles the same source again to look the index up, so the tests don't depend on where
        // the assembler places a function.
        return gpdasm::assemble(source).index(fn);
    }

    RecordingRows rows_;
    TLDeviceContext device_{};
};

// `main` reaches `f` and `g`, which call each other, so a walk that did not mark what it has sent
// would not end. `unused` is called by none and must not be sent.
const char* kMutual = R"(
.globals 12
.comparams 20
.stack 64
.globalinit 2 0xAA 0xBB
.staticinit 0 7
.func main calls=f,g
 ret
.func f calls=g
 ret
.func g calls=f
 ret
.func unused
 ret
)";

TEST_F(ProtocolLoad, MutuallyCallingCalleesAreSentOnceEach) {
    const std::string path = file(kMutual);
    EXPECT_EQ(TLLoadProtocol(0, "P", &device_, path.c_str()), 0);
    // One command 1, a command 5 for each of the three reachable functions, then a command 4 for
    // each of the two initialisers.
    EXPECT_EQ(ScriptedSlave::codes(), (Bytes{1, 5, 5, 5, 4, 4}));
    EXPECT_EQ(ScriptedSlave::commands[0], (Bytes{1, 5, 0, 20, 0, 12, 0, 64, 0}))
        << "functions, ComParameter size, global size, stack words";
    EXPECT_EQ(
        ScriptedSlave::functions(),
        (std::vector<uint16_t>{index(kMutual, "main"), index(kMutual, "f"), index(kMutual, "g")}));
    const Bytes& main = ScriptedSlave::commands[1];
    gpdasm::Image image = gpdasm::assemble(kMutual);
    // `main` is entry 1 of the assembled image, not entry 0, which also fits the function count of
    // 5 in command 1 for four `.func` lines.
    EXPECT_EQ(GpdU16(main.data() + 3), image.functions[1].codeBytes);
    // Offset 2, count 2 and the bytes AA BB come from `.globalinit 2 0xAA 0xBB`. The word 5 equals
    // the number of bytes after it: 2 for the offset, 1 for the count, 2 of data.
    EXPECT_EQ(ScriptedSlave::commands[4], (Bytes{4, 0x43, 1, 5, 0, 2, 0, 2, 0xAA, 0xBB}));
    // The same layout for `.staticinit 0 7`: offset 0, count 1, the byte 7, and a length word of 2
    // + 1 + 1 = 4.
    EXPECT_EQ(ScriptedSlave::commands[5], (Bytes{4, 0x40, 1, 4, 0, 0, 0, 1, 7}));
    // The load image is found again by path and name: no second read of the file.
    const int reads = g_gbfOpens.load();
    ScriptedSlave::commands.clear();
    EXPECT_EQ(TLLoadProtocol(0, "P", &device_, path.c_str()), 0);
    EXPECT_EQ(g_gbfOpens.load(), reads);
    EXPECT_EQ(ScriptedSlave::functions().size(), 3u) << "the flags are new for each load";
}

TEST_F(ProtocolLoad, TheStartSendsTheDataTheDriverTypeAndCommandSeven) {
    const std::string path = file(kMutual);
    device_.letter = TL_LETTER_QUASAR;
    EXPECT_EQ(TLLoadProtocolRemote(1, "P", &device_, path.c_str(), "main", 2, 1), 0);
    EXPECT_EQ(ScriptedSlave::codes(), (Bytes{1, 5, 5, 5, 4, 4, 7}));
    // 0x88 0x13 is 5000 with the low byte first; the closing 2 and 1 are the last two arguments of
    // the load call.
    EXPECT_EQ(ScriptedSlave::commands.back(),
              (Bytes{7, uint8_t(index(kMutual, "main")), 0, 0x88, 0x13, 2, 1}));
    const auto services = RecordingRows::callsOf("SIQuasarControlService");
    ASSERT_EQ(services.size(), 1u);
    // The commas make 8 match as a whole argument, not as a digit of a longer number or of the
    // device pointer.
    EXPECT_NE(services[0].find(",8,"), std::string::npos) << services[0];
}

TEST_F(ProtocolLoad, ARefusedCommandEndsTheLoad) {
    const std::string path = file(kMutual);
    ScriptedSlave::refuse = 2; // the second function
    EXPECT_EQ(TLLoadProtocol(0, "P", &device_, path.c_str()), TL_LOAD_REFUSED);
    EXPECT_EQ(ScriptedSlave::codes(), (Bytes{1, 5, 5})) << "nothing after the refusal";
    // The refused index counts from the start of the list, so without this clear a `refuse` of 0
    // would not match the new load's first command.
    ScriptedSlave::commands.clear();
    ScriptedSlave::refuse = 0;
    EXPECT_EQ(TLLoadProtocol(0, "P", &device_, path.c_str()), TL_LOAD_REFUSED);
    EXPECT_EQ(ScriptedSlave::codes(), (Bytes{1}));
}

TEST_F(ProtocolLoad, CalleesAndEntriesAreChecked) {
    EXPECT_EQ(TLLoadProtocol(0, "K", &device_,
                             file(".func main calls=k\n ret\n.func k kind=1\n ret\n", "K").c_str()),
              TL_LOAD_BAD_IMAGE)
        << "a callee that is no ordinary function";
    EXPECT_EQ(TLLoadProtocol(0, "N", &device_, file(".func start\n ret\n", "N").c_str()),
              TL_LOAD_NO_ENTRY)
        << "a remote load without its entry function";
    EXPECT_EQ(TLLoadProtocol(0, "Q", &device_, file(".func main kind=2\n ret\n", "Q").c_str()),
              TL_LOAD_BAD_IMAGE);
    // A callee index at or beyond the function count.
    gpdasm::Image image = gpdasm::assemble(".func main calls=f\n ret\n.func f\n ret\n");
    // The index is patched in the assembled image because the source names its callees. 9 lies
    // beyond the few functions of this image.
    image.functions[1].callees = {9};
    const std::string path = tmp_.file("I.gbf");
    gpdasm::writeFile(path, gpdasm::container({{"I", gpdasm::write(image), ""}}));
    EXPECT_EQ(TLLoadProtocol(0, "I", &device_, path.c_str()), TL_LOAD_BAD_IMAGE);
    // The remote load compares the name as it stands.
    EXPECT_EQ(TLLoadProtocol(0, "p", &device_, file(kMutual).c_str()), GBF_NOT_FOUND);
}

TEST_F(ProtocolLoad, AThousandDeepCallChainLoadsWithoutRecursion) {
    std::string source = ".func main calls=f1\n ret\n";
    // Each function calls the next one and `f1000` calls nothing, which together with `main` makes
    // the 1001 functions expected below.
    for (int i = 1; i <= 1000; ++i)
        source += ".func f" + std::to_string(i) +
                  (i < 1000 ? " calls=f" + std::to_string(i + 1) : std::string()) + "\n ret\n";
    const std::string path = file(source, "Deep");
    EXPECT_EQ(TLLoadProtocol(0, "Deep", &device_, path.c_str()), 0);
    EXPECT_EQ(ScriptedSlave::functions().size(), 1001u);
}

TEST_F(ProtocolLoad, LettersChooseTheirLoader) {
    const std::string path = file(kMutual);
    device_.letter = TL_LETTER_PETREL;
    EXPECT_EQ(TLLoadProtocol(0, "P", &device_, path.c_str()), SI_INVALID_PARAMETER);
    device_.letter = 'Q';
    EXPECT_EQ(TLLoadProtocol(0, "P", &device_, path.c_str()), SI_INVALID_PARAMETER);
    // Both letters are turned down before a single command goes out, so the slave is not left with
    // half a protocol.
    EXPECT_TRUE(ScriptedSlave::commands.empty());
    EXPECT_EQ(TLLoadProtocol(0, "P", nullptr, path.c_str()), SI_INVALID_PARAMETER);
}

TEST_F(ProtocolLoad, ALocalSlaveOfLetterANeverGetsFunctions) {
    LegacyCard a(TL_LETTER_MERLIN, 1);
    ASSERT_EQ(a.result, 0);
    // Marks the slave as local on a device that has a real card context; the plain `device_` of
    // the fixture has no channel to check afterwards.
    a.device.localSlave = 1;
    const std::string path = file(kMutual);
    EXPECT_EQ(TLLoadProtocol(0, "P", &a.device, path.c_str()), 0);
    EXPECT_EQ(ScriptedSlave::codes(), (Bytes{1})) << "command 1 only, to the local processor";
    EXPECT_EQ(a.channel(0)->slaveRunning.load(), 1) << "the local slave took the protocol";
}

} // namespace
