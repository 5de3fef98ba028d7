// The slave's flash disk through the engine board's stream: a device logged on to simturbine,
// whose simulated slave keeps the flash disk (entries, free space, scripted statuses).
#include "engine_board_fixture.h"

#include "legacysl/sifs_flash.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_glider.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

namespace {

using legacytest::g_nowUs;
using legacytest::waitFor;

// Runs the flash-disk calls against a simulated slave and checks both ends: what the call returns,
// and what the slave received or now stores. A test calls up() to log on and start the stream,
// scripts the slave through board.ok(), makes the call and then reads the slave's entry list or
// command log back. A slave's refusal surfaces as -700 minus its status byte, so -702 and -703
// recur for a missing entry and for lack of space. Directory buffers are allocated by the call and
// freed here with OSFree(), even after a time-out.
class FlashDisk : public ebtest::EngineBoardTest {
  protected:
    void SetUp() override {
        EngineBoardTest::SetUp();
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
    }
    // Both variables belong to the process, so they are cleared here to keep them from the next
    // test. The second is set by the dialog tests alone; unsetting an absent variable does
    // nothing.
    void TearDown() override {
        EngineBoardTest::TearDown();
        GliderUnload();
        unsetenv("VCI_SIM_DIR");
        unsetenv("VCI_OUTSIDE_LIB_DIR");
    }
    // Logged on, the stream running. A long receive time-out: the virtual clock's jumps never
    // end a dialog of the stream.
    void up(uint16_t mode = SIFS_MODE_QUASAR) {
        VCILocateSettings s = settings();
        s.ipReceiveTimeout = 600000;
        ASSERT_EQ(logon(mode, s), 1);
        SIVCISetTransferActive(device);
    }
    // The simulated slave's commands of one byte: "length:hex" each.
    std::vector<std::string> commands(uint8_t command) {
        // The reply separates its records by white space, so extraction with >> yields one record
        // a turn and an empty reply gives an empty vector.
        std::istringstream in(board.ok("sl-log " + std::to_string(command)));
        std::vector<std::string> out;
        for (std::string e; in >> e;)
            out.push_back(e);
        return out;
    }
    // Joins the entry names, each followed by a semicolon, so one string comparison checks names,
    // order and number. Entries lie 34 bytes apart and begin with a zero-terminated name.
    std::string names(const uint8_t* entries, uint16_t count) {
        std::string all;
        for (uint16_t i = 0; i < count; ++i)
            all += std::string(reinterpret_cast<const char*>(entries + i * 34)) + ";";
        return all;
    }
};

TEST_F(FlashDisk, AnEmptyDirectoryGivesNoEntriesAndAOneByteBuffer) {
    up();
    // Starts at 7 so that the 0 expected below has to come from the call.
    uint16_t count = 7;
    uint8_t* entries = nullptr;
    ASSERT_EQ(SIFSReadFlashDirectory(device, &count, &entries), 0);
    EXPECT_EQ(count, 0);
    ASSERT_NE(entries, nullptr) << "a buffer of one byte the caller frees";
    entries[0] = 0; // the byte is there (ASan)
    OSFree(entries);
}

TEST_F(FlashDisk, TheDirectoryListsTheEntriesWithTheirVersions) {
    up();
    board.ok("flash-put TLOPCODE 312 100");
    board.ok("flash-put CSOPCODE 205 100");
    uint16_t count = 0;
    uint8_t* entries = nullptr;
    ASSERT_EQ(SIFSReadFlashDirectory(device, &count, &entries), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(names(entries, count), "TLOPCODE;CSOPCODE;");
    uint32_t version = 0;
    // The number given to flash-put sits 26 bytes into an entry, so the second entry's is at 34 +
    // 26 = 60. Copying the bytes avoids relying on the alignment of a 34-byte stride.
    std::memcpy(&version, entries + 34 + 26, 4);
    EXPECT_EQ(version, 205u);
    OSFree(entries);
}

TEST_F(FlashDisk, ADirectoryAnnouncingFortyEntriesWithThreePresentGivesThree) {
    up();
    for (const char* name : {"ONE", "TWO", "THREE"})
        board.ok(std::string("flash-put ") + name + " 1 10");
    // Announces 40 * 34 = 1360 bytes of body, while the three entries supply only 3 * 34 = 102.
    // The call therefore waits for data that doesn't arrive.
    board.ok("flash-dir-length " + std::to_string(40 * 34));
    useVirtualClock();
    // Taken before the call starts, so the wait below can count this reply alone: 4 header bytes
    // and 102 of entries, 106 in all.
    const uint32_t before = vci()->rxBytes.load();
    uint16_t count = 0;
    uint8_t* entries = nullptr;
    // The call blocks until its time-out, so it runs on a thread of its own while this one moves
    // the clock. The results it writes through references are read only after the future is ready.
    auto call = std::async(std::launch::async,
                           [&] { return SIFSReadFlashDirectory(device, &count, &entries); });
    // The header and the three entries are in; nothing more comes.
    ASSERT_TRUE(waitFor([&] { return vci()->rxBytes.load() >= before + 4 + 3 * 34; }));
    // Empty ring buffers show that the call has taken out everything received. Moving the clock
    // earlier could run out a wait for data that was already on its way.
    ASSERT_TRUE(waitFor(
        [&] { return RingBufCount(&device->stream) == 0 && RingBufCount(&device->control) == 0; }));
    // The one time-out for the body passes.
    for (int i = 0;
         i < 50 && call.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
        g_nowUs += 31'000'000;
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The time-out is reported, yet the complete entries are still handed over: count is 3, not
    // 40, and the buffer is the caller's to free.
    EXPECT_EQ(call.get(), SI_SLAVE_TIMEOUT);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(names(entries, count), "ONE;TWO;THREE;");
    OSFree(entries);
    EXPECT_TRUE(trace.has("## SIFSReadControlResponse() timeout"));
}

// A file that notes the bytes read under each progress value the dialog showed.
struct NotedFile {
    // The dialog's log, which is where the progress values are read from.
    std::string path;
    // Bytes read and the progress value in force, in order of reading.
    std::vector<std::pair<size_t, std::string>> reads;
    // The real file behind the stream; its opener closes it.
    FILE* source = nullptr;

    // Read callback of a fopencookie stream, with the NotedFile as its cookie. It reads the log
    // afresh on each call and keeps the last word of the last line starting with "progress ", so
    // the value is the one shown before these bytes were asked for. A return of 0 tells the stream
    // that the file has ended.
    static ssize_t read(void* self, char* to, size_t n) {
        NotedFile* f = static_cast<NotedFile*>(self);
        std::string last;
        std::istringstream in(testkit::readFile(f->path));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("progress ", 0) == 0) last = line.substr(line.rfind(' ') + 1);
        const size_t got = std::fread(to, 1, n, f->source);
        // Reads under an unchanged progress value are added together, so a piece counts as one
        // even if the stream fetches it in several reads. A new value opens a new pair.
        if (f->reads.empty() || f->reads.back().second != last) f->reads.emplace_back(0, last);
        f->reads.back().first += got;
        return ssize_t(got);
    }
};

TEST_F(FlashDisk, AnUploadOf25000BytesGoesInThreePiecesWithProgress40And80And100) {
    // Has to be set before GliderOpenDialog(), which needs the simulated dialog library from this
    // directory.
    setenv("VCI_OUTSIDE_LIB_DIR", SIM_GLIDER_DIR, 1);
    up();
    ASSERT_EQ(GliderOpenDialog("Update", "Loading"), 1);
    const std::string data = tmp_.file("code.bin");
    {
        std::ofstream out(data, std::ios::binary);
        for (int i = 0; i < 25000; ++i)
            out.put(char(i * 7));
    }
    NotedFile noted{tmp_.file("glider.log"), {}, std::fopen(data.c_str(), "rb")};
    ASSERT_NE(noted.source, nullptr);
    // Only reading is provided. With no close callback, closing the stream leaves the underlying
    // file open, which is why both are closed below.
    cookie_io_functions_t io{NotedFile::read, nullptr, nullptr, nullptr};
    FILE* file = fopencookie(&noted, "rb", io);
    ASSERT_NE(file, nullptr);
    std::setvbuf(file, nullptr, _IONBF, 0); // nothing read ahead
    EXPECT_EQ(SIFSUploadFile(device, "TLOPCODE", file, 25000, 0x1234), 0);
    std::fclose(file);
    std::fclose(noted.source);
    // Progress is the share reached once the piece is sent: 10000 of 25000 is 40, 20000 is 80, and
    // the last 5000 bytes bring it to 100.
    const std::vector<std::pair<size_t, std::string>> pieces = {
        {10000, "40"}, {10000, "80"}, {5000, "100"}};
    EXPECT_EQ(noted.reads, pieces) << "each piece read once its progress was shown";
    // The header: 0x53, length, value, flag 1, the name field.
    const std::vector<std::string> headers = commands(0x53);
    ASSERT_EQ(headers.size(), 1u);
    // 20 is the command's full length; the hex shows its first 8 bytes. Numbers go low byte first:
    // 25000 is 0x61A8, sent as A8 61 00 00, and 0x1234 begins 34 12.
    EXPECT_EQ(headers[0], "20:53A8610000341200");
    // The value is listed in decimal: 4660 is 0x1234.
    EXPECT_EQ(board.ok("flash-list"), "TLOPCODE:4660:25000");
}

TEST_F(FlashDisk, TheFlashKeyIsUploadedAsItsEntryAndItsKeySetAsTheEntrysAttributes) {
    up();
    EXPECT_EQ(SIFSCheckFlashKeyEntry("K3Y", device), -702) << "no entry yet";
    const std::string key = tmp_.file("key.tmp");
    // The unnamed stream is destroyed at the end of the statement, so the key is flushed to disk
    // before the upload opens the file.
    std::ofstream(key) << "K3Y";
    EXPECT_EQ(SIFSUploadFlashKey(device, key.c_str()), 0);
    EXPECT_EQ(board.ok("flash-list"), "#FlashKey#:0:3");
    // The check also writes: once it finds the entry, the slave's list shows the key attached to
    // it, which it did not after the upload alone.
    EXPECT_EQ(SIFSCheckFlashKeyEntry("K3Y", device), 0);
    EXPECT_EQ(board.ok("flash-list"), "#FlashKey#:0:3:key=K3Y");
    uint16_t count = 0;
    uint8_t* entries = nullptr;
    ASSERT_EQ(SIFSReadFlashDirectory(device, &count, &entries), 0);
    ASSERT_EQ(count, 1);
    // The key's characters occupy the place, 26 bytes into the entry, where an ordinary entry has
    // its version.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries + 26), 3), "K3Y");
    OSFree(entries);
    EXPECT_EQ(SIFSUploadFlashKey(device, tmp_.file("missing.tmp").c_str()), -12);
}

struct StatusCase {
    const char* name;
    // Names the command whose status is scripted and also selects the function the test calls.
    uint8_t command;
    uint8_t status;
    // 0 for status 0, otherwise -700 minus the status: status 3 gives -703. Command 0x59 is the
    // exception, returning 0 even for status 4.
    SIStatus expected;
};

class FlashStatuses : public FlashDisk, public testing::WithParamInterface<StatusCase> {};

TEST_P(FlashStatuses, TheSlavesStatusComesBackAsMinus700MinusIt) {
    const StatusCase c = GetParam();
    up();
    // The entry exists, so the commands that take a name can't fail for want of it and the
    // scripted status decides the result.
    board.ok("flash-put ENTRY 1 10");
    board.ok("flash-status " + std::to_string(c.command) + " " + std::to_string(c.status));
    SIStatus r = 0;
    // A command byte added to the table needs a case here too; without one, nothing is called and
    // r stays 0.
    switch (c.command) {
    case 0x50:
        r = SIFSFlashErase(device);
        break;
    case 0x51:
        r = SIFSFlashDelete(device, "ENTRY");
        break;
    case 0x56:
        r = SIFSFlashCheck(device);
        break;
    case 0x59:
        r = SIFSFlashCommandY(device);
        break;
    case 0x60:
        r = SIFSFlashStart(device, "ENTRY");
        break;
    case 0x55:
        r = SIFSFlashCommand55(device, "ENTRY");
        break;
    case 0x5B:
        r = SIFSFlashCommand5B(device, 9, "ENTRY");
        break;
    case 0x5C:
        r = SIFSFlashCommand5C(77, device, 9);
        break;
    case 0x5E:
        r = SIFSFlashCommand5E(device, 1, 2, 3, 4, "ENTRY");
        break;
    }
    EXPECT_EQ(r, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlashStatuses,
    testing::Values(StatusCase{"EraseNoSpace", 0x50, 3, -703}, StatusCase{"DeleteDone", 0x51, 0, 0},
                    StatusCase{"DeleteNoSpace", 0x51, 3, -703},
                    StatusCase{"CheckFails", 0x56, 8, -708}, StatusCase{"StartDone", 0x60, 0, 0},
                    StatusCase{"StartFails", 0x60, 5, -705},
                    StatusCase{"CommandYStatusIgnored", 0x59, 4, 0},
                    StatusCase{"Command55", 0x55, 6, -706}, StatusCase{"Command5B", 0x5B, 7, -707},
                    StatusCase{"Command5C", 0x5C, 1, -701}, StatusCase{"Command5E", 0x5E, 2, -702}),
    [](const testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

TEST_F(FlashDisk, AMissingEntryAndAFullDiskGiveTheirStatuses) {
    up();
    EXPECT_EQ(SIFSFlashDelete(device, "NONE"), -702);
    EXPECT_EQ(SIFSFlashStart(device, "NONE"), -702);
    board.ok("flash-size 100");
    const std::string data = tmp_.file("big.bin");
    std::ofstream(data, std::ios::binary) << std::string(200, 'x');
    FILE* f = std::fopen(data.c_str(), "rb");
    // 200 bytes against a disk of 100: the slave answers with status 3, which comes back as -703.
    EXPECT_EQ(SIFSUploadFile(device, "BIG", f, 200, 0), -703) << "no flash space";
    std::fclose(f);
}

TEST_F(FlashDisk, ANameOf15CharactersIsCutTo12ExceptForLetterV) {
    // One test covers both rules by logging on twice, so each turn must release its device
    // completely before the next.
    for (const uint16_t mode : {SIFS_MODE_PODLINK, SIFS_MODE_QUASAR}) {
        SCOPED_TRACE(mode);
        up(mode);
        board.ok("reset");
        board.ok("flash-put ABCDEFGHIJKL 1 10");
        board.ok("flash-put ABCDEFGHIJKLMNO 1 10");
        // The log may already hold deletes, so only the growth by one is checked and the newest
        // record examined.
        const size_t before = commands(0x51).size();
        EXPECT_EQ(SIFSFlashDelete(device, "ABCDEFGHIJKLMNO"), 0);
        const std::vector<std::string> deletes = commands(0x51);
        ASSERT_EQ(deletes.size(), before + 1);
        // The record length shows how much of the name was sent: 15 characters plus the command, n
        // and the closing 0 make 18 bytes, and a name cut to 12 makes 15.
        const bool v = device->letter == 'v';
        // [0x51, n, text, 0]: n = text length + 1
        EXPECT_EQ(deletes.back().substr(0, deletes.back().find(':')), v ? "18" : "15");
        EXPECT_EQ(board.ok("flash-list"), v ? "ABCDEFGHIJKL:1:10" : "ABCDEFGHIJKLMNO:1:10")
            << "the entry of the name sent went";
        board.ok("flash-put ABCDEFGHIJKL 1 10");
        board.ok("flash-put ABCDEFGHIJKLMNO 1 10");
        // The order matters: the threads that use the sockets stop first, then the sockets close,
        // and the device is freed last.
        EXPECT_EQ(SIFSStopLinkThreads(device), 0);
        SIVCICloseSockets(device);
        EXPECT_EQ(SIFSFreeDevice(&device), 0);
    }
}

TEST_F(FlashDisk, SpaceQueryAndWaitForSpace) {
    up();
    board.ok("flash-size 1000");
    board.ok("flash-put A 1 100");
    uint32_t a = 0, b = 0, x = 0;
    EXPECT_EQ(SIFSFlashSpace(device, &a, &b), 0);
    // 1000 bytes less the 100 of entry A leaves 900, and all three queried values agree on it.
    EXPECT_EQ(a, 900u);
    EXPECT_EQ(b, 900u);
    EXPECT_EQ(SIFSFlashQueryX(device, &x), 0);
    EXPECT_EQ(x, 900u);
    EXPECT_EQ(SIFSWaitFlashSpace(device, 500), 0);
    EXPECT_EQ(SIFSWaitFlashSpace(device, 950), -703) << "one try per entry";
    // An unused entry: the space command deletes it.
    board.ok("flash-put OLD 1 500 128");
    // OLD brings the used space to 600 and the free space to 400, too little for 850. Removing it
    // gives 900 free, so the wait succeeds and A alone is left.
    EXPECT_EQ(SIFSWaitFlashSpace(device, 850), 0);
    EXPECT_EQ(board.ok("flash-list"), "A:1:100");
    EXPECT_EQ(SIFSFlashErase(device), 0);
    // With one try per entry, an empty directory allows no try at all, so even 10 bytes on an
    // erased disk are refused.
    EXPECT_EQ(SIFSWaitFlashSpace(device, 10), -703) << "an empty directory";
}

TEST_F(FlashDisk, DownloadAndDumpWriteTheirHostFiles) {
    up();
    board.ok("flash-put CODE 1 300");
    const std::string out = tmp_.file("code.out");
    EXPECT_EQ(SIFSDownloadFile(device, "CODE", out.c_str()), 0);
    EXPECT_EQ(testkit::readFile(out), std::string(300, 'Z'));
    // The slave's refusal has to be known before the host file is created, since no empty file may
    // remain.
    EXPECT_EQ(SIFSDownloadFile(device, "NONE", tmp_.file("none.out").c_str()), -702);
    EXPECT_FALSE(std::ifstream(tmp_.file("none.out")).good()) << "not touched";
    const std::string dump = tmp_.file("dump.txt");
    // 20 bytes from 0x10 make one full row of 16 and a second row of 4 starting at 0x20. In the
    // simulated memory each byte shown equals its address.
    EXPECT_EQ(SIFSReadDataDump(dump.c_str(), device, 0x10, 20), 0);
    EXPECT_EQ(testkit::readFile(dump),
              "\r\n000010: 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f "
              "\r\n000020: 20 21 22 23 \r\n");
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(SIFSFlashWriteData(device, 3, 0x100, bytes), 0);
    EXPECT_EQ(commands(0x5F).size(), 1u);
}

TEST_F(FlashDisk, TheUpdateCleanupClosesFreesAndLeavesTheMonitorLock) {
    setenv("VCI_OUTSIDE_LIB_DIR", SIM_GLIDER_DIR, 1);
    up();
    ASSERT_EQ(GliderOpenDialog("Update", "Loading"), 1);
    // The cleanup releases this lock without taking it, so its caller must hold it on entry, as
    // the test does here.
    OSEnterLock(device->link->monitorLock);
    FILE* f = std::fopen(tmp_.file("update.bin").c_str(), "wb");
    void* buffer = OSMalloc(64);
    // The status passed in is returned unchanged, so a caller can end with the cleanup and still
    // report its own error. File and buffer go by address because the cleanup sets both to null
    // after releasing them.
    EXPECT_EQ(SIFSUpdateCleanup(device, -709, &f, &buffer), -709);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(trace.has("Glider close\n"));
    EXPECT_NE(testkit::readFile(tmp_.file("glider.log")).find("close "), std::string::npos);
    // The lock is free again: another thread takes it.
    auto other = std::async(std::launch::async, [&] {
        OSEnterLock(device->link->monitorLock);
        OSLeaveLock(device->link->monitorLock);
        return true;
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(FlashDisk, ProgrammingAnImageWithoutALoaderGivesMinus18AndWithOneHandsTheHeader) {
    up();
    EXPECT_EQ(SIFSProgramImage(device, "QUASAR_TL_OPERATING_CODE", FIRMWARE_DIR "/pdufw.frm"), -18);
    // Static because the loader is a lambda without captures, which is what lets it convert to a
    // plain function pointer; it can still reach a static variable.
    static uint8_t seen[36];
    SIFSSetFlashLoader([](SIFSDevice*, const uint8_t header[36], const FWImage*) -> SIStatus {
        std::memcpy(seen, header, 36);
        return 0;
    });
    EXPECT_EQ(SIFSProgramImage(device, "QUASAR_TL_OPERATING_CODE", FIRMWARE_DIR "/pdufw.frm"), 0);
    // The loader is set without naming a device, so it would stay in force for later tests if it
    // weren't removed.
    SIFSSetFlashLoader(nullptr);
    // The longer image name is cut to 20 characters in the header, and the string comparison also
    // requires a zero byte right after them.
    EXPECT_STREQ(reinterpret_cast<const char*>(seen), "QUASAR_TL_OPERATING_") << "20 characters";
    EXPECT_EQ(seen[22], 'F');
    EXPECT_NE(SIFSProgramImage(device, "NO_SUCH_IMAGE", FIRMWARE_DIR "/pdufw.frm"), 0);
}

} // namespace
