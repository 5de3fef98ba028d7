// The host side of the flash monitor, the resident program in the flash of every slave
// processor of the legacy hardware: it keeps a directory of named codes in the slave's flash,
// programs, deletes and starts them, and loads RAM code.
//
// The protocol runs over a link whose send and receive functions the caller gives (over
// dual-port RAM the DPR slave dialog, over the serial line the serial slave dialog). A message
// is a list of pieces sent back to back; the protocol has no framing of its own: one command
// byte, fixed-length parameters, fixed-length replies, little-endian.
//
//   command  parameters                          reply (total time-out)           evaluation
//   0x80     -                                   1 byte                           echo, else -14
//   0x81     36-byte 'F' header                  2 bytes (5 s)                    see below
//   0x82     u16 erase-all confirmation word     2 bytes (60 s, wait 1 s)         none
//   0x83     20-byte name                        2 bytes (5 s), then a lone 0x83  byte 1: -70
//            starts the code
//   0x84     -                                   status byte, u16 count (5 s),    none
//                                                count x 36 bytes (5 s each)
//   0x85 /   u32 address, u32 length             2 bytes, then length bytes       byte 1 = 0
//   0x91                                         (5 s each)
//   0x86     -                                   1 byte (5 s)                     echo, else -14
//   0x8A     36-byte 'G' header, the block       2 bytes (5 s)                    as 0x81
//   0x8B     36 bytes: name, zeros, CRC-16 of    2 bytes (60 s, wait 1 s)         none
//            bytes 0-31 as u32 at 32
//   0x8C     -                                   2 bytes (15 s)                   none
//   0x8D     -                                   2 bytes (5 s)                    none
//   0x8E     36-byte 'B' header                  2 bytes (2 s x (total / 65536    as 0x81, then
//                                                + 1))                            the sections
//   0x8F     20-byte name                        2 bytes (5 s)                    as 0x81, then
//                                                                                 the sections
//   0x90     -                                   6 bytes (5 s)                    bytes 2-5
// A header reply whose byte 1 is not 0 is a refusal: -72 when bits 1-2 of it are set (no room),
// else -71.
//
// Image transfer: per segment the 6-byte head, the data and the check word as three messages,
// then a 2-byte reply that must be the check word (the monitor's own CRC-16 of head and data);
// the closing segment (address 0, length 0) is sent the same way and ends the transfer.
//
// Directory entry (36 bytes; also the header the host sends to program a code):
//   0  20  name, zero-padded; a 20-character name has no terminator; compared without case
//  20   1  0
//  21   1  kind byte of the image (its header's build byte, fw_image.h)
//  22   1  type: 'F' firmware code, 'G' protocol description, 'B' section upload
//  23   1  host-side use mark: 0 when sent; for 'G' the protocol-description loader keeps
//          bit 7 for the description loaded now and the low bits as a use count
//  24   4  'F' the image's data length; 'G' the block length; 'B' the sections' total length
//  28   4  'F' date x 10,000 + version (date yymmdd, version major x 100 + minor); 'G', 'B'
//          a value of the caller
//  32   4  'F' the image CRC (FWImageCrc); 'G' the block's first 32-bit word; 'B' a value of
//          the caller
//
// Every operation runs on the caller's thread, returns 0 or a negative status (fw_status.h),
// releases what it allocated and closes what it opened on every path, and ends each step at
// its time-out when the monitor stops answering.
#pragma once
#include "legacyfw/fw_image.h"

#include "legacydrv/tl_backend_rows.h"

#include <cstdint>
#include <cstdio>

// The link: the context and unit are handed to the functions unchanged. The protocol sends with
// time-out 0 (the link's own default) and selector 0, and receives with a per-call wait (0 = the
// link's default) and selector 1; both give 0 when all pieces went or were filled.
struct SIMonLink {
    TLDeviceContext* context;
    uint16_t unit;
    SISlaveDialogFn send;
    SISlaveDialogFn receive;
    void (*idle)();                                                    // after each failed receive
    void (*progress)(uint16_t length, uint16_t check, uint16_t reply); // of an image transfer
    int (*proceed)(uint16_t length); // after each data segment; 0 stops the transfer
};

