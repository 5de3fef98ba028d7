// The local TL slave on a local-slave 'V' device, with the interpreter installed: a gpdasm
// protocol from a GBF file runs a channel (it opens a back-end channel with a control code from
// its own memory, takes a host message, answers with a slave message and a frame through the
// recording row), the resets and the release of its thread, and the image load's checks.
#include "gbf_files.h"
#include "gpd_program.h"
#include "legacy_fixture.h"
#include "token_slave.h"

#include "gpdinterp/gpd_services.h"
#include "gpdinterp/gpd_settings.h"

#include "legacydrv/gbf_reader.h"
#include "legacydrv/gpd_image_format.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_local_rings.h"
#include "legacydrv/tl_local_slave_thread.h"

#include "platform/timed_wait.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace legacytest;
using Bytes = std::vector<uint8_t>;

// The echo protocol (32 format): it opens its channel, reserves its first slave message, then
// for each host message (the wait's back-offset leads back to `got`): copies it into the
// reservation, sends it as a frame and commits it.
const char* kEcho = R"(
.globals 64
.func main autos=16
 op 0x10E w cc-.
 op 0x117
 op 0x78 b 0x1A b 0
 push32 0
 push16 0
 push16 0
 push16 0
 push16 0
 push16 0
 push16 0
 push16 0
 op 0xCA
 op 0x79 b 0x03 b 0
 jf wait
got:
 push32 0x3000002
 push32 0x3000004
 push32 0x3000006
 push32 0x3000008
 push32 0
 push32 0
 op 0xC8
 op 0x79 b 0x03 b 4
 op 0x03 b 0
 op 0x03 b 4
 op 0x1A b 2
 op 0xCF
 op 0x1A b 0
 op 0x10E w cc-.
 op 0x03 b 4
 op 0x1A b 2
 op 0x118
 op 0xB3
 op 0x03 b 0
 op 0x1A b 2
 push16 'L'
 push16 4
 push16 3
 op 0x1A b 6
 op 0x1A b 8
 push16 0
 op 0xCA
 op 0x79 b 0x03 b 0
wait:
 op 0xBC w 0x800
 w .-got
 jb wait
cc:
 bytes 0x11 0x22 0x33 0
)";

// A test writes a GBF file with file(), loads it with TLSlaveLoadGPD, which starts the channel's
// thread, and then acts as the host: command() starts or resets the protocol, hostMessage() feeds
// it and slaveMessage() takes its answer. Back-end calls end in the recording rows, where the
// tests look them up. The protocol runs on its own thread, so effects that no reply confirms have
// to be waited for.
class LocalSlave : public LegacyTest {
  protected:
    void SetUp() override {
        LegacyTest::SetUp();
        GpdResetSettings();
        rows_.recordAll();
        // Comes after recordAll(), so that the local slave's entries stay in place on top of the
        // recording ones.
        GpdInstallLocalSlave();
        CallLog::instance().setResult("TLVCIOpenChannel", 3);
        ASSERT_EQ(v_.result, 0);
        v_.device.localSlave = 1;
        g_gbfOpens = 0;
        GbfSetOpenHook(countingOpen);
    }
    void TearDown() override {
        // Ends the channel's thread before the base class takes down what the thread may still
        // use. A test may have released the device already, so this has to work a second time.
        v_.release();
        LegacyTest::TearDown();
    }
    std::string file(const std::string& source, uint32_t version = 399,
                     const std::string& name = "Echo", const gpdasm::Breakage& b = {}) {
        // The version is part of the file name, but the breakage is not: a second call with the
        // same name and version overwrites the first file.
        const std::string path = tmp_.file(name + std::to_string(version) + ".gbf");
        gpdasm::writeFile(
            path,
            gpdasm::container({{name, gpdasm::write(gpdasm::assemble(source, version), b), ""}}));
        return path;
    }
    TLChannelContext* ch() { return &v_.ch(0); }
    // A command and its reply through the rings.
    Bytes command(Bytes bytes, uint16_t replyBytes) {
        TLDataPiece piece{bytes.data(), uint16_t(bytes.size())};
        // EXPECT is used because ASSERT needs a function that returns void. After a failure the
        // caller still gets a buffer of the expected size.
        EXPECT_EQ(TLChannelWrite(v_.card, &piece, 0, 1000, TL_MODE_COMMAND, 1), 0);
        Bytes reply(replyBytes);
        TLDataPiece in{reply.data(), replyBytes};
        EXPECT_EQ(TLChannelRead(v_.card, 0, 5000, TL_MODE_REPLY, 1, &in), 0);
        return reply;
    }
    void hostMessage(const Bytes& data) {
        // The bytes not set below stay 0, including the kind, which the receive accepts.
        uint8_t header[12] = {};
        GpdPutU16(header, uint16_t(data.size()));
        GpdPutU16(header + 2, 0x1111);
        GpdPutU16(header + 4, 0x2222);
        TLDataPiece pieces[2] = {{header, 12},
                                 {const_cast<uint8_t*>(data.data()), uint16_t(data.size())}};
        ASSERT_EQ(TLChannelWrite(v_.card, pieces, 0, 5000, TL_MODE_HOST_MESSAGE, 2), 0);
    }
    Bytes slaveMessage(uint16_t dataBytes) {
        // The read asks for exactly the 10-byte header and the data, so the caller has to know the
        // length of the answer beforehand.
        Bytes back(10 + dataBytes);
        TLDataPiece in{back.data(), uint16_t(back.size())};
        EXPECT_EQ(TLChannelRead(v_.card, 0, 5000, TL_MODE_SLAVE_MESSAGE, 1, &in), 0);
        return back;
    }

