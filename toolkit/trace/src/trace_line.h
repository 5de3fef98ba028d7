// The road of every trace line: filter, prefix, cut, log file and viewer copy.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

namespace vxtrace {

// A text above this many characters is written cut, followed by " ...".
constexpr size_t kMaxTextChars = 4096;
// The viewer gets lines of 1 to this many bytes.
constexpr size_t kMaxViewerLine = 32766;
constexpr const char* kViewerClass = "MfxTraceWindow";
constexpr unsigned long kViewerCopyDataId = 0x6E697774;

bool kindActive(int kind);

// One line of `kind`: the first `length` characters of text (the whole text when below 1),
// ending early at a NUL.
void writeLine(int kind, const char* text, int length);

// tracef and tracefw: format, then write; a bad argument list writes the error line instead.
void writeFormatted(int kind, const char* format, va_list args);
void writeFormattedWide(int kind, const wchar_t* format, va_list args);

} // namespace vxtrace
