// Code transfers, the flash upload and the flash-program request of the engine-board link.
#include "legacysl/sifs_command.h"
#include "legacysl/sivci_link.h"
#include "legacysl/sivci_transfer.h"

#include "legacyfw/fw_container.h"
#include "legacyfw/fw_status.h"

#include "legacycommon/lc_crc.h"
#include "legacycommon/lc_file.h"

#include "legacydrv/os_temp_file.h"
#include "legacydrv/tl_control_code.h"
#include "legacydrv/tl_glider.h"
#include "legacydrv/tl_trace.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <zlib.h>

namespace {

constexpr unsigned kDebugLogBytes = 80;

// Holds the link lock and the raised response time-out for the length of a transfer.
class TransferScope {
  public:
    // The name message goes out under the old response time-out; raise() is called just before the
    // chunks. The destructor puts the old value back and leaves the lock on each way out.
    explicit TransferScope(SIVCIBoard* board) : board_(board), saved_(SIFSGetResponseTimeout()) {
        OSEnterLock(board_->linkLock);
    }
    void raise() { SIFSSetResponseTimeout(SIVCI_TRANSFER_RESPONSE_MS); }
    ~TransferScope() {
        SIFSSetResponseTimeout(saved_);
        OSLeaveLock(board_->linkLock);
    }

  private:
    SIVCIBoard* board_;
    uint32_t saved_;
};

// One message of the transfer: the transport error, else the board's result word.
SIStatus sendMessage(SIFSDevice* device, uint8_t kind, const uint8_t* message, uint16_t length,
                     uint8_t* reply, uint16_t* replyLength) {
    *replyLength = SIVCI_REPLY_CAPACITY;
    std::memset(reply, 0, SIVCI_REPLY_CAPACITY);
    if (SIStatus r =
            SIVCIControlRequest(device, kind, message, length, reply, replyLength, nullptr, 1))
        return r;
    // The first two reply bytes are the result, low byte first: 05 00 gives 5. A shorter reply
    // counts as success.
    return *replyLength >= 2 ? ebwire::le16(reply) : 0;
}

void traceDebugLog(const uint8_t* reply, uint16_t length) {
    TracePrintf("KastorEngine debug log:\n");
    const uint16_t held = length < SIVCI_REPLY_CAPACITY ? length : SIVCI_REPLY_CAPACITY;
    // Needs at least the two result bytes, else the unsigned difference would wrap; the caller
    // passes lengths above 2. With 38 log bytes the rows below hold 16, 16 and 6.
    unsigned n = held - 2u;
    if (n > kDebugLogBytes) n = kDebugLogBytes;
    std::string line;
    for (unsigned i = 0; i < n; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", reply[2 + i]);
        line += hex;
        if (i % 16 == 15 || i + 1 == n) {
            TracePrintf("%s\n", line.c_str());
            line.clear();
        }
    }
}

bool writeBlockHeader(FILE* out, uint32_t stored, uint32_t length, uint32_t sequence) {
    uint8_t h[ebwire::kBlockHeaderBytes];
    ebwire::BlockHeader header;
    header.magic = ebwire::kWorkFileMagic;
    header.storedLength = stored;
    header.dataLength = length;
    header.sequence = sequence;
    // Encoded twice: the first pass yields the 16 bytes the CRC is taken over, the second writes
    // them again with the CRC in place.
    ebwire::encodeBlockHeader(header, h);
    header.crc = Crc32Blocks({{h, 16}});
    ebwire::encodeBlockHeader(header, h);
    return std::fwrite(h, 1, sizeof h, out) == sizeof h;
}

// The work file of UploadFlashData: 0, -12 or -33 (traced).
SIStatus buildWorkFile(const char* hostFile, FILE* in, FILE* out) {
    const long length = FileLength(in);
    TracePrintf(".. file_lng=%d\n", int(length));
    // The leading header has a stored length of 0 and the size of the whole file as its data
    // length. The first data block has sequence 0 as well. An empty file gets this header alone.
    if (length < 0 || !writeBlockHeader(out, 0, uint32_t(length), 0)) {
        TracePrintf("UploadFlashData, cannot write work file %s\n", hostFile);
        return SIVCI_FILE_ERROR;
    }
    uint8_t piece[ebwire::kWorkPieceBytes];
    // Data that does not compress grows a little, so the buffer has 1 percent and 64 bytes beyond
    // a full piece.
    uint8_t packed[ebwire::kWorkPieceBytes + ebwire::kWorkPieceBytes / 100 + 64];
    SIStatus result = SI_OK;
    for (uint32_t sequence = 0, done = 0; done < uint32_t(length); ++sequence) {
        const uint32_t want = uint32_t(length) - done < ebwire::kWorkPieceBytes
                                  ? uint32_t(length) - done
                                  : ebwire::kWorkPieceBytes;
        if (std::fread(piece, 1, want, in) != want) {
            TracePrintf("UploadFlashData, cannot read file %s\n", hostFile);
            result = SIVCI_FILE_ERROR;
            break;
        }
        // compress2 takes the buffer's capacity in size and leaves the packed length there, so it
        // is set anew for each piece.
        uLongf size = sizeof packed;
        if (compress2(packed, &size, piece, want, 1) != Z_OK) {
            TracePrintf("UploadFlashData, compress error\n");
            result = SIVCI_COMPRESSION;
            break;
        }
        if (!writeBlockHeader(out, uint32_t(size), want, sequence) ||
            std::fwrite(packed, 1, size, out) != size) {
            TracePrintf("UploadFlashData, cannot write work file %s\n", hostFile);
            result = SIVCI_FILE_ERROR;
            break;
        }
        done += want;
    }
    return result;
}

} // namespace

