/*
 * Speaks the socketcand text protocol for one connection. feed() collects the bytes between '<'
 * and '>', across calls if need be, and handleCommand() splits them into words, acts and appends
 * any answer to the caller's buffer. A session starts by opening a bus, which leads to Bcm mode;
 * deliver() passes frames on in Raw mode only.
 */
#include "canbus/SocketcandSession.h"

#include "HexText.h"

#include <vector>

namespace canbus {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The words are views into s, so the text must stay unchanged while they are in use; feed() clears
// command_ only after handleCommand() has returned.
std::vector<std::string_view> splitWords(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSpace(s[i]))
            ++i;
        const size_t start = i;
        while (i < s.size() && !isSpace(s[i]))
            ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// The digit limit also keeps the number within v: callers ask for at most 8 hex digits, which fill
// 32 bits.
bool hexWord(std::string_view w, size_t maxDigits, uint32_t& v) {
    return !w.empty() && w.size() <= maxDigits && hexValue(w.data(), w.size(), v);
}

// "send ID LEN B..." as socketcand and python-can write it; the message on failure.
const char* parseSend(const std::vector<std::string_view>& w, CanFrame& f) {
    if (w.size() < 3) return "send needs an identifier and a length";
    uint32_t id = 0;
    if (!hexWord(w[1], 8, id) || id > kCanExtendedIdMax) return "bad identifier";
    uint32_t len = 0;
    if (!hexWord(w[2], 1, len) || len > kCanMaxLen) return "bad length";
    // "send 123 2 11 22" has five words, 3 plus the length 2. The check comes before the loop that
    // indexes w[3 + i].
    if (w.size() != 3 + len) return "data bytes do not match the length";
    f = CanFrame{};
    f.id = id;
    f.len = uint8_t(len);
    // Eight digits mean an extended frame even for a small value: "00000123" is extended and "123"
    // standard. A shorter identifier too large for a standard frame is made extended as well.
    if (w[1].size() == 8 || id > kCanStandardIdMax) f.flags = kCanFlagExtended;
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t b = 0;
        if (!hexWord(w[3 + i], 2, b)) return "bad data byte";
        f.data[i] = uint8_t(b);
    }
    return nullptr;
}

} // namespace

void CSocketcandSession::error(std::string& out, std::string_view text) {
    out += "< error ";
    out += text;
    out += " >";
}

void CSocketcandSession::feed(const uint8_t* data, size_t n, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        const char c = char(data[i]);
        if (!inCommand_) {
            if (c == '<') {
                inCommand_ = true;
                overlong_ = false;
                // Rearmed at each command start, so stray text after the next command is reported
                // again. Blanks do not end a stretch.
                junkReported_ = false;
                command_.clear();
            } else if (!isSpace(c) && !junkReported_) {
                // One answer per stretch of stray text, not one per byte.
                error(out, "text outside a command");
                junkReported_ = true;
            }
            continue;
        }
        // An overlong command is answered here, at its end, so it gets one error and its tail is
        // not read as stray text.
        if (c == '>') {
            if (overlong_)
                error(out, "command too long");
            else
                handleCommand(out);
            inCommand_ = false;
            command_.clear();
            continue;
        }
        if (c == '<') {
            // An unterminated command followed by a new one: report it and start over.
            error(out, "unterminated command");
            // inCommand_ stays true, because this '<' already opens the new command.
            overlong_ = false;
            command_.clear();
            continue;
        }
        if (overlong_) continue;
        // The collected text is dropped and the rest skipped until '>' or a new '<'.
        if (command_.size() >= kMaxCommand) {
            overlong_ = true;
            command_.clear();
            continue;
        }
        command_.push_back(c);
    }
}

void CSocketcandSession::handleCommand(std::string& out) {
    const auto w = splitWords(command_);
    if (w.empty()) {
        error(out, "empty command");
        return;
    }
    const std::string_view cmd = w[0];
    if (cmd == "open") {
        if (w.size() != 2)
            error(out, "open needs one bus name");
        else if (mode_ != Mode::NoBus)
            error(out, "a bus is open already");
        else if (!hooks_.open || !hooks_.open(w[1]))
            error(out, "could not open bus");
        else {
            // Opening a bus does not start the flow of frames; the peer has to send rawmode first.
            mode_ = Mode::Bcm;
            out += "< ok >";
        }
    } else if (cmd == "rawmode" || cmd == "bcmmode") {
        if (w.size() != 1)
            error(out, "unexpected arguments");
        else if (mode_ == Mode::NoBus)
            error(out, "no bus open");
        else {
            // Both commands may be repeated, and either mode can follow the other without
            // reopening the bus.
            mode_ = cmd == "rawmode" ? Mode::Raw : Mode::Bcm;
            out += "< ok >";
        }
    } else if (cmd == "send") {
        // A send that succeeds gets no answer; only failures are reported. Either mode will do, as
        // long as a bus is open.
        CanFrame f;
        if (mode_ == Mode::NoBus)
            error(out, "no bus open");
        else if (const char* why = parseSend(w, f))
            error(out, why);
        else if (!hooks_.transmit || !hooks_.transmit(f))
            error(out, "bus queue full");
    } else if (cmd == "echo" && w.size() == 1) {
        out += "< echo >";
    } else {
        // Also the answer to an echo with arguments, since the branch above wants the word alone.
        error(out, "unknown command");
    }
}

void CSocketcandSession::deliver(const CanFrame& f, uint64_t wallUs, std::string& out) const {
    if (mode_ == Mode::Raw) formatFrame(f, wallUs, out);
}

// Identifier 0x123 with data 11 22 at wallUs 1000042 gives "< frame 123 1.000042 1122 >". The data
// bytes are joined without blanks, unlike those of a send command.
void CSocketcandSession::formatFrame(const CanFrame& f, uint64_t wallUs, std::string& out) {
    out += "< frame ";
    appendHex(out, f.id, f.extended() ? 8 : 3);
    out += ' ';
    out += std::to_string(wallUs / 1000000u);
    out += '.';
    const std::string usec = std::to_string(wallUs % 1000000u);
    // Pads the fraction to six digits: 42 microseconds must read as .000042, as .42 would mean
    // 420000. The remainder has at most six digits, so the subtraction cannot wrap.
    out.append(6 - usec.size(), '0');
    out += usec;
    out += ' ';
    for (uint8_t i = 0; i < f.payloadLen(); ++i)
        appendHex(out, f.data[i], 2);
    out += " >";
}

} // namespace canbus
