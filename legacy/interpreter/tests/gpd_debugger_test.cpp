// The debugger on gpdasm images: breakpoint texts and their resolution onto code through the
// file and line tables, patches in the context's own copy of the image only, the hit, the
// state trace, source positions and the "Caught around" suffix, and debug blocks whose tables
// lie outside the image.
#include "legacy_fixture.h"
#include "local_slave_spaces.h"

#include "gpdasm/gpdasm.h"

#include "gpdinterp/gpd_debugger.h"
#include "gpdinterp/gpd_settings.h"

#include "legacydrv/gpd_image_format.h"

#include <gtest/gtest.h>

namespace {

using namespace legacytest;

// Main.c owns the combined lines 1-3 and 6-9, Third.c 4-5 and Other.c 10-11.
const char* kSource = R"(
.protocol Echo
.state Idle
.state Run
.file ..\Src\Proto\Main.c 1 4
.file \Src\Third.c 4 6
.file ..\Src\Proto\Main.c 6 10
.file \Src\Other.c 10 12
.dfunc helper \Src\Other.c
.dfunc MAIN ..\Src\Proto\Main.c
.func main
.line 1
first:
  push8 1
.line 2
second:
  push8 2
.line 7
seventh:
  op 0xB3
.line 9
  op 0xB3
.func helper
.line 10
other:
  ret
)";

struct Recorded {
    static inline std::vector<std::string> calls;
    static void breakpoint(void* handle, const char* text) {
        calls.push_back("bp " + std::to_string(reinterpret_cast<uintptr_t>(handle)) + " " + text);
    }
    static void state(void* handle, const char* name, uint32_t) {
        calls.push_back("state " + std::to_string(reinterpret_cast<uintptr_t>(handle)) + " " +
                        name);
    }
};

class Debugger : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        GpdResetSettings();
        Recorded::calls.clear();
        prompts_ = std::make_unique<PromptRecorder>();
        bytes_ = gpdasm::build(kSource, 401, &layout_, &image_);
        cached_ = bytes_;
        c_.image = bytes_.data();
        c_.imageSize = uint32_t(bytes_.size());
    }
    void TearDown() override {
        GpdClearBreakpoints(&c_);
        GpdDropImageCopy(&c_, bytes_.data());
        prompts_.reset();
        GpdResetSettings();
        LegacyTest::TearDown();
        EXPECT_EQ(bytes_, cached_) << "the shared image is never patched";
    }
    uint32_t at(const char* label) const { return layout_.at(image_, label); }
    uint8_t code(uint32_t offset) const { return c_.image[offset]; }

    std::vector<uint8_t> bytes_, cached_;
    gpdasm::Layout layout_;
    gpdasm::Image image_;
    GpdRunContext c_{};
    std::unique_ptr<PromptRecorder> prompts_;
};

TEST_F(Debugger, ABreakpointTextIsParsedAndResolvedOnBaseNames) {
    ASSERT_TRUE(GpdUseImageCopy(&c_));
    EXPECT_EQ(TLSetBreakpoint(&c_, " 2/Proto\\Main.c"), 1);
    const GpdBreakpoint* b = c_.breakpoints;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->line, 2u);
    EXPECT_STREQ(b->file, "proto\\main.c");
    EXPECT_EQ(b->patchAt, at("second"));
    EXPECT_EQ(b->saved, 0x41);
    EXPECT_EQ(code(at("second")), GPD_BREAKPOINT_OPCODE);
    EXPECT_NE(c_.image, bytes_.data()) << "the patch is in the context's own copy";

    // Full names first: the same file by its name in the table.
    EXPECT_EQ(TLSetBreakpoint(&c_, "1/..\\SRC\\Proto\\Main.c"), 1);
    EXPECT_EQ(c_.breakpoints->patchAt, at("first"));
    // A line in the file's second range: line 5 of Main.c is its second line there.
    EXPECT_EQ(TLSetBreakpoint(&c_, "5/main.c"), 1);
    EXPECT_EQ(c_.breakpoints->patchAt, at("seventh"));
    EXPECT_EQ(TLSetBreakpoint(&c_, "8/main.c"), 0) << "Main.c has 7 lines";
    EXPECT_EQ(TLSetBreakpoint(&c_, "0/main.c"), 0);
}

