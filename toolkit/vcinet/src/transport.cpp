/*
 * Sends command lines over a record's socket, collects the reply and leaves the outcome in
 * rec.code. sendCommand formats and goes through sendLine, while sendCommandRetry formats its own
 * line and may repeat it. Both look for a simulated reply before finishSend calls socketSend and
 * then baseReceive. This code sets 301 for a line with line breaks, 303 for a reply that does not
 * come in time and 308 for a failed connection. Apart from that path, debugDatagram sends
 * diagnostics by UDP when a debug port is set.
 */
#include "transport.h"

#include "format_text.h"
#include "net_seams.h"
#include "once_values.h"
#include "reply_reader.h"
#include "settings.h"
#include "trace.h"
#include "welcome_reader.h"

#include "platform/clock.h"
#include "platform/destination_guard.h"
#include "platform/timed_wait.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace podlink {
namespace {

constexpr size_t kSendBlock = 65536;
constexpr int kSendTries = 32;
// recv is limited by kMaxReplyLine and not by this size, so the buffer must be at least that
// large.
constexpr int kReadBuffer = 16384;
// A long wait is cut into slices of 10 seconds; once 150 seconds have passed, each empty slice
// leads to a search for a restarted VCI.
constexpr uint64_t kLongWaitSliceMs = 10'000;
constexpr uint64_t kRestartCheckAfterMs = 150'000;

bool hasUsableSocket(const VciConnection& rec) {
    // Strictly above, so a record on the simulated socket itself reaches neither send nor recv.
    return rec.socket > kSimulatedSocket;
}

// The pause before send try t after a partial or empty send.
uint32_t retryPauseMs(int t, int medium) {
    // Tries 1 and 2 do not wait, tries 3 to 13 wait 10 ms, and later ones 20 ms more each time:
    // try 16 waits 60 ms, or 120 ms when medium is 2.
    uint32_t ms = t < 3 ? 0 : t <= 13 ? 10 : uint32_t(t - 13) * 20;
    return medium == 2 ? ms * 2 : ms;
}

// A VCI restarting during a long command: discovery finds it with its welcome serial again.
bool vciCameBack(const VciConnection& rec) {
    if (!rec.welcome.serial[0]) return false;
    VciDeviceAnswer answers[10];
    // The filter is a number but the final comparison is on text, so "0123" and "123" give the
    // same filter and still do not match.
    const int32_t filter = int32_t(std::strtol(rec.welcome.serial, nullptr, 10));
    int n = discoverySearch(filter, 1, answers, 10, 0x03);
    if (n <= 0) n = discoverySearch(filter, 1, answers, 10, 0x30);
    return n > 0 && std::strcmp(answers[0].serial, rec.welcome.serial) == 0;
}

int finishSend(VciConnection& rec, std::string& line, char* reply, int size, int timeoutMs) {
    line += '\n';
    if (!socketSend(rec, line.data(), line.size(), kTraceSend)) {
        debugDatagram(rec, "VCI: DLL-error send: %ld", long(errno));
        rec.code = 308;
        return -1;
    }
    baseReceive(rec, reply, size, timeoutMs);
    if (rec.code >= 300)
        debugDatagram(rec, "VCI vciBaseReceive: WSAGetLastError %ld, ErrorCode: %d", long(errno),
                      rec.code);
    return isSuccess(rec.code) ? 0 : -1;
}

} // namespace

bool lineSafe(const char* text) {
    // A null text gives false, like a text with a CR or LF.
    return text && !std::strpbrk(text, "\r\n");
}

