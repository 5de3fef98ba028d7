// The multibyte text functions of the toolkit. The narrow code page is single-byte
// (Windows-1252), so each is the byte function of the same purpose with its case rules.
#pragma once
#include <cstddef>

namespace tk {

char* TkMbsNCopy(char* dest, const char* source, size_t count);
int TkMbsCmp(const char* a, const char* b);
int TkMbsICmp(const char* a, const char* b);
int TkMbsNICmp(const char* a, const char* b, size_t count);
const char* TkMbsStr(const char* text, const char* part);
char* TkMbsLwr(char* text);
char* TkMbsUpr(char* text);
char* TkMbsSet(char* text, int c);
const char* TkMbsInc(const char* position);
// The character before position, null at or before start.
const char* TkMbsDec(const char* start, const char* position);

} // namespace tk
