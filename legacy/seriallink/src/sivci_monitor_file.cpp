// The engine board's monitoring file: its transfer (service 16) and the decoding of its blocks.
#include "legacysl/sivci_link.h"
#include "legacysl/sivci_transfer.h"

#include "legacycommon/lc_crc.h"
#include "legacycommon/lc_file.h"

#include "legacydrv/os_temp_file.h"
#include "legacydrv/tl_monitor_record.h"
#include "legacydrv/tl_trace.h"

#include "platform/timed_wait.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <vector>
#include <zlib.h>

namespace {

constexpr uint32_t kReceivePiece = 1000;
constexpr uint32_t kRecordBytes = sizeof(TLCanMonitorRecord);
// One byte more than a block header: a shorter stream cannot hold a block that headerPositions
// would accept.
constexpr uint32_t kSmallestStream = 21;
constexpr uint64_t kUnpackedMax = SIVCI_MONITOR_STREAM_MAX;

// A block after unpacking: the sequence number without its compression flag, and whole records
// only.
struct Block {
    uint32_t sequence;
    std::vector<uint8_t> records;
};

// Taken anew for each send and each received piece, so a long stream may take far longer than one
// time-out as long as every piece arrives within it.
uint64_t pieceDeadline(const SIVCIBoard* board) {
    return plat::deadlineAfterMs(SIVCIReceiveTimeoutMs(board));
}

// Needs 20 readable bytes at `p`. The checksum at offset 16 covers the 16 bytes before it, so a
// chance match of the magic inside record data is not taken for a header.
bool headerAt(const uint8_t* p) {
    return ebwire::le32(p) == ebwire::kMonitorBlockMagic &&
           ebwire::le32(p + 16) == Crc32Blocks({{p, 16}});
}

// The positions of the valid block headers (a header needs more than its 20 bytes behind it).
std::vector<uint32_t> headerPositions(const uint8_t* data, uint32_t length) {
    std::vector<uint32_t> at;
    // Every byte position is tried, as a damaged block may leave the next header at any offset.
    // The length is compared first because the unsigned subtraction would wrap for a short stream.
    // With 30 bytes, positions 0 to 9 are tried.
    for (uint32_t p = 0;
         length > ebwire::kBlockHeaderBytes && p < length - ebwire::kBlockHeaderBytes; ++p)
        if (headerAt(data + p)) at.push_back(p);
    return at;
}

// One accepted block's records: 0, or -33.
SIStatus unpack(const ebwire::BlockHeader& h, const uint8_t* stored, uint64_t* total, Block* out) {
    const bool compressed = (h.sequence & ebwire::kMonitorCompressed) != 0;
    const uint32_t length = compressed ? h.dataLength : h.storedLength;
    // The announced size is checked before memory is taken for it. `total` runs over all blocks of
    // the stream, so many small blocks cannot pass the overall limit either.
    if (length > SIVCI_MONITOR_BLOCK_MAX || *total + length > kUnpackedMax) {
        TracePrintf(".. monitoring block of %u bytes refused\n", unsigned(length));
        return SIVCI_COMPRESSION;
    }
    *total += length;
    try {
        out->records.resize(length);
    } catch (const std::bad_alloc&) {
        return SIVCI_COMPRESSION;
    }
    if (compressed) {
        TracePrintf("Uncompress to %d bytes\n", int(length));
        uLongf size = length;
        // zlib writes at most `size` bytes and fails if the data needs more. If it yields fewer,
        // the resize below takes the true length.
        if (uncompress(out->records.data(), &size, stored, h.storedLength) != Z_OK) {
            TracePrintf(".. uncompress error\n");
            return SIVCI_COMPRESSION;
        }
        out->records.resize(size);
    } else {
        TracePrintf("Copy %d bytes\n", int(length));
        if (length) std::memcpy(out->records.data(), stored, length);
    }
    if (out->records.size() % kRecordBytes)
        TracePrintf(".. help, unplausible monitoring block length\n");
    // A part record at the end is cut off, since fixRecords steps and copies by whole records.
    out->records.resize(out->records.size() / kRecordBytes * kRecordBytes);
    out->sequence = h.sequence & ebwire::kMonitorSequenceMask;
    return SI_OK;
}

// Brings the records to the form of the output file. Each is copied out and back, because the byte
// vector promises no alignment for the structure.
void fixRecords(bool localSlave, std::vector<uint8_t>& records) {
    for (size_t at = 0; at < records.size(); at += kRecordBytes) {
        TLCanMonitorRecord r;
        std::memcpy(&r, records.data() + at, kRecordBytes);
        // Only a local slave's records whose low two flag bits are 01 are touched here. If 0x40 is
        // clear, the identifier sits two bits too high: 0x48C becomes 0x123.
        if (localSlave && (r.flags & 0x03) == 0x01) {
            if (r.flags & 0x80) TracePrintf("Monitor overrun\n");
            if (!(r.flags & 0x40)) TLSetMonitorId(r, TLMonitorId(r) >> 2);
        }
        // Rescales the stamp by 1.6, so 625 becomes 1000. The 64-bit step is needed because the
        // product passes 32 bits from a stamp of 4294968 on.
        TLSetMonitorStamp(r, uint32_t(uint64_t(TLMonitorStamp(r)) * 1000 / 625));
        std::memcpy(records.data() + at, &r, kRecordBytes);
    }
}

// Reads the stream behind the reply header into the open file (`out` null: dropped): 0 or the
// receive's error.
SIStatus receiveStream(SIFSDevice* device, SIVCIBoard* board, uint32_t length, FILE* out) {
    uint8_t piece[kReceivePiece];
    while (length > 0) {
        const uint32_t n = length < kReceivePiece ? length : kReceivePiece;
        if (SIStatus r = SIVCIRecvExact(device, piece, n, pieceDeadline(board))) return r;
        // Receiving goes on without the file, so that the whole stream leaves the socket and the
        // next reply begins at its header.
        if (out && std::fwrite(piece, 1, n, out) != n) out = nullptr; // the rest is dropped
        length -= n;
    }
    return SI_OK;
}

SIStatus decodeFromFile(SIFSDevice* device, const char* stream, uint32_t length,
                        const char* outputFile) {
    std::vector<uint8_t> data;
    try {
        data.resize(length);
    } catch (const std::bad_alloc&) {
        return SI_NO_MEMORY;
    }
    FILE* in = FileOpen(stream, "rb");
    // The full length must be there. This also catches a stream file cut short by a failed write
    // in receiveStream.
    const bool read = in && std::fread(data.data(), 1, length, in) == length;
    if (in) FileClose(in);
    if (!read) return SIVCI_FILE_ERROR;
    return SIVCIDecodeMonitorBlocks(device, data.data(), length, outputFile);
}

} // namespace

