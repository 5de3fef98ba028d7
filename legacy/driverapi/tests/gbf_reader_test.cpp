// The container reader on gpdasm containers in temporary files: searches by name, versions,
// the 32-byte block and the state names, reads counted through the open hook, and broken
// containers (every bad offset, count and size is a file error, never a read outside).
#include "gbf_files.h"
#include "legacy_fixture.h"

#include "gpdasm/gpdasm.h"

#include "legacydrv/gbf_reader.h"
#include "legacydrv/os_layer.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace legacytest;

// Builds gpdasm containers in the test's temporary folder and checks what TLLoadGbf,
// GbfStateNames, GbfReadImage and GbfFindProtocol return for them. The fixture zeroes the shared
// open counter and installs the counting hook before each test, so the number of opens tells a hit
// in the reader's lists from a read of the file. Damage goes in at two levels: a ContainerBreakage
// alters the container around the images, a Breakage alters words inside one image. The
// parameterised rows put one damage each through the same checks.
std::vector<uint8_t> protocol(const std::string& states = "", uint32_t version = 401) {
    return protocolImage(states, version);
}
// A reference, not a second counter: setting it to 0 resets the very counter that countingOpen
// increments.
std::atomic<int>& g_opens = g_gbfOpens;

class Gbf : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        g_opens = 0;
        GbfSetOpenHook(countingOpen);
    }
    // Each entry is a name, an image and a version text. Writing again under the same name puts
    // the new container at the same path, which the test of the mended file relies on.
    std::string write(const std::vector<gpdasm::ContainerEntry>& entries,
                      const gpdasm::ContainerBreakage& b = {}, const std::string& name = "p.gbf") {
        const std::string path = tmp_.file(name);
        gpdasm::writeFile(path, gpdasm::container(entries, b));
        return path;
    }
    // State names are asked for unless the caller passes 0. The caller's pointer is overwritten on
    // failure too, with null unless TLLoadGbf stored something.
    int16_t load(const char* name, const std::string& path, const GbfProtocol** p = nullptr,
                 uint16_t names = 1) {
        const GbfProtocol* got = nullptr;
        const int16_t st = TLLoadGbf(name, &got, path.c_str(), names);
        if (p) *p = got;
        return st;
    }
};

TEST_F(Gbf, ProtocolsAreFoundByNameWithoutCaseAndFilesAreReadOnce) {
    const std::string path =
        write({{"First", protocol(), ""}, {"Second", protocol(), "0123456789 12.3.40"}});
    const GbfProtocol* p = nullptr;
    ASSERT_EQ(load("SECOND", path, &p), 0);
    EXPECT_STREQ(p->name, "Second");
    EXPECT_EQ(p->path, std::string(path));
    ASSERT_EQ(load("second", path, &p), 0);
    EXPECT_EQ(g_opens, 1) << "the second load found it in the lists";
    // With neither a name nor a new path to go by, the lists answer alone. The count of 2 after
    // the next load shows that this one opened nothing.
    ASSERT_EQ(load(nullptr, path, &p), 0);
    EXPECT_STREQ(p->name, "Second") << "no name: the file's latest description";
    // The first load kept only the description it was asked for, so another protocol of the same
    // file costs a second open.
    ASSERT_EQ(load("First", path, &p), 0);
    EXPECT_EQ(g_opens, 2);
    EXPECT_EQ(p->version, 0u) << "no version text";
    // A new file without a name: its first protocol.
    const std::string other = write({{"Only", protocol(), ""}}, {}, "q.gbf");
    ASSERT_EQ(load("", other, &p), 0);
    EXPECT_STREQ(p->name, "Only");

    EXPECT_EQ(load("Third", path), GBF_NOT_FOUND);
    EXPECT_EQ(load("Third", path), GBF_NOT_FOUND);
    // The opens add up as SECOND 1, First 1, the nameless load of q.gbf 1 and Third 2, which makes
    // 5. The missing file has to come after this check, because countingOpen counts before it
    // calls fopen and so counts failures as well.
    EXPECT_EQ(g_opens, 5) << "a failed load is not kept: each one reads the file";
    EXPECT_EQ(load("x", tmp_.file("missing.gbf")), GBF_FILE_ERROR);
}

TEST_F(Gbf, OnlyCompiledProtocolsWithANameCount) {
    std::vector<uint8_t> notProtocol = protocol();
    // Spoiling the first byte is enough for the reader to pass over the image. The other entry has
    // a good image but no name, so even a search for any protocol finds nothing.
    notProtocol[0] = 'X';
    const std::string path = write({{"A", notProtocol, ""}, {"", protocol(), ""}});
    EXPECT_EQ(load(nullptr, path), GBF_NOT_FOUND);
    EXPECT_EQ(load("A", path), GBF_NOT_FOUND);
    const std::string empty = write({}, {}, "e.gbf");
    EXPECT_EQ(load(nullptr, empty), GBF_NOT_FOUND);
}

