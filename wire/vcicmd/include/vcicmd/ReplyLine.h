// Replies of the command server: lines of a code part, one blank and a text, a '-' in the code
// part marking that more lines of the same reply follow.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vcicmd {

// The longest reply line, its LF included.
constexpr size_t kMaxReplyLineBytes = 16382;
// A code part without digits has no code.
constexpr int kNoCode = -1;

struct ReplyLine {
    int code = kNoCode;
    bool more = false;    // a '-' in the code part: further lines follow
    bool hasText = false; // a blank ended the code part
    std::string_view text;
};

// One line without its LF. The code part runs to the first blank outside a bracket part
// ("[...]", or a blank directly followed by '['); its digits form the code, a '-' marks more
// lines, anything else is ignored. False when the code part holds no digit.
bool parseReplyLine(std::string_view line, ReplyLine& out);

enum class ReplyStatus {
    Incomplete,  // the reply's last line has not arrived yet
    Complete,    // a line without '-' ended the reply
    NoCode,      // a line without a code: reading stops in front of it
    LineTooLong, // no LF within kMaxReplyLineBytes
};

struct ReplyScan {
    ReplyStatus status = ReplyStatus::Incomplete;
    size_t consumed = 0; // bytes of the complete lines read (the whole reply when Complete)
    int code = kNoCode;  // the code of the last line read
    std::string text;    // the line texts joined by LF
};

// Reads the first reply at the start of bytes. Restartable: call again with more bytes.
ReplyScan scanReply(std::string_view bytes);

// The lines of one reply: each line of text (split at LF) behind the code and a blank, all but
// the last with '-' before that blank ("100- first\n100 second\n"); an empty text gives the
// code alone.
std::string formatReply(int code, std::string_view text);

} // namespace vcicmd
