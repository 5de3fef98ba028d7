// The interpreter on gpdasm images of both formats, run on the run context of a local-slave
// channel: data instructions, control flow, the checks by debug level, the ends of a run, the
// address space's refusals at every level, and the messages of run-time errors.
#include "gpd_program.h"
#include "legacy_fixture.h"

#include "gpdinterp/gpd_settings.h"

#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_channel_events.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace legacytest;

// Returns one line of gpdasm source. The store pops the value, so two in a row take the top two
// u16 in turn. The offset is emitted as a single byte, so `at` has to stay within 0 to 255.
std::string g16(int at) {
    return " op 0x78 b 0x1A b " + std::to_string(at) + "\n"; // GLOBAL u16 at `at` = the u16 on top
}
// The four-byte counterpart: it fills globals `at` to `at` + 3, so a program must keep its next
// result at least four bytes further on.
std::string g32(int at) {
    return " op 0x79 b 0x1B b " + std::to_string(at) + "\n";
}

// The network error log lines a run writes.
struct LogRows {
    // Static because the row's callback is a plain function with no context argument. The list
    // therefore outlives a test, and SetUp clears it; a test that counts lines per run has to
    // clear it again itself.
    static inline std::vector<std::pair<int, std::string>> lines;
    // A null text is stored as an empty string, since building a std::string from null is
    // undefined. An expected "" therefore matches both.
    static void write(int code, const char* text) { lines.emplace_back(code, text ? text : ""); }
};

// The fixture for the whole suite. Debug level, prompt flag, instruction budget and firmware row
// are set through free functions and outlive a test object, so both SetUp and TearDown put them
// back.
class Interpreter : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        GpdResetSettings();
        LogRows::lines.clear();
        // From here on, the interpreter's error log calls land in LogRows::write. The row is a
        // member of the fixture, so TearDown has to unset it before the fixture is destroyed.
        TLSetFirmwareRow(&row_);
        prompts_ = std::make_unique<PromptRecorder>();
    }
    // Undoes SetUp and whatever the test changed, with the base class last. The budget is set back
    // to 0 here because one test lowers it to 1000, which would cut short the longer programs of a
    // later test.
    void TearDown() override {
        prompts_.reset();
        TLSetFirmwareRow(nullptr);
        GpdSetInstructionBudget(0);
        GpdResetSettings();
        LegacyTest::TearDown();
    }
    const TLFirmwareRow row_{LogRows::write, nullptr, nullptr, nullptr};
    GpdProgram p_;
    std::unique_ptr<PromptRecorder> prompts_;
};

// ---- one table of programs and what they leave, for both formats ----

struct Case {
    const char* what;
    // gpdasm text, assembled anew for each version the suite runs with, so a row may use only what
    // both formats accept.
    std::string source;
    // What run() must return: 0 for a normal end, otherwise one of the negative GPD_ERROR codes.
    int16_t result;
    // Called after the run, also when the run ended in an error, to look at globals, spaces,
    // events or log lines.
    std::function<void(GpdProgram&)> expect = nullptr; // may be empty
    // Called between load and run, to preset memory the program will find.
    std::function<void(GpdProgram&)> before = nullptr; // may be empty
    // Debug level for this row. It matters where a check exists at some levels only, as in the
    // pairs of rows that run one program at two levels.
    uint16_t level = 1;
};

