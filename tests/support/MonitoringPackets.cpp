/*
 * Builds the parameter block and the primitives of the monitoring link, and reads back what the
 * engine sends on it. Reading takes two steps: monitoringPackets() picks the link's responses out
 * of the received messages, then monitoringRecords() cuts their data into single records.
 */
#include "MonitoringPackets.h"

#include "cpsets/comparam_sets.h"

namespace vtest {
namespace {

void be32(Bytes* b, size_t ofs, uint32_t v) {
    VCI_vPutBe32(b->data() + ofs, v);
}

} // namespace

Bytes monitoringBlock(const MonSet& s) {
    // Starting from the default set keeps valid values in the fields that MonSet does not cover.
    Bytes b(MONITORING_2_DEFAULT, MONITORING_2_DEFAULT + CPMON_SIZE);
    be32(&b, CPMON_OFS_DATAPACKETSIZE, s.packetSize);
    be32(&b, CPMON_OFS_COLLECTTIMEOUT, s.collectTime);
    b[CPMON_OFS_MONITOREDCHANNELS] = s.channels;
    be32(&b, CPMON_OFS_SETCANFILTERBITS, s.mask);
    be32(&b, CPMON_OFS_SETCANFILTERBITS + 4, s.pattern);
    b[CPMON_OFS_SETCANFILTERIDS_LEN] = uint8_t(s.ids.size());
    // Ids lie four bytes apart, the third at offset 8 of the list. Nothing here limits their
    // number, so the caller must keep them within the field.
    for (size_t i = 0; i < s.ids.size(); ++i)
        be32(&b, CPMON_OFS_SETCANFILTERIDS + 4 * i, s.ids[i]);
    return b;
}

CopRequest monitoringCop(uint32_t hCoP, uint8_t copType, int32_t sendCycles, int32_t recvCycles) {
    CopRequest c;
    c.link = MONITOR_LINK;
    c.hCoP = hCoP;
    c.copType = copType;
    c.sendCycles = sendCycles;
    c.recvCycles = recvCycles;
    return c;
}

// The data is copied, so the packets stay usable after msgs is gone.
std::vector<MonPacket> monitoringPackets(const std::vector<EngineMsg>& msgs) {
    std::vector<MonPacket> out;
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_RSP && m.m.rsp.link == MONITOR_LINK)
            out.push_back({m.m.rsp.hCoP, m.m.rsp.rxTimestamp,
                           Bytes(m.m.rsp.data, m.m.rsp.data + m.m.rsp.dataLen)});
    return out;
}

std::vector<MonRecord> monitoringRecords(const std::vector<MonPacket>& packets) {
    std::vector<MonRecord> out;
    for (const MonPacket& p : packets) {
        const Bytes& d = p.data;
        // Eight bytes is the shortest record, so the event word can be read before the exact
        // length is known. A break below leaves only the current packet; the next one is read from
        // its start.
        for (size_t i = 0; i + 8 <= d.size();) {
            if (d[i] == 2) { // a K-Line record: the event word in place of an identifier
                uint16_t event = uint16_t(d[i + 1] << 8 | d[i + 2]);
                // Seven bytes precede the data, which is four bytes long for events 64 and 256 and
                // one byte otherwise.
                size_t n = (event == 64 || event == 256) ? 11 : 8;
                if (i + n > d.size()) break;
                MonRecord r;
                r.channel = 2;
                r.id = event;
                r.timestamp = VCI_uiGetBe32(&d[i + 3]);
                r.data.assign(d.begin() + long(i + 7), d.begin() + long(i + n));
                r.raw.assign(d.begin() + long(i), d.begin() + long(i + n));
                out.push_back(std::move(r));
                i += n;
                continue;
            }
            if (i + 11 > d.size()) break;
            // The low four bits of the kind byte give the data length: 0x18 means 8 data bytes and
            // a record of 19.
            size_t n = 11 + (d[i + 10] & 0x0F);
            if (i + n > d.size()) break;
            MonRecord r;
            r.channel = d[i];
            r.id = VCI_uiGetBe32(&d[i + 1]);
            r.timestamp = VCI_uiGetBe32(&d[i + 6]);
            r.kind = d[i + 10];
            r.data.assign(d.begin() + long(i + 11), d.begin() + long(i + n));
            r.raw.assign(d.begin() + long(i), d.begin() + long(i + n));
            out.push_back(std::move(r));
            i += n;
        }
    }
    return out;
}

} // namespace vtest
