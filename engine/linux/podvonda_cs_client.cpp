// The command-server client: see csd_client.h.
#include "csd_client.h"

#include "platform/clock.h"
#include <textfmt/hex_text.h>
#include "platform/net.h"
#include "vcicmd/CommandLine.h"
#include "vcicmd/ReplyLine.h"
#include "vcicmd/VoltagePins.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

const char* const* const szVoltagePinNames = vcicmd::kVoltagePinNames;
// CS_PM_GetVoltage checks its index against CSD_PIN_COUNT before it reads the name table, so the
// two sizes must agree.
static_assert(CSD_PIN_COUNT == vcicmd::kVoltagePinCount);

namespace {

constexpr size_t CSD_REPLY_BYTES = 256;
constexpr size_t CSD_WELCOME_BYTES = 128;
// An upper bound on loop passes, not on bytes: a wait or receive that a signal interrupts uses up
// a pass too.
constexpr int CSD_MAX_RECEIVES = 101;
constexpr int CSD_EVENT_SIGNAL = 28;

void (*eventCallback)() = nullptr;

void __event_callback_handler(int) {
    // The pointer is cleared before the default action is restored, so a signal that arrives
    // between the two steps finds null here.
    if (eventCallback) eventCallback();
}

// Reads until the buffer holds one complete reply, at most CSD_MAX_RECEIVES receives and
// CSD_REPLY_TIMEOUT_MS in all; false when none came (silence, closed, full, failed).
bool receiveReply(int connection, char* buffer, size_t size) {
    memset(buffer, 0, size);
    size_t have = 0;
    // The deadline is fixed once, so a server that sends its line in small pieces cannot stretch
    // the wait beyond the timeout.
    const uint64_t deadline = plat::monoMs() + CSD_REPLY_TIMEOUT_MS;
    for (int n = 0; n < CSD_MAX_RECEIVES; ++n) {
        // No room for the rest: the first line, if it is complete, is what counts.
        if (have + 1 >= size) return memchr(buffer, '\n', have) != nullptr;
        uint64_t now = plat::monoMs();
        if (now >= deadline) return false;
        int w = plat::waitReadable(connection, int(deadline - now));
        // A signal, such as the event signal below, only interrupts the wait; the next pass waits
        // for the time that is left.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        // One byte stays free for the terminator: a 256-byte buffer takes at most 255 bytes of
        // text.
        ssize_t got = recv(connection, buffer + have, size - 1 - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        have += size_t(got);
        buffer[have] = '\0';
        // The whole text so far is scanned again after each receive, because a reply may arrive
        // split at any byte.
        vcicmd::ReplyStatus st = vcicmd::scanReply(std::string_view(buffer, have)).status;
        // A line without a code is a reply too: one that cannot be parsed.
        if (st == vcicmd::ReplyStatus::Complete || st == vcicmd::ReplyStatus::NoCode) return true;
    }
    return false;
}

// Drops what an earlier reply left (one that came after its request had given up), so that it
// cannot stand for the answer to the next request.
void dropStaleInput(int connection) {
    char junk[256];
    // MSG_DONTWAIT makes recv fail at once when nothing is waiting, so the loop ends without
    // blocking; a closed connection returns 0 and ends it too.
    while (recv(connection, junk, sizeof junk, MSG_DONTWAIT) > 0) {
    }
}

// The word `index` (0 = the code) of the reply's first line into out.
int32_t replyWord(const char* reply, int index, char* out, size_t size) {
    const char* p = reply;
    // For "100 12345\n" and index 1, the first pass stops at the space behind "100" and the second
    // copies "12345". Several spaces in a row count as one separator.
    for (int w = 0;; ++w) {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\n' && *p != '\r')
            ++p;
        if (p == start) return CSD_FAILED;
        if (w == index) {
            size_t len = size_t(p - start);
            // The terminator needs a place as well: a word of 8 characters is refused for a buffer
            // of 8, and out stays as it was.
            if (len + 1 > size) return CSD_BAD_ARGUMENT;
            memcpy(out, start, len);
            out[len] = '\0';
            return CSD_OK;
        }
        // Only a space leads on to another word. CR, LF or the end of the text closes the line, so
        // words of a second line are never returned.
        if (*p != ' ') return CSD_FAILED;
    }
}

// A request whose reply carries one word of data behind the code.
int32_t wordRequest(int connection, const char* command, char* out, size_t size, size_t minSize) {
    // The buffer is checked before anything is sent, so a caller with too small a buffer causes no
    // traffic.
    if (!out || size < minSize) return CSD_BAD_ARGUMENT;
    out[0] = '\0';
    char reply[CSD_REPLY_BYTES];
    int32_t r = CSRequest(connection, command, reply, sizeof reply);
    // Only CSD_OK leads on to the data word; with other results out stays the empty string set
    // above.
    if (r != CSD_OK) return r;
    return replyWord(reply, 1, out, size);
}

// A formatted command line; -6 when it does not fit (a cut line would lose its LF).
template <class... A> int32_t formatted(int connection, size_t limit, const char* fmt, A... args) {
    // The limit counts the LF but not the terminator, hence the extra byte.
    char* command = static_cast<char*>(malloc(limit + 1));
    if (!command) return CSD_FAILED;
    int n = snprintf(command, limit + 1, fmt, args...);
    // snprintf returns the length the whole line would need, so a cut shows as n above the limit.
    // With a limit of 64, a line of 64 characters including its LF is sent and one of 65 is
    // refused.
    int32_t r = n < 0 || size_t(n) > limit ? CSD_BAD_ARGUMENT : CSminRequest(connection, command);
    free(command);
    return r;
}

} // namespace

// ---- primitives ----

bool init_sockaddr(sockaddr_in* name, const char* host, uint16_t port) {
    // Resolves the host to an IPv4 address and takes the first result. On failure *name is left
    // unchanged.
    if (!name || !host) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The AF_INET hint restricts the results to IPv4, which is what makes the cast to sockaddr_in
    // below valid.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    *name = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    // No service was given to getaddrinfo, so the port is filled in here, in network byte order.
    name->sin_port = htons(port);
    freeaddrinfo(found);
    return true;
}

uint16_t CS_uiServerPort() {
    // The VCI's server listens on 4349; tests name a free port of their own.
    const char* p = getenv("PDUFW_CSD_PORT");
    if (p && *p) {
        char* end = nullptr;
        long v = strtol(p, &end, 10);
        // The whole text must be a number from 1 to 65535; "0", "70000" or "4349x" fall through to
        // the default port.
        if (end && *end == '\0' && v > 0 && v <= 65535) return uint16_t(v);
    }
    return CSD_DEFAULT_PORT;
}

int32_t CSsend(int connection, const char* text) {
    if (!text) return CSD_BAD_ARGUMENT;
    size_t len = strlen(text);
    // Exactly one line: a CR or LF inside would send a second command.
    if (len == 0 || text[len - 1] != '\n' || !vcicmd::isLineSafe(std::string_view(text, len - 1)))
        return CSD_BAD_ARGUMENT;
    long sent = plat::sendAll(connection, text, len);
    // A partly sent line counts as a failed connection, since the server cannot have received a
    // complete command.
    return sent <= 0 || size_t(sent) != len ? CSD_CONNECTION_FAILED : CSD_OK;
}

// Receives one reply and turns its code into a result. The text stays in the buffer for callers
// that need the words behind the code.
int32_t CSRecv(int connection, char* buffer, size_t size) {
    if (!buffer || size < 2) return CSD_BAD_ARGUMENT;
    if (!receiveReply(connection, buffer, size)) return CSD_CONNECTION_FAILED;
    return get_return_code(buffer);
}

// Maps the three-digit code at the start of a reply to a CSD result. Codes without a case of their
// own, and text that does not start with exactly three digits, give CSD_FAILED.
int32_t get_return_code(const char* reply) {
    if (!reply) return CSD_FAILED;
    // The loop returns at the first character that is no digit, the terminator included, so a
    // short text is not read past its end and reply[3] exists once the loop is done.
    for (int i = 0; i < 3; ++i)
        if (reply[i] < '0' || reply[i] > '9') return CSD_FAILED;
    if (reply[3] >= '0' && reply[3] <= '9') return CSD_FAILED; // not a three-digit code
    int code = (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
    switch (code) {
    case 100:
        return CSD_OK;
    case 150:
        return CSD_WARN_POWER_LOSS;
    case 151:
        return CSD_WARN_RESET_PENDING;
    case 162:
        return CSD_NOTICE_WAKEUP_DATA;
    case 203:
        return CSD_BAD_ARGUMENT;
    case 260:
        return CSD_NOT_SUPPORTED;
    default:
        return CSD_FAILED;
    }
}

// The exchange the other requests are built on: drop old input, send one line, read one reply. The
// dropping has to come before the send, as afterwards it could swallow the answer itself.
int32_t CSRequest(int connection, const char* command, char* reply, size_t size) {
    if (!reply || size < 2) return CSD_BAD_ARGUMENT;
    // An empty string from the start, so a caller that looks at the reply after a failed send does
    // not read uninitialised memory.
    reply[0] = '\0';
    dropStaleInput(connection);
    int32_t r = CSsend(connection, command);
    if (r != CSD_OK) return r;
    return CSRecv(connection, reply, size);
}

// For commands whose result is the code alone; the reply text is thrown away.
int32_t CSminRequest(int connection, const char* command) {
    char reply[CSD_REPLY_BYTES];
    return CSRequest(connection, command, reply, sizeof reply);
}

// The name may hold several words: "PM WATCHDOG" with 30 sends "PM WATCHDOG 30\n".
int32_t CSintRequest(int connection, const char* name, int number) {
    if (!name) return CSD_BAD_ARGUMENT;
    return formatted(connection, 64, "%s %i\n", name, number);
}

// The text goes into the line as it is. If it contains a line break, CSsend refuses the command
// instead of sending two.
int32_t CSstrRequest(int connection, const char* name, const char* text) {
    if (!name || !text) return CSD_BAD_ARGUMENT;
    return formatted(connection, 4096, "%s %s\n", name, text);
}

// ---- operations the engine uses ----

int32_t CS_Conn_Open(int* connection) {
    if (!connection) return CSD_BAD_ARGUMENT;
    *connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*connection < 0) return CSD_CONNECTION_FAILED;
    sockaddr_in server{};
    if (!init_sockaddr(&server, "127.0.0.1", CS_uiServerPort())) {
        close(*connection);
        *connection = -1;
        return CSD_CONNECTION_FAILED;
    }
    if (connect(*connection, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        printf("CANT CONNECT: %s\n", strerror(errno));
        close(*connection);
        *connection = -1;
        return CSD_CONNECTION_FAILED;
    }
    // The greeting line, waited for with the same bound as a reply.
    char welcome[CSD_WELCOME_BYTES];
    // The greeting has to be consumed here: if it arrived later, it could be taken for the answer
    // to the first request.
    if (!receiveReply(*connection, welcome, sizeof welcome) || get_return_code(welcome) != CSD_OK) {
        close(*connection);
        *connection = -1;
        return CSD_CONNECTION_FAILED;
    }
    return CSD_OK;
}

int32_t CS_Conn_KeepAlive(int connection) {
    return CSminRequest(connection, "CONN KEEPALIVE\n");
}

// Sends the command without waiting for its reply, then shuts down and closes the socket. The
// descriptor must not be used afterwards, even when an error is returned.
int32_t CS_Conn_Close(int connection) {
    int32_t r = CSsend(connection, "CONN CLOSE\n");
    // The socket is closed whatever the send did.
    bool downFailed = shutdown(connection, SHUT_RDWR) != 0;
    bool closeFailed = close(connection) != 0;
    // A failed send is reported ahead of a failed shutdown or close.
    if (r != CSD_OK) return r;
    return downFailed || closeFailed ? CSD_CONNECTION_FAILED : CSD_OK;
}

int32_t CS_PM_GetVoltage(int connection, int pinIndex, long* millivolts, int blocking) {
    if (!millivolts || pinIndex < 0 || pinIndex >= CSD_PIN_COUNT) return CSD_BAD_ARGUMENT;
    *millivolts = 0;
    char command[64];
    // Only the exact value 1 adds BLOCKING; other nonzero values send the plain query.
    snprintf(command, sizeof command, "PM GETVOLTAGE %s%s\n", szVoltagePinNames[pinIndex],
             blocking == 1 ? " BLOCKING" : "");
    char reply[CSD_REPLY_BYTES];
    int32_t r = CSRequest(connection, command, reply, sizeof reply);
    if (r != CSD_OK) return r;
    long v = 0;
    // The code and the spaces are matched but not stored, so one stored value means success: "100
    // 12345\n" gives 12345. %li also accepts prefixes, so a number with a leading 0 would be read
    // as octal.
    if (sscanf(reply, "%*i%*[ ]%li\n", &v) != 1) {
        printf("PM GETVOLTAGE: REPLY '%s' NOT PARSABLE!\n", reply);
        *millivolts = 0;
        return CSD_FAILED;
    }
    *millivolts = v;
    return CSD_OK;
}

// ---- further operations ----

int32_t CS_Conn_GetStatus(int connection, int* state, char* owner, size_t ownerSize) {
    if (!state || !owner || ownerSize == 0) return CSD_BAD_ARGUMENT;
    owner[0] = '\0';
    char reply[CSD_REPLY_BYTES];
    int32_t r = CSRequest(connection, "CONN GETSTATUS\n", reply, sizeof reply);
    if (r != CSD_OK) return r;
    char word[32];
    // A state word of 32 or more characters does not fit and counts as a failure too.
    if (replyWord(reply, 1, word, sizeof word) != CSD_OK) return CSD_FAILED;
    if (strcasecmp(word, "BUSY_ONLINE") == 0)
        *state = 2;
    else if (strcasecmp(word, "BUSY_AUTORUN") == 0)
        *state = 3;
    else
        return CSD_FAILED;
    // The owner word is optional; a missing one leaves it empty.
    if (replyWord(reply, 2, owner, ownerSize) != CSD_OK) owner[0] = '\0';
    return CSD_OK;
}

int32_t CS_Conn_ReadInfo(int connection, char* info, size_t size) {
    if (!info || size == 0) return CSD_BAD_ARGUMENT;
    info[0] = '\0';
    char reply[CSD_REPLY_BYTES];
    int32_t r = CSRequest(connection, "CONN READINFO\n", reply, sizeof reply);
    if (r != CSD_OK) return r;
    // CSD_OK guarantees three digits at the start, so this skips just the code. Unlike replyWord,
    // the rest of the line is taken whole, with the spaces inside it.
    const char* p = reply + 3;
    if (*p == ' ') ++p;
    size_t len = strcspn(p, "\n");
    if (len + 1 > size) return CSD_BAD_ARGUMENT;
    memcpy(info, p, len);
    info[len] = '\0';
    return CSD_OK;
}

int32_t CS_WLAN_GetLinkStatus(int connection, int* status) {
    if (!status) return CSD_BAD_ARGUMENT;
    char reply[CSD_REPLY_BYTES];
    int32_t r = CSRequest(connection, "WLAN GETLINKSTATUS\n", reply, sizeof reply);
    if (r != CSD_OK) return r;
    long v = 0;
    // Only the last two decimal digits of the value become the status: 312 is reported as 12.
    if (sscanf(reply, "%*i%*[ ]%li", &v) != 1) return CSD_FAILED;
    *status = int(v % 100);
    return CSD_OK;
}

int32_t CS_WLan_GetMacAddr(int connection, char* mac, size_t size) {
    // Six two-digit groups with separators take 17 characters, and the terminator makes 18.
    return wordRequest(connection, "WLAN GETMACADDR\n", mac, size, 18);
}

int32_t CS_System_ShowSymbol(int connection, int symbol, const uint8_t data[128]) {
    if (!data || symbol < 0 || symbol > 4) return CSD_BAD_ARGUMENT;
    // Room for the prefix, two hex digits for each of the 128 bytes, the LF and the terminator.
    char command[32 + 256 + 2];
    // The symbol has one digit, so the prefix is 20 characters long: the hex text fills positions
    // 20 to 275, the LF goes to 276 and the terminator to 277.
    int n = snprintf(command, 32, "SYSTEM SHOWSYMBOL %i ", symbol);
    std::string hex;
    for (int i = 0; i < 128; ++i)
        textfmt::appendHex(hex, data[i], 2);
    memcpy(command + n, hex.data(), hex.size());
    command[n + 256] = '\n';
    command[n + 257] = '\0';
    return CSminRequest(connection, command);
}

int32_t CS_System_ShowPicture(int connection, const char* picture) {
    return CSstrRequest(connection, "SYSTEM SHOWPICTURE", picture);
}

int32_t CS_System_ShowText(int connection, int line, const char* text) {
    if (!text || line < 0 || line > 2) return CSD_BAD_ARGUMENT;
    return formatted(connection, 4096, "SYSTEM SHOWTEXT %i %s\n", line, text);
}

int32_t CS_System_ShowProgressBar(int connection, int percent) {
    return CSintRequest(connection, "SYSTEM SHOWPROGRESSBAR", percent);
}

int32_t CS_System_ClearScreen(int connection) {
    return CSminRequest(connection, "SYSTEM CLEARSCREEN\n");
}

int32_t CS_System_TestDisplay(int connection, int pattern) {
    return CSintRequest(connection, "SYSTEM TESTDISPLAY", pattern);
}

int32_t CS_System_SetBuzzer(int connection, int duration) {
    return CSintRequest(connection, "SYSTEM SETBUZZER", duration);
}

int32_t CS_System_SetLED(int connection, int led, int on) {
    return formatted(connection, 64, "SYSTEM SETLED %i %s\n", led, on ? "ON" : "OFF");
}

int32_t CS_System_GetSerialNumber(int connection, char* serial, size_t size) {
    return wordRequest(connection, "SYSTEM GETSERIALNUMBER\n", serial, size, 8);
}

int32_t CS_System_GetFlag(int connection, char* flag, size_t size) {
    return wordRequest(connection, "SYSTEM GETFLAG\n", flag, size, 1);
}

int32_t CS_System_GetLanguage(int connection, char* language, size_t size) {
    return wordRequest(connection, "SYSTEM GETLANGUAGE\n", language, size, 1);
}

int32_t CS_PM_Watchdog(int connection, int seconds) {
    if (seconds < 0) return CSD_BAD_ARGUMENT;
    return CSintRequest(connection, "PM WATCHDOG", seconds);
}

int32_t CS_PM_Reset(int connection) {
    return CSminRequest(connection, "PM RESET\n");
}

int32_t CS_PM_PowerDown(int connection, int mode, unsigned long timeMs, int highSpeed) {
    const char* speed = highSpeed ? "HIGHSPEED" : "LOWSPEED";
    bool can = mode == CSD_WAKEUP_CAN || mode == CSD_WAKEUP_CAN_OR_IGNITION;
    // Both limits are allowed: 20000 and 1000000 pass, while 19999 is refused before anything is
    // sent. The modes without CAN ignore the time and the speed.
    if (can && (timeMs < 20000 || timeMs > 1000000)) return CSD_BAD_ARGUMENT;
    switch (mode) {
    case CSD_WAKEUP_IGNITION:
        return CSminRequest(connection, "PM POWERDOWN WAKEUP_ON_IGNITION\n");
    case CSD_WAKEUP_BUTTON:
        return CSminRequest(connection, "PM POWERDOWN WAKEUP_ON_BUTTON_ONLY\n");
    case CSD_WAKEUP_CAN:
        return formatted(connection, 96, "PM POWERDOWN WAKEUP_ON_CAN %lu %s\n", timeMs, speed);
    case CSD_WAKEUP_CAN_OR_IGNITION:
        return formatted(connection, 96, "PM POWERDOWN WAKEUP_ON_CAN_OR_IGNITION %lu %s\n", timeMs,
                         speed);
    // A mode outside the four named ones sends the bare command, with no wake-up source.
    default:
        return CSminRequest(connection, "PM POWERDOWN\n");
    }
}

// Converts two hex digits to a value from 0 to 255, or -1: "3F" gives 3 << 4 | 15 = 63.
int hex2dec(const char* twoDigits) {
    if (!twoDigits) return -1;
    int hi = textfmt::hexDigit(twoDigits[0]);
    // The second character is read only after a valid first one, so an empty string is not read
    // past its terminator.
    int lo = hi < 0 ? -1 : textfmt::hexDigit(twoDigits[1]);
    return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

// Returns either CSD_OK or CSD_NOTICE_WAKEUP_DATA on success, so callers must accept both. When
// the reply turns out malformed, data and *number may already have been partly written.
int32_t CS_PM_WakeUpData(int connection, uint8_t data[CSD_WAKEUP_DATA_BYTES], long* number) {
    if (!data || !number) return CSD_BAD_ARGUMENT;
    char reply[CSD_WAKEUP_DATA_BYTES * 2 + 64];
    int32_t r = CSRequest(connection, "PM WAKEUPDATA\n", reply, sizeof reply);
    if (r != CSD_OK && r != CSD_NOTICE_WAKEUP_DATA) return r;
    char word[CSD_WAKEUP_DATA_BYTES * 2 + 1];
    // The hex word must have exactly two digits per byte; a shorter one would leave part of data
    // unset.
    if (replyWord(reply, 1, word, sizeof word) != CSD_OK ||
        strlen(word) != CSD_WAKEUP_DATA_BYTES * 2)
        return CSD_FAILED;
    for (size_t i = 0; i < CSD_WAKEUP_DATA_BYTES; ++i) {
        int b = hex2dec(word + 2 * i);
        if (b < 0) return CSD_FAILED;
        data[i] = uint8_t(b);
    }
    char num[24];
    if (replyWord(reply, 2, num, sizeof num) != CSD_OK) return CSD_FAILED;
    char* end = nullptr;
    *number = strtol(num, &end, 10);
    // The number must fill its whole word. Returning r rather than CSD_OK passes the notice on to
    // the caller.
    return end && *end == '\0' ? r : CSD_FAILED;
}

int32_t CS_File_Verify(int connection, const char* name) {
    return CSstrRequest(connection, "FILE VERIFY", name);
}

int32_t CS_File_Chdir(int connection, const char* name) {
    return CSstrRequest(connection, "FILE CHDIR", name);
}

int32_t CS_Utask_Stop(int connection) {
    return CSminRequest(connection, "UTASK STOP\n");
}

int32_t CS_System_SetEventCallback(void (*callback)()) {
    // Zeroed flags mean no SA_RESTART, so the signal can end a blocking call with EINTR;
    // receiveReply handles that by trying again.
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    // The callback is stored before the handler is installed, so the first signal already finds
    // it. Passing null restores the signal's default action.
    eventCallback = callback;
    sa.sa_handler = callback ? __event_callback_handler : SIG_DFL;
    return sigaction(CSD_EVENT_SIGNAL, &sa, nullptr) == 0 ? CSD_OK : CSD_FAILED;
}