bool socketSend(VciConnection& rec, const char* bytes, size_t length, int kind) {
    if (!hasUsableSocket(rec)) {
        // Without a command connection nothing is written (socket 0 is a simulated one).
        rec.code = 308;
        return false;
    }
    // done counts the bytes of finished blocks and sent those of the current one. 150000 bytes go
    // out as blocks of 65536, 65536 and 18928.
    size_t done = 0;
    // Counted over the whole message, partial sends included, while t starts again at 1 with each
    // block.
    int failures = 0;
    while (done < length) {
        const size_t block = std::min(kSendBlock, length - done);
        ++rec.sendBlocks;
        if (!rec.quiet) traceBuffer(&rec, kind, bytes + done, long(block));
        size_t sent = 0;
        for (int t = 1; sent < block; ++t) {
            // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
            // SIGPIPE could end the process.
            ssize_t n = ::send(rec.socket, bytes + done + sent, block - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                traceSocketError(&rec, "vciSocketSend: send returns an error");
                rec.code = 308;
                return false;
            }
            if (n > 0) sent += size_t(n);
            if (sent == block) break;
            // After 32 failed tries the sender gives up quietly; the missing reply shows as 303.
            if (++failures >= kSendTries) return true;
            const uint32_t pause = retryPauseMs(t, rec.medium);
            if (!rec.quiet)
                tracef(&rec, kTraceSend,
                       "Block %ld: Only %ld of %ld bytes send (total: %ld); Retry with sleep of %d "
                       "milliseconds",
                       long(rec.sendBlocks), long(sent), long(block), long(length), int(pause));
            if (pause) plat::pauseMs(pause);
        }
        done += block;
    }
    return true;
}