// The parameter is the image version the sources are assembled for.
class Programs : public Interpreter, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(Programs, LeaveWhatTheyShould) {
    const uint32_t version = GetParam();
    // In the switch rows, case offsets count from the label right after the opcode. The 4 given to
    // 0xB1 is a length in bytes at two bytes a case, so it covers values 1 and 2, and 7 takes the
    // default. The 2 and 1 given to 0xB2 and 0xB0 count cases instead. The 0x10000 added to an
    // offset of 0xB0 must not change where it jumps.
    const Case cases[] = {
        {"comparisons are unsigned",
         ".func main\n push16 0xFFFF\n push16 1\n op 0x68\n" + g16(0) +
             " push16 1\n push16 0xFFFF\n op 0x68\n" + g16(2) + " ret\n",
         0,
         [](GpdProgram& p) {
             // 0x68 asks whether the lower operand is less than the upper one. Signed, 0xFFFF
             // would be -1 and less than 1, so this pair would come out the other way round.
             EXPECT_EQ(p.global16(0), 0);
             EXPECT_EQ(p.global16(2), 1);
         }},
        {"a u16 shifted left by 20 is 0, a u32 by 33 is shifted by 1",
         ".func main\n push16 1\n push16 20\n op 0x58\n" + g16(0) + " push32 3\n push16 33\n" +
             " op 0x59\n" + g32(4) + " ret\n",
         0,
         [](GpdProgram& p) {
             // The u16 count is not reduced modulo 16, or 1 << 4 would leave 16 here. The u32
             // count is taken modulo 32: 33 becomes 1, and 3 << 1 is 6.
             EXPECT_EQ(p.global16(0), 0);
             EXPECT_EQ(p.global32(4), 6u);
         }},
        {"/= 0x103 on a u8 divides by 3",
         ".func main\n push16 9\n op 0x78 b 0x19 b 4\n push16 0x103\n op 0x80 b 0x19 b 4\n ret\n",
         0, [](GpdProgram& p) { EXPECT_EQ(p.globals()[4], 3); }},
        {"division and remainder by zero give 0 and a",
         ".func main\n push16 7\n push16 0\n op 0x50\n" + g16(0) + " push16 7\n push16 0\n" +
             " op 0x54\n" + g16(2) + " push32 9\n push32 0\n op 0x53\n" + g32(4) +
             " push16 0x20\n push16 0\n op 0x80 b 0x19 b 8\n ret\n",
         0,
         [](GpdProgram& p) {
             // 7 / 0 gives 0 and 7 % 0 gives the dividend 7; the run goes on in both cases instead
             // of stopping with an error.
             EXPECT_EQ(p.global16(0), 0);
             EXPECT_EQ(p.global16(2), 7);
             EXPECT_EQ(p.global32(4), 0u);
             // This byte was preset to 0x20, so the 0 proves that the compound assignment stored
             // its result and did not just skip the division.
             EXPECT_EQ(p.globals()[8], 0);
         },
         [](GpdProgram& p) { p.globals()[8] = 0x20; }},
        {"a u32 array load replaces the 2-byte index by 4 bytes",
         ".func main\n push32 0x11223344\n" + g32(8) + " push16 0x7777\n push16 0\n op 0x21 w 8\n" +
             g32(0) + g16(12) + " ret\n",
         0,
         [](GpdProgram& p) {
             EXPECT_EQ(p.global32(0), 0x11223344u);
             // The 0x7777 was pushed below the index. If the load left the two index bytes on the
             // stack, this store would pick up the index 0 instead.
             EXPECT_EQ(p.global16(12), 0x7777);
         }},
        {"operators of mixed widths",
         ".func main\n push32 0x10000\n push16 1\n op 0x45\n" + g32(0) +
             " push16 2\n push32 0xFFFFFFFF\n op 0x46\n" + g32(4) + " push16 0xF0F0\n op 0x88\n" +
             g16(8) + " push32 5\n op 0x87\n" + g32(12) + " push32 0\n op 0x8B\n" + g16(16) +
             " push16 3\n push16 0\n op 0x8C\n" + g16(18) + " push16 3\n push16 0\n op 0x90\n" +
             g16(20) + " ret\n",
         0,
         [](GpdProgram& p) {
             // Each store takes exactly the width its operator should leave, so a result of the
             // wrong width would also upset the values after it. 0x45 takes u32 then u16, 0x46 the
             // reverse order.
             EXPECT_EQ(p.global32(0), 0x10001u);
             EXPECT_EQ(p.global32(4), 1u) << "u16 + u32 wraps at 32 bits";
             EXPECT_EQ(p.global16(8), 0x0F0F);
             EXPECT_EQ(p.global32(12), 0xFFFFFFFBu);
             EXPECT_EQ(p.global16(16), 1) << "u32 is zero: a u16";
             // 0x8C and 0x90 get the same operands, 3 and 0, and act as logical and and or: 0 and
             // 1, not the bit patterns.
             EXPECT_EQ(p.global16(18), 0);
             EXPECT_EQ(p.global16(20), 1);
         }},
        {"a locked working ComParameter is left, static is written",
         ".func main\n push16 0x55\n op 0x78 b 0x29 b 2\n push16 0x44\n op 0x78 b 0x29 b 6\n"
         " push16 0x66\n op 0x78 b 0x32 w 2\n push16 0x77\n op 0x78 b 0x38 w 9\n ret\n",
         0,
         [](GpdProgram& p) {
             EXPECT_EQ(p.space(2)[2], 0) << "working A, its lock byte 1";
             EXPECT_EQ(p.space(2)[6], 0x44);
             EXPECT_EQ(p.space(0)[2], 0x66) << "static has no lock map";
             EXPECT_EQ(p.space(1)[9], 0) << "variant, its lock byte 2";
         },
         [](GpdProgram& p) {
             // The lock byte for offset n sits at n + 1 of the lock map. Byte 3 of space 5 guards
             // offset 2 of space 2, and byte 10 of space 4 guards offset 9 of space 1. A locked
             // store is dropped without an error, so the run still ends with 0.
             p.space(5)[3] = 1;
             p.space(4)[10] = 2;
         }},
        {"system variables are bytes below 80; above, a read is 0",
         ".func main\n push16 0x142\n push16 5\n op 0x78 b 0x40\n push16 5\n op 0x40\n" + g16(0) +
             " push16 7\n push16 80\n op 0x78 b 0x40\n push16 80\n op 0x40\n" + g16(2) + " ret\n",
         0,
         [](GpdProgram& p) {
             // 0x142 was written to variable 5 and just its low byte came back. For a write, the
             // value is pushed first and the index on top of it.
             EXPECT_EQ(p.global16(0), 0x42);
             EXPECT_EQ(p.global16(2), 0);
         }},
        {"main returning without a value ends with 0", ".func main\n ret\n", 0, {}},
        {"main returning a value ends with -404 and no message",
         ".func main\n retval\n push16 1\n retclose\n", GPD_ERROR_BAD_OPCODE,
         [](GpdProgram&) { EXPECT_TRUE(LogRows::lines.empty()); }},
        {"a call of an undefined function ends with -401 and no message",
         ".func main\n call 7\n ret\n", GPD_ERROR_UNDEFINED_FUNCTION,
         [](GpdProgram&) { EXPECT_TRUE(LogRows::lines.empty()); }},
        {"function 0 is never defined",
         ".func main\n call 0\n ret\n",
         GPD_ERROR_UNDEFINED_FUNCTION,
         {},
         {},
         0},
        {"0xBC with both events wanted and there: bit 0 wins",
         ".func main\n jf start\nt0:\n push16 1\n" + g16(0) + " ret\nt2:\n push16 4\n" + g16(0) +
             " ret\nstart:\n op 0xBC w 5\n w .-t0\n w .-t2\n push16 9\n" + g16(0) + " ret\n",
         0,
         [](GpdProgram& p) {
             // The mask 5 wants bits 0 and 2, and the two offset words follow in that order. Both
             // targets lie before the instruction, hence the `.-t0` form, a distance backwards. A
             // 9 would mean that no event was taken.
             EXPECT_EQ(p.global16(0), 1);
             // Taking an event clears its bit and no other: 0x5 becomes 0x4.
             EXPECT_EQ(TLEventWord(p.channel()), 0x4u) << "the other one waits";
         },
         [](GpdProgram& p) { TLSetEventBits(p.channel(), 0x5); }},
        {"0xB1 with length 4 has two cases, then the default",
         ".func main\n push16 7\n op 0xB1\na:\n b tbl-a\n b 4\ntbl:\n b 1\n b c1-a\n b 2\n"
         " b c2-a\n b dflt-a\nc1:\n push16 11\n" +
             g16(0) + " ret\nc2:\n push16 22\n" + g16(0) + " ret\ndflt:\n push16 33\n" + g16(0) +
             " ret\n",
         0, [](GpdProgram& p) { EXPECT_EQ(p.global16(0), 33); }},
        {"0xB2 and 0xB0 find their case",
         ".func main\n push16 0x1234\n op 0xB2\na:\n w tbl-a\n w 2\ntbl:\n w 9\n w no-a\n"
         " w 0x1234\n w yes-a\n w no-a\nno:\n ret\nyes:\n push32 0xAABBCCDD\n op 0xB0\nb:\n"
         " w t2-b\n w 1\nt2:\n d 0xAABBCCDD\n d 0x10000+hit-b\n d no-b\nhit:\n push16 5\n" +
             g16(0) + " ret\n",
         0, [](GpdProgram& p) { EXPECT_EQ(p.global16(0), 5); }},
        {"a call without arguments restores the caller exactly",
         ".func main\n push16 0x1111\n push16 0x2222\n call f\n" + g16(0) + g16(2) +
             " ret\n.func f autos=6\n push16 0x3333\n push16 5\n op 0x78 b 0x02 b 4\n ret\n",
         0,
         [](GpdProgram& p) {
             // f returns with 0x3333 still on its evaluation stack. Had the return not put the
             // stack back to the caller's position, that value would be stored here in place of
             // 0x2222.
             EXPECT_EQ(p.global16(0), 0x2222);
             EXPECT_EQ(p.global16(2), 0x1111);
         }},
        {"a u32 return leaves 4 bytes where the argument list began",
         ".func main\n push16 0xBEEF\n args\n push16 41\n callargs f\n" + g32(0) + g16(4) +
             " ret\n.func f autos=2\n retval\n op 0x14 b 2\n push32 0xF00D\n op 0x46\n"
             " retclose\n",
         0,
         [](GpdProgram& p) {
             // The argument 41 takes two bytes and the result four. The result must start where
             // the argument stood, so that 0xBEEF, pushed before the list, is the next value up
             // after the u32 is popped.
             EXPECT_EQ(p.global32(0), 41u + 0xF00D) << "the argument read below the frame";
             EXPECT_EQ(p.global16(4), 0xBEEF);
         }},
        {"a return value of 6 bytes is a bad opcode",
         ".func main\n args\n callargs f\n ret\n.func f\n retval\n push16 1\n push32 2\n"
         " retclose\n",
         GPD_ERROR_BAD_OPCODE,
         [](GpdProgram&) {
             // The size check accepts the 2 and 4 byte results of other rows but not 2 + 4 = 6.
             // Unlike main returning a value, which gives the same code, this one does write a log
             // line.
             ASSERT_EQ(LogRows::lines.size(), 1u);
             EXPECT_EQ(LogRows::lines[0].first, GPD_ERROR_BAD_OPCODE);
         }},
        {"0x83 one past the globals: -454 at level 2",
         ".globals 8\n.func main\n push16 8\n op 0x83 b 0x1F w 0\n %D\n ret\n",
         GPD_ERROR_GLOBAL_ACCESS,
         {},
         {},
         2},
        {"0x83 one past the globals: nothing at level 1",
         ".globals 8\n.func main\n push16 8\n op 0x83 b 0x1F w 0\n %D\n ret\n",
         0,
         {},
         {},
         1},
        {"an auto-array element returned is -456",
         ".func main\n call f\n ret\n.func f autos=4\n retval\n push16 0\n op 0x83 b 0x07 b 0\n"
         " retclose\n",
         GPD_ERROR_RETURN_POINTER,
         {},
         {},
         1},
        {"the same through a pointer variable is not seen",
         ".func main\n call f\n ret\n.func f autos=8\n push16 0\n op 0x83 b 0x07 b 0\n"
         " op 0x79 b 0x03 b 4\n retval\n op 0x03 b 4\n %P\n retclose\n",
         0,
         {},
         {},
         1},
        {"a null dereference is -403 at level 0",
         ".func main\n push32 0\n %P\n op 0xA1\n ret\n",
         GPD_ERROR_NULL_POINTER,
         {},
         {},
         0},
        {"a load through a null pointer variable at level 0 leaves no region",
         ".func main autos=4\n push16 0\n op 0x0E b 0\n ret\n",
         GPD_ERROR_ADDRESS,
         {},
         {},
         0},
        {"... and is -403 from level 1",
         ".func main autos=4\n push16 0\n op 0x0E b 0\n ret\n",
         GPD_ERROR_NULL_POINTER,
         {},
         {},
         1},
        {"a bad opcode ends the run with one log line",
         ".func main\n op 0xC7\n ret\n",
         GPD_ERROR_BAD_OPCODE,
         [](GpdProgram&) { EXPECT_EQ(LogRows::lines.size(), 1u); },
         {},
         0},
    };
    // One GpdProgram serves all rows, so everything a row depends on is set again in the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Some rows expect no line or exactly one, which holds only if earlier rows' lines are
        // gone.
        LogRows::lines.clear();
        GpdSetDebugLevel(c.level, 0);
        p_.load(c.source, version);
        // Has to follow load, because it writes into the memory of the program just loaded.
        if (c.before) c.before(p_);
        EXPECT_EQ(p_.run(), c.result);
        if (c.expect) c.expect(p_);
    }
}

