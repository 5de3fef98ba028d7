// The K-Line base driver's trace device ("/dev/kbasetrace/0") as the simulated driver in the
// engine's process offers it: present while the line program is reachable. Writing "ALL"
// switches tracing on, "NONE" off; while on, every byte on a line of this driver and every
// break and initialisation it starts leaves one 16-byte record, which reads return whole:
//   u32 seconds, u32 microseconds (time of day), u32 event, 4 data bytes   (host order)
// Events: KBT_EVENT_BYTE (data: line, 0, 0, byte), KBT_EVENT_BREAK (data: line, 0, low time
// in ms, big-endian) and KBT_EVENT_INIT (data: line, 1 five-baud / 2 fast, 0, address).
// At most KBT_MAX_RECORDS wait; later ones are dropped until the reader catches up.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t KBT_EVENT_BYTE = 1;
constexpr uint32_t KBT_EVENT_BREAK = 64;
constexpr uint32_t KBT_EVENT_INIT = 256;
constexpr size_t KBT_RECORD_SIZE = 16;
constexpr size_t KBT_MAX_RECORDS = 4096;

struct KBT_tRecord {
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t event;
    uint8_t data[4];
};
static_assert(sizeof(KBT_tRecord) == KBT_RECORD_SIZE, "the device's record");

// -1 when the device is not there (unknown path, or no line program).
int kbasetrace_open(const char* path);
// Whole records into buf (at most n bytes); 0 when none wait, -1 on a bad handle.
long kbasetrace_read(int fd, void* buf, size_t n);
// "ALL" / "NONE"; the bytes taken, -1 on a bad handle or another text.
long kbasetrace_write(int fd, const void* buf, size_t n);
int kbasetrace_close(int fd);
