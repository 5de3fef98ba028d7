/*
 * Builds each record as a plain byte vector: the type byte, the fixed fields, then the data. The
 * records with a one-byte count go through counted(), except the event head, whose u16 comes
 * before the count; both cut the data and the count together at 255. Wider fields are appended low
 * byte first. Nothing here checks a channel, ring or status.
 */
#include "slavelinksim/records.h"

#include "byte_fields.h"

#include "slwire/sl_records.h"

#include <algorithm>

namespace slsim {
namespace {

void append(Bytes& out, const Bytes& data) {
    out.insert(out.end(), data.begin(), data.end());
}
// A one-byte count: what does not fit is not sent.
Bytes counted(uint8_t type, std::initializer_list<uint8_t> head, const Bytes& data) {
    Bytes out{type};
    out.insert(out.end(), head);
    const size_t n = std::min<size_t>(data.size(), 255);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin(), data.begin() + long(n));
    return out;
}

} // namespace

Bytes record(uint8_t type, const Bytes& payload) {
    Bytes out{type};
    append(out, payload);
    return out;
}

Bytes echoReply(const Bytes& data) {
    Bytes out{slwire::kRecEcho};
    putU16(out, uint16_t(data.size()));
    append(out, data);
    return out;
}

Bytes tlControlReply(const Bytes& data) {
    return counted(slwire::kRecTLControl, {}, data);
}

Bytes channelAck(uint8_t channel, uint8_t status) {
    return {slwire::kRecChannelAck, channel, status};
}

Bytes eventHead(uint8_t channel, uint8_t flags, uint8_t status, uint16_t expected,
                const Bytes& data) {
    Bytes out{slwire::kRecEventHead, channel, flags, status};
    putU16(out, expected);
    const size_t n = std::min<size_t>(data.size(), 255);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin(), data.begin() + long(n));
    return out;
}

Bytes eventData(uint8_t channel, const Bytes& data) {
    return counted(slwire::kRecEventData, {channel}, data);
}

Bytes ringData(uint8_t type, uint8_t ring, const Bytes& data) {
    return counted(type, {ring}, data);
}

Bytes notification(uint8_t mode, uint32_t value, uint16_t length, const Bytes& data) {
    Bytes out{slwire::kRecNotification, mode};
    putU32(out, value);
    putU16(out, length);
    append(out, data);
    return out;
}

Bytes monitorSlots(const uint8_t slots[4]) {
    return {slwire::kRecMonitorSlots, slots[0], slots[1], slots[2], slots[3]};
}

Bytes traceRecords(const std::vector<TraceEntry>& entries) {
    Bytes body;
    // An entry takes 2 + 1 + 1 + 4 = 8 bytes, so 31 entries (248 bytes) fit the count; a 32nd
    // makes 256, and counted() cuts its last byte.
    for (const TraceEntry& e : entries) {
        putU16(body, e.nameIndex);
        body.push_back(e.channel);
        body.push_back(e.overrun);
        putU32(body, e.ticks);
    }
    return counted(slwire::kRecTraceRecords, {}, body);
}

Bytes debugDump(const Bytes& eighty) {
    Bytes out{slwire::kRecDebugDump};
    // The record has no count, so its length is fixed here: shorter data are filled up with zeros,
    // longer data cut.
    for (size_t i = 0; i < 80; ++i)
        out.push_back(i < eighty.size() ? eighty[i] : 0);
    return out;
}

Bytes receiveObjects(const std::vector<ReceiveObject>& objects) {
    Bytes body;
    // An object takes 2 + 16 = 18 bytes: 14 objects make 252, and a 15th is cut after 3 bytes.
    for (const ReceiveObject& o : objects) {
        putU16(body, o.channel);
        body.insert(body.end(), o.image, o.image + 16);
    }
    return counted(slwire::kRecReceiveObjects, {}, body);
}

Bytes fileData(const Bytes& data) {
    Bytes out{slwire::kRecFileData, 0};
    putU32(out, uint32_t(data.size()));
    append(out, data);
    return out;
}

} // namespace slsim
