// Files over the engine-board link against a real simturbine: chunked code transfers, the flash
// work file (unpacked by Python's zlib), the flash-program request, the monitoring file and its
// blocks, and the debug data of a Podlink device.
#include "engine_board_fixture.h"

#include "legacysl/sivci_transfer.h"

#include "legacyfw/fw_status.h"

#include "ebwire/eb_frames.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <zlib.h>

namespace {

using ebtest::EngineBoardTest;

// The first term alone repeats every 256 bytes. The second breaks that up, so a chunk lost,
// doubled or moved shows in the comparison: byte 0 is 0 and byte 256 is 1, and a second chunk,
// from byte 10000, starts with 23.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 31 + i / 251);
    return b;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // the caller hands its name on.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readBytes(const std::string& path) {
    const std::string s = testkit::readFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The board's log of one request code: (payload length, first payload byte) per request.
std::vector<std::pair<int, int>> chunks(ebtest::CBoard& board, const std::string& code) {
    std::vector<std::pair<int, int>> out;
    std::istringstream in(board.ok("requests " + code));
    std::string entry;
    while (in >> entry) {
        // An entry ends in /length/hex digits. From /5/0802010400 this takes the 5 after the first
        // slash and the 08 after the second, giving {5, 8}. The board's log cuts long payloads,
        // but the length and the first byte survive that.
        const size_t a = entry.find('/'), b = entry.find('/', a + 1);
        out.emplace_back(std::atoi(entry.c_str() + a + 1),
                         int(std::strtol(entry.substr(b + 1, 2).c_str(), nullptr, 16)));
    }
    return out;
}

// Adds a check to every test built on it, including those where a transfer fails: the work files
// made on the host must be gone at the end.
class EngineBoardFiles : public EngineBoardTest {
  protected:
    void SetUp() override {
        EngineBoardTest::SetUp();
        ASSERT_EQ(logon(), 1);
        // The work files go to a temporary folder of the test's own.
        temp_ = tmp_.file("temp");
        ASSERT_EQ(system(("mkdir -p " + temp_).c_str()), 0);
        setenv("TMPDIR", temp_.c_str(), 1);
    }
    void TearDown() override {
        // The listing includes hidden files and has to run before the base class tears down.
        // TMPDIR belongs to the whole process, so it is unset again for the tests that follow.
        EXPECT_EQ(testkit::runForOutput({"/bin/ls", "-A", temp_}), "") << "no file left";
        unsetenv("TMPDIR");
        EngineBoardTest::TearDown();
    }
    std::string temp_;
};

// The lengths in expected count the flag byte in front of the data, so a full chunk of 10000 is
// logged as 10001.
struct ChunkCase {
    const char* name;
    size_t size;
    bool named;
    std::vector<std::pair<int, int>> expected; // payload length, flags (or 4: the name message)
};

class ChunkedTransfer : public EngineBoardFiles, public testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkedTransfer, CutsTheFileIntoChunksOf10000AndFlagsTheShorterRestLast) {
    const ChunkCase c = GetParam();
    const auto data = pattern(c.size);
    writeFile(tmp_.file("host.bin"), data);
    EXPECT_EQ(SIVCITransferCode(device, nullptr, tmp_.file("host.bin").c_str(),
                                c.named ? "PROTO.GPD" : nullptr, ebwire::kTransferProtocol),
              0);
    // The log shows how the file was cut, and the next line that the board put it together again.
    // Without a name the board files it under the request code, 15.
    EXPECT_EQ(chunks(board, "15"), c.expected);
    EXPECT_EQ(readBytes(board.store + (c.named ? "/PROTO.GPD" : "/kind15.bin")), data);
}