int baseReceive(VciConnection& rec, char* reply, int size, int timeoutMs) {
    // Emptied before anything can fail, so every error return below leaves an empty reply.
    if (reply && size > 0) *reply = 0;
    rec.replyLength = 0;
    if (!hasUsableSocket(rec)) {
        rec.code = 308;
        return 0;
    }
    const uint64_t startUs = plat::monoUs();
    // The cast comes before the multiplication because microseconds overflow an int at about 2147
    // seconds.
    const uint64_t deadline = startUs + uint64_t(timeoutMs) * 1000u;
    ReplyReader reader(reply && size > 0 ? size_t(size) : 0);
    size_t total = 0;
    std::vector<char> buf(kReadBuffer);
    for (;;) {
        // The whole reply has the command's time-out: a peer that trickles its reply byte by
        // byte cannot hold the call longer than that.
        const uint64_t now = plat::monoUs();
        uint64_t waitUntil = deadline;
        // The slice only brings control back for the restart check; the deadline still bounds the
        // whole wait.
        if (rec.longWait) waitUntil = std::min(now + kLongWaitSliceMs * 1000u, deadline);
        const int r = plat::waitReadableUntil(rec.socket, waitUntil);
        if (r < 0) {
            traceSocketError(&rec, "vciBaseReceive: select returns error");
            rec.code = 308;
            return 0;
        }
        if (r == 0) {
            // An empty slice of a long wait is no time-out until the deadline itself has passed.
            if (!rec.longWait || plat::monoUs() >= deadline) {
                rec.code = 303;
                return 0;
            }
            // The elapsed time is tested first, so the discovery search does not run during the
            // first 150 seconds.
            if (plat::monoUs() - startUs >= kRestartCheckAfterMs * 1000u && vciCameBack(rec)) {
                rec.code = 303;
                return 0;
            }
            continue;
        }
        // Reads no more than one line could still need. The inner minimum keeps room at 1 or more,
        // because a recv of 0 bytes returns 0 and would look like a closed connection.
        const size_t room = kMaxReplyLine - std::min(reader.pendingBytes(), kMaxReplyLine - 1);
        ssize_t n = ::recv(rec.socket, buf.data(), room, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            traceSocketError(&rec, "vciBaseReceive: recv returns an error");
            rec.code = 308;
            return 0;
        }
        if (n == 0) {
            traceText(&rec, kTraceError, "vciBaseReceive: recv 0 Bytes: means connection closed");
            rec.code = 308;
            return 0;
        }
        total += size_t(n);
        if (!rec.quiet) traceBuffer(&rec, kTraceRecv, buf.data(), long(n));
        const ReplyReader::State s = reader.feed(std::string_view(buf.data(), size_t(n)));
        // Stuck does not end the loop: later bytes are received but ignored by the reader until
        // the time runs out or the connection ends.
        if (s == ReplyReader::State::LineTooLong) {
            rec.code = 308;
            return 0;
        }
        if (s == ReplyReader::State::Complete) break;
    }
    if (total > 100'000) plat::pauseMs(200);
    rec.code = reader.code();
    // If any line was dropped the caller gets no text at all instead of a part, but still the
    // code.
    std::string text = reader.textDropped() ? std::string() : reader.text();
    // Only the last LF goes; those between the lines of a longer reply stay.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // From 200 on the caller gets the code alone, with an empty reply and a length of 0.
    if (rec.code >= 200) text.clear();
    if (reply && size > 0 && text.size() < size_t(size)) {
        std::memcpy(reply, text.c_str(), text.size() + 1);
        rec.replyLength = int32_t(text.size());
    }
    return rec.replyLength;
}

int sendLine(VciConnection& rec, std::string line, char* reply, int size, LineCheck check) {
    // Set before the early returns so that a code from an earlier command cannot be taken for this
    // one's.
    rec.code = 200;
    rec.replyLength = 0;
    if (reply && size > 0) *reply = 0;
    // Cut before the check for line breaks, so a break beyond the limit does not refuse the line.
    // The LF that finishSend adds comes on top of the limit.
    if (line.size() > kMaxCommandChars) line.resize(kMaxCommandChars);
    if (check == LineCheck::RefuseLineBreaks && line.find_first_of("\r\n") != std::string::npos) {
        // One call must never send two commands.
        rec.code = 301;
        return -1;
    }
    // Quiet records skip the settings lookup and go straight to the socket.
    if (!rec.quiet && simulatedReply(rec, line, reply, size)) return isSuccess(rec.code) ? 0 : -1;
    return finishSend(rec, line, reply, size, kReplyTimeoutMs);
}

int sendCommand(VciConnection& rec, char* reply, int size, const char* format, ...) {
    std::string line;
    va_list args;
    va_start(args, format);
    const bool ok = formatGrowing(line, kMaxCommandChars, format, args);
    va_end(args);
    if (!ok) {
        rec.code = 200;
        return -1;
    }
    return sendLine(rec, std::move(line), reply, size, LineCheck::RefuseLineBreaks);
}

int sendCommandRetry(VciConnection& rec, int timeoutMs, char* reply, int size, const char* format,
                     ...) {
    rec.code = 200;
    rec.replyLength = 0;
    if (reply && size > 0) *reply = 0;
    std::string line;
    va_list args;
    va_start(args, format);
    const bool ok = formatGrowing(line, kMaxRetryCommandChars, format, args);
    va_end(args);
    if (!ok) return -1;
    if (line.find_first_of("\r\n") != std::string::npos) {
        rec.code = 301;
        return -1;
    }
    if (simulatedReply(rec, line, reply, size)) return isSuccess(rec.code) ? 0 : -1;
    // A tryCount of 0 or less still gives one try, and 500 gives 100.
    const int tries = std::max(1, std::min(int(rec.tryCount), 100));
    int result = -1;
    for (int t = 0; t < tries; ++t) {
        // finishSend appends an LF to the string it is given, so each try needs a fresh copy.
        std::string copy = line;
        result = finishSend(rec, copy, reply, size, timeoutMs);
        // Codes from 200 on, except 308, lead to another try. After a 303 the command may already
        // have arrived, so one sent this way must bear being carried out twice.
        if (rec.code < 200) break;
        if (rec.code == 308) break; // a broken connection ends the repetition
    }
    return result;
}

void debugDatagram(const VciConnection& rec, const char* format, ...) {
    const int port = debugPort();
    if (port <= 0) return;
    std::string text;
    va_list args;
    va_start(args, format);
    const bool ok = formatGrowing(text, 32767, format, args);
    va_end(args);
    // Checked before the socket is created, so a refused destination opens no descriptor.
    if (!ok || !plat::destinationAllowed(rec.debugBroadcast)) return;
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        traceSocketError(&rec, "vciBaseDebugSocket: Can't create send socket");
        return;
    }
    const int on = 1;
    // A datagram to a broadcast address needs SO_BROADCAST, so nothing is sent if either option
    // fails; the socket is closed in every case.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        traceSocketError(&rec, "vciBaseDebugSocket: Can't set send option SO_REUSEADDR");
    else if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        traceSocketError(&rec, "vciBaseDebugSocket: Can't set send option SO_BROADCAST");
    else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        // Copied without conversion, unlike the port, so debugBroadcast must already be in network
        // byte order.
        to.sin_addr.s_addr = rec.debugBroadcast;
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ::close(fd);
}

} // namespace podlink