// With imageName the code is one image out of a container, without it the whole file named by
// source. Both then go through the same chunk loop, and the link lock is held from before the file
// is opened until the return.
SIStatus SIVCITransferCode(SIFSDevice* device, const char* imageName, const char* source,
                           const char* targetName, uint8_t kind) {
    SIVCIBoard* board = SIVCIBoardOf(device);
    if (!board || !source) return SI_INVALID_PARAMETER;
    uint8_t* message = static_cast<uint8_t*>(OSMalloc(ebwire::kChunkDataMax + 1));
    if (!message) return SI_NO_MEMORY;
    TransferScope scope(board);
    FILE* file = nullptr;
    uint32_t length = 0;
    SIStatus result = SI_OK;
    if (imageName) {
        result = FWOpenImage(0, source, imageName, &file, &length, nullptr);
        if (result == SI_OK) {
            TracePrintf("## Transfer code %s from %s\n", imageName, source);
            TracePrintf(".. lng=%d...\n", int(length));
        }
    } else {
        file = FileOpen(source, "rb");
        const long n = file ? FileLength(file) : -1;
        if (n < 0) result = SIVCI_FILE_ERROR;
        length = n < 0 ? 0 : uint32_t(n);
    }
    uint8_t reply[SIVCI_REPLY_CAPACITY];
    uint16_t replyLength = 0;
    if (result == SI_OK && targetName) {
        const size_t nameLength = std::strlen(targetName);
        // Two bytes more than the name: the leading message byte and the terminating zero, which
        // is sent as well.
        if (nameLength + 2 > ebwire::kChunkDataMax) {
            result = SI_INVALID_PARAMETER;
        } else {
            message[0] = ebwire::kNameMessage;
            std::memcpy(message + 1, targetName, nameLength + 1);
            result =
                sendMessage(device, kind, message, uint16_t(nameLength + 2), reply, &replyLength);
        }
    }
    if (result == SI_OK) {
        scope.raise();
        uint32_t sent = 0;
        // When a name message has opened the transfer, the chunks after it carry no kChunkFirst.
        bool first = !targetName;
        // Runs at least once: an empty file still sends one message, with no data and the
        // kChunkLast mark.
        do {
            const uint32_t rest = length - sent;
            const uint32_t size = rest < ebwire::kChunkDataMax ? rest : ebwire::kChunkDataMax;
            message[0] = uint8_t((first ? ebwire::kChunkFirst : 0) |
                                 (size < ebwire::kChunkDataMax ? ebwire::kChunkLast : 0));
            first = false;
            if (size && std::fread(message + 1, 1, size, file) != size) {
                result = FW_BAD_CONTAINER;
                break;
            }
            sent += size;
            // Widened to 64 bits because sent * 100 no longer fits 32 bits above about 42.9
            // million bytes. A length of 0 is kept out of the division.
            if (imageName && length) GliderSetProgress(uint16_t(uint64_t(sent) * 100 / length));
            TracePrintf("Issue chunk %d\n", int(size + 1));
            result = sendMessage(device, kind, message, uint16_t(size + 1), reply, &replyLength);
            if (result) break;
            if (kind == ebwire::kTransferDebugLog && replyLength > 2)
                traceDebugLog(reply, replyLength);
        } while (sent < length);
        if (result == SI_OK) {
            if (imageName) GliderSetProgress(100);
            TracePrintf("...OK\n");
        }
    }
    // A break from the loop lands here, so file and message are released on failure too. The lock
    // goes last, when scope ends at the return.
    if (file) FileClose(file);
    OSFree(message);
    return result;
}

