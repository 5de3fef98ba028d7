#include "reply_reader.h"

#include <cstdint>

namespace podlink {

bool parseReplyCodePart(std::string_view line, int& code, bool& more, size_t& textStart) {
    int64_t value = 0;
    bool digits = false;
    more = false;
    textStart = std::string_view::npos;
    bool inBracket = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inBracket) {
            if (c == ']') inBracket = false;
            continue;
        }
        if (c == '[') {
            inBracket = true;
            continue;
        }
        if (c == ' ') {
            if (i + 1 < line.size() && line[i + 1] == '[') {
                inBracket = true;
                ++i;
                continue;
            }
            textStart = i + 1;
            break;
        }
        if (c == '\n') break;
        if (c >= '0' && c <= '9') {
            digits = true;
            // A long run of digits saturates instead of overflowing.
            value = value > (INT32_MAX - (c - '0')) / 10 ? INT32_MAX : value * 10 + (c - '0');
        } else if (c == '-') {
            more = true;
        }
    }
    code = int(value);
    return digits;
}

bool ReplyReader::readLine(std::string_view line, bool& dropRest) {
    int code = 0;
    bool more = false;
    size_t textStart = 0;
    if (!parseReplyCodePart(line, code, more, textStart)) return false;
    code_ = code;
    more_ = more;
    if (textStart != std::string_view::npos && !dropRest) {
        std::string_view t = line.substr(textStart);
        if (text_.size() + t.size() + 1 <= room_) {
            text_.append(t);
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
