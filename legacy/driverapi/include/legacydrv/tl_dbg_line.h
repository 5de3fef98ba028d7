// The debug lines of protocol descriptions: the printf of the interpreter, formatted from the
// interpreter's own argument area, traced, and with the debug-line log switch on written to
// one log file per channel ("Debug<channel>.log" in the working folder, emptied at its first
// line in the process and kept open until the channel's resources go).
//
// The format is copied piece by piece, each piece up to and including one conversion; "%%" is
// copied as "%". The conversions and the bytes of the argument area they consume:
//   %c                  a character, the low byte of a 2-byte slot (2)
//   %d %i               a signed 16-bit value (2)        %u %x  an unsigned 16-bit value (2)
//   %ld %li %lu %lx     (also with L) a 32-bit value (4)
//   %s %p               a 32-bit address: 4 bytes below format version 400, 8 from 400 on (only
//                       the first 4 are the address); %s prints the text there, "null" for
//                       address 0 or one the caller's check refuses
// with flags (- + blank # 0), a width and a precision of at most 3 digits each. Every other
// form (%D %I %U %X %e %f, %n, '*', h, ll, ...) prints nothing and consumes nothing, and so
// does a conversion whose bytes lie beyond the end of the argument area. Values are read
// little-endian. The text is cut at 999 characters.
#pragma once
#include "legacydrv/tl_contexts.h"

#include <cstddef>
#include <cstdint>

// The argument area of one debug line and how its addresses are read.
struct DbgArgs {
    const uint8_t* area;
    size_t size;            // bytes of the area
    uint16_t formatVersion; // of the protocol's code image
    // The text at `address` of the interpreter's address space: a reference and how many bytes
    // may be read there, or null when the address is no valid one. Null: every address fails.
    const char* (*resolveText)(void* context, uint32_t address, size_t* readable);
    void* context;
};

// Formats into `out` (at most outSize - 1 characters and a terminating zero); returns the count
// of characters the conversions produced. `consumed`, when given, gets the argument bytes used.
size_t DbgFormat(char* out, size_t outSize, const char* format, const DbgArgs& args,
                 size_t* consumed = nullptr);

// Formats into the channel's debug text, traces "DbgLine(<line>): <text>" under the debug-line
// lock and, with the log switch on, appends "DbgLine(<line>): <text>\n" to the channel's log.
// A null channel formats into a buffer of the call and writes no log.
void DbgLine(TLChannelContext* channel, const char* format, const DbgArgs* args, uint16_t line);
// Closes a channel's debug log, for the release of its resources.
void DbgLineCloseLog(TLChannelContext* channel);

// The debug-line log switch (0 off, initially), and the process-wide debug-line lock.
void DbgLineSetLogSwitch(uint16_t on);
uint16_t DbgLineLogSwitch();
OSLock* TLDebugLineLock();

// The channel number of a channel binding; 0xFFFF for a binding without a channel.
uint16_t TLChannelNumber(const TLChannelHandle* handle);
