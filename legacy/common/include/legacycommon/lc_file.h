// File routines of the legacy layer: the CRC-32 of a whole file, the check of a file that
// carries its own CRC-32 in its last 4 bytes, the zero-terminated string at a file position,
// and the thin stdio forwards the layer's file code calls. Files are read in pieces of 1000
// bytes.
#pragma once
#include <cstdint>
#include <cstdio>

// True when the file is at least 5 bytes long and its last 4 bytes (little-endian) hold the
// CRC-32 of all bytes before them. `crc`, when given, receives the CRC-32 computed over those
// bytes (0 when the file could not be read).
bool FileCheckCrc(const char* name, uint32_t* crc);

// 1 when the file could be read, with `reg` the CRC-32 register over the whole file before the
// final inversion; 0 otherwise (reg untouched).
int FileCrc32(const char* name, uint32_t* reg);

// The most characters FileReadString takes.
constexpr unsigned kFileStringMax = 800;
// A heap copy (free with free()) of the characters from the file position up to the next zero
// byte, which is consumed; at most kFileStringMax characters (the file then stands behind them),
// fewer when the file ends first. Null for a null file or when memory runs out.
char* FileReadString(FILE* file);

// Forwards to the stdio call of the same role, arguments and result unchanged.
FILE* FileOpen(const char* name, const char* mode);
int FileClose(FILE* file);
size_t FileRead(void* buffer, size_t size, size_t count, FILE* file);
size_t FileWrite(const void* buffer, size_t size, size_t count, FILE* file);
int FilePutChar(int c, FILE* file);
int FileSeek(FILE* file, long offset, int origin);
int FileGetChar(FILE* file);
int FileUngetChar(int c, FILE* file);
char* FileGetLine(char* buffer, int size, FILE* file);
int FilePrintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The length of an open file in bytes, -1 when unknown; the position is kept.
long FileLength(FILE* file);
int FileDelete(const char* name);