// Finds, unpacks, sorts and checks all blocks before the output file is opened, so a refused
// stream leaves an existing output as it was. Empty input is no error and gives an empty file.
SIStatus SIVCIDecodeMonitorBlocks(SIFSDevice* device, const uint8_t* data, uint32_t length,
                                  const char* outputFile) {
    if ((!data && length) || !outputFile) return SI_INVALID_PARAMETER;
    const std::vector<uint32_t> at = headerPositions(data, length);
    std::vector<Block> blocks;
    uint64_t total = 0;
    for (size_t i = 0; i < at.size(); ++i) {
        const ebwire::BlockHeader h = ebwire::decodeBlockHeader(data + at[i]);
        const uint32_t start = at[i] + uint32_t(ebwire::kBlockHeaderBytes);
        // A block's data reaches to the next header or to the end of the stream. With headers at 0
        // and 120 there is room for 100 bytes, so a stored length of 101 drops the block, while
        // surplus bytes are ignored.
        const uint32_t end = i + 1 < at.size() ? at[i + 1] : length;
        if (end - start < h.storedLength) continue; // cut short: dropped
        Block b;
        // Unlike a block cut short, one that cannot be unpacked ends the whole decoding.
        if (SIStatus r = unpack(h, data + start, &total, &b)) return r;
        blocks.push_back(std::move(b));
    }
    std::sort(blocks.begin(), blocks.end(),
              [](const Block& a, const Block& b) { return a.sequence < b.sequence; });
    std::set<uint32_t> numbers;
    for (const Block& b : blocks)
        numbers.insert(b.sequence);
    const uint32_t first = blocks.empty() ? 0 : blocks.front().sequence;
    const uint32_t last = blocks.empty() ? 0 : blocks.back().sequence;
    // Counts distinct numbers, so that a repeated block cannot hide a missing one: 5, 6, 6, 8 span
    // four numbers but hold three. A block dropped from the middle shows up here, one dropped at
    // either end does not.
    if (!blocks.empty() && uint64_t(last) - first + 1 != numbers.size()) {
        TracePrintf(".. monitoring sequence %x..%x has a gap\n", unsigned(first), unsigned(last));
        return SI_STRUCTURE;
    }
    const bool localSlave = device && device->localSlave;
    for (Block& b : blocks)
        fixRecords(localSlave, b.records);
    FILE* out = FileOpen(outputFile, "wb");
    if (!out) return SIVCI_FILE_ERROR;
    TracePrintf(".. decompress sequence %x..%x\n", unsigned(first), unsigned(last));
    bool written = true;
    for (const Block& b : blocks)
        if (!b.records.empty() &&
            std::fwrite(b.records.data(), 1, b.records.size(), out) != b.records.size())
            written = false;
    // Buffered data may reach the disk only at the close, so its failure counts as a failed write.
    if (FileClose(out) != 0) written = false;
    return written ? SI_OK : SIVCI_FILE_ERROR;
}