constexpr unsigned SIMON_ENTRY_SIZE = 36;
constexpr unsigned SIMON_NAME_SIZE = 20;
constexpr uint8_t SIMON_TYPE_FIRMWARE = 'F';
constexpr uint8_t SIMON_TYPE_GPD = 'G';
constexpr uint8_t SIMON_TYPE_SECTIONS = 'B';
constexpr uint8_t SIMON_USE_LOADED = 0x80;
// The word the monitor expects with the erase-all command.
constexpr uint16_t SIMON_ERASE_ALL_WORD = 0x5AA5;
constexpr uint32_t SIMON_REPLY_MS = 5000;
constexpr uint32_t SIMON_DELETE_MS = 60000;
constexpr uint32_t SIMON_DELETE_WAIT_MS = 1000;
// The receive gives up on the sixth failed attempt after its time-out has passed.
constexpr unsigned SIMON_LATE_ATTEMPTS = 5;

struct SIMonEntry {
    uint8_t bytes[SIMON_ENTRY_SIZE];
};
// The directory as last read: kept by the device context of each slave.
struct SIMonDir {
    uint16_t count;
    SIMonEntry* entries; // malloc'd; may outlive a count of 0 (a read of 0 entries keeps it)
};
void SIMonFreeDirectory(SIMonDir* directory);

// Fields of an entry.
void SIMonEntryName(const SIMonEntry* entry, char name[SIMON_NAME_SIZE + 1]);
uint32_t SIMonEntryLength(const SIMonEntry* entry);
uint32_t SIMonEntryValue(const SIMonEntry* entry);
uint32_t SIMonEntryCrc(const SIMonEntry* entry);
// A header: name (at most 20 characters, zero-padded), 0, kind, type, use 0, then the three
// values.
void SIMonMakeEntry(SIMonEntry* entry, const char* name, uint8_t kind, uint8_t type,
                    uint32_t length, uint32_t value, uint32_t crc);

// One message; any failure of the send function is SIMON_TIMEOUT.
int16_t SIMonLinkSend(const SIMonLink* link, uint16_t count, const TLDataPiece* pieces);
// Receives into the pieces: calls the receive function with `waitMs` until it succeeds, the idle
// function after each failure; once `totalMs` has passed on the stopwatch every further failure
// counts, and the sixth ends it with SIMON_TIMEOUT.
int16_t SIMonLinkReceive(const SIMonLink* link, uint32_t totalMs, uint32_t waitMs, uint16_t count,
                         const TLDataPiece* pieces);

// Command 0x84: replaces the directory after a complete read, carrying each entry's use mark
// over from the old one (same name without case, same type). A count of 0 leaves the entries
// and sets the count to 0.
int16_t SIMonDirectory(const SIMonLink* link, SIMonDir* directory);

// The first entry named `name` (without case); on a hit the version and date of its bytes 21
// and 28: minor = v % 100, major = v / 100 % 100, day = v / 10^4 % 100, month = v / 10^6 % 100,
// year = v / 10^8 % 100.
struct SIMonVersion {
    uint16_t major, minor;
    uint8_t kind;
    uint16_t year, month, day;
};
bool SIMonDirectoryLookup(const SIMonDir* directory, const char* name, SIMonVersion* version);

// Command 0x83, then the lone 0x83 that starts the code.
int16_t SIMonStartCode(const SIMonLink* link, const char* name);
// Command 0x8B with a name, 0x82 (erase the whole flash) without; the reply's read status.
int16_t SIMonDeleteCode(const SIMonLink* link, const char* name);

// The segment transfer of a loaded image or of an image file (from offset 30). A file segment
// longer than 16,384 bytes or cut short, or an image without its closing segment, is
// SIMON_FILE.
int16_t SIMonSendImage(const SIMonLink* link, const FWImage* image, FILE* file);

// Command 0x81 with the 'F' header of the image (a loaded one, or the image file `fileName`
// when `image` is null), the notification, the transfer and the final status byte (read, not
// evaluated).
int16_t SIMonProgramCode(const SIMonLink* link, const char* name, const FWImage* image,
                         const char* fileName);