TEST_F(Debugger, WithoutAFileTheBreakpointIsInTheSourceFileOfMain) {
    EXPECT_STREQ(GpdMainSourceFile(&c_), "..\\Src\\Proto\\Main.c") << "found without case";
    c_.defaultSourceFile = GpdMainSourceFile(&c_);
    ASSERT_TRUE(GpdUseImageCopy(&c_));
    EXPECT_EQ(TLSetBreakpoint(&c_, "2"), 1);
    EXPECT_EQ(c_.breakpoints->file, nullptr);
    EXPECT_EQ(c_.breakpoints->patchAt, at("second"));
    EXPECT_EQ(TLSetBreakpoint(&c_, "1/other.c"), 1);
    EXPECT_EQ(c_.breakpoints->patchAt, at("other"));
}

TEST_F(Debugger, AFileNotInTheTableIsTracedWithTheRegisteredOnes) {
    auto viewer = openViewer();
    TracePrintf("start\n");
    ASSERT_EQ(viewer->receive(2000)->dwData, kTraceClearTag);
    ASSERT_EQ(nextLine(*viewer), "start\n");
    ASSERT_TRUE(GpdUseImageCopy(&c_));
    EXPECT_EQ(TLSetBreakpoint(&c_, "3/missing.c"), 0);
    EXPECT_EQ(nextLine(*viewer), "TLSetBreakpoint 3/missing.c\n");
    EXPECT_EQ(nextLine(*viewer),
              "Breakpoint filename missing.c not registered! Registered files:\n");
    EXPECT_EQ(nextLine(*viewer), "..\\Src\\Proto\\Main.c\n");
    EXPECT_EQ(nextLine(*viewer), "\\Src\\Third.c\n");
    EXPECT_EQ(nextLine(*viewer), "..\\Src\\Proto\\Main.c\n");
    EXPECT_EQ(nextLine(*viewer), "\\Src\\Other.c\n");
    ASSERT_NE(c_.breakpoints, nullptr) << "it stays in the list, unpatched";
    EXPECT_EQ(c_.breakpoints->patched, 0);
    EXPECT_EQ(TLSetBreakpoint(&c_, "2/main.c"), 1);
    EXPECT_EQ(nextLine(*viewer), "TLSetBreakpoint 2/main.c\n");
    EXPECT_EQ(nextLine(*viewer), "TL SetBreakpoint 2/main.c, combinedsrcline=2\n");
}

TEST_F(Debugger, ClearingRestoresTheCodeByteOnceNoBreakpointIsLeftThere) {
    ASSERT_TRUE(GpdUseImageCopy(&c_));
    ASSERT_EQ(TLSetBreakpoint(&c_, "2/main.c"), 1);
    ASSERT_EQ(TLSetBreakpoint(&c_, "2"), 0) << "no default file yet";
    c_.defaultSourceFile = GpdMainSourceFile(&c_);
    ASSERT_EQ(TLSetBreakpoint(&c_, "2/MAIN.C"), 1);
    EXPECT_EQ(c_.breakpoints->saved, 0x41) << "the real byte, not the first patch";
    TLClearBreakpoint(&c_, "2/Main.c");
    EXPECT_EQ(code(at("second")), GPD_BREAKPOINT_OPCODE) << "another one is still there";
    TLClearBreakpoint(&c_, "2/main.c");
    EXPECT_EQ(code(at("second")), 0x41);
    TLClearBreakpoint(&c_, "2/main.c");
    ASSERT_NE(c_.breakpoints, nullptr);
    GpdClearBreakpoints(&c_);
    EXPECT_EQ(c_.breakpoints, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(c_.image, c_.image + c_.imageSize), cached_);
}

TEST_F(Debugger, WithoutItsOwnImageCopyNothingIsPatched) {
    EXPECT_EQ(TLSetBreakpoint(&c_, "2/main.c"), 1);
    EXPECT_EQ(c_.breakpoints->patched, 0);
    c_.image = nullptr;
    EXPECT_EQ(TLSetBreakpoint(&c_, "1/main.c"), 0) << "no image yet: resolved at the run's start";
    c_.image = bytes_.data();
    GpdDebuggerRunBegin(&c_);
    EXPECT_EQ(code(at("first")), GPD_BREAKPOINT_OPCODE);
    EXPECT_EQ(code(at("second")), GPD_BREAKPOINT_OPCODE);
    GpdDebuggerRunEnd(&c_);
}

