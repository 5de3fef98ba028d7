// The three-digit reply codes: 100 to 199 success (possibly with a warning or notice), 200 to
// 299 errors of the command server, 300 to 399 errors the client library finds itself (never
// sent on the wire).
#pragma once
#include <string>

namespace vcicmd {

enum ReplyCode : int {
    RC_OK = 100,
    RC_POWER_LOSS = 150,
    RC_RESET_PENDING = 151,
    RC_WAKEUP_DATA = 162,
    RC_CONNECTION_CLOSED = 180,
    RC_GENERAL_ERROR = 200,
    RC_WRONG_PARAMETER_COUNT = 202,
    RC_INVALID_PARAMETER = 203,
    RC_UNKNOWN_COMMAND = 204,
    RC_NOT_SUPPORTED = 260,
    RC_NO_RESPONSE = 303,
    RC_SOCKET_ERROR = 308,
    RC_NO_WELCOME = 315,
};

inline bool isSuccessCode(int code) {
    return code >= 100 && code <= 199;
}

// The fixed text of a code, nullptr for a code outside the table.
const char* replyCodeText(int code);
// The fixed text, or "Response code %d not found in list".
std::string replyText(int code);

} // namespace vcicmd