    RecordingRows rows_;
    LocalDevice v_{1, TL_LETTER_QUASAR};
};

TEST_F(LocalSlave, AProtocolRunsAChannel) {
    const std::string path = file(kEcho);
    ASSERT_EQ(TLSlaveLoadGPD(v_.card, 0, path.c_str(), "Echo"), 0);
    EXPECT_EQ(ch()->slaveRunning.load(), 1);
    // The last two bytes, 2 and 1, are the start kind and index found in the channel's local state
    // further down. The reply repeats the command byte and adds a 0.
    EXPECT_EQ(command({7, 0, 0, 0, 0, 2, 1}, 2), (Bytes{7, 0}));
    // The reply does not wait for the protocol's first steps, so the open has to be polled for.
    EXPECT_TRUE(waitFor([] { return !RecordingRows::callsOf("TLVCIOpenChannel").empty(); }));
    for (int round = 0; round < 3; ++round) {
        // The first byte differs from round to round, so an answer left over from the round before
        // would be noticed.
        const Bytes data{uint8_t(0x40 + round), 2, 3, 4, 5};
        hostMessage(data);
        const Bytes back = slaveMessage(5);
        EXPECT_EQ(GpdU16(back.data()), 5);
        EXPECT_EQ(GpdU16(back.data() + 2), 0x1111) << "value 1: the host's A";
        EXPECT_EQ(GpdU16(back.data() + 4), 0x2222);
        EXPECT_EQ(back[6], 3);
        EXPECT_EQ(back[7], 4);
        EXPECT_EQ(back[8], 'L');
        EXPECT_EQ(back[9], 'Z');
        EXPECT_EQ(Bytes(back.begin() + 10, back.end()), data);
    }
    // No waiting is needed here: the protocol sends the frame before it commits the message, so
    // three messages received mean three frames sent.
    const auto frames = RecordingRows::callsOf("TLVCITransmitFrame");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(ch()->local.startKind.load(), 2);
    EXPECT_EQ(ch()->local.startIndex.load(), 1);
    // A reset in the middle of the protocol's wait.
    EXPECT_EQ(GPDReset(ch(), 5000), 1);
    EXPECT_EQ(ch()->local.busy.load(), 0);
    EXPECT_EQ(ch()->abort.load(), 0);
    EXPECT_EQ(RecordingRows::callsOf("TLVCICloseChannel").size(), 1u) << "its channel closed";
    EXPECT_EQ(ch()->openChannelCount.load(), 0);
    // The release ends the thread.
    v_.release();
}

TEST_F(LocalSlave, CommandElevenResetsAndTheChannelRunsAgain) {
    const std::string path = file(kEcho);
    ASSERT_EQ(TLSlaveLoadGPD(v_.card, 0, path.c_str(), "Echo"), 0);
    command({7, 0, 0, 0, 0, 2, 1}, 2);
    EXPECT_TRUE(waitFor([] { return !RecordingRows::callsOf("TLVCIOpenChannel").empty(); }));
    EXPECT_EQ(command({11, 0x88, 0x13}, 2), (Bytes{11, 0}));
    // Checked without waiting, because the reply to command 11 comes only when the reset is done.
    EXPECT_EQ(ch()->local.busy.load(), 0);
    command({7, 0, 0, 0, 0, 2, 1}, 2);
    // Sent without waiting for the new run to open its channel, since the message stays in the
    // ring until the protocol asks for it.
    hostMessage({9});
    EXPECT_EQ(slaveMessage(1)[10], 9);
}