// 399 stands for the 32 format and 401 for the 32_64 format, as the family names in the prompts
// show. The generator yields test names such as version399.
INSTANTIATE_TEST_SUITE_P(Formats, Programs, ::testing::Values(399u, 401u),
                         [](const auto& info) { return "version" + std::to_string(info.param); });

// ---- the checks and the ends that differ by format or version ----

TEST_F(Interpreter, SystemVariable1001SetsLevelOneInThe32_64FormatOnly) {
    // The value written is 0 and the index 1001. The level still becomes 1, so the write acts as a
    // command and the value is not taken as the level.
    const std::string set = ".func main\n push16 0\n push16 1001\n op 0x78 b 0x40\n ret\n";
    // Starting from 2 makes the two outcomes distinct: 1 if the write took effect, 2 if it was
    // ignored.
    GpdSetDebugLevel(2, 0);
    EXPECT_EQ(p_.run(set, 401), 0);
    EXPECT_EQ(GpdDebugLevel(), 1);
    // Needed again, since the run before has just lowered the level to 1.
    GpdSetDebugLevel(2, 0);
    EXPECT_EQ(p_.run(set, 399), 0);
    EXPECT_EQ(GpdDebugLevel(), 2) << "the 32 format has no diagnostic controls";
    // Again a 0 is written, and the prompt flag goes from the 0 set above to 1.
    EXPECT_EQ(p_.run(".func main\n push16 0\n push16 1005\n op 0x78 b 0x40\n ret\n", 401), 0);
    EXPECT_EQ(GpdErrorPromptFlag(), 1);
    for (int index : {1010, 1011, 1013})
        EXPECT_EQ(p_.run(".func main\n push16 0\n push16 " + std::to_string(index) +
                             "\n op 0x78 b 0x40\n ret\n",
                         401),
                  0)
            << index << " is not offered: the write is discarded";
}

