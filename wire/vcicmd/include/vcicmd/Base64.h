// File contents inside the line protocol: RFC 4648 base64 in upload lines of at most 54 bytes
// ("-" in front of every line but the last; an empty file is one empty line), and the lenient
// decoder both ends read them with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vcicmd {

constexpr size_t kUploadPieceBytes = 54;
constexpr size_t kUploadLineChars = 72;
// Bytes read from the file per block: 885 full pieces.
constexpr size_t kUploadBlockBytes = 47790;

// Appends the base64 text of bytes (padded with '=').
void base64Append(std::string& out, const uint8_t* bytes, size_t length);

// Appends the upload lines of one block; `last` says that no byte of the file follows it.
void appendUploadLines(std::string& out, const uint8_t* bytes, size_t length, bool last);

// Skips every character outside the alphabet and '='; four characters make a group, a group
// with '=' as fourth character is the last; an incomplete group gives nothing. Writes at most
// room - 1 bytes (one left for a NUL; groups beyond are read and dropped). Returns the bytes
// written.
size_t base64Decode(std::string_view text, uint8_t* out, size_t room);

// One upload line (without its LF) as the receiving end checks it: an optional leading '-'
// (more lines follow), then either 72 alphabet characters, or, on the last line only, a shorter
// multiple of four with padding at the end, or nothing for an empty file.
enum class UploadLine { More, Last, Malformed };
UploadLine checkUploadLine(std::string_view line);

} // namespace vcicmd