// Flag 1 marks the first chunk, 2 the shorter last one and 3 a chunk that is both. 25000 is cut
// into 10000, 10000 and 5000. 20000 leaves no rest, so none of its chunks carries a 2. With a
// name, the name message opens the transfer and the first chunk after it has flag 0. An empty file
// still sends one request, the flag byte alone.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ChunkedTransfer,
    testing::Values(ChunkCase{"Of25000", 25000, false, {{10001, 1}, {10001, 0}, {5001, 2}}},
                    ChunkCase{"Of20000", 20000, false, {{10001, 1}, {10001, 0}}},
                    ChunkCase{"NamedOf12000", 12000, true, {{11, 4}, {10001, 0}, {2001, 2}}},
                    ChunkCase{"Empty", 0, false, {{1, 3}}}),
    [](const testing::TestParamInfo<ChunkCase>& i) { return std::string(i.param.name); });

TEST_F(EngineBoardFiles, ATransferEndsAtTheBoardsResultWordOrAMissingFile) {
    writeFile(tmp_.file("host.bin"), pattern(25000));
    // The word 0500 is 5, low byte first. The transfer ends there: of the three chunks of 25000
    // bytes only the first is sent.
    board.ok("reply 15 0500");
    EXPECT_EQ(SIVCITransferCode(device, nullptr, tmp_.file("host.bin").c_str(), nullptr,
                                ebwire::kTransferProtocol),
              5);
    EXPECT_EQ(board.count("15"), 1);
    EXPECT_EQ(SIVCITransferCode(device, nullptr, tmp_.file("none.bin").c_str(), nullptr,
                                ebwire::kTransferProtocol),
              SIVCI_FILE_ERROR);
    // Here the host file exists but holds no image of that name, and the firmware reader's own
    // status is passed on.
    EXPECT_EQ(SIVCITransferCode(device, "NO_SUCH_IMAGE", FIRMWARE_DIR "/pdufw.frm", nullptr,
                                ebwire::kTransferRamImage),
              FW_NOT_FOUND);
}

TEST_F(EngineBoardFiles, TheFlashWorkFileUnpacksWithZlibToTheHostFile) {
    const auto data = pattern(20000);
    writeFile(tmp_.file("host.bin"), data);
    EXPECT_EQ(UploadFlashData(device, tmp_.file("host.bin").c_str()), 0);
    const std::string work = board.store + "/" + ebwire::kFlashWorkName;
    const std::string script = tmp_.file("unpack.py");
    // Each block has a header of 20 bytes: magic, packed length, unpacked length, number and a
    // CRC-32 over the 16 bytes before it. A header with packed length 0 has no data behind it and
    // gives the total size. The other blocks must be numbered from 0 without a gap, and their
    // pieces must add up to that total.
    std::ofstream(script) << R"(import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
out, at, seq = b'', 0, []
while at < len(data):
    magic, packed, length, number, crc = struct.unpack_from('<5I', data, at)
    assert magic == 0x2EF96CD1 and crc == zlib.crc32(data[at:at + 16]), 'header'
    at += 20
    if packed == 0:
        total = length
        continue
    piece = zlib.decompress(data[at:at + packed])
    assert len(piece) == length
    seq.append(number)
    out += piece
    at += packed
assert seq == list(range(len(seq))) and len(out) == total
open(sys.argv[2], 'wb').write(out)
print('blocks', len(seq))
)";
    // Three counts the data blocks only, as the script passes over the one with the total before
    // it notes a number.
    EXPECT_EQ(testkit::runForOutput({"/usr/bin/python3", script, work, tmp_.file("back.bin")}),
              "blocks 3\n");
    EXPECT_EQ(readBytes(tmp_.file("back.bin")), data);
    EXPECT_EQ(chunks(board, "4").front(), (std::pair<int, int>{18, 4})) << "the name message";
}