TEST_F(Interpreter, VersionsWithBackwallsCheckCrcAndWallsAnd400Neither) {
    GpdSetDebugLevel(1, 0);
    gpdasm::Breakage bad;
    bad.badCrc = true;
    // The same damaged image gives GPD_ERROR_CRC for 399 and 401 before main matters, while 400
    // runs it to a normal end.
    for (uint32_t v : {399u, 400u, 401u}) {
        p_.load(".func main\n ret\n", v, bad);
        EXPECT_EQ(p_.run(), v == 400 ? 0 : GPD_ERROR_CRC) << v;
    }
    // One line each for 399 and 401; the run of 400 logs nothing.
    EXPECT_EQ(LogRows::lines.size(), 2u);
    // A write over a global backwall is seen at the return (level 2).
    GpdSetDebugLevel(2, 0);
    // Offset 3 belongs to the wall, and the program writes one byte there. The store itself
    // passes; the damage is noticed when main returns.
    const std::string over = ".gbackwall 3\n.func main\n push16 1\n op 0x78 b 0x19 b 3\n ret\n";
    EXPECT_EQ(p_.run(over, 399), GPD_ERROR_GLOBAL_BACKWALL);
    EXPECT_EQ(p_.run(over, 400), 0);
    EXPECT_EQ(p_.globals()[3], 1) << "400 sets no backwalls";
    // The autos' walls and the ComParameters' walls.
    EXPECT_EQ(p_.run(".func main autos=6 bw=5\n push16 1\n op 0x78 b 0x01 b 5\n ret\n", 401),
              GPD_ERROR_LOCAL_BACKWALL);
    // The same idea for the ComParameter space that operand 0x38 writes to, with the level still
    // at 2.
    EXPECT_EQ(p_.run(".cbackwall 7\n.func main\n push16 1\n op 0x78 b 0x38 w 7\n ret\n", 401),
              GPD_ERROR_COMPARAM_BACKWALL);
}

