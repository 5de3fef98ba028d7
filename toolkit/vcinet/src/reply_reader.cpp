/*
 * Assembles reply lines from byte chunks of any size. feed appends a chunk to the pending bytes,
 * hands complete lines in order to readLine, which updates code, continuation flag and text, and
 * then derives the state from what is left. Stuck and LineTooLong are final: later calls return
 * them without taking bytes.
 */
#include "reply_reader.h"

#include "vcicmd/ReplyLine.h"

namespace podlink {

bool ReplyReader::readLine(std::string_view line, bool& dropRest) {
    vcicmd::ReplyLine parsed;
    if (!vcicmd::parseReplyLine(line.substr(0, line.size() - 1), parsed)) return false;
    code_ = parsed.code;
    more_ = parsed.more;
    if (parsed.hasText && !dropRest) {
        // The text of a line carries its LF.
        if (text_.size() + parsed.text.size() + 2 <= room_) {
            text_.append(parsed.text);
            text_ += '\n';
        } else {
            // Once a line does not fit, it and the later lines of this read are dropped.
            dropRest = true;
            dropped_ = true;
        }
    }
    return true;
}

ReplyReader::State ReplyReader::feed(std::string_view bytes) {
    if (state_ == State::Stuck || state_ == State::LineTooLong) return state_;
    pending_.append(bytes);
    bool dropRest = false;
    size_t start = 0;
    bool sawLine = false;
    for (;;) {
        size_t lf = pending_.find('\n', start);
        if (lf == std::string::npos) break;
        std::string_view line(pending_.data() + start, lf + 1 - start);
        if (line.size() > kMaxReplyLine) {
            state_ = State::LineTooLong;
            return state_;
        }
        if (!readLine(line, dropRest)) {
            pending_.erase(0, start);
            state_ = State::Stuck;
            return state_;
        }
        sawLine = true;
        start = lf + 1;
    }
    pending_.erase(0, start);
    if (pending_.size() >= kMaxReplyLine) {
        // No LF is pending here, so even an LF as the next byte would exceed the limit.
        state_ = State::LineTooLong;
    } else if (!pending_.empty() || more_ || (!sawLine && code_ == 0)) {
        state_ = State::Reading;
    } else {
        state_ = State::Complete;
    }
    if (dropRest) text_.clear();
    return state_;
}

} // namespace podlink
