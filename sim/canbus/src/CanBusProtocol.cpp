/*
 * Turns daemon protocol messages into byte records and back: a type byte, a zero byte, a 16-bit
 * payload length, then the payload, with integers low byte first. encode() appends a whole record
 * to a string. On the receiving side, stream bytes go into CRecordReader::feed(), next() cuts out
 * complete records, and decode() checks type, length and values. Each encode() and decode() pair
 * shares its field offsets and size constant, so they have to change together.
 */
#include "canbus/CanBusProtocol.h"

namespace canbus::wire {
namespace {

void put8(std::string& o, uint8_t v) {
    o.push_back(char(v));
}
// Shifts rather than a memory copy make the order independent of the host: 0x1234 is written as 34
// 12.
void put16(std::string& o, uint16_t v) {
    put8(o, uint8_t(v));
    put8(o, uint8_t(v >> 8));
}
void put32(std::string& o, uint32_t v) {
    put16(o, uint16_t(v));
    put16(o, uint16_t(v >> 16));
}
void put64(std::string& o, uint64_t v) {
    put32(o, uint32_t(v));
    put32(o, uint32_t(v >> 32));
}
uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
// The upper half is widened to unsigned before the shift, as shifting it as an int could overflow.
// Reading by bytes also means the pointer needs no alignment.
uint32_t get32(const uint8_t* p) {
    return uint32_t(get16(p)) | uint32_t(get16(p + 2)) << 16;
}
uint64_t get64(const uint8_t* p) {
    return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
}

// The caller computes the length before writing the fields, so it must equal what is appended
// afterwards, or the reader loses the start of the next record.
void header(std::string& o, MsgType t, size_t payloadLen) {
    put8(o, uint8_t(t));
    put8(o, 0);
    put16(o, uint16_t(payloadLen));
}

// A frame takes 22 bytes: id at 0, flags at 4, length at 5, data at 6 and timestamp at 14. All
// data bytes are written whatever the frame's length, which keeps the records fixed in size.
void putFrame(std::string& o, const CanFrame& f) {
    put32(o, f.id);
    put8(o, f.flags);
    put8(o, f.len);
    for (uint8_t b : f.data)
        put8(o, b);
    put64(o, f.timestampUs);
}

// Range checks happen here, so a decoded frame is always a valid one.
bool getFrame(const uint8_t* p, CanFrame& f) {
    // Nothing here checks how many bytes are available; the callers compare the record length with
    // the fixed message size first. The frame is filled in even when the result is false.
    f.id = get32(p);
    f.flags = p[4];
    f.len = p[5];
    for (size_t i = 0; i < kCanMaxLen; ++i)
        f.data[i] = p[6 + i];
    f.timestampUs = get64(p + 14);
    return canFrameValid(f);
}

// Guards the casts to CanResult in the decoders, which run it on the raw byte first.
bool validStatus(uint8_t s) {
    return s <= uint8_t(CanResult::IoError);
}

} // namespace

bool validBusName(std::string_view name) {
    if (name.empty() || name.size() > kBusNameMax) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

void encode(const Hello& m, std::string& out) {
    // The name length travels in one byte, hence the cut at 255. The options byte is sent only
    // when it is not zero: "can0" gives a payload of 7 bytes without options and 8 with them.
    const size_t n = m.bus.size() > 255 ? 255 : m.bus.size();
    header(out, MsgType::Hello, 3 + n + (m.options ? 1 : 0));
    put16(out, m.version);
    put8(out, uint8_t(n));
    out.append(m.bus, 0, n);
    if (m.options) put8(out, m.options);
}

void encode(const HelloAck& m, std::string& out) {
    // The fields add up to 12 bytes: 2 + 1 + 4 + 1 + 2 + 2.
    header(out, MsgType::HelloAck, kHelloAckSize);
    put16(out, m.version);
    put8(out, uint8_t(m.status));
    put32(out, m.bitrate);
    put8(out, m.busFlags);
    put16(out, m.txWindow);
    put16(out, m.rxQueue);
}

void encode(const Transmit& m, std::string& out) {
    header(out, MsgType::Transmit, kTransmitSize);
    put32(out, m.tag);
    putFrame(out, m.frame);
}

void encode(const TxDone& m, std::string& out) {
    header(out, MsgType::TxDone, kTxDoneSize);
    put32(out, m.tag);
    put8(out, uint8_t(m.status));
    putFrame(out, m.frame);
}

void encode(const Receive& m, std::string& out) {
    header(out, MsgType::Receive, kReceiveSize);
    putFrame(out, m.frame);
}

void encode(const RxOverrun& m, std::string& out) {
    header(out, MsgType::RxOverrun, kRxOverrunSize);
    put64(out, m.totalDropped);
}

void encode(const Error& m, std::string& out) {
    // Longer text is cut to the limit decode() accepts, counted in bytes.
    const size_t n = m.text.size() > kErrorTextMax ? kErrorTextMax : m.text.size();
    header(out, MsgType::Error, 1 + n);
    put8(out, uint8_t(m.status));
    out.append(m.text, 0, n);
}

bool decode(const Record& r, Hello& m) {
    // The shortest greeting has two version bytes, a length byte and a name of one character; this
    // also covers the read of the length byte below.
    if (r.type != MsgType::Hello || r.length < 4) return false;
    m.version = get16(r.payload);
    const size_t n = r.payload[2];
    // The length must fit the name exactly, with or without the options byte. For a name of 4
    // characters that is 7 or 8; a missing byte reads as 0.
    if (r.length != 3 + n && r.length != 4 + n) return false;
    m.bus.assign(reinterpret_cast<const char*>(r.payload + 3), n);
    m.options = r.length == 4 + n ? r.payload[3 + n] : 0;
    return validBusName(m.bus);
}

bool decode(const Record& r, HelloAck& m) {
    if (r.type != MsgType::HelloAck || r.length != kHelloAckSize || !validStatus(r.payload[2]))
        return false;
    m.version = get16(r.payload);
    m.status = CanResult(r.payload[2]);
    m.bitrate = get32(r.payload + 3);
    m.busFlags = r.payload[7];
    m.txWindow = get16(r.payload + 8);
    m.rxQueue = get16(r.payload + 10);
    return true;
}

bool decode(const Record& r, Transmit& m) {
    if (r.type != MsgType::Transmit || r.length != kTransmitSize) return false;
    m.tag = get32(r.payload);
    return getFrame(r.payload + 4, m.frame);
}

bool decode(const Record& r, TxDone& m) {
    if (r.type != MsgType::TxDone || r.length != kTxDoneSize || !validStatus(r.payload[4]))
        return false;
    m.tag = get32(r.payload);
    m.status = CanResult(r.payload[4]);
    return getFrame(r.payload + 5, m.frame);
}

bool decode(const Record& r, Receive& m) {
    if (r.type != MsgType::Receive || r.length != kReceiveSize) return false;
    return getFrame(r.payload, m.frame);
}

bool decode(const Record& r, RxOverrun& m) {
    if (r.type != MsgType::RxOverrun || r.length != kRxOverrunSize) return false;
    m.totalDropped = get64(r.payload);
    return true;
}

bool decode(const Record& r, Error& m) {
    // The length test comes before the status byte is read, since an empty payload has none. The
    // text carries no terminator and is whatever follows that byte.
    if (r.type != MsgType::Error || r.length < 1 || r.length > 1 + kErrorTextMax ||
        !validStatus(r.payload[0]))
        return false;
    m.status = CanResult(r.payload[0]);
    m.text.assign(reinterpret_cast<const char*>(r.payload + 1), r.length - 1);
    return true;
}

void CRecordReader::feed(const uint8_t* data, size_t n) {
    // Consumed bytes are dropped here only, so Record::payload stays valid until this call.
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    // Appending may move the buffer, so a record from next() has to be decoded before more data is
    // fed.
    buf_.append(reinterpret_cast<const char*>(data), n);
}

// Takes one record per call, so callers repeat it until it stops returning Ready. Both other
// results leave the position unchanged: NeedMore succeeds once enough is fed, while Malformed
// would come back on every further call.
CRecordReader::Status CRecordReader::next(Record& r) {
    if (buffered() < kHeaderSize) return Status::NeedMore;
    const auto* p = reinterpret_cast<const uint8_t*>(buf_.data()) + pos_;
    const uint8_t type = p[0];
    const size_t length = get16(p + 2);
    // The header is judged before waiting for the payload, so a bad length is reported at once
    // instead of stalling for bytes that may not come.
    if (type < uint8_t(MsgType::Hello) || type > uint8_t(MsgType::Error) || p[1] != 0 ||
        length > kMaxPayload)
        return Status::Malformed;
    if (buffered() < kHeaderSize + length) return Status::NeedMore;
    r.type = MsgType(type);
    r.payload = p + kHeaderSize;
    r.length = length;
    // Only the position moves, which keeps the payload pointer just handed out intact.
    pos_ += kHeaderSize + length;
    return Status::Ready;
}

} // namespace canbus::wire