TEST_F(Debugger, DuringARunThePanelsChangesWaitForTheInterpreter) {
    GpdDebuggerRunBegin(&c_);
    EXPECT_EQ(TLSetBreakpoint(&c_, "2/main.c"), 1);
    EXPECT_EQ(code(at("second")), 0x41) << "not under the running interpreter's feet";
    GpdDebuggerSync(&c_);
    EXPECT_EQ(code(at("second")), GPD_BREAKPOINT_OPCODE);
    TLClearBreakpoint(&c_, "2/main.c");
    EXPECT_EQ(code(at("second")), GPD_BREAKPOINT_OPCODE);
    EXPECT_EQ(TLSetBreakpoint(&c_, "1/main.c"), 1);
    GpdDebuggerRunEnd(&c_);
    EXPECT_EQ(code(at("second")), 0x41);
    EXPECT_EQ(code(at("first")), GPD_BREAKPOINT_OPCODE);
    ASSERT_NE(c_.breakpoints, nullptr);
    EXPECT_EQ(c_.breakpoints->next, nullptr);
}

TEST_F(Debugger, AHitHandsBackTheByteAndCallsTheBreakpointFunction) {
    auto viewer = openViewer();
    TracePrintf("start\n");
    ASSERT_EQ(viewer->receive(2000)->dwData, kTraceClearTag);
    ASSERT_EQ(nextLine(*viewer), "start\n");
    ASSERT_TRUE(GpdUseImageCopy(&c_));
    ASSERT_EQ(TLSetBreakpoint(&c_, "5/main.c"), 1);
    drain(*viewer);
    uint8_t saved = 0;
    EXPECT_TRUE(GpdBreakpointHit(&c_, at("seventh"), &saved)) << "no function: only the trace";
    EXPECT_EQ(saved, 0xB3);
    EXPECT_EQ(nextLine(*viewer), "TL Breakpoint line=5\n");
    GpdSetBreakpointFunction(&c_, Recorded::breakpoint, reinterpret_cast<void*>(7));
    EXPECT_TRUE(GpdBreakpointHit(&c_, at("seventh"), &saved));
    EXPECT_EQ(Recorded::calls, (std::vector<std::string>{"bp 7 5/main.c"}));

    EXPECT_FALSE(GpdBreakpointHit(&c_, at("first"), &saved));
    EXPECT_TRUE(prompts_->texts.empty()) << "no prompt without the flag";
    GpdSetDebugLevel(0, 1);
    EXPECT_FALSE(GpdBreakpointHit(&c_, at("first"), &saved));
    EXPECT_EQ(prompts_->texts, (std::vector<std::string>{"Help, breakpoint data not found\n"}));
}

TEST_F(Debugger, TheStateTraceNamesStatesBelowTheCount) {
    DebuggerStateTrace(&c_, 0);
    EXPECT_TRUE(Recorded::calls.empty()) << "no panel, no function";
    auto viewer = openViewer();
    TracePrintf("start\n");
    ASSERT_EQ(viewer->receive(2000)->dwData, kTraceClearTag);
    ASSERT_EQ(nextLine(*viewer), "start\n");
    c_.stateCount = 2;
    GpdSetStateTraceFunction(&c_, Recorded::state, reinterpret_cast<void*>(3));
    DebuggerStateTrace(&c_, 1);
    EXPECT_EQ(nextLine(*viewer), "DebuggerStateTrace state=1; lng=2\n");
    DebuggerStateTrace(&c_, 2);
    EXPECT_EQ(nextLine(*viewer), "DebuggerStateTrace state=2; lng=2\n");
    EXPECT_EQ(Recorded::calls, (std::vector<std::string>{"state 3 Run"}));
}

TEST_F(Debugger, SourcePositionsFollowTheLineAndFileTables) {
    struct Case {
        uint32_t offset;
        const char* file;
        uint32_t line;
    };
    const Case cases[] = {
        {at("first") - 1, "Src\\Proto\\Main.c", 1}, // before the first entry: the first entry
        {at("first"), "Src\\Proto\\Main.c", 1},
        {at("second") + 1, "Src\\Proto\\Main.c", 2},
        {at("seventh"), "Src\\Proto\\Main.c", 5}, // the second range runs on from line 4
        {at("other"), "Src\\Other.c", 1},
        {layout_.size - 1, "Src\\Other.c", 1}, // past the last entry: the last one
    };
    for (const Case& k : cases) {
        const char* file = nullptr;
        uint32_t line = 99;
        GpdSourcePosition(c_.image, c_.imageSize, k.offset, &file, &line);
        EXPECT_STREQ(file, k.file) << k.offset;
        EXPECT_EQ(line, k.line) << k.offset;
    }
    EXPECT_STREQ(GpdProtocolName(&c_), "Echo");
    EXPECT_STREQ(GpdBaseName("a\\b/c\\Main.c"), "Main.c");
    EXPECT_STREQ(GpdBaseName("Main.c"), "Main.c");
}

