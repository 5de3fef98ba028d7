/*
 * Starts a code by name, reads a word, dumps memory as text and uploads sections over the monitor
 * link. Each operation sends a command, reads a reply of fixed size and stops at the first
 * failure, returning that status. The two uploads differ in their parameter block and waiting
 * time, then share upload, which has the header reply judged before sendSections streams the data.
 * Sections come from an open file or from memory.
 */
#include "legacyfw/si_mon.h"

#include "legacyfw/fw_status.h"

#include "fw_bytes.h"
#include "si_mon_internal.h"

#include <cctype>

using namespace fwbytes;

namespace {

constexpr uint8_t kStart = 0x83;
constexpr uint8_t kDumpFirst = 0x91;
constexpr uint8_t kDumpSecond = 0x85;
constexpr uint8_t kUploadSections = 0x8E;
constexpr uint8_t kUploadNamed = 0x8F;
constexpr uint8_t kReadWord = 0x90;
constexpr unsigned kFilePiece = 500;
constexpr unsigned kDumpLine = 16;
constexpr unsigned kDumpTextColumn = 60;

int16_t sendSections(const SIMonLink* link, const SIMonSection* sections, uint16_t count,
                     FILE* file) {
    // The announced count must equal the number of sections that follow, so this loop and the
    // sending loop apply the same source test.
    uint16_t sent = 0;
    for (unsigned i = 0; i < count; ++i)
        if (sections[i].source <= SIMON_SECTION_FROM_MEMORY) ++sent;
    uint8_t word[2];
    put16(word, sent);
    int16_t st = simon::sendPiece(link, word, sizeof word);
    for (unsigned i = 0; st == 0 && i < count; ++i) {
        const SIMonSection& s = sections[i];
        if (s.source > SIMON_SECTION_FROM_MEMORY) continue;
        if (link->progress) {
            link->progress(uint16_t(s.length), 0, 0);
            link->progress(0, 0, 0);
        }
        uint8_t head[8];
        put32(head, s.loadAddress);
        put32(head + 4, s.length);
        st = simon::sendPiece(link, head, sizeof head);
        if (s.source == SIMON_SECTION_FROM_FILE) {
            if (st == 0 && (!file || std::fseek(file, long(s.fileOffset), SEEK_SET) != 0))
                st = SIMON_FILE;
            uint8_t piece[kFilePiece];
            // Goes through a small stack buffer: a section of 1,200 bytes is sent as 500, 500 and
            // 200.
            for (uint32_t left = s.length; st == 0 && left > 0;) {
                const uint16_t n = uint16_t(left < kFilePiece ? left : kFilePiece);
                if (!read(file, piece, n)) st = SIMON_FILE;
                if (st == 0) st = simon::sendPiece(link, piece, n);
                left -= n;
            }
        } else {
            // One piece holds at most 65,535 bytes; a longer section goes in several.
            if (st == 0 && s.length && !s.memory) st = SIMON_FILE;
            // A section of 70,000 bytes goes as 65,535 and then 4,465.
            for (uint32_t done = 0; st == 0 && done < s.length;) {
                const uint32_t left = s.length - done;
                const uint16_t n = uint16_t(left < 0xFFFF ? left : 0xFFFF);
                st = simon::sendPiece(link, s.memory + done, n);
                done += n;
            }
        }
        // The caller can stop the upload between sections: a zero from proceed ends the loop, and
        // upload then skips the closing reply.
        if (st == 0 && link->proceed && link->proceed(uint16_t(s.length)) == 0)
            st = SIMON_UNEXPECTED;
    }
    return st;
}

int16_t upload(const SIMonLink* link, uint8_t code, const void* parameters, uint16_t length,
               uint32_t totalMs, const SIMonSection* sections, uint16_t count, FILE* file) {
    if (count && !sections) return SIMON_FILE;
    uint8_t answer[2];
    int16_t st = simon::command(link, code, parameters, length);
    if (st == 0) st = simon::reply(link, answer, sizeof answer, totalMs);
    if (st == 0) st = simon::headerVerdict(answer);
    if (st == 0) st = sendSections(link, sections, count, file);
    if (st == 0) st = simon::reply(link, answer, sizeof answer, totalMs);
    return st;
}

} // namespace

