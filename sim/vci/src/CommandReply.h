// The command server's one-line replies: a code with its standard text, or OK with a text.
#pragma once
#include "vcicmd/ReplyCodes.h"
#include "vcicmd/ReplyLine.h"

#include <string>

namespace simvci {

// OK with `text`, or with OK's standard text when `text` is empty.
inline std::string okReply(const std::string& text = "") {
    return vcicmd::formatReply(vcicmd::RC_OK, text.empty() ? vcicmd::replyText(100) : text);
}

inline std::string errorReply(int code) {
    return vcicmd::formatReply(code, vcicmd::replyText(code));
}

} // namespace simvci