// A back-end call that never returns until the test lets it: the protocol reaches no abort
// point.
struct Stuck {
    // Static, because the row takes a plain function pointer that has no object to keep its state
    // in. Both flags have to be set back before use.
    static inline std::atomic<bool> entered{false};
    static inline std::atomic<bool> release{false};
    static uint16_t open(TLChannelContext*, const uint8_t*) {
        entered = true;
        // Looks only at its own flag and sleeps in real time, so neither an abort nor the virtual
        // clock can end it.
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
};
std::vector<TLCardContext*> g_leftCards; // what a detached thread may still touch

TEST_F(LocalSlave, AProtocolThatNeverReachesAnAbortPointIsLeftToItself) {
    Stuck::entered = false;
    Stuck::release = false;
    // The changed row counts only once it is installed, and the local slave then has to be
    // installed over it again, in the same order as in SetUp.
    rows_.quasar().TLVCIOpenChannel = Stuck::open;
    rows_.install();
    GpdInstallLocalSlave();
    const std::string path = file(kEcho);
    ASSERT_EQ(TLSlaveLoadGPD(v_.card, 0, path.c_str(), "Echo"), 0);
    command({7, 0, 0, 0, 0, 2, 1}, 2);
    // The thread must be inside the stuck call before the reset. Otherwise the reset could catch
    // it at an abort point and succeed.
    ASSERT_TRUE(waitFor([] { return Stuck::entered.load(); }));
    useVirtualClock();
    const uint64_t before = g_nowUs;
    EXPECT_EQ(GPDReset(ch(), 1000), 0);
    // The time-out applies to each stage, so 1,000 ms given comes to at least 2,000 ms on the
    // virtual clock.
    EXPECT_GE((g_nowUs - before) / 1000, 2000u) << "both stages waited their time-out";
    // The release waits its 5,000 ms (on the virtual clock) and leaves the thread.
    auto release = std::async(std::launch::async, [this] {
        TLCardContext* card = v_.card;
        const int r = TLReleaseResources(&v_.device);
        g_leftCards.push_back(card);
        return r;
    });
    // The clock may move only when the release is already waiting. A wait begun after the jump
    // would count its 5,000 ms from the new time and not end.
    EXPECT_TRUE(waitFor([] { return plat::timedWaiters() > 0; }));
    g_nowUs += 5'001'000;
    EXPECT_EQ(release.get(), SI_THREAD_SYNC_TIMEOUT);
    // Keeps the fixture from using the card again, and the next two lines return to real time
    // before the test waits for the thread to end.
    v_.card = nullptr;
    plat::setMonoUsSource(nullptr);
    plat::setPauseHook(nullptr);
    TLChannelContext* left = &g_leftCards.back()->channels[0];
    Stuck::release = true;
    EXPECT_TRUE(waitFor([left] { return left->slaveRunning.load() == 0; }))
        << "once it returns, the thread unwinds and ends by itself";
    // Then a release gives the card back.
    *TLCardSlotOfDevice(&v_.device) = g_leftCards.back();
    v_.device.localSlave = 1;
    EXPECT_EQ(TLReleaseResources(&v_.device), SI_OK);
    g_leftCards.pop_back();
}

TEST_F(LocalSlave, TheCacheReadsTheFileOnceUnlessTheSwitchSaysAgain) {
    const std::string path = file(kEcho);
    ASSERT_EQ(TLSlaveLoadGPD(v_.card, 0, path.c_str(), "Echo"), 0);
    const uint32_t id = ch()->slaveThreadId.load();
    ASSERT_EQ(TLSlaveLoadGPD(v_.card, 0, path.c_str(), "ECHO"), 0);
    EXPECT_EQ(g_gbfOpens.load(), 1) << "the name without case";
    EXPECT_EQ(ch()->slaveThreadId.load(), id) << "an idle thread is used again";
    TLSetDebugSwitch(TL_SWITCH_LOCAL_SLAVE, 1);
    ASSERT_EQ(TLSlaveLoadGPD(v_.card, 0, path.c_str(), "Echo"), 0);
    // With the switch on, each load opens the file, so two loads raise the count from 1 to 3. The
    // idle thread is still kept.
    ASSERT_EQ(TLSlaveLoadGPD(v_.card, 0, path.c_str(), "Echo"), 0);
    EXPECT_EQ(g_gbfOpens.load(), 3);
    EXPECT_EQ(ch()->slaveThreadId.load(), id);
}

TEST_F(LocalSlave, LoadsCheckTheEntryTheVersionAndTheTables) {
    struct Case {
        const char* what;
        std::string source;
        uint32_t version;
        int16_t result;
        std::function<void(gpdasm::Breakage&, const gpdasm::Layout&)> breakIt = nullptr;
    };
    // The hash cases use version 401. With each slot filled with 1, a search leads to function 1,
    // which is helper, and meets neither main nor an empty slot, so it has to end by itself. With
    // 99 the slots name a function that the table does not have.
    const Case cases[] = {
        {"Main when there is no main", ".func Main\n ret\n", 399, 0},
        {"neither", ".func start\n ret\n", 399, TL_LOAD_NO_MAIN},
        {"kind bits", ".func main kind=1\n ret\n", 399, TL_LOAD_BAD_KIND},
        {"369", ".func main\n ret\n", 369, TL_LOAD_OLD_VERSION},
        {"370", ".func main\n ret\n", 370, 0},
        {"no empty hash slot", ".func helper\n ret\n.func main\n ret\n", 401, TL_LOAD_NO_MAIN,
         [](gpdasm::Breakage& b, const gpdasm::Layout&) { b.hashFill = 1; }},
        {"no hash slots", ".func main\n ret\n", 401, TL_LOAD_NO_MAIN,
         [](gpdasm::Breakage& b, const gpdasm::Layout&) { b.u16At[GPD_HASH_SLOTS] = 0; }},
        {"an index beyond the table", ".func main\n ret\n", 401, TL_LOAD_NO_MAIN,
         [](gpdasm::Breakage& b, const gpdasm::Layout&) { b.hashFill = 99; }},
        {"code outside the image", ".func main\n ret\n", 401, TL_LOAD_BAD_IMAGE,
         [](gpdasm::Breakage& b, const gpdasm::Layout& l) {
             // Skips the 50-byte entry at index 0, which stands for no function, to reach the code
             // offset of main at index 1. The new offset lies far behind the end of the image.
             b.u32At[l.localFunctionTable + 50 + GPD_FN_CODE] = 0x7FFFFFF;
         }},
        {"a function table outside the image", ".func main\n ret\n", 401, TL_LOAD_BAD_IMAGE,
         [](gpdasm::Breakage& b, const gpdasm::Layout&) {
             b.u32At[GPD_FUNCTION_TABLE] = 0x7FFFFFF;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpdasm::Layout l;
        // Assembled once unbroken to learn the layout, because a breakage is given by offsets into
        // the image.
        gpdasm::write(gpdasm::assemble(c.source, c.version), {}, &l);
        gpdasm::Breakage b;
        if (c.breakIt) c.breakIt(b, l);
        const std::string path = file(c.source, c.version, "P", b);
        const int before = g_gbfOpens.load();
        EXPECT_EQ(TLSlaveLoadGPD(v_.card, 0, path.c_str(), "P"), c.result);
        if (c.result != 0) {
            EXPECT_EQ(TLSlaveLoadGPD(v_.card, 0, path.c_str(), "P"), c.result);
            EXPECT_EQ(g_gbfOpens.load(), before + 2) << "a failed load is not cached";
        }
        // Several cases share a name and a version and so a path. Without this, the program cached
        // by a successful case would be found again and the next file never read.
        GpdCacheFreeAll();
    }
    EXPECT_EQ(TLSlaveLoadGPD(v_.card, 0, tmp_.file("missing").c_str(), "P"), GBF_FILE_ERROR);
    // The file is missing here too, so the result shows that the channel number is checked first.
    EXPECT_EQ(TLSlaveLoadGPD(v_.card, 5, tmp_.file("missing").c_str(), "P"), SI_INVALID_PARAMETER);
}

TEST_F(LocalSlave, TheFormatFollowsTheImageVersion) {
    // 0xC3 exists in the 32_64 format only: the 32 format's run fails there.
    const std::string source = ".globals 8\n.func main\n op 0x10E w cc-.\n op 0x117\n"
                               " push16 7\n op 0x78 b 0x1A b 0\n op 0xC3\n op 0xB3\n push16 9\n"
                               " op 0x78 b 0x1A b 0\n ret\ncc:\n bytes 1 0\n";
    // The two versions lie on either side of the format change at 400. Both runs store 7 in the
    // first global, but only the 32_64 run gets past 0xC3 and overwrites it with 9.
    for (uint32_t version : {370u, 400u}) {
        SCOPED_TRACE(version);
        // Without this, the close recorded in the first round would satisfy the wait of the second
        // one too early.
        RecordingRows::clearCalls();
        const std::string path = file(forFormat(source, version), version, "F");
        ASSERT_EQ(TLSlaveLoadGPD(v_.card, 0, path.c_str(), "F"), 0);
        command({7, 0, 0, 0, 0, 2, 1}, 2);
        EXPECT_TRUE(waitFor([] { return !RecordingRows::callsOf("TLVCICloseChannel").empty(); }))
            << "the run ended and its channel was closed";
        // The channel is closed before the run is marked as ended, so busy is waited for
        // separately before the globals are read.
        EXPECT_TRUE(waitFor([this] { return ch()->local.busy.load() == 0; }));
        EXPECT_EQ(ch()->local.run.globals[0], version >= 400 ? 9 : 7);
        GpdCacheFreeAll();
    }
}

} // namespace
