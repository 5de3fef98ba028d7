// The control-code parser: one table of codes through every mode, and the prompts it gives.
#include "legacy_fixture.h"

#include "legacydrv/tl_control_code.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace legacytest {
namespace {

using Bytes = std::vector<uint8_t>;

// The default tail is the end byte 0, so 33 elements of 3 bytes make a code of 100 bytes, not 99.
Bytes repeat(const Bytes& element, size_t times, Bytes tail = {0}) {
    Bytes code;
    for (size_t i = 0; i < times; ++i)
        code.insert(code.end(), element.begin(), element.end());
    code.insert(code.end(), tail.begin(), tail.end());
    return code;
}

// A 17-byte element 12 (the ISO 15765 setup).
Bytes setup12() {
    // The filler is not zero, so that no byte of the element can pass for the end of the code.
    Bytes e(17, 0x11);
    e[0] = 12;
    return e;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A row of the table: the input, the expected outcome and the fields that only one mode uses.
// walked() fills the first seven members by position, so their order must stay.
struct CodeCase {
    const char* name;
    Bytes code;    // the buffer handed over: exactly this many bytes
    uint16_t mode; // 0: no block
    uint8_t take;  // take-out: the element code
    uint16_t result;
    uint16_t length;
    Bytes after;                  // the buffer after the call (empty: unchanged)
    const char* prompt = nullptr; // the first prompt (null: none)
    int movedAt = -1;             // take-out: the moved element's offset (-1: none)
    size_t first = 0, last = 0;   // split: the three-byte elements of each part
};

// Makes googletest print a row by its name instead of its raw bytes. It has to stay in the
// namespace of CodeCase to be found.
void PrintTo(const CodeCase& c, std::ostream* os) {
    *os << c.name;
}

// The base of the other builders. Mode 0 makes the test pass a null block.
CodeCase walked(const char* name, Bytes code, uint16_t result, uint16_t length, Bytes after = {}) {
    return {name, std::move(code), 0, 0, result, length, std::move(after)};
}
// A code that is refused with a prompt: result 0, length 0 and the buffer unchanged.
CodeCase prompted(const char* name, Bytes code, const char* prompt) {
    CodeCase c = walked(name, std::move(code), 0, 0);
    c.prompt = prompt;
    return c;
}
CodeCase inMode(uint16_t mode, const char* name, Bytes code, uint16_t result, uint16_t length,
                Bytes after = {}) {
    CodeCase c = walked(name, std::move(code), result, length, std::move(after));
    c.mode = mode;
    return c;
}
// The result is 1 whether or not the element is in the code; only movedAt tells the two apart.
CodeCase takeOut(const char* name, Bytes code, uint8_t element, uint16_t length, Bytes after,
                 int movedAt) {
    CodeCase c = inMode(TL_CC_TAKE_OUT, name, std::move(code), 1, length, std::move(after));
    c.take = element;
    c.movedAt = movedAt;
    return c;
}
// The length expected is that of the last part with its end byte: 4 elements give 3 * 4 + 1 = 13.
// The buffer stays as it was.
CodeCase split(const char* name, size_t elements, size_t first, size_t last) {
    CodeCase c =
        inMode(TL_CC_SPLIT, name, repeat({16, 0xAA, 0xBB}, elements), 1, uint16_t(3 * last + 1));
    c.first = first;
    c.last = last;
    return c;
}

std::vector<CodeCase> cases() {
    // Element 2 with two data bytes, element 40 with three, then the end byte: 8 bytes. The zeros
    // inside element 40 are data and must not end the walk.
    const Bytes idThenSetup = {2, 0x23, 0x01, 40, 1, 0, 0, 0};
    // A three-byte element 200 that must stay in front when element 12 moves ahead of element 2.
    const Bytes prefixed = cat({{200, 7, 8, 2, 0x23, 0x01}, setup12(), {0}});
    const Bytes threeByte = {16, 0xAA, 0xBB};
    Bytes element43(10, 0);
    element43[0] = 43;
    element43[9] = 255; // claims 265 bytes
    Bytes element22(70, 0x55);
    element22[0] = 22;
    element22[1] = 68; // 70 bytes
    // The expected buffers cover every byte, also those behind the new end: deleting the addresses
    // gives length 5, and the old 0x23, 0x01, 0 stay behind it. The length limit leaves the end
    // byte out of its prompt: 33 elements give 99 bytes and pass, 34 give 102 and are refused.
    // Taking out element 2 closes the gap and puts the element behind the end byte, at offset 5,
    // with the length still 8. A split of 20 elements puts 16, or 48 bytes, in the first part and
    // 4 in the last.
    return {
        walked("CanFrameSetup", {40, 1, 0, 0, 0}, 1, 5),
        walked("SetupMovesToTheFront", idThenSetup, 1, 8, {40, 1, 0, 0, 2, 0x23, 0x01, 0}),
        inMode(TL_CC_FIND_SETUP, "FindReturnsTheSetupElement", idThenSetup, 40, 0),
        inMode(TL_CC_FIND_SETUP, "FindWithoutSetupGivesOne", {2, 0x23, 0x01, 0}, 1, 4),
        inMode(TL_CC_DELETE_ADDRESSES, "DeleteDropsTheAddresses", idThenSetup, 1, 5,
               {40, 1, 0, 0, 0, 0x23, 0x01, 0}),
        walked("SetupGoesBehindThePrefix", prefixed, 1, uint16_t(prefixed.size()),
               cat({{200, 7, 8}, setup12(), {2, 0x23, 0x01, 0}})),
        prompted("InvalidElement", {2, 0x23, 0x01, 19, 0}, "Bad control code 0x13\n"),
        walked("ThirtyThreeElementsPass", repeat(threeByte, 33), 1, 100),
        prompted("ThirtyFourElementsAreTooLong", repeat(threeByte, 34),
                 "Bad control code length 102>100\n"),
        takeOut("TakeOutMovesTheElementBehindTheEnd", {2, 0x23, 0x01, 10, 0xA, 0xB, 0xC, 0}, 2, 8,
                {10, 0xA, 0xB, 0xC, 0, 2, 0x23, 0x01}, 5),
        takeOut("TakeOutWithoutTheElement", {10, 0xA, 0xB, 0xC, 0}, 2, 5, {}, -1),
        split("SplitInTwoParts", 20, 16, 4),
        split("ShortCodeSplitsIntoTheLastPartOnly", 3, 0, 3),
        walked("NoEndByteInsideTheBuffer", {40, 1, 0, 0}, 0, 0),
        walked("ElementPastTheBuffer", {40, 1, 0}, 0, 0),
        walked("CountedElementClaimingMoreThanTheBuffer", element43, 0, 0),
        walked("LengthByteBeyondTheBuffer", {43, 0, 0, 0}, 0, 0),
        inMode(TL_CC_SPLIT, "ElementLongerThanAPart", cat({element22, {0}}), 0, 0),
        inMode(TL_CC_SPLIT, "CodeNeedingAThirdPart", repeat(threeByte, 33), 0, 0),
        walked("EmptyBuffer", {}, 0, 0),
    };
}

struct Prompts {
    std::vector<std::string> texts;
    // Static, so that it fits a plain function pointer; the context argument brings the Prompts
    // object back.
    static void hook(void* self, const char*, uint32_t, const char* text) {
        static_cast<Prompts*>(self)->texts.push_back(text);
    }
};

class ControlCode : public LegacyTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ControlCode, IsWalkedInsideItsBuffer) {
    const CodeCase& c = GetParam();
    Prompts prompts;
    PromptSetHook(Prompts::hook, &prompts);
    // An allocation of exactly the buffer's size, so that a read past it is seen.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[c.code.size() ? c.code.size() : 1]);
    if (!c.code.empty()) std::memcpy(buffer.get(), c.code.data(), c.code.size());
    TLControlCodeBlock block{};
    block.mode = c.mode;
    block.elementCode = c.take;
    // A value that no row expects, so that a length left unwritten shows.
    uint16_t length = 0xEEEE;
    const uint16_t r = TLParseControlCode(buffer.get(), uint16_t(c.code.size()), &length,
                                          c.mode ? &block : nullptr);
    EXPECT_EQ(r, c.result);
    // When the search finds element 40 the length is not checked, and the 0 in that row expects
    // nothing.
    if (c.mode != TL_CC_FIND_SETUP || r != 40) {
        EXPECT_EQ(length, c.length);
    }
    const Bytes after(buffer.get(), buffer.get() + c.code.size());
    EXPECT_EQ(after, c.after.empty() ? c.code : c.after);
    if (c.prompt) {
        // Stops the test here, because the next line reads the first text. Only that one is
        // compared, since a code that is too long gives a second prompt.
        ASSERT_FALSE(prompts.texts.empty());
        EXPECT_EQ(prompts.texts[0], c.prompt);
    } else {
        // The streamed text is evaluated only when the check fails, so an empty list is never
        // indexed.
        EXPECT_TRUE(prompts.texts.empty()) << prompts.texts[0];
    }
    if (c.mode == TL_CC_TAKE_OUT) {
        // Position 0 would be a valid offset, so -1 marks the row in which no element was moved
        // and the pointer must be null.
        EXPECT_EQ(block.elementPosition, c.movedAt < 0 ? nullptr : buffer.get() + c.movedAt);
    }
    if (c.mode == TL_CC_SPLIT && r == 1) {
        const Bytes element = {16, 0xAA, 0xBB};
        // Each part carries its own end byte, which repeat() adds: 16 elements make 49 bytes. An
        // unused first part has length 0 and not even an end byte, hence the empty vector instead
        // of repeat() with 0.
        EXPECT_EQ(Bytes(block.firstPart, block.firstPart + block.firstLength),
                  c.first ? repeat(element, c.first) : Bytes{});
        EXPECT_EQ(Bytes(block.lastPart, block.lastPart + block.lastLength),
                  repeat(element, c.last));
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, ControlCode, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                             // The row names become test names, so they must be unique and hold
                             // only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

using ControlCodeEdges = LegacyTest;

TEST_F(ControlCodeEdges, TooLongPromptsBothLinesAndANullCodeIsEmpty) {
    Prompts prompts;
    PromptSetHook(Prompts::hook, &prompts);
    // 34 elements and the end byte make 103 bytes, while the prompt counts 102.
    Bytes code = repeat({16, 1, 2}, 34);
    uint16_t length = 9;
    EXPECT_EQ(TLParseControlCode(code.data(), uint16_t(code.size()), &length, nullptr), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(prompts.texts, (std::vector<std::string>{"Bad control code length 102>100\n",
                                                       "Bad control code X\n"}));

    TLControlCodeBlock take{};
    take.mode = TL_CC_TAKE_OUT;
    length = 9;
    // A null code is empty whatever size is claimed: without a block that is a success of length
    // 0, but with a take-out block the result is 0. The 9 shows that the length is written.
    EXPECT_EQ(TLParseControlCode(nullptr, 10, &length, nullptr), 1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(TLParseControlCode(nullptr, 10, &length, &take), 0);
    Bytes plain = {40, 1, 0, 0, 0};
    EXPECT_EQ(TLParseControlCode(plain.data(), 5, nullptr, nullptr), 1) << "no length wanted";
}

TEST_F(ControlCodeEdges, CompileFindsTheFirstSetupElement) {
    // Elements 12 and 40 are both in this code of 3 + 17 + 5 bytes; the one that comes first, 12,
    // is the result.
    Bytes iso = cat({{2, 0xE0, 0x07}, setup12(), {40, 1, 0, 0, 0}});
    EXPECT_EQ(TLCompileControlCode(iso.data(), uint16_t(iso.size())), 12);
    Bytes none = {2, 0xE0, 0x07, 0};
    // With no setup element the result is 1, which differs from the 0 for an invalid code below.
    EXPECT_EQ(TLCompileControlCode(none.data(), 4), 1);
    Bytes bad = {39, 0};
    EXPECT_EQ(TLCompileControlCode(bad.data(), 2), 0);
    // Element 12 begins at offset 3 and ends at 20, so 10 bytes cut it short.
    EXPECT_EQ(TLCompileControlCode(iso.data(), 10), 0) << "the setup element runs past the buffer";
}

// Failure is a length of 0 and nothing else: unlike TLParseControlCode, this call gives no prompt
// for an invalid or overlong code.
TEST_F(ControlCodeEdges, LengthWalksOnlyTheCodeItselfAndPromptsNothing) {
    Prompts prompts;
    PromptSetHook(Prompts::hook, &prompts);
    struct Row {
        const char* name;
        Bytes code;
        uint16_t size;
        uint16_t length;
    };
    // The length includes the end byte, so the counted element gives 2 + 2 + 1 = 5. With size 3
    // the end byte at offset 3 is out of reach and the result is 0. The last two rows stand on
    // either side of the limit: 99 bytes and the end give 100, while one more byte, the 25, gives
    // 0.
    const Row rows[] = {
        {"plain", {2, 0xE0, 0x07, 0}, 101, 4},
        {"a zero inside an element", {40, 1, 0, 0, 0}, 101, 5},
        {"counted element", {22, 2, 9, 9, 0}, 101, 5},
        {"invalid element", {1, 0}, 101, 0},
        {"end beyond the size", {2, 0xE0, 0x07, 0}, 3, 0},
        {"99 bytes and the end", repeat({16, 1, 2}, 33), 101, 100},
        {"100 bytes", repeat({16, 1, 2}, 33, {25, 0}), 101, 0},
    };
    for (const Row& r : rows) {
        // Names the row in a failure message, which would otherwise show only the shared line.
        SCOPED_TRACE(r.name);
        // Exactly the code's bytes: a read past them is a heap overflow.
        auto buffer = std::make_unique<uint8_t[]>(r.code.size());
        std::copy(r.code.begin(), r.code.end(), buffer.get());
        // A size of 101 is cut to the bytes that exist, so the call is never promised more than
        // the allocation holds.
        EXPECT_EQ(
            TLControlCodeLength(buffer.get(), std::min<uint16_t>(r.size, uint16_t(r.code.size()))),
            r.length);
    }
    EXPECT_EQ(TLControlCodeLength(nullptr, 10), 0);
    // Checked after all rows, so it covers the refused codes and the null code as well.
    EXPECT_TRUE(prompts.texts.empty());
}

} // namespace
} // namespace legacytest