TEST_F(EngineBoardFiles, ProgramFileSendsTheCompiledCodeTheWorkNameAndTheValue) {
    writeFile(tmp_.file("host.bin"), pattern(100));
    // The leading 40 is 0x28, so these five bytes are the 2801000000 found at the start of the
    // request.
    const uint8_t frameCode[] = {40, 1, 0, 0, 0};
    EXPECT_EQ(SIVCIProgramFile(device, tmp_.file("host.bin").c_str(), frameCode, 0x1234), 0);
    // 132 bytes, the compiled code first (the board's log keeps 32 of them).
    EXPECT_NE(board.ok("requests 32").find("/132/2801000000"), std::string::npos);
    // This code of 101 bytes and the short one below end in the same status. The single request 32
    // in the log is the one from the good code above.
    std::vector<uint8_t> tooLong(101, 2);
    EXPECT_EQ(SIVCIProgramFile(device, tmp_.file("host.bin").c_str(), tooLong.data(), 0),
              SIVCI_BAD_CONTROL_CODE);
    const uint8_t invalid[] = {1, 0};
    EXPECT_EQ(SIVCIProgramFile(device, tmp_.file("host.bin").c_str(), invalid, 0),
              SIVCI_BAD_CONTROL_CODE);
    EXPECT_EQ(board.count("32"), 1) << "a bad code uploads and programs nothing";
}

// The monitoring file by its blocks (sequence : records, c compressed, x a damaged header).
struct MonitorCase {
    // The last two fields are compared only where result is 0, and firstStamp only if there are
    // records.
    const char* name;
    const char* blocks;
    SIStatus result;
    size_t records; // in the output file
    uint32_t firstStamp;
};

class MonitorFile : public EngineBoardFiles, public testing::WithParamInterface<MonitorCase> {};

TEST_P(MonitorFile, DecodesBlocksInOrderOrRejectsAGap) {
    const MonitorCase c = GetParam();
    board.ok(std::string("monfile ") + c.blocks);
    const std::string out = tmp_.file("records.bin");
    EXPECT_EQ(TransferMonitorFile(device, out.c_str()), c.result);
    // The file is read before the result is looked at, but after a rejection its contents are left
    // unchecked.
    const auto records = readBytes(out);
    if (c.result != 0) return;
    ASSERT_EQ(records.size(), c.records * 18);
    if (c.records == 0) return;
    // The time stamp is the last four bytes of an 18-byte record, low byte first.
    EXPECT_EQ(ebwire::le32(records.data() + 14), c.firstStamp) << "625 kHz ticks to microseconds";
    EXPECT_EQ(dialog(ebwire::kKeepAlive).result, 0) << "the link goes on";
}

// The first case sends 6, 5, 7 and mixes packed and plain blocks. The output begins with the stamp
// of block 5, so blocks are sorted by sequence, which need not start at 0. Without a usable block
// 6 the run from 5 to 7 has a gap and is refused. The stamps are converted: 625 ticks at 625 kHz
// are one millisecond, hence 1000. No blocks at all is a success with an empty file.
INSTANTIATE_TEST_SUITE_P(
    Blocks, MonitorFile,
    testing::Values(MonitorCase{"FiveSixSeven", "6c:3,5:3,7c:3", 0, 9, 501000},
                    MonitorCase{"FiveAndSeven", "5:3,7:3", SI_STRUCTURE, 0, 0},
                    MonitorCase{"DamagedSix", "5:2,6x:2,7:2", SI_STRUCTURE, 0, 0},
                    MonitorCase{"TickOf625", "0:1", 0, 1, 1000},
                    MonitorCase{"NoBlock", "", 0, 0, 0}),
    [](const testing::TestParamInfo<MonitorCase>& i) { return std::string(i.param.name); });

// Streams built here, as a hostile board would send them.
std::vector<uint8_t> block(uint32_t sequence, bool compressed, uint32_t claimed,
                           const std::vector<uint8_t>& stored) {
    uint8_t h[20];
    ebwire::BlockHeader header;
    header.magic = ebwire::kMonitorBlockMagic;
    header.storedLength = uint32_t(stored.size());
    header.dataLength = claimed;
    header.sequence = sequence | (compressed ? ebwire::kMonitorCompressed : 0);
    // Encoded twice because the checksum covers the first 16 bytes of the encoded header: the
    // first pass makes those bytes, the second adds their CRC. The header is therefore valid
    // whatever length is claimed, and the decoder gets as far as the data.
    ebwire::encodeBlockHeader(header, h);
    header.crc = uint32_t(crc32(0, h, 16));
    ebwire::encodeBlockHeader(header, h);
    std::vector<uint8_t> b(h, h + 20);
    b.insert(b.end(), stored.begin(), stored.end());
    return b;
}