int16_t SIMonStartCode(const SIMonLink* link, const char* name) {
    uint8_t n[SIMON_NAME_SIZE], answer[2];
    simon::name20(name, n);
    int16_t st = simon::command(link, kStart, n, sizeof n);
    if (st == 0) st = simon::reply(link, answer, sizeof answer, SIMON_REPLY_MS);
    if (st != 0) return st;
    // A non-zero second byte means the name was refused. Otherwise the command code is sent once
    // more, alone, and no further reply is read.
    if (answer[1] != 0) return SIMON_NOT_IN_DIRECTORY;
    const uint8_t go = kStart;
    return simon::sendPiece(link, &go, 1);
}

int16_t SIMonReadWord(const SIMonLink* link, uint32_t* word) {
    uint8_t answer[6];
    int16_t st = simon::command(link, kReadWord, nullptr, 0);
    if (st == 0) st = simon::reply(link, answer, sizeof answer, SIMON_REPLY_MS);
    // The word sits behind two leading reply bytes. With a null pointer the reply is still
    // fetched, so it does not stay queued for the next command.
    if (st == 0 && word) *word = u32(answer + 2);
    return st;
}

int16_t SIMonDumpMemory(const SIMonLink* link, uint32_t address, uint32_t length, bool secondMemory,
                        FILE* out) {
    if (!out) out = stdout;
    uint8_t request[8], answer[2];
    put32(request, address);
    put32(request + 4, length);
    int16_t st = simon::command(link, secondMemory ? kDumpSecond : kDumpFirst, request, 8);
    if (st == 0) st = simon::reply(link, answer, sizeof answer, SIMON_REPLY_MS);
    if (st != 0) return st;
    if (answer[1] != 0) return SIMON_UNEXPECTED;
    uint8_t line[kDumpLine];
    unsigned held = 0, column = 0;
    auto text = [&] {
        // Pads to a fixed column so the text lines up: a full line stands at 8 + 16 * 3 = 56 and
        // gets 4 spaces, a line of 3 bytes stands at 17 and gets 43.
        for (; column < kDumpTextColumn; ++column)
            std::fputc(' ', out);
        for (unsigned i = 0; i < held; ++i)
            std::fputc(std::isprint(line[i]) ? line[i] : '.', out);
        held = 0;
    };
    for (uint32_t i = 0; i < length; ++i) {
        if (held == 0) {
            std::fprintf(out, "\n%.6lx: ", static_cast<unsigned long>(address + i));
            column = 8;
        }
        // Each byte is a reply of its own with its own time limit, so the total duration grows
        // with length.
        st = simon::reply(link, &line[held], 1, SIMON_REPLY_MS);
        if (st != 0) break;
        std::fprintf(out, "%02x ", line[held++]);
        column += 3;
        if (held == kDumpLine) text();
    }
    // Also reached after a failed reply, so the bytes that did arrive are still shown with their
    // text.
    if (held) text();
    std::fputc('\n', out);
    return st;
}

int16_t SIMonUploadSections(const SIMonLink* link, const char* name, const SIMonSection* sections,
                            uint16_t count, FILE* file, uint32_t value, uint32_t value2) {
    // Summed in 64 bits so that many large sections cannot wrap round; the entry's length field
    // holds only 32 bits, hence the limit below.
    uint64_t total = 0;
    for (unsigned i = 0; sections && i < count; ++i)
        if (sections[i].source <= SIMON_SECTION_FROM_MEMORY) total += sections[i].length;
    if (total > 0xFFFFFFFFu) return SIMON_FILE;
    SIMonEntry entry;
    SIMonMakeEntry(&entry, name, 0, SIMON_TYPE_SECTIONS, uint32_t(total), value, value2);
    // Two seconds for each started 64 KiB: 200,000 bytes give 2000 * (3 + 1) = 8,000 ms, and an
    // empty upload still gets 2,000.
    const uint32_t totalMs = 2000u * uint32_t(total / 65536 + 1);
    return upload(link, kUploadSections, entry.bytes, SIMON_ENTRY_SIZE, totalMs, sections, count,
                  file);
}

int16_t SIMonUploadNamed(const SIMonLink* link, const char* name, const SIMonSection* sections,
                         uint16_t count, FILE* file) {
    uint8_t n[SIMON_NAME_SIZE];
    simon::name20(name, n);
    return upload(link, kUploadNamed, n, sizeof n, SIMON_REPLY_MS, sections, count, file);
}