// Decodes without a device, so the identifiers stay as they are. Results are narrowed to success,
// no memory or bad structure, and the input file is deleted in all cases once it could be opened.
SIStatus SIVCIDecodeMonitorFile(const char* inputFile, const char* outputFile) {
    FILE* in = inputFile ? FileOpen(inputFile, "rb") : nullptr;
    if (!in) return SI_STRUCTURE;
    const long length = FileLength(in);
    FileClose(in);
    SIStatus r = SI_STRUCTURE;
    if (length >= 0 && uint64_t(length) <= SIVCI_MONITOR_STREAM_MAX)
        r = decodeFromFile(nullptr, inputFile, uint32_t(length), outputFile);
    else if (length >= 0)
        r = SI_NO_MEMORY;
    if (r != SI_OK && r != SI_NO_MEMORY) r = SI_STRUCTURE;
    FileDelete(inputFile);
    return r;
}

// Holds the link lock from the request to the last byte of the stream, so no other dialog can get
// in between. Decoding works from a temporary file after the lock is released, so it holds up
// nobody.
SIStatus TransferMonitorFile(SIFSDevice* device, const char* outputFile) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board || !outputFile) return SI_INVALID_PARAMETER;
    OSEnterLock(board->linkLock);
    uint8_t request[ebwire::kHeaderBytes + 1];
    ebwire::Header h;
    h.code = ebwire::kService;
    h.sequence = board->sequence;
    h.length = 1;
    ebwire::encodeHeader(h, request);
    request[ebwire::kHeaderBytes] = ebwire::kServiceMonitorFile;
    TracePrintf("TransferMonitorFile, tx hdr, frame count=%d\n", int(board->sequence));
    SIStatus result = SIVCISendAll(device, request, sizeof request, pieceDeadline(board));
    uint32_t length = 0;
    char* stream = nullptr;
    if (result == SI_OK) {
        TracePrintf("TransferMonitorFile, rx hdr\n");
        uint8_t head[ebwire::kHeaderBytes + 4];
        result = SIVCIRecvExact(device, head, sizeof head, pieceDeadline(board));
        const ebwire::Header answer = ebwire::decodeHeader(head);
        length = ebwire::le32(head + ebwire::kHeaderBytes);
        // The reply must repeat the code and sequence number of the request; otherwise its bytes
        // belong to something else and the link counts as failed.
        if (result == SI_OK && (answer.code != h.code || answer.sequence != h.sequence)) {
            TracePrintf("TransferMonitorFile, reply %x/%x to %x/%x\n", answer.code, answer.sequence,
                        h.code, h.sequence);
            result = SIVCI_LINK_FAILED;
        } else if (result == SI_OK && length > SIVCI_MONITOR_STREAM_MAX) {
            // Nothing of it is read: the link cannot be followed past it.
            TracePrintf("TransferMonitorFile, %u bytes announced, at most %u taken\n",
                        unsigned(length), unsigned(SIVCI_MONITOR_STREAM_MAX));
            SIVCILinkFailure(device, SIVCI_COMPRESSION);
            ++board->sequence;
            OSLeaveLock(board->linkLock);
            return SIVCI_COMPRESSION;
        }
    }
    if (result == SI_OK) {
        stream = OSTempFileName();
        FILE* out = stream ? FileOpen(stream, "wb") : nullptr;
        if (out) TracePrintf("TransferMonitorFile, rx data lng=%d\n", int(length));
        result = receiveStream(device, board, length, out);
        if (out) FileClose(out);
        // Without a temporary file the stream was received and dropped. The link stays in step and
        // the sequence number moves on, and only the missing file is reported below.
        if (!out) {
            OSTempFileDelete(stream);
            stream = nullptr;
        }
    }
    if (result)
        SIVCILinkFailure(device, result);
    else
        ++board->sequence;
    OSLeaveLock(board->linkLock);
    if (result || !stream) {
        OSTempFileDelete(stream);
        return result ? result : SIVCI_FILE_ERROR;
    }
    // Too little for a block means nothing was recorded. An old output file is removed, so success
    // does not promise that the file exists.
    if (length < kSmallestStream) {
        OSTempFileDelete(stream);
        FileDelete(outputFile);
        return SI_OK;
    }
    result = decodeFromFile(device, stream, length, outputFile);
    TracePrintf("TransferMonitorFile done\n");
    OSTempFileDelete(stream);
    return result;
}