TEST_F(Gbf, VersionTextsGiveTheirNumbersOnlyWhenAllThreeAreThere) {
    struct Case {
        const char* text;
        uint32_t version;
    };
    // The numbers are looked for after the first ten characters; "Version:" with its two spaces is
    // exactly ten long. 3.70.2 packs to 196608 + 17920 + 2 = 214530. Text behind the third number
    // does no harm, while a letter before the first, a missing number or an empty one gives 0 for
    // the whole version.
    const Case cases[] = {
        {"Version:  3.70.2", 3 * 65536 + 70 * 256 + 2},
        {"abcdefghij0.0.7xyz", 7},
        {"abcdefghijv3.70.2", 0},
        {"abcdefghij3.70", 0},
        {"abcdefghij3..2", 0},
        {"short", 0},
    };
    std::vector<gpdasm::ContainerEntry> entries;
    // All cases share one container as P0 to P5, so each version must also come from its own entry
    // and not from a neighbour's.
    for (size_t i = 0; i < std::size(cases); ++i)
        entries.push_back({"P" + std::to_string(i), protocol(), cases[i].text});
    const std::string path = write(entries);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const GbfProtocol* p = nullptr;
        ASSERT_EQ(load(("P" + std::to_string(i)).c_str(), path, &p), 0);
        EXPECT_EQ(p->version, cases[i].version) << cases[i].text;
    }
}