TEST_F(Interpreter, ABadOpcodeInADamagedImageReportsTheCrcWithTheFamily) {
    gpdasm::Breakage bad;
    bad.badCrc = true;
    // Level 0 leaves out the CRC check at the start, so the run gets as far as the bad opcode. The
    // second argument turns the prompts on.
    GpdSetDebugLevel(0, 1);
    p_.load(".func main\n op 0xC7\n ret\n", 401, bad);
    // On reaching the bad opcode, the interpreter checks the CRC and reports that failure in place
    // of the opcode, since a damaged image explains it better.
    EXPECT_EQ(p_.run(), GPD_ERROR_CRC) << "level 0 checks no CRC before";
    ASSERT_EQ(prompts_->texts.size(), 1u);
    EXPECT_EQ(prompts_->texts[0],
              "GPD runtime error: structure code fails CRC check (main opcode 32_64).\n\n\n");
    p_.load(".func main\n op 0xC7\n ret\n", 399, bad);
    EXPECT_EQ(p_.run(), GPD_ERROR_CRC);
    EXPECT_EQ(prompts_->texts[1],
              "GPD runtime error: structure code fails CRC check (main opcode 32).\n\n\n");
    // With an intact CRC the opcode itself is reported, in hex. The prompts are not cleared
    // between these runs, which is why the index goes up by one each time.
    p_.load(".func main\n op 0xC7\n ret\n", 401);
    EXPECT_EQ(p_.run(), GPD_ERROR_BAD_OPCODE);
    EXPECT_EQ(prompts_->texts[2],
              "GPD runtime error: bad opcode has been encountered c7 (main opcode 32_64).\n\n\n");
    // The 32_64 opcodes of their own are bad ones in the 32 format.
    p_.load(".func main\n op 0xC3\n ret\n", 399);
    EXPECT_EQ(p_.run(), GPD_ERROR_BAD_OPCODE);
    p_.load(".func main\n op 0xFE\n ret\n", 399);
    EXPECT_EQ(p_.run(), GPD_ERROR_BAD_OPCODE);
}

TEST_F(Interpreter, BadSubOpcodesAndAssignmentKindsNameTheirFamily) {
    GpdSetDebugLevel(1, 1);
    struct Row {
        std::string source;
        uint32_t version;
        // The part of the prompt expected right after "encountered ": the number in hex without a
        // prefix, then the family, which ends in 32 for the 32 format.
        const char* text;
    };
    // The byte 0xFC is a prefix that adds 0x400 to the byte after it, so 0xFC 0x12 is reported as
    // 412. In the last two rows the number is the kind of assignment and not the operand byte:
    // 0xFC 0x10 shows as 4 and 0x1A as 2.
    const Row rows[] = {
        {".func main\n op 0x83 b 0x3D\n ret\n", 401, "3d (OPERATOR_UNARY_ADDRESS)"},
        {".func main\n op 0x83 b 0x41\n ret\n", 399, "41 (OPERATOR_UNARY_ADDRESS 32)"},
        {".func main\n op 0xA3 b 0x01\n ret\n", 401, "1 (OPERATOR_PTR_ADDRESS)"},
        {".func main\n push16 1\n op 0x78 b 0x41\n ret\n", 399, "41 (OPERATOR_ASSIGN 32)"},
        {".func main\n push16 1\n op 0x78 bytes 0xFC 0x12\n ret\n", 401, "412 (OPERATOR_ASSIGN)"},
        {".func main\n push16 0\n push32 0x3000000\n op 0x415\n op 0x7E b 0xFC b 0x10\n ret\n", 401,
         "4 (OPERATOR_ASSIGN_MULTIPLY_16)"},
        {".func main\n push32 0\n op 0x415\n op 0x411 b 0x1A b 0\n ret\n", 401,
         "2 (OPERATOR_ASSIGN_PTR)"},
    };
    for (const Row& r : rows) {
        // Clearing per row lets the size check below prove that this run gave exactly one prompt.
        prompts_->texts.clear();
        EXPECT_EQ(p_.run(r.source, r.version), GPD_ERROR_BAD_OPCODE) << r.source;
        ASSERT_EQ(prompts_->texts.size(), 1u) << r.source;
        EXPECT_NE(prompts_->texts[0].find(std::string("encountered ") + r.text), std::string::npos)
            << prompts_->texts[0];
    }
}

