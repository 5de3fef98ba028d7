/*
 * Speaks the slcan text protocol for one connection. feed() gathers bytes into a line that may
 * span several calls, and at each carriage return handleLine() acts on it and appends the answer
 * to the caller's buffer. The open and listen-only state set by the commands decides whether
 * frames may be sent and whether deliver() passes bus frames on.
 */
#include "canbus/SlcanSession.h"

#include "HexText.h"

namespace canbus {
namespace {

constexpr char kOk[] = "\r";
constexpr char kBell[] = "\a";

} // namespace

void CSlcanSession::feed(const uint8_t* data, size_t n, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        const char c = char(data[i]);
        // Line feeds are dropped, so a peer that ends its lines with CR LF works as well.
        if (c == '\n') continue;
        if (c == '\r') {
            if (overlong_)
                out += kBell;
            else
                handleLine(out);
            line_.clear();
            overlong_ = false;
            continue;
        }
        if (overlong_) continue;
        // The rest of an overlong line is discarded up to its carriage return, where it gets a
        // single bell; its tail is thus not taken for a new command.
        if (line_.size() >= kMaxLine) {
            overlong_ = true;
            line_.clear();
            continue;
        }
        line_.push_back(c);
    }
}

// Needs a non-empty line that starts with t, T, r or R. "t12321122" reads as identifier 0x123,
// length 2 and data 11 22, while "r1232" asks for 2 bytes and carries none.
bool CSlcanSession::parseFrame(CanFrame& f) const {
    const char kind = line_[0];
    const bool extended = kind == 'T' || kind == 'R';
    const bool remote = kind == 'r' || kind == 'R';
    const size_t idDigits = extended ? 8 : 3;
    // Guards the fixed-position reads below; the exact length can be checked only once the length
    // digit is known.
    if (line_.size() < 1 + idDigits + 1) return false;
    uint32_t id = 0;
    if (!hexValue(line_.data() + 1, idDigits, id)) return false;
    if (id > (extended ? kCanExtendedIdMax : kCanStandardIdMax)) return false;
    const char lenChar = line_[1 + idDigits];
    if (lenChar < '0' || lenChar > '8') return false;
    f = CanFrame{};
    f.id = id;
    f.len = uint8_t(lenChar - '0');
    f.flags = uint8_t((extended ? kCanFlagExtended : 0) | (remote ? kCanFlagRemote : 0));
    const size_t dataAt = 2 + idDigits;
    const size_t dataChars = remote ? 0 : size_t(f.len) * 2;
    if (line_.size() != dataAt + dataChars) return false;
    for (uint8_t i = 0; i < f.payloadLen(); ++i) {
        uint32_t b = 0;
        if (!hexValue(line_.data() + dataAt + 2 * i, 2, b)) return false;
        f.data[i] = uint8_t(b);
    }
    return true;
}

void CSlcanSession::handleLine(std::string& out) {
    if (line_.empty()) {
        out += kOk;
        return;
    }
    const char cmd = line_[0];
    const size_t len = line_.size();
    // A case that succeeds returns after its answer; one that breaks out ends at the bell at the
    // bottom.
    switch (cmd) {
    case 't':
    case 'T':
    case 'r':
    case 'R': {
        CanFrame f;
        // transmit_ comes last, so a frame is handed over only after the state and syntax checks
        // pass. A false from it gives the same bell as a malformed frame.
        if (!open_ || listenOnly_ || !parseFrame(f) || !transmit_ || !transmit_(f)) {
            out += kBell;
            return;
        }
        if (txAck_)
            out += (cmd == 't' || cmd == 'r') ? "z\r" : "Z\r";
        else
            out += kOk;
        return;
    }
    case 'S':
        // The speed digit is checked but not stored, so the simulated bus keeps its bitrate.
        if (len == 2 && line_[1] >= '0' && line_[1] <= '8' && !open_) {
            out += kOk;
            return;
        }
        break;
    case 's':
    case 'M':
    case 'm': {
        uint32_t v = 0;
        const size_t digits = cmd == 's' ? 4 : 8;
        // The register value is parsed for its syntax alone and then discarded.
        if (len == 1 + digits && hexValue(line_.data() + 1, digits, v) && !open_) {
            out += kOk;
            return;
        }
        break;
    }
    case 'O':
    case 'L':
        // Repeating the current open command is accepted, but switching between O and L needs a C
        // first.
        if (len == 1 && (!open_ || listenOnly_ == (cmd == 'L'))) {
            open_ = true;
            listenOnly_ = cmd == 'L';
            out += kOk;
            return;
        }
        break;
    case 'C':
        if (len == 1) {
            open_ = false;
            listenOnly_ = false;
            out += kOk;
            return;
        }
        break;
    case 'V':
        if (len == 1) {
            out += "V1013\r";
            return;
        }
        break;
    case 'N':
        if (len == 1) {
            out += "N0001\r";
            return;
        }
        break;
    case 'F':
        if (len == 1 && open_) {
            out += "F00\r";
            return;
        }
        break;
    case 'Z':
        // Only "Z0" is accepted, as formatFrame() adds no timestamp.
        if (len == 2 && line_[1] == '0') {
            out += kOk;
            return;
        }
        break;
    default:
        break;
    }
    out += kBell;
}

void CSlcanSession::deliver(const CanFrame& f, std::string& out) const {
    if (open_) formatFrame(f, out);
}

// The inverse of parseFrame(): standard identifier 0x123 with data 11 22 becomes "t12321122" and a
// carriage return.
void CSlcanSession::formatFrame(const CanFrame& f, std::string& out) {
    const bool ext = f.extended();
    out.push_back(f.remote() ? (ext ? 'R' : 'r') : (ext ? 'T' : 't'));
    appendHex(out, f.id, ext ? 8 : 3);
    out.push_back(char('0' + (f.len > 8 ? 8 : f.len)));
    for (uint8_t i = 0; i < f.payloadLen(); ++i)
        appendHex(out, f.data[i], 2);
    out.push_back('\r');
}

} // namespace canbus
