/*
 * Answers the requests of the engine-board link and turns script lines into the state those
 * answers are built from. handle() logs a request, takes a fault and a status for it, chooses the
 * payload and returns the writes as an Action, without touching a socket itself. Stream requests
 * share the queue of bytes not yet taken by the PC, which connectionOpened() empties. The public
 * methods defined here take the mutex, and the private helpers rely on it being held, so a helper
 * must not call a public method.
 */
#include "turbinesim/turbine_board.h"

#include "textfmt/hex_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <zlib.h>

namespace turbsim {
namespace {

using namespace ebwire;

// Low byte first: result 2 becomes 02 00.
Bytes resultWord(uint16_t result = 0) {
    return Bytes{uint8_t(result), uint8_t(result >> 8)};
}

void appendLe16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

std::string hexOf(const Bytes& b) {
    std::string s;
    for (uint8_t v : b)
        textfmt::appendHex(s, v, 2);
    return s;
}

// "\n" in a script line stands for a line end.
std::string lineEnds(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a backslash directly followed by n is replaced; another backslash, or one at the
        // end of the text, is copied as it stands.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The length in the header goes out as the caller set it and is not taken from the payload. The
// short fault depends on this to claim more bytes than follow.
Bytes frame(const Header& h, const Bytes& payload) {
    Bytes out(kHeaderBytes);
    encodeHeader(h, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

} // namespace

CTurbineBoard::CTurbineBoard(BoardConfig config) : config_(std::move(config)) {
    slsim::SlaveConfig slave;
    slave.tl = config_.tl;
    slave_ = std::make_unique<slsim::SlaveLink>(slave);
    info_.resize(80);
    // Gives each byte its own value, wrapping past 0xFF: the first is 0xC0 and the last, 0xC0 +
    // 79, is 0x0F.
    for (size_t i = 0; i < info_.size(); ++i)
        info_[i] = uint8_t(0xC0 + i);
    const char greeting[] = "SIMTURBINE 1.00";
    // sizeof counts the terminating zero, so the greeting is 16 bytes for 15 characters.
    greeting_.assign(greeting, greeting + sizeof greeting);
}

std::string CTurbineBoard::keyOf(const Header& h, const Bytes& payload) {
    // A service request without payload has no number and falls back to the key of its code.
    if (h.code == kService && !payload.empty()) return "3." + std::to_string(payload[0]);
    return std::to_string(h.code);
}

bool CTurbineBoard::takeFault(const std::string& key, Fault* fault) {
    auto it = faults_.find(key);
    if (it == faults_.end() || it->second.empty()) return false;
    *fault = it->second.front();
    it->second.pop_front();
    return true;
}

int16_t CTurbineBoard::takeStatus(const std::string& key) {
    auto it = statuses_.find(key);
    if (it == statuses_.end()) return 0;
    const int16_t s = it->second.status;
    // A count of 0 is never decremented and so stays for good, while 2 serves two replies and is
    // then erased. The status is copied first because erasing invalidates the iterator.
    if (it->second.count > 0 && --it->second.count == 0) statuses_.erase(it);
    return s;
}

void CTurbineBoard::connectionOpened() {
    std::lock_guard<std::mutex> g(mutex_);
    // Bytes in this queue have already left the slave, so they are lost with the old connection.
    // Zeroing lastSent_ keeps the first request of the new one from acknowledging anything.
    outgoing_.clear();
    lastSent_ = 0;
}

Action CTurbineBoard::handle(const Header& h, const Bytes& payload) {
    std::lock_guard<std::mutex> g(mutex_);
    const std::string key = keyOf(h, payload);
    const std::string codeKey = std::to_string(h.code);
    LogEntry entry{h.sequence, h.length,
                   Bytes(payload.begin(), payload.begin() + std::min<size_t>(payload.size(), 32))};
    // Logged before a fault is looked up, so requests that get no reply are counted too. Service 6
    // is entered under both "3" and "3.6".
    log_[codeKey].push_back(entry);
    if (key != codeKey) log_[key].push_back(entry);

    Fault fault;
    // A fault for the service goes before one for the whole code. The short circuit lets a request
    // use up one fault at most, and the other waits for the next request.
    const bool faulty = takeFault(key, &fault) || (key != codeKey && takeFault(codeKey, &fault));
    Action a;
    // Silence and close return before a status or scripted reply is taken, so those remain for a
    // later request.
    if (faulty && fault.kind == "silence") return a;
    if (faulty && fault.kind == "close") {
        a.close = true;
        return a;
    }
    if (faulty && fault.kind == "delay") a.delayMs = fault.arg;

    Header reply;
    reply.code = h.code;
    reply.sequence = h.sequence;
    reply.battery = battery_;
    reply.status = takeStatus(key);
    // The code's status is used up only when the service has none of its own, or one of 0.
    if (reply.status == 0 && key != codeKey) reply.status = takeStatus(codeKey);

    if (h.code == kService && payload.size() == 1 && payload[0] == kServiceMonitorFile) {
        Bytes blocks = monitorBlocks();
        // The header covers just the 4-byte announcement; the blocks follow behind the frame in
        // the same write. The announced number is their total size unless the script has set
        // another. Returning here passes by the echo and scripted replies below.
        reply.length = 4;
        Bytes out(kHeaderBytes + 4);
        encodeHeader(reply, out.data());
        putLe32(out.data() + kHeaderBytes, monLengthSet_ ? monLength_ : uint32_t(blocks.size()));
        out.insert(out.end(), blocks.begin(), blocks.end());
        a.writes.push_back(std::move(out));
        return a;
    }

    Bytes body;
    bool powerDown = false;
    // The lookup uses nothing up. The count goes down only in the branch that sends this payload,
    // so a stream or echoed request leaves the scripted reply in place.
    auto scripted = replies_.find(key);
    if (scripted == replies_.end()) scripted = replies_.find(codeKey);
    if (h.code == kStream) {
        const uint32_t overclaim = faulty && fault.kind == "overclaim" ? fault.arg : 0;
        const uint32_t overaccept = faulty && fault.kind == "overaccept" ? fault.arg : 0;
        body = streamPayload(payload, &powerDown, overclaim, overaccept);
        if (faulty && fault.kind == "powerdown") powerDown = true;
    } else if (std::find(echoCodes_.begin(), echoCodes_.end(), h.code) != echoCodes_.end()) {
        body = payload;
    } else if (scripted != replies_.end()) {
        body = scripted->second.payload;
        // The payload has been copied by now, as erasing the entry destroys it.
        if (scripted->second.count > 0 && --scripted->second.count == 0) replies_.erase(scripted);
    } else {
        switch (h.code) {
        case kKeepAlive:
        case kTerminate:
            break;
        case kGreeting:
            body = greeting_;
            break;
        case kService:
            body = payload.empty() ? resultWord() : servicePayload(payload[0]);
            break;
        case kTransferFlash:
        case kTransferRamImage:
        case kTransferDebugLog:
        case kTransferProtocol:
        case kTransferOperatingCode:
            body = transferPayload(h.code, payload);
            break;
        case kBootFromFlash:
            body = bootFromFlash(payload);
            break;
        default: // link settings, program, and codes the board does not know
            body = resultWord();
            break;
        }
    }
    // The mark goes behind the stream data and is not part of the data count inside the payload,
    // but the frame length set below includes it.
    if (powerDown) body.push_back(kPowerDownMark);
    if (faulty && fault.kind == "oversize" && body.size() < fault.arg) body.resize(fault.arg, 0x5A);
    // Taken after mark and padding, so an oversized reply is still a consistent frame. Only the
    // short fault breaks that: a body of 2 bytes with ARG 10 claims 12.
    reply.length = uint16_t(body.size());
    if (faulty && fault.kind == "short") reply.length = uint16_t(body.size() + fault.arg);

    if (faulty && fault.kind == "wrongcode") {
        Header wrong = reply;
        // Flipping one bit guarantees a code different from the request's, for example 0x49 for 9.
        // The proper reply is not sent, although the request has already had its effect on the
        // stream or the files.
        wrong.code = uint8_t(h.code ^ 0x40);
        wrong.length = 0;
        a.floodReply = frame(wrong, {});
        a.floodMs = fault.arg ? fault.arg : 5000;
        return a;
    }
    if (faulty && fault.kind == "stale") {
        Header old = reply;
        // The cast wraps the number, so sequence 0 is preceded by 255. The stale frame is a write
        // of its own ahead of the true reply.
        old.sequence = uint8_t(h.sequence - 1);
        old.length = 2;
        a.writes.push_back(frame(old, resultWord(0xEEEE)));
    }
    a.writes.push_back(frame(reply, body));
    return a;
}

Bytes CTurbineBoard::bootFromFlash(const Bytes& payload) {
    // The entry named (zero-terminated) must be in the slave's flash disk.
    const auto end = std::find(payload.begin(), payload.end(), uint8_t(0));
    const std::string name(payload.begin(), end);
    // A name without a terminating zero runs to the end of the payload. When no entry matches,
    // booted_ keeps the name booted before.
    for (const slsim::FlashEntry& e : slave_->flashDisk())
        if (e.name == name) {
            booted_ = name;
            return resultWord();
        }
    return resultWord(2);
}

Bytes CTurbineBoard::servicePayload(uint8_t service) {
    // Values follow the result word: analog gives 2 + 3 * 2 = 8 bytes, with 12600 as 38 31. The
    // info service replaces the word altogether with its 80 bytes.
    Bytes b = resultWord();
    switch (service) {
    case kServiceAnalog:
        for (uint16_t v : analog_)
            appendLe16(b, v);
        break;
    case kServiceMux:
        appendLe16(b, mux_);
        break;
    case kServiceCableType:
        appendLe16(b, cable_);
        break;
    case kServiceInfo:
        b = info_;
        break;
    default:
        break;
    }
    return b;
}

Bytes CTurbineBoard::streamPayload(const Bytes& payload, bool* powerDown, uint32_t overclaim,
                                   uint32_t overaccept) {
    *powerDown = false;
    // Both stay 0 when the payload is too short for the stream head; such a request acknowledges
    // nothing and offers nothing, yet still gets data.
    uint16_t n = 0, taken = 0;
    if (payload.size() >= kStreamHeadBytes) {
        n = le16(payload.data());
        taken = le16(payload.data() + 2) & 0x7FFF;
    }
    // What the PC took of the last reply is gone; the rest goes out again.
    const size_t drop = std::min<size_t>({taken, lastSent_, outgoing_.size()});
    // Limited to what the last reply carried, so the PC cannot acknowledge bytes it was never
    // sent. With 100 sent and 60 taken, the other 40 stay at the front and lead the next reply.
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + long(drop));
    // The count is cut to the bytes really present: n of 50 with 20 bytes behind the head offers
    // 20. The inner minimum keeps the unsigned subtraction from wrapping on a short payload.
    const size_t offered =
        std::min<size_t>(n, payload.size() - std::min(payload.size(), kStreamHeadBytes));
    if (offered && !floodLeft_) slave_->fromHost(payload.data() + kStreamHeadBytes, offered);
    // A flood: records of the largest size, as long as the PC takes them.
    while (floodLeft_ && outgoing_.size() + 258 <= kStreamDataMax) {
        // A record is 3 + 255 = 258 bytes and is queued only when it fits whole. The amount is
        // thus rounded up to full records: a flood of 300 sends two, 516 bytes.
        const uint8_t head[3] = {130, 0, 255};
        outgoing_.insert(outgoing_.end(), head, head + 3);
        outgoing_.insert(outgoing_.end(), 255, uint8_t(floodLeft_));
        floodLeft_ = floodLeft_ > 258 ? floodLeft_ - 258 : 0;
    }
    uint8_t piece[kStreamDataMax];
    while (outgoing_.size() < kStreamDataMax) {
        // Asks only for the room left behind the bytes being sent again, so the queue does not
        // outgrow one reply and the rest waits in the slave.
        const size_t got = slave_->toHost(piece, kStreamDataMax - outgoing_.size());
        if (!got) break;
        outgoing_.insert(outgoing_.end(), piece, piece + got);
    }
    const uint16_t m = uint16_t(std::min<size_t>(outgoing_.size(), kStreamDataMax));
    // Keeps the true count even when the reply claims more through overclaim, because the next
    // acknowledgement is limited by it.
    lastSent_ = m;
    Bytes b;
    appendLe16(b, uint16_t(m + overclaim));
    appendLe16(b, uint16_t(offered + overaccept));
    b.insert(b.end(), outgoing_.begin(), outgoing_.begin() + m);
    return b;
}

Bytes CTurbineBoard::transferPayload(uint8_t kind, const Bytes& payload) {
    // Each transfer kind has its own name and open state, so transfers of different kinds may
    // alternate.
    Transfer& t = transfers_[kind];
    const std::string fallback = "kind" + std::to_string(kind) + ".bin";
    if (!payload.empty() && payload[0] == kNameMessage) {
        const auto end = std::find(payload.begin() + 1, payload.end(), uint8_t(0));
        t.name = std::string(payload.begin() + 1, end);
        // The name becomes part of a path below storeDir, so an empty one, one with a slash, or
        // ".." gives way to the fallback, such as kind5.bin for kind 5.
        if (t.name.empty() || t.name.find('/') != std::string::npos || t.name == "..")
            t.name = fallback;
        t.open = true;
        // Creates or empties the file at once, so it exists even if no chunk follows.
        storeFile(t.name, nullptr, 0, true);
        return resultWord();
    }
    if (payload.empty()) return resultWord(1);
    const uint8_t flags = payload[0];
    bool fresh = false;
    // After a name message the transfer is open, and a chunk without the first flag is appended
    // under that name. A chunk with the flag starts the fallback file instead. With no transfer
    // open, an unflagged chunk reuses the last name but starts the file afresh.
    if ((flags & kChunkFirst) || !t.open) {
        if (flags & kChunkFirst || t.name.empty()) t.name = fallback;
        t.open = true;
        fresh = true;
    }
    // The first payload byte holds the flags and is not stored. The file must be updated before
    // the flash entry below, which is given the whole content so far at each chunk.
    storeFile(t.name, payload.data() + 1, payload.size() - 1, fresh);
    // Protocol descriptions and operating codes go into the slave's flash disk.
    if (kind == kTransferProtocol || kind == kTransferOperatingCode)
        slave_->putFlashEntry(t.name, files_[t.name], 0);
    if (flags & kChunkLast) t.open = false;
    Bytes b = resultWord();
    if (kind == kTransferDebugLog)
        for (int i = 0; i < 80; ++i)
            b.push_back(uint8_t(0xD0 + i));
    return b;
}

void CTurbineBoard::storeFile(const std::string& name, const uint8_t* data, size_t n, bool fresh) {
    Bytes& f = files_[name];
    // The copy on disk follows the same rule through its open mode: wb starts over, ab appends. If
    // the file cannot be opened, the copy in memory still holds the data.
    if (fresh) f.clear();
    if (n) f.insert(f.end(), data, data + n);
    if (config_.storeDir.empty()) return;
    const std::string path = config_.storeDir + "/" + name;
    if (FILE* out = std::fopen(path.c_str(), fresh ? "wb" : "ab")) {
        if (n) std::fwrite(data, 1, n, out);
        std::fclose(out);
    }
}

Bytes CTurbineBoard::file(const std::string& name) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = files_.find(name);
    // An unknown name and a stored empty file both give an empty result.
    return it == files_.end() ? Bytes{} : it->second;
}

Bytes CTurbineBoard::monitorBlocks() {
    Bytes stream;
    std::stringstream spec(monSpec_);
    std::string item;
    while (std::getline(spec, item, ',')) {
        if (item.empty()) continue;
        const size_t colon = item.find(':');
        const std::string seqText = item.substr(0, colon);
        const unsigned records = colon == std::string::npos
                                     ? 1u
                                     : unsigned(std::strtoul(item.c_str() + colon + 1, nullptr, 0));
        // Conversion stops at the first letter, so 6c gives 6. Sequences have to be decimal,
        // because the x of a hexadecimal prefix would count as the damage flag.
        const uint32_t seq = uint32_t(std::strtoul(seqText.c_str(), nullptr, 0));
        const bool compressed = seqText.find('c') != std::string::npos;
        const bool damaged = seqText.find('x') != std::string::npos;
        Bytes data;
        for (unsigned i = 0; i < records; ++i) {
            uint8_t r[18] = {};
            // Values derive from sequence and index so that records can be told apart. For
            // sequence 5, record 0, this is 0x150, the eight bytes run from 5 to 12, and the last
            // field is 625 * 501 = 313125.
            putLe32(r, 0x100 + seq * 16 + i);
            for (int k = 0; k < 8; ++k)
                r[4 + k] = uint8_t(seq + i + k);
            r[12] = 8;
            r[13] = 0;
            putLe32(r + 14, 625u * (seq * 100 + i + 1));
            data.insert(data.end(), r, r + 18);
        }
        Bytes stored = data;
        if (compressed) {
            // compressBound gives the worst case to reserve. compress2 then writes the real size
            // back into size, and the second resize cuts the buffer to it.
            uLongf size = compressBound(uLong(data.size()));
            stored.resize(size);
            compress2(stored.data(), &size, data.data(), uLong(data.size()), 6);
            stored.resize(size);
        }
        BlockHeader h;
        h.magic = kMonitorBlockMagic;
        h.storedLength = uint32_t(stored.size());
        h.dataLength = uint32_t(data.size());
        h.sequence = seq | (compressed ? kMonitorCompressed : 0);
        uint8_t head[kBlockHeaderBytes];
        encodeBlockHeader(h, head);
        // The CRC covers the first 16 bytes of the encoded header, so the header is encoded once
        // to compute it and again to include it. Damage flips its lowest bit, which is certain to
        // mismatch.
        h.crc = uint32_t(crc32(0, head, 16)) ^ (damaged ? 1u : 0u);
        encodeBlockHeader(h, head);
        stream.insert(stream.end(), head, head + kBlockHeaderBytes);
        stream.insert(stream.end(), stored.begin(), stored.end());
    }
    return stream;
}

std::string CTurbineBoard::debugText() {
    std::lock_guard<std::mutex> g(mutex_);
    return debugText_;
}

std::string CTurbineBoard::script(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::lock_guard<std::mutex> g(mutex_);
    // Reads the next word, so the calls must run in the order of the words on the line. A missing
    // word gives the fallback, base 0 also accepts 0x forms, and text that is no number gives 0.
    auto number = [&](long fallback) {
        std::string w;
        if (!(in >> w)) return fallback;
        return std::strtol(w.c_str(), nullptr, 0);
    };
    // Takes the remainder of the line, blanks inside it included, so it has to be the last thing a
    // verb reads.
    auto rest = [&] {
        std::string r;
        std::getline(in, r);
        const size_t b = r.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : r.substr(b);
    };
    if (verb == "battery") {
        battery_ = uint16_t(number(12600));
    } else if (verb == "status") {
        std::string key;
        in >> key;
        const int16_t s = int16_t(number(0));
        statuses_[key] = {s, uint32_t(number(1))};
    } else if (verb == "reply") {
        std::string key, hex;
        in >> key >> hex;
        Bytes b;
        if (!textfmt::parseHexBytes(hex, b)) return "error bad hex";
        replies_[key] = {b, uint32_t(number(1))};
    } else if (verb == "fault") {
        std::string key, kind;
        in >> key >> kind;
        if (kind.empty()) return "error no fault";
        // Faults for one key queue up and are used in the order given, whereas a second status or
        // reply line replaces the first.
        faults_[key].push_back({kind, uint32_t(number(0))});
    } else if (verb == "analog") {
        // A value left out keeps its present setting: "analog 12000" changes the first one only.
        for (uint16_t& v : analog_)
            v = uint16_t(number(v));
    } else if (verb == "mux") {
        mux_ = uint16_t(number(0));
    } else if (verb == "cable") {
        cable_ = uint16_t(number(0));
    } else if (verb == "info") {
        Bytes b;
        if (!textfmt::parseHexBytes(rest(), b)) return "error bad hex";
        // Brings shorter or longer input to 80 bytes, with zeros as filling.
        b.resize(80, 0);
        info_ = b;
    } else if (verb == "greeting") {
        Bytes b;
        if (!textfmt::parseHexBytes(rest(), b)) return "error bad hex";
        greeting_ = b;
    } else if (verb == "debug") {
        debugText_ = lineEnds(rest());
    } else if (verb == "monfile") {
        monSpec_ = rest();
    } else if (verb == "monlength") {
        monLengthSet_ = true;
        monLength_ = uint32_t(std::strtoul(rest().c_str(), nullptr, 0));
    } else if (verb == "sl") {
        Bytes b;
        if (!textfmt::parseHexBytes(rest(), b)) return "error bad hex";
        slave_->send(b);
    } else if (verb == "sl-busy") {
        slave_->setTlBusyAcks(uint32_t(number(0)));
    } else if (verb == "sl-service") {
        const uint8_t service = uint8_t(number(0));
        Bytes b;
        if (!textfmt::parseHexBytes(rest(), b)) return "error bad hex";
        slave_->setServiceReply(service, b);
    } else if (verb == "flash-status") {
        const uint8_t command = uint8_t(number(0));
        slave_->setFlashStatus(command, uint8_t(number(0)));
    } else if (verb == "flash-put") {
        std::string name;
        in >> name;
        const uint32_t version = uint32_t(number(0));
        // Name, version and size are read in statements of their own to keep the word order. The
        // entry's content is this many bytes of 0x5A.
        const size_t bytes = size_t(number(0));
        slave_->putFlashEntry(name, Bytes(bytes, 0x5A), version, uint8_t(number(0)));
    } else if (verb == "flash-size") {
        slave_->setFlashSize(uint32_t(number(0)));
    } else if (verb == "flash-dir-length") {
        slave_->setFlashDirectoryLength(uint16_t(number(0)));
    } else if (verb == "flash-list") {
        std::string out = "ok";
        for (const slsim::FlashEntry& e : slave_->flashDisk())
            out += " " + e.name + ":" + std::to_string(e.version) + ":" +
                   std::to_string(slave_->flashData(e.name).size()) +
                   (e.key.empty() ? "" : ":key=" + e.key);
        return out;
    } else if (verb == "sl-log") {
        // The simulated slave's commands of one byte: "length:hex of the first 8 bytes".
        const uint8_t command = uint8_t(number(0));
        std::string out = "ok";
        for (const Bytes& c : slave_->commands()) {
            if (c.empty() || c[0] != command) continue;
            out += " " + std::to_string(c.size()) + ":" +
                   hexOf(Bytes(c.begin(), c.begin() + long(std::min<size_t>(c.size(), 8))));
        }
        return out;
    } else if (verb == "flash-key") {
        std::string name, key;
        in >> name >> key;
        if (!slave_->setFlashKey(name, key)) return "error no entry " + name;
    } else if (verb == "sl-drop") {
        // The simulated slave's next N replies are not sent.
        for (long n = number(1); n > 0; --n)
            slave_->faultNextReply({slsim::ReplyFault::Drop, 0});
    } else if (verb == "sl-silent") {
        // Without an argument the verb switches the silence on.
        slave_->setSilent(number(1) != 0);
    } else if (verb == "echo") {
        echoCodes_.push_back(uint8_t(number(0)));
    } else if (verb == "flood") {
        floodLeft_ = uint64_t(std::strtoull(rest().c_str(), nullptr, 0));
    } else if (verb == "count") {
        std::string key;
        in >> key;
        auto it = log_.find(key);
        // A key that was never requested answers "ok 0", not an error.
        return "ok " + std::to_string(it == log_.end() ? 0 : it->second.size());
    } else if (verb == "requests") {
        std::string key;
        in >> key;
        // Requests are parted by blanks and their fields by slashes, so the answer stays on one
        // line. The length is the one the request's header claimed.
        std::string out = "ok";
        auto it = log_.find(key);
        if (it != log_.end())
            for (const LogEntry& e : it->second)
                out += " " + std::to_string(e.sequence) + "/" + std::to_string(e.length) + "/" +
                       hexOf(e.head);
        return out;
    } else if (verb == "reset") {
        // Only what is named here goes back. The request log, echoed codes, a running flood,
        // stored files and the slave's own settings outlive a reset, so counts have to be compared
        // with an earlier count.
        faults_.clear();
        replies_.clear();
        statuses_.clear();
        monLengthSet_ = false;
        monSpec_.clear();
        battery_ = 12600;
    } else {
        return "error unknown command " + verb;
    }
    return "ok";
}

} // namespace turbsim