// 0x415 turns a u32 into a pointer. The first result comes from 0x3000000 + 6 - 2 = 0x3000004,
// which is offset 4 of the globals. This runs with 401 alone, because the operators from 0x411
// upwards belong to that format.
TEST_F(Interpreter, PointersOfThe32_64FormatHaveTheirOwnOperators) {
    // ptr + u16, ptr - u32, comparisons with u16, u32 and ptr, the zero test and the jumps.
    const std::string program =
        ".func main\n push32 0x3000000\n op 0x415\n push16 6\n op 0x417\n push32 2\n op 0x426\n"
        " op 0xA1\n" +
        g16(0) +                                                          // globals[4..5]
        " push32 0x3000000\n op 0x415\n push16 0\n op 0x41E\n" + g16(2) + // ptr != 0 -> 1
        " push32 9\n op 0x415\n push32 9\n op 0x427\n" + g16(8) +         // ptr == u32 -> 1
        " push32 0\n op 0x415\n op 0x431\n" + g16(10) +                   // ptr is zero -> 1
        " push32 0\n op 0x415\n op 0x430 b skip-.\n push16 7\n" + g16(12) + "skip:\n ret\n";
    p_.load(program, 401);
    // Two different bytes, low one first, so that the u16 read at offset 4 gives 0x1234 and shows
    // both the address and the byte order.
    p_.globals()[4] = 0x34;
    p_.globals()[5] = 0x12;
    EXPECT_EQ(p_.run(), 0);
    EXPECT_EQ(p_.global16(0), 0x1234);
    EXPECT_EQ(p_.global16(2), 1);
    EXPECT_EQ(p_.global16(8), 1);
    EXPECT_EQ(p_.global16(10), 1);
    EXPECT_EQ(p_.global16(12), 0) << "the zero ptr jumped";
}

TEST_F(Interpreter, TheRandomGeneratorRunsItsSequence) {
    // Seeding puts the generator at a fixed start, so the next three values are known. Any other
    // call to GpdRandom in between would shift them.
    GpdRandomSeed();
    EXPECT_EQ(GpdRandom() & 0xFFFF, 0x186Du);
    EXPECT_EQ(GpdRandom() & 0xFFFF, 0xFF81u);
    EXPECT_EQ(GpdRandom() & 0xFFFF, 0x6A3Bu);
    // A level of 7 reads back as 3, the highest level the suite uses.
    GpdSetDebugLevel(7, 0);
    EXPECT_EQ(GpdDebugLevel(), 3);
}

TEST_F(Interpreter, PrefixesCountAndLevelThreeNeverYields) {
    // Two prefixed instructions count twice each, the return once.
    EXPECT_EQ(p_.run(".func main\n op 0x414\n op 0x432\n ret\n", 401), 0);
    // Two prefixed instructions at 2 steps each plus the return: 2 + 2 + 1 = 5.
    EXPECT_EQ(GpdLastRunSteps(), 5u);
    EXPECT_EQ(p_.run(".func main\n op 0x10E w 0\n op 0xB4\n ret\n", 399), 0);
    // Here 0x10E is the prefixed one: 2 + 1 + 1 = 4.
    EXPECT_EQ(GpdLastRunSteps(), 4u);
    // Counts an auto variable up to 250 with nine instructions a round, enough to pass 2000 steps
    // and so reach the yield point many times.
    const std::string counting = ".func main autos=2\nagain:\n op 0x02 b 0\n push16 1\n op 0x44\n"
                                 " op 0x78 b 0x02 b 0\n op 0x02 b 0\n push16 250\n op 0x68\n"
                                 " jfz done\n jb again\ndone:\n ret\n";
    for (uint16_t level : {0, 1, 2, 3}) {
        GpdSetDebugLevel(level, 0);
        EXPECT_EQ(p_.run(counting, 401), 0) << level;
        EXPECT_GT(GpdLastRunSteps(), 2000u);
        // Levels 0 to 2 yield once per 100 steps, rounded down, so 2250 steps would give 22
        // yields. At level 3 the run holds on to the end.
        if (level == 3)
            EXPECT_EQ(GpdLastRunYields(), 0u);
        else
            EXPECT_EQ(GpdLastRunYields(), GpdLastRunSteps() / 100) << level;
    }
}