SIStatus UploadFlashData(SIFSDevice* device, const char* hostFile) {
    if (!hostFile) return SI_INVALID_PARAMETER;
    TracePrintf("UploadFlashData %s\n", hostFile);
    FILE* in = FileOpen(hostFile, "rb");
    if (!in) {
        TracePrintf("UploadFlashData, cannot open file %s\n", hostFile);
        return SIVCI_FILE_ERROR;
    }
    char* work = OSTempFileName();
    FILE* out = work ? FileOpen(work, "wb") : nullptr;
    if (!out) {
        TracePrintf("UploadFlashData, cannot open workfile %s\n", work ? work : "");
        FileClose(in);
        OSTempFileDelete(work);
        return SIVCI_FILE_ERROR;
    }
    SIStatus result = buildWorkFile(hostFile, in, out);
    FileClose(in);
    // Buffered data may fail to reach the disk only at the close, so that result counts, though an
    // earlier error is kept. The file has to be closed before SIVCITransferCode opens it again by
    // name.
    if (FileClose(out) != 0 && result == SI_OK) result = SIVCI_FILE_ERROR;
    if (result == SI_OK) {
        // The target name is the same one that SIVCIProgramFile puts into its request.
        result = SIVCITransferCode(device, nullptr, work, ebwire::kFlashWorkName,
                                   ebwire::kTransferFlash);
        TracePrintf(".. transfer status=%d\n", result);
    }
    OSTempFileDelete(work);
    return result;
}

SIStatus SIVCIProgramFile(SIFSDevice* device, const char* hostFile, const uint8_t* controlCode,
                          uint16_t value) {
    uint8_t payload[ebwire::kProgramPayloadBytes] = {};
    // The code is compiled in a copy (the parser reorders its elements); its end byte must lie
    // within the 100 bytes the request carries.
    uint8_t code[ebwire::kProgramControlCodeBytes] = {};
    size_t n = 0;
    if (controlCode) {
        // A null control code leaves the copy all zeros, which is an empty code. Without a zero
        // byte inside the buffer n reaches its size and the request is refused.
        while (n < sizeof code && controlCode[n] != 0)
            ++n;
        if (n == sizeof code) return SIVCI_BAD_CONTROL_CODE;
        std::memcpy(code, controlCode, n + 1);
    }
    uint16_t length = 0;
    if (!TLParseControlCode(code, sizeof code, &length, nullptr) ||
        length > ebwire::kProgramControlCodeBytes)
        return SIVCI_BAD_CONTROL_CODE;
    // The control code is checked before this point, so a bad one costs no upload.
    if (SIStatus r = UploadFlashData(device, hostFile)) return r;
    // The payload holds the control code, the file name and then the value, low byte first. It was
    // zeroed at the start, so the room behind a short name stays zero.
    std::memcpy(payload, code, sizeof code);
    std::memcpy(payload + ebwire::kProgramControlCodeBytes, ebwire::kFlashWorkName,
                std::strlen(ebwire::kFlashWorkName));
    ebwire::putLe16(payload + ebwire::kProgramControlCodeBytes + ebwire::kProgramNameBytes, value);
    uint8_t reply[SIVCI_REPLY_CAPACITY];
    uint16_t replyLength = sizeof reply;
    return SIVCIControlRequest(device, ebwire::kProgramFile, payload, sizeof payload, reply,
                               &replyLength, nullptr, 0);
}