TEST_F(Debugger, ErrorMessagesGetWhereTheyWereCaught) {
    char buffer[1000];
    const char* suffix = GpdFormatError(&c_, at("seventh"), buffer, sizeof buffer,
                                        "GPD runtime error: null pointer usage.\n\n");
    ASSERT_NE(suffix, nullptr);
    EXPECT_STREQ(suffix, "(Caught around Src\\Proto\\Main.c line 5)");
    EXPECT_STREQ(
        buffer,
        "GPD runtime error: null pointer usage.\n\n(Caught around Src\\Proto\\Main.c line 5)");
    EXPECT_TRUE(prompts_->texts.empty());
    GpdSetDebugLevel(0, 1);
    GpdFormatError(&c_, at("first"), buffer, sizeof buffer, "bad %x (%s).", 0x1FF,
                   "main opcode 32");
    EXPECT_EQ(prompts_->texts,
              (std::vector<std::string>{
                  "bad 1ff (main opcode 32).(Caught around Src\\Proto\\Main.c line 1)\n"}));

    const auto bare = gpdasm::build(".nodebug\n.func main\n ret\n", 401);
    GpdRunContext none{};
    none.image = bare.data();
    none.imageSize = uint32_t(bare.size());
    EXPECT_EQ(GpdFormatError(&none, 90, buffer, sizeof buffer, "plain"), nullptr);
    EXPECT_STREQ(buffer, "plain");
    EXPECT_STREQ(GpdProtocolName(&none), "unknown");
    EXPECT_STREQ(GpdMainSourceFile(&none), "");
    EXPECT_EQ(GpdDebugBlock(&none), 0u);
}

// A debug block whose tables, texts or own place lie outside the image gives no debug data.
TEST_F(Debugger, DebugTablesOutsideTheImageAreNoDebugData) {
    const uint32_t block = layout_.debugBlock;
    const std::vector<std::pair<uint32_t, uint32_t>> breaks = {
        {GPD_DEBUG_BLOCK, 0xFFFFFFF0},           {GPD_DEBUG_BLOCK, layout_.size - 39},
        {block + GPD_DBG_LINES, 0xFFFFFFF8},     {block + GPD_DBG_LINE_COUNT, 0x20000000},
        {block + GPD_DBG_FILES, layout_.size},   {block + GPD_DBG_FILE_COUNT, 0x7FFFFFFF},
        {block + GPD_DBG_FUNCTIONS, 0xFFFFFFFF}, {block + GPD_DBG_PROTOCOL_NAME, 0xFFFFFFF0},
    };
    for (const auto& [where, value] : breaks) {
        gpdasm::Breakage b;
        b.u32At[where] = value;
        const auto broken = gpdasm::write(image_, b);
        GpdRunContext c{};
        c.image = broken.data();
        c.imageSize = uint32_t(broken.size());
        const char* file = nullptr;
        uint32_t line = 0;
        GpdSourcePosition(c.image, c.imageSize, at("second"), &file, &line);
        const bool tablesGone =
            where != block + GPD_DBG_FUNCTIONS && where != block + GPD_DBG_PROTOCOL_NAME;
        if (tablesGone) {
            EXPECT_STREQ(file, "") << where;
            EXPECT_EQ(line, 0u) << where;
        }
        if (where == block + GPD_DBG_FUNCTIONS) {
            EXPECT_STREQ(GpdMainSourceFile(&c), "");
        }
        if (where == block + GPD_DBG_PROTOCOL_NAME) {
            EXPECT_STREQ(GpdProtocolName(&c), "unknown");
        }
        ASSERT_TRUE(GpdUseImageCopy(&c));
        EXPECT_EQ(TLSetBreakpoint(&c, "2/main.c") == 1, !tablesGone) << where;
        GpdClearBreakpoints(&c);
        GpdDropImageCopy(&c, nullptr);
    }
}

} // namespace