// ---- the address space, at every level ----

struct Refusal {
    const char* what;
    std::string source;
    // The two codes differ in one row alone, where the evaluation stack meets the control stack.
    // At level 0 that shows up as a bad stack access, while from level 1 the overflow check names
    // it first.
    int16_t atLevel0;
    int16_t fromLevel1;
    std::function<void(GpdProgram&)> before;
};

// The parameter pairs an image version with a debug level.
class AddressSpace : public Interpreter,
                     public ::testing::WithParamInterface<std::tuple<uint32_t, uint16_t>> {};

TEST_P(AddressSpace, AccessesThatLeaveTheirRegionEndTheRun) {
    const auto [version, level] = GetParam();
    // The high byte of an address picks the region: 0x02 the stack, 0x03 the globals, 0x04 the
    // static ComParameters. Several rows aim at the edge: a u16 at 0x3000007 has its first byte
    // inside 8 bytes of globals and its second outside. The format at 0x400000C has four bytes
    // left, all filled with 'A', so no terminator is found before the region ends.
    const Refusal rows[] = {
        {"a pointer variable's load past the globals",
         ".globals 8\n.func main autos=4\n push32 0x3000007\n op 0x79 b 0x03 b 0\n push16 0\n"
         " op 0x0E b 0\n ret\n",
         GPD_ERROR_GLOBAL_ACCESS,
         GPD_ERROR_GLOBAL_ACCESS,
         {}},
        {"a store through a pointer past the globals",
         ".globals 8\n.func main\n push16 5\n push32 0x3000007\n %P\n op 0x78 b 0x3E\n ret\n",
         GPD_ERROR_GLOBAL_ACCESS,
         GPD_ERROR_GLOBAL_ACCESS,
         {}},
        {"a dereference past the stack",
         ".stack 16\n.func main\n push32 0x200001E\n %P\n op 0xA2\n ret\n",
         GPD_ERROR_AUTO_ACCESS,
         GPD_ERROR_AUTO_ACCESS,
         {}},
        {"a dereference into no region",
         ".func main\n push32 0x20000000\n %P\n op 0xA0\n ret\n",
         GPD_ERROR_ADDRESS,
         GPD_ERROR_ADDRESS,
         {}},
        {"a dereference past the image",
         ".func main\n push32 0x1100000\n %P\n op 0xA0\n ret\n",
         GPD_ERROR_ADDRESS,
         GPD_ERROR_ADDRESS,
         {}},
        {"a store into the code",
         ".func main\n push16 1\n op 0x10E w 0\n op 0x78 b 0x3E\n ret\n",
         GPD_ERROR_ADDRESS,
         GPD_ERROR_ADDRESS,
         {}},
        {"a ComParameter array element past its space",
         ".comparams 16\n.func main\n push16 20\n op 0x35 w 0\n ret\n",
         GPD_ERROR_COMPARAM_ACCESS,
         GPD_ERROR_COMPARAM_ACCESS,
         {}},
        {"a debug line whose format has no end in its region",
         ".comparams 16\n.func main\n %M\n push16 12\n push32 0x400000C\n %P\n op 0x12E\n"
         " ret\n",
         GPD_ERROR_ADDRESS, GPD_ERROR_ADDRESS,
         [](GpdProgram& p) { std::memset(p.space(0), 'A', 16); }},
        {"the program counter past the image",
         ".func main\n op 0xA5 w 0x7000\n ret\n",
         GPD_ERROR_BAD_OPCODE,
         GPD_ERROR_BAD_OPCODE,
         {}},
        {"a switch table past the image",
         ".func main\n push16 1\n op 0xB2 w 0x7000 w 1\n ret\n",
         GPD_ERROR_BAD_OPCODE,
         GPD_ERROR_BAD_OPCODE,
         {}},
        {"the evaluation stack meets the control stack",
         ".stack 8\n.func main\n push16 1\n push16 1\n push16 1\n push16 1\n push16 1\n"
         " push16 1\n push16 1\n push16 1\n push16 1\n ret\n",
         GPD_ERROR_AUTO_ACCESS,
         GPD_ERROR_STACK_OVERFLOW,
         {}},
        {"an auto area reaching the control stack",
         ".stack 4\n.func main autos=20\n ret\n",
         GPD_ERROR_STACK_OVERFLOW,
         GPD_ERROR_STACK_OVERFLOW,
         {}},
        {"a return without its value slot",
         ".func main\n call f\n ret\n.func f\n retclose\n",
         GPD_ERROR_BAD_OPCODE,
         GPD_ERROR_BAD_OPCODE,
         {}},
        {"a parameter below the stack",
         ".func main\n op 0x14 b 9\n ret\n",
         GPD_ERROR_ADDRESS,
         GPD_ERROR_ADDRESS,
         {}},
    };
    GpdSetDebugLevel(level, 0);
    for (const Refusal& r : rows) {
        SCOPED_TRACE(r.what);
        p_.load(r.source, version);
        if (r.before) r.before(p_);
        // Level 0 drops many checks but not these: every row must end with an error at each level.
        EXPECT_EQ(p_.run(), level == 0 ? r.atLevel0 : r.fromLevel1);
    }
}