// SIMonProgramCode of a loaded image; when the flash is full, walks `directory` (as read before)
// in order: a 'G' or 'B' entry is deleted by name (its result not looked at), and after every
// entry the code is offered again; the first success ends the walk. The last status.
int16_t SIMonProgramMakingRoom(const SIMonLink* link, const SIMonDir* directory, const char* name,
                               const FWImage* image);

// Commands 0x86 and 0x80: the RAM image replaces the running monitor's work, then the second
// image goes to the RAM code that now runs.
int16_t SIMonLoadRamCode(const SIMonLink* link, const FWImage* ramImage, const FWImage* second);

// A protocol description in a file, as the protocol-description loader names it.
struct SIMonGpdRecord {
    const char* fileName;
    const char* name; // at most 20 characters count
    uint32_t offset;  // of the description block in the file
    uint32_t length;  // of the block, below 65,536
    uint32_t value;   // for bytes 28-31 of the entry
};
// Command 0x8A: the 'G' header (name, the length in the block's second word, value, the
// block's first word) and the block. The block holds at least 8 bytes; the length it states
// must not exceed them (SIMON_FILE), and that many bytes are sent.
int16_t SIMonStoreGpd(const SIMonLink* link, const char* name, const uint8_t* block,
                      uint32_t blockLength, uint32_t value);
// Makes sure the description is in the flash: present when a 'G' entry of its name holds the
// block's first word; otherwise stores it and reads the directory again. A full flash makes room
// once and tries once more; a second SIMON_FLASH_FULL is the result.
int16_t SIMonConnect(const SIMonLink* link, SIMonDir* directory, const SIMonGpdRecord* gpd);
// Deletes one entry to free flash: the 'G' entry (other than `name`) with the smallest use mark
// below 0x7F (never one loaded now), else the first 'B' entry the monitor deletes without
// error; then reads the directory again. SIMON_FLASH_FULL when there is nothing to delete.
int16_t SIMonMakeRoom(const SIMonLink* link, SIMonDir* directory, const char* name);

// Commands 0x8C and 0x8D around a protocol-description load; the read status, the reply in
// `reply` when given.
int16_t SIMonLoadBegin(const SIMonLink* link, uint8_t reply[2]);
int16_t SIMonLoadEnd(const SIMonLink* link, uint8_t reply[2]);

// Command 0x90: bytes 2-5 of the reply.
int16_t SIMonReadWord(const SIMonLink* link, uint32_t* word);

// Command 0x91 (0x85 with `secondMemory`): `length` bytes from `address`, printed to `out`
// (stdout when null) 16 a line: "\n%.6lx: ", "%02x " per byte, the bytes as characters from
// column 60 ('.' for what does not print), and a final "\n".
int16_t SIMonDumpMemory(const SIMonLink* link, uint32_t address, uint32_t length, bool secondMemory,
                        FILE* out);

// A section of an upload: from the file (source 0) or from memory (source 1); other sources
// are left out.
struct SIMonSection {
    uint32_t fileOffset;
    uint32_t loadAddress;
    uint32_t length;
    uint16_t source;
    const uint8_t* memory;
};
constexpr uint16_t SIMON_SECTION_FROM_FILE = 0;
constexpr uint16_t SIMON_SECTION_FROM_MEMORY = 1;
// Command 0x8E with the 'B' header (name, total length, the two values), or 0x8F with the name;
// then the count of sections, per section its address, length and data (from the file in
// pieces of at most 500 bytes), and the closing reply (read, not evaluated).
int16_t SIMonUploadSections(const SIMonLink* link, const char* name, const SIMonSection* sections,
                            uint16_t count, FILE* file, uint32_t value, uint32_t value2);
int16_t SIMonUploadNamed(const SIMonLink* link, const char* name, const SIMonSection* sections,
                         uint16_t count, FILE* file);

// The process-wide notification that the programming operations call with the code name just
// before an image's data go out; null removes it.
using SIMonNotifyFn = void (*)(const char* name);
void SIMonSetNotify(SIMonNotifyFn notify);
