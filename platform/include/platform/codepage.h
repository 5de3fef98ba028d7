// The code pages of the toolkit's narrow texts: Windows-1252 (the "ANSI code page" of the
// original's machines) and code page 850 (its OEM code page). Both are single-byte, so a
// character is one byte and the multibyte functions of the original reduce to byte functions
// with these case rules.
#pragma once

namespace plat {

char16_t cp1252ToUtf16(char c);
// A character that Windows-1252 cannot hold becomes '?'.
char utf16ToCp1252(char16_t u);

char oemToAnsi(char c);
char ansiToOem(char c);

// Case of the letters of Windows-1252 (ASCII and the Latin-1 letters, S/Z/OE with caron or
// ligature); every other character stays.
char lowerCp1252(char c);
char upperCp1252(char c);
char16_t lowerUtf16(char16_t u);
char16_t upperUtf16(char16_t u);

// White space as the run time's classic test: tab to carriage return and the blank.
inline bool isSpaceCp(char16_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

} // namespace plat