// Two versions times four levels make eight tests. The name carries both parts because gtest needs
// names to be unique within a suite.
INSTANTIATE_TEST_SUITE_P(FormatsAndLevels, AddressSpace,
                         ::testing::Combine(::testing::Values(399u, 401u),
                                            ::testing::Values(0, 1, 2, 3)),
                         [](const auto& info) {
                             return "version" + std::to_string(std::get<0>(info.param)) + "_level" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---- messages ----

TEST_F(Interpreter, AnErrorSaysWhereItWasCaughtAndLogsOneLine) {
    const std::string source = ".file /Proto\\Main.c 1 20\n.func main\n.line 11\n push16 0\n"
                               ".line 12\n push32 0\n %P\n op 0xA1\n ret\n";
    GpdSetDebugLevel(0, 0);
    EXPECT_EQ(p_.run(source, 401), GPD_ERROR_NULL_POINTER);
    EXPECT_TRUE(prompts_->texts.empty()) << "no prompt without the flag";
    ASSERT_EQ(LogRows::lines.size(), 1u);
    // The log gets the code and the hint; the message text goes to the prompt alone.
    EXPECT_EQ(LogRows::lines[0],
              (std::pair<int, std::string>{-403, "(Caught around Proto\\Main.c line 12)"}));
    GpdSetDebugLevel(0, 1);
    EXPECT_EQ(p_.run(forFormat(source, 399), 399), GPD_ERROR_NULL_POINTER);
    ASSERT_EQ(prompts_->texts.size(), 1u);
    // Message, blank line, hint, newline. With an empty hint the same layout ends in three
    // newlines, as the .nodebug run below shows.
    EXPECT_EQ(prompts_->texts[0], "GPD runtime error: null pointer usage.\n\n(Caught around "
                                  "Proto\\Main.c line 12)\n");
    EXPECT_EQ(LogRows::lines.size(), 2u);
    // Without a debug block: the bare message and an empty hint.
    EXPECT_EQ(p_.run(".nodebug\n.func main\n push32 0\n %P\n op 0xA1\n ret\n", 401),
              GPD_ERROR_NULL_POINTER);
    EXPECT_EQ(prompts_->texts.back(), "GPD runtime error: null pointer usage.\n\n\n");
    EXPECT_EQ(LogRows::lines.back(), (std::pair<int, std::string>{-403, ""}));
}

TEST_F(Interpreter, AnInstructionBudgetEndsARunThatNeverEnds) {
    // The program jumps to itself, so without a budget this test would hang.
    GpdSetInstructionBudget(1000);
    EXPECT_EQ(p_.run(".func main\nagain:\n jb again\n", 401), GPD_RUN_BUDGET_SPENT);
    // The step that goes over the budget is counted before the run stops, hence 1001 and not 1000.
    EXPECT_EQ(GpdLastRunSteps(), 1001u);
}

TEST_F(Interpreter, DebugLinesTakeTheirBlockAndGiveTheStackBack) {
    auto viewer = openViewer();
    TracePrintf("start\n");
    // The viewer first receives a clear message and then the line. Both are read here so that the
    // next line taken from it is the one the program prints.
    ASSERT_EQ(viewer->receive(2000)->dwData, kTraceClearTag);
    ASSERT_EQ(nextLine(*viewer), "start\n");
    // The format lies in static; after 0x12E the stack is where the block began.
    const std::string source = ".comparams 16\n.func main\n push16 0x5151\n op 0x416\n push16 7\n"
                               " push32 0x4000000\n op 0x415\n push16 42\n op 0x12E\n" +
                               g16(0) + " ret\n";
    p_.load(source, 401);
    // Five bytes, to include the terminating zero: a format without an end in its region is
    // refused with an address error. The copy follows load because it goes into the loaded
    // program's static space.
    std::memcpy(p_.space(0), "n=%d\0", 5);
    EXPECT_EQ(p_.run(), 0);
    // 0x5151 was pushed before the block opened. Finding it on top shows that the 7, the pointer
    // and the 42 have all been removed.
    EXPECT_EQ(p_.global16(0), 0x5151);
    // The 7 pushed first in the block becomes the number in brackets, and the 42 fills the %d.
    EXPECT_EQ(nextLine(*viewer), "DbgLine(7): n=42");
}

} // namespace
