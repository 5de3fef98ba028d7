#include "legacyfw/si_mon.h"

#include "legacyfw/fw_status.h"

#include "fw_bytes.h"
#include "si_mon_internal.h"

#include <cstdlib>

using namespace fwbytes;

namespace {

constexpr uint8_t kProgram = 0x81;
constexpr uint8_t kRamCode = 0x86;
constexpr uint8_t kRunRamCode = 0x80;

// One segment: head, data and check word as three messages, the check word back.
int16_t sendSegment(const SIMonLink* link, uint32_t address, uint16_t length, const uint8_t* data,
                    uint16_t check) {
    if (length != 0 && link->progress) link->progress(length, 0, 0);
    uint8_t head[FW_SEGMENT_HEAD_SIZE], word[2], answer[2];
    put32(head, address);
    put16(head + 4, length);
    put16(word, check);
    int16_t st = simon::sendPiece(link, head, sizeof head);
    if (st == 0 && length != 0) st = simon::sendPiece(link, data, length);
    if (st == 0) st = simon::sendPiece(link, word, sizeof word);
    if (st == 0) st = simon::reply(link, answer, sizeof answer, SIMON_REPLY_MS);
    if (st != 0) return st;
    const uint16_t echoed = u16(answer);
    if (length != 0) {
        if (link->progress) link->progress(0, check, echoed);
        if (link->proceed && link->proceed(length) == 0) return SIMON_UNEXPECTED;
    }
    // The monitor answers with the CRC-16 it computed over what arrived.
    return echoed == check ? 0 : SIMON_UNEXPECTED;
}

int16_t sendLoaded(const SIMonLink* link, const FWImage* image) {
    for (unsigned i = 0; image->segments && i < image->segmentCount; ++i) {
        const FWSegment* s = image->segments[i];
        if (!s) break;
        const int16_t st = sendSegment(link, s->address, s->length, s->data, s->check);
        if (st != 0) return st;
        if (s->address == 0 && s->length == 0) return 0;
    }
    return SIMON_FILE; // the image has no closing segment: the monitor would wait for one
}

int16_t sendFile(const SIMonLink* link, FILE* file) {
    // 16 KB of data and the check word: a longer segment is refused before it is read.
    auto* buffer = static_cast<uint8_t*>(std::malloc(FW_SEGMENT_MAX + 2));
    if (!buffer) return FW_NO_MEMORY;
    int16_t st = std::fseek(file, FW_HEADER_SIZE, SEEK_SET) == 0 ? 0 : SIMON_FILE;
    while (st == 0) {
        uint8_t head[FW_SEGMENT_HEAD_SIZE];
        if (!read(file, head, sizeof head)) {
            st = SIMON_FILE;
            break;
        }
        const uint32_t address = u32(head);
        const uint16_t length = u16(head + 4);
        if (length > FW_SEGMENT_MAX || !read(file, buffer, length + 2u)) {
            st = SIMON_FILE;
            break;
        }
        st = sendSegment(link, address, length, buffer, u16(buffer + length));
        if (st == 0 && address == 0 && length == 0) break;
    }
    std::free(buffer);
    return st;
}

// The final status byte of a transfer, which must be 0.
int16_t finalZero(const SIMonLink* link) {
    uint8_t status = 0xFF;
    const int16_t st = simon::reply(link, &status, 1, SIMON_REPLY_MS);
    if (st != 0) return st;
    return status == 0 ? 0 : SIMON_UNEXPECTED;
}

// A command whose one-byte reply must be its own code.
int16_t echoed(const SIMonLink* link, uint8_t code) {
    int16_t st = simon::command(link, code, nullptr, 0);
    uint8_t answer = 0;
    if (st == 0) st = simon::reply(link, &answer, 1, SIMON_REPLY_MS);
    if (st != 0) return st;
    return answer == code ? 0 : SIMON_UNEXPECTED;
}

} // namespace

int16_t SIMonSendImage(const SIMonLink* link, const FWImage* image, FILE* file) {
    if (image) return sendLoaded(link, image);
    if (file) return sendFile(link, file);
    return SIMON_FILE;
}

int16_t SIMonProgramCode(const SIMonLink* link, const char* name, const FWImage* image,
                         const char* fileName) {
    FWImageHeader header{};
    FILE* file = nullptr;
    uint32_t crc = 0;
    if (image) {
        header = image->header;
        crc = FWImageCrc(image);
    } else {
        file = fileName ? std::fopen(fileName, "rb") : nullptr;
        if (!file) return SIMON_FILE;
        uint8_t raw[FW_HEADER_SIZE];
        // The check over every segment's check word also refuses a file the transfer could
        // not send, before the monitor is asked for room.
        if (!read(file, raw, sizeof raw) || FWImageCrcFile(file, &crc) != 0) {
            std::fclose(file);
            return SIMON_FILE;
        }
        FWDecodeHeader(raw, &header);
    }
    SIMonEntry entry;
    SIMonMakeEntry(&entry, name, header.build, SIMON_TYPE_FIRMWARE, header.dataLength,
                   header.date * 10000u + header.version, crc);
    int16_t st = simon::command(link, kProgram, entry.bytes, SIMON_ENTRY_SIZE);
    uint8_t answer[2];
    if (st == 0) st = simon::reply(link, answer, sizeof answer, SIMON_REPLY_MS);
    if (st == 0) st = simon::headerVerdict(answer);
    if (st == 0) {
        simon::notify(name);
        st = SIMonSendImage(link, image, file);
    }
    uint8_t status = 0;
    if (st == 0) st = simon::reply(link, &status, 1, SIMON_REPLY_MS);
    if (file) std::fclose(file);
    return st;
}

int16_t SIMonLoadRamCode(const SIMonLink* link, const FWImage* ramImage, const FWImage* second) {
    if (!ramImage || !second) return SIMON_FILE;
    int16_t st = echoed(link, kRamCode);
    if (st == 0) st = SIMonSendImage(link, ramImage, nullptr);
    if (st == 0) st = finalZero(link);
    if (st == 0) st = echoed(link, kRunRamCode);
    if (st == 0) st = SIMonSendImage(link, second, nullptr);
    if (st == 0) st = finalZero(link);
    return st;
}

int16_t SIMonProgramMakingRoom(const SIMonLink* link, const SIMonDir* directory, const char* name,
                               const FWImage* image) {
    int16_t st = SIMonProgramCode(link, name, image, nullptr);
    if (st != SIMON_FLASH_FULL || !directory) return st;
    // The directory as read before the attempt: protocol descriptions and section uploads go
    // one by one, the code offered again after each entry, until the monitor takes it.
    for (uint16_t i = 0; i < directory->count && directory->entries; ++i) {
        const SIMonEntry& e = directory->entries[i];
        if (e.bytes[22] == SIMON_TYPE_GPD || e.bytes[22] == SIMON_TYPE_SECTIONS) {
            char entryName[SIMON_NAME_SIZE + 1];
            SIMonEntryName(&e, entryName);
            SIMonDeleteCode(link, entryName);
        }
        if ((st = SIMonProgramCode(link, name, image, nullptr)) == 0) return 0;
    }
    return st;
}
