// UTF-8 checks and conversions of the toolkit's settings, language and XML texts.
#pragma once
#include <cstdint>

namespace tk {

enum TkUtf8Result { kUtf8Ok = 0, kUtf8SourceExhausted = 1, kUtf8TargetFull = 2, kUtf8Illegal = 3 };

// True when the sequence at source is complete before end and well formed.
bool TkIsLegalUtf8Sequence(const uint8_t* source, const uint8_t* end);

// Converts [*source, sourceEnd) into [*target, targetEnd), advancing both. Surrogate code
// points and those above U+10FFFF are errors unless lenient (then U+FFFD). On an error the
// source stays at the start of the offending sequence.
TkUtf8Result TkUtf8ToUtf16(const uint8_t** source, const uint8_t* sourceEnd, char16_t** target,
                           char16_t* targetEnd, bool lenient);

// A whole zero-terminated text, strictly, into a new buffer the caller frees with delete[];
// out is null when the conversion fails.
void TkUtf8ToWide(const char* text, char16_t** out);

// Copies text into out (room for strlen + 1), folding each two-byte sequence whose lead byte
// has both top bits set into one byte; the output length.
int32_t TkUtf8ToLatin1(const char* text, char* out);
int32_t TkUtf8ToLatin1(const char16_t* text, char16_t* out);

} // namespace tk