TEST_F(Gbf, LongNamesAreCutToTwentyAndWarnedAtEachSearch) {
    auto viewer = openViewer();
    TracePrintf("start\n");
    // The first trace call sends a clear message ahead of its line. Both are taken off here, so
    // that the next lines the viewer gets are the warnings.
    ASSERT_EQ(viewer->receive(2000)->dwData, kTraceClearTag);
    ASSERT_EQ(nextLine(*viewer), "start\n");
    const std::string path =
        write({{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", protocol(), ""}, {"Short", protocol(), ""}});
    const GbfProtocol* p = nullptr;
    // Both sides are cut to 20 characters before they are compared: the 26 letters of the entry
    // and the longer search text both end at T.
    ASSERT_EQ(load("abcdefghijklmnopqrst-and-more", path, &p), 0);
    EXPECT_STREQ(p->name, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(nextLine(*viewer), "Warning, GPD name ABCDEFGHIJKLMNOPQRST may be truncated!\n");
    ASSERT_EQ(load("Short", path, &p), 0);
    EXPECT_EQ(nextLine(*viewer), "Warning, GPD name ABCDEFGHIJKLMNOPQRST may be truncated!\n")
        << "the search passes the long name again";
    // The cut does not turn the search into a prefix match: A to S is one character short of the
    // stored name and finds nothing.
    EXPECT_EQ(load("ABCDEFGHIJKLMNOPQRS", path), GBF_NOT_FOUND) << "19 characters differ";
}

TEST_F(Gbf, StateNamesComeOnRequestAndFromTheLatestDescription) {
    const std::string path = write(
        {{"A", protocol(".state Idle\n.state Run\n"), ""}, {"B", protocol(".state X\n"), ""}});
    const GbfProtocol* p = nullptr;
    ASSERT_EQ(load("A", path, &p, 0), 0);
    EXPECT_EQ(p->stateCount, 0u) << "not asked for";
    ASSERT_EQ(load("B", path, &p, 1), 0);
    ASSERT_EQ(p->stateCount, 1u);
    char* const* names = nullptr;
    uint32_t count = 0;
    // The lookup goes by path alone, and both A and B came from this path. B was loaded last, so
    // its single state is returned and not the two of A.
    ASSERT_EQ(GbfStateNames(path.c_str(), &names, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(names[0], "X");
    // A path that was never loaded also sets the count to 0, so the 1 from the call before does
    // not linger.
    EXPECT_EQ(GbfStateNames(tmp_.file("other.gbf").c_str(), &names, &count), GBF_NOT_FOUND);
    EXPECT_EQ(count, 0u);
    // Below version 376 there is no debug block.
    const std::string old = write({{"Old", protocol(".state S\n", 375), ""}}, {}, "old.gbf");
    ASSERT_EQ(load("Old", old, &p, 1), 0);
    EXPECT_EQ(p->stateCount, 0u);
}

TEST_F(Gbf, TheWholeImageIsReadForTheLocalSlave) {
    const std::vector<uint8_t> image = protocol(".state S\n");
    // The first entry is four bytes that are no protocol; the search has to step over it to reach
    // Img.
    const std::string path = write({{"A", {1, 2, 3, 4}, ""}, {"Img", image, ""}});
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(GbfReadImage(&bytes, &size, "img", path.c_str()), 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), image);
    // The image comes in a buffer that now belongs to the caller and goes back through OSFree.
    OSFree(bytes);
    EXPECT_EQ(GbfReadImage(&bytes, &size, "nope", path.c_str()), GBF_NOT_FOUND);
    // The pointer still held the freed buffer before this failed read, so the check shows that a
    // failure overwrites it with null.
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(GbfReadImage(&bytes, &size, nullptr, tmp_.file("missing").c_str()), GBF_FILE_ERROR);
}

// One broken container per row: the load and the image read say -12 (or, for a bad debug
// block, load without names), and nothing is read outside the file (ASan watches the buffers).
struct Broken {
    const char* what;
    // Fills in the damage before anything is written: the first argument goes to the image writer,
    // the second to the container writer.
    std::function<void(gpdasm::Breakage&, gpdasm::ContainerBreakage&)> breakIt;
    int16_t load;      // TLLoadGbf with names
    bool names;        // the description has its state names
    int16_t readImage; // GbfReadImage
};

class BrokenContainers : public Gbf, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenContainers, AreFileErrorsOrLoseOnlyTheirNames) {
    const Broken& c = GetParam();
    gpdasm::Image image = gpdasm::assemble(".state One\n.state Two\n.func main\n ret\n", 401);
    gpdasm::Layout l;
    gpdasm::write(image, {}, &l);
    gpdasm::Breakage b;
    gpdasm::ContainerBreakage cb;
    c.breakIt(b, cb);
    const std::string path = write({{"P", gpdasm::write(image, b), "0123456789 1.2.3"}}, cb);
    const GbfProtocol* p = nullptr;
    EXPECT_EQ(load("P", path, &p), c.load) << c.what;
    if (c.load == 0) {
        // The assembled source has two states, so the description holds either both names or none.
        EXPECT_EQ(p->stateCount, c.names ? 2u : 0u) << c.what;
    }
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(GbfReadImage(&bytes, &size, "P", path.c_str()), c.readImage) << c.what;
    OSFree(bytes);
}

// Gives the offset of the debug block inside the image, for rows that damage words within that
// block. The source here must stay the same as the one in the parameterised test, or the damage
// would land on other words.
uint32_t debugAt() {
    gpdasm::Layout l;
    gpdasm::write(gpdasm::assemble(".state One\n.state Two\n.func main\n ret\n", 401), {}, &l);
    return l.debugBlock;
}

// Load and image read differ where the damaged word does not concern the extent of the image. A
// bad version text or block at 58 fails the load, yet the image can still be copied whole, and a
// bad debug block costs only the names. Offsets such as 0xFFFFFFF0 test for wrap-around: adding
// the 32 bytes of the block gives 16 in 32-bit arithmetic, which would look like a position inside
// the image.
const Broken kBroken[] = {
    {"intact", [](auto&, auto&) {}, 0, true, 0},
    {"entry table past the end", [](auto&, auto& cb) { cb.entryTable = 0x00FFFFFF; },
     GBF_FILE_ERROR, false, GBF_FILE_ERROR},
    {"60,000 entries", [](auto&, auto& cb) { cb.count = 60000; }, GBF_FILE_ERROR, false,
     GBF_FILE_ERROR},
    {"name offset outside", [](auto&, auto& cb) { cb.nameAt[0] = 0x7FFFFFF0; }, GBF_FILE_ERROR,
     false, GBF_FILE_ERROR},
    {"image offset outside", [](auto&, auto& cb) { cb.imageAt[0] = 0xFFFFFFF0; }, GBF_FILE_ERROR,
     false, GBF_FILE_ERROR},
    {"version text outside", [](auto&, auto& cb) { cb.versionAt[0] = 0x10000000; }, GBF_FILE_ERROR,
     false, 0},
    {"image size 10", [](auto& b, auto&) { b.u32At[GPD_SIZE] = 10; }, GBF_FILE_ERROR, false,
     GBF_FILE_ERROR},
    {"image size past the file", [](auto& b, auto&) { b.u32At[GPD_SIZE] = 0x01000000; },
     GBF_FILE_ERROR, false, GBF_FILE_ERROR},
    {"file cut inside the image", [](auto&, auto& cb) { cb.truncate = 3; }, GBF_FILE_ERROR, false,
     GBF_FILE_ERROR},
    {"block at 58 outside", [](auto& b, auto&) { b.u32At[GPD_BLOCK] = 0xFFFFFFF0; }, GBF_FILE_ERROR,
     false, 0},
    {"block at 58 running past the image", [](auto& b, auto&) { b.u32At[GPD_BLOCK] = 100000; },
     GBF_FILE_ERROR, false, 0},
    {"debug block outside", [](auto& b, auto&) { b.u32At[GPD_DEBUG_BLOCK] = 0x00FFFFFF; }, 0, false,
     0},
    {"state table outside",
     [](auto& b, auto&) { b.u32At[debugAt() + GPD_DBG_STATES] = 0x7FFFFFFF; }, 0, false, 0},
    {"a billion states",
     [](auto& b, auto&) { b.u32At[debugAt() + GPD_DBG_STATE_COUNT] = 1000000000; }, 0, false, 0},
};

// Rows are named by index because their descriptions contain spaces and commas, which GoogleTest
// does not accept in test names. A row inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(Rows, BrokenContainers, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(Gbf, AStateNameOutsideTheImageStaysEmpty) {
    gpdasm::Image image = gpdasm::assemble(".state One\n.state Two\n.func main\n ret\n", 401);
    gpdasm::Layout l;
    const auto intact = gpdasm::write(image, {}, &l);
    gpdasm::Breakage b;
    // The table's offset is read from an undamaged copy. Its entries are four bytes each, so table
    // + 4 is the name offset of the second state.
    const uint32_t table = GpdU32(intact.data() + l.debugBlock + GPD_DBG_STATES);
    b.u32At[table + 4] = 0x7FFFFFFF;
    const std::string path = write({{"P", gpdasm::write(image, b), ""}});
    const GbfProtocol* p = nullptr;
    ASSERT_EQ(load("P", path, &p), 0);
    ASSERT_EQ(p->stateCount, 2u);
    EXPECT_STREQ(p->stateNames[0], "One");
    EXPECT_STREQ(p->stateNames[1], "");
}

TEST_F(Gbf, AFailedLoadIsDroppedSoTheMendedFileIsReadAgain) {
    gpdasm::ContainerBreakage cb;
    cb.count = 60000;
    const std::string path = write({{"P", protocol(), ""}}, cb);
    EXPECT_EQ(load("P", path), GBF_FILE_ERROR);
    EXPECT_EQ(GbfStateNames(path.c_str(), nullptr, nullptr), GBF_NOT_FOUND)
        << "nothing of the failed load stays";
    write({{"P", protocol(), ""}});
    EXPECT_EQ(load("P", path), 0);
    // One open for the broken file and one for the mended one; the state name lookup between them
    // opens nothing.
    EXPECT_EQ(g_opens, 2);
}

TEST_F(Gbf, RunningOutOfMemoryGivesMinusTwoAndKeepsNothing) {
    const std::string path = write({{"P", protocol(".state S\n"), ""}});
    // Lets 0, 1 and then 2 allocations succeed before one fails, so the load is broken off at
    // three different points and must clean up after each.
    for (uint32_t n = 0; n < 3; ++n) {
        OSFailAllocationsAfter(n);
        EXPECT_EQ(load("P", path), GBF_NO_MEMORY) << n;
        OSAllowAllAllocations();
        EXPECT_EQ(GbfStateNames(path.c_str(), nullptr, nullptr), GBF_NOT_FOUND);
    }
    EXPECT_EQ(load("P", path), 0);
}

TEST_F(Gbf, FindProtocolHandsBackTheNameHeaderAndEntryAndPositionsTheFile) {
    gpdasm::ContainerLayout cl;
    const std::vector<uint8_t> image = protocol();
    const std::string path = tmp_.file("f.gbf");
    gpdasm::writeFile(path, gpdasm::container({{"Zero", {0}, ""}, {"Found", image, ""}}, {}, &cl));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // An empty name asks for the first protocol, and the buffer receives the name found, so it
    // needs room for GBF_NAME_MAX characters and the terminator.
    char name[GBF_NAME_MAX + 1] = "";
    uint8_t header[GPD_HEADER_BYTES];
    uint8_t entry[GBF_ENTRY_BYTES];
    ASSERT_EQ(GbfFindProtocol(f, name, header, entry), 0);
    EXPECT_STREQ(name, "Found");
    // The header has been read by now, yet the file stands at the start of the image, so a caller
    // can go on to read the image from its first byte.
    EXPECT_EQ(std::ftell(f), long(cl.imageAt[1]));
    EXPECT_EQ(std::memcmp(header, image.data(), GPD_HEADER_BYTES), 0);
    // The image offset in an entry counts from GBF_BASE, not from the start of the file.
    EXPECT_EQ(GpdU32(entry + GBF_ENTRY_IMAGE) + GBF_BASE, cl.imageAt[1]);
    std::strcpy(name, "found");
    // The entry is optional: null is accepted by a caller that needs only the header.
    ASSERT_EQ(GbfFindProtocol(f, name, header, nullptr), 0);
    EXPECT_STREQ(name, "found") << "a given name stays";
    std::strcpy(name, "lost");
    EXPECT_EQ(GbfFindProtocol(f, name, header, nullptr), GBF_NOT_FOUND);
    std::fclose(f);
}

} // namespace
