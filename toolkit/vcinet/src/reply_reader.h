// Reads the command server's replies from the bytes as they arrive: lines of a code part, an
// optional bracket part, one blank and a text; a '-' in the code part means more lines follow.
// Pure: the transport feeds it and decides about time-outs.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "vcicmd/ReplyLine.h"

namespace podlink {

// The longest reply line, its LF included; a longer one breaks the exchange (308).
constexpr size_t kMaxReplyLine = vcicmd::kMaxReplyLineBytes;

class ReplyReader {
  public:
    enum class State {
        Reading,  // more lines are expected, or bytes of a line are pending
        Complete, // the last line read carried no '-' and nothing is pending
        Stuck,    // a line without a code: it is not consumed, and nothing after it is read
        LineTooLong,
    };

    // textRoom: the caller's text size; the text so far, a line's text and a NUL must fit it.
    explicit ReplyReader(size_t textRoom) : room_(textRoom) {}

    State feed(std::string_view bytes);
    State state() const { return state_; }
    // The code of the last complete line read, 0 before one.
    int code() const { return code_; }
    // The texts of the lines read, joined as they came (each with its LF).
    const std::string& text() const { return text_; }
    bool textDropped() const { return dropped_; }
    size_t pendingBytes() const { return pending_.size(); }

  private:
    bool readLine(std::string_view line, bool& dropRest);
    size_t room_;
    std::string pending_;
    std::string text_;
    int code_ = 0;
    bool more_ = false;
    bool dropped_ = false;
    State state_ = State::Reading;
};

} // namespace podlink