TEST_F(EngineBoardFiles, ABlockIsBoundedByTheBytesItStoresAndTheSizeCaps) {
    const std::string out = tmp_.file("records.bin");
    // Uncompressed, claiming more than it stores: only the stored record is copied.
    const auto plain = block(1, false, 36000, pattern(18));
    // 36000 bytes would be 2000 records, but the block stores 18 bytes, one record.
    EXPECT_EQ(SIVCIDecodeMonitorBlocks(device, plain.data(), uint32_t(plain.size()), out.c_str()),
              0);
    EXPECT_EQ(readBytes(out).size(), 18u);
    // Compressed, claiming 2 MB after unpacking: refused before anything is made for it.
    std::vector<uint8_t> small = pattern(36);
    uLongf n = compressBound(36);
    std::vector<uint8_t> packed(n);
    // compress2 takes the room available in n and leaves the real length there, so the buffer is
    // cut to it before it goes into a block.
    compress2(packed.data(), &n, small.data(), 36, 1);
    packed.resize(n);
    const auto huge = block(1, true, 2u << 20, packed);
    EXPECT_EQ(SIVCIDecodeMonitorBlocks(device, huge.data(), uint32_t(huge.size()), out.c_str()),
              SIVCI_COMPRESSION);
    // Compressed data that is no zlib stream.
    const auto broken = block(1, true, 36, pattern(20));
    EXPECT_EQ(SIVCIDecodeMonitorBlocks(device, broken.data(), uint32_t(broken.size()), out.c_str()),
              SIVCI_COMPRESSION);
    // A local slave's CAN record: an 11-bit identifier is shifted right by two.
    std::vector<uint8_t> record(18, 0);
    record[0] = 0x40; // identifier 0x40
    record[13] = 0x01;
    const auto can = block(0, false, 18, record);
    // Set for this one decode and put back before the fixture ends the link. The identifier 0x40
    // is 64, and 64 / 4 = 16 is the 0x10 expected.
    device->localSlave = 1;
    EXPECT_EQ(SIVCIDecodeMonitorBlocks(device, can.data(), uint32_t(can.size()), out.c_str()), 0);
    device->localSlave = 0;
    EXPECT_EQ(readBytes(out)[0], 0x10);
}

// Built on the base fixture, since EngineBoardFiles logs on in its own SetUp and this test has to
// choose the mode itself.
TEST_F(EngineBoardTest, APodlinkFetchesTheDebugDataOnceAfterAnEngineError) {
    // A Podlink device of its own, with the engine's firmware file.
    ASSERT_EQ(logon(SIFS_MODE_PODLINK), 1);
    // The path must be in place before the first engine error, because the monitor image sent to
    // the board is taken from this file.
    std::snprintf(vci()->firmwareFile, sizeof vci()->firmwareFile, "%s", FIRMWARE_DIR "/pdufw.frm");
    board.ok("status 1 -33");
    EXPECT_EQ(dialog(ebwire::kKeepAlive, {}, 250, true).status, -33);
    EXPECT_EQ(board.count("14"), 1) << "the monitor image in one chunk";
    EXPECT_TRUE(trace.has("FetchDebugData, dump to Tracewin\n"));
    EXPECT_TRUE(trace.has("## Transfer code VCI_CE_MONITOR_CODE from "));
    EXPECT_TRUE(
        trace.has("KastorEngine debug log:\nd0 d1 d2 d3 d4 d5 d6 d7 d8 d9 da db dc dd de df \n"))
        << trace.all();
    EXPECT_EQ(SIFSLinkError(device), -33);
    // The first error stays on the link until it is cleared. The second status then arrives as a
    // new error, and still no second monitor image is sent.
    SIFSClearLinkError(device);
    board.ok("status 1 -34");
    EXPECT_EQ(dialog(ebwire::kKeepAlive, {}, 250, true).status, -34);
    EXPECT_EQ(board.count("14"), 1) << "once in the device's life";
}

} // namespace
