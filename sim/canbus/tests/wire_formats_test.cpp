// Byte layouts that leave the process: the daemon's wire records and pcap records, written out
// as literal bytes so a codec fault cannot hide on both sides. Also the canbusd command line.
#include "canbus/CanBusProtocol.h"
#include "canbus/CanBusdCommandLine.h"
#include "canbus/CanPcapWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace canbus {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns text into unsigned bytes, so that a mismatch is printed as a list of numbers and bytes
// above 0x7F compare equal to the literals.
Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The timestamp has eight different bytes, so any swap or shift in an encoder shows up. Three data
// bytes leave five to be padded with zeros.
CanFrame extFrame() {
    const uint8_t d[] = {0x02, 0x10, 0x03};
    CanFrame f = makeCanFrame(0x18DAF110, d, 3, kCanFlagExtended);
    f.timestampUs = 0x0102030405060708ull;
    return f;
}

TEST(WireRecords, TransmitAndTxDoneBytes) {
    std::string out;
    // The four bytes of the tag differ from each other for the same reason: a wrong byte order
    // cannot pass.
    wire::encode(wire::Transmit{0xA1B2C3D4, extFrame()}, out);
    // The length leaves out the four header bytes: 4 tag + 4 id + 1 flags + 1 len + 8 data + 8
    // timestamp = 26. Numbers go out lowest byte first, so id 0x18DAF110 becomes 10 F1 DA 18.
    const Bytes transmit = {0x03, 0x00, 26,   0x00,             // header: Transmit, 26 bytes
                            0xD4, 0xC3, 0xB2, 0xA1,             // tag
                            0x10, 0xF1, 0xDA, 0x18, 0x01, 0x03, // id, flags 29-bit, len
                            0x02, 0x10, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // data
                            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}; // timestamp
    EXPECT_EQ(bytesOf(out), transmit);

    out.clear();
    // Data and timestamp are left at their defaults and expected as zeros. The length 8 of a
    // remote frame is still written, although it carries no data.
    CanFrame rtr;
    rtr.id = 0x7DF;
    rtr.flags = kCanFlagRemote;
    rtr.len = 8;
    wire::encode(wire::TxDone{7, CanResult::QueueFull, rtr}, out);
    // One byte longer than Transmit: the result (0x05) stands between the tag and the id, which
    // makes 27 bytes after the header.
    const Bytes txDone = {0x04, 0x00, 27, 0x00, 7, 0, 0, 0, 0x05, 0xDF, 0x07, 0, 0, 0x02, 8, 0,
                          0,    0,    0,  0,    0, 0, 0, 0, 0,    0,    0,    0, 0, 0,    0};
    EXPECT_EQ(bytesOf(out), txDone);
}

TEST(WireRecords, ReaderCutsRecordsFedOneByteAtATime) {
    std::string stream;
    wire::encode(
        wire::HelloAck{wire::kVersion, CanResult::Ok, 500000, wire::kBusFlagPaced, 64, 1024},
        stream);
    wire::encode(wire::Receive{extFrame()}, stream);
    wire::encode(wire::RxOverrun{12345}, stream);

    wire::CRecordReader reader;
    std::vector<wire::MsgType> types;
    wire::HelloAck ack;
    wire::Receive rx;
    wire::RxOverrun ov;
    // Feeding single bytes puts a cut at every position, inside headers as well as inside bodies;
    // a record may come out only once its last byte is in.
    for (char c : stream) {
        const auto b = uint8_t(c);
        reader.feed(&b, 1);
        wire::Record r;
        // Any status other than Ready ends the loop, so a stream wrongly judged malformed shows up
        // below as missing types.
        while (reader.next(r) == wire::CRecordReader::Status::Ready) {
            types.push_back(r.type);
            if (r.type == wire::MsgType::HelloAck) {
                // decode needs no wire:: here, because the arguments' types lie in that namespace.
                // The overload is picked by the target, so the type has to be checked first.
                ASSERT_TRUE(decode(r, ack));
            } else if (r.type == wire::MsgType::Receive) {
                ASSERT_TRUE(decode(r, rx));
            } else if (r.type == wire::MsgType::RxOverrun) {
                ASSERT_TRUE(decode(r, ov));
            }
        }
    }
    EXPECT_EQ(types, (std::vector<wire::MsgType>{wire::MsgType::HelloAck, wire::MsgType::Receive,
                                                 wire::MsgType::RxOverrun}));
    EXPECT_EQ(ack.bitrate, 500000u);
    EXPECT_EQ(ack.busFlags, wire::kBusFlagPaced);
    EXPECT_EQ(ack.txWindow, 64);
    EXPECT_EQ(ack.rxQueue, 1024);
    EXPECT_TRUE(canFrameSameContent(rx.frame, extFrame()));
    // Checked apart from the content, since the time is not part of what canFrameSameContent is
    // named for and the two frames must agree in it as well.
    EXPECT_EQ(rx.frame.timestampUs, extFrame().timestampUs);
    EXPECT_EQ(ov.totalDropped, 12345u);
    // Nothing may be left over: the three lengths have to add up to exactly the bytes fed.
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(WireRecords, MalformedInputIsRefused) {
    struct Row {
        const char* name;
        Bytes bytes;
    };
    // Faults the reader must find from the four header bytes alone. The last row announces 0xFFFF
    // bytes and has to be refused at once, not after waiting for them.
    const std::vector<Row> headers = {
        {"unknown type", {0x09, 0, 0, 0}},
        {"type zero", {0x00, 0, 0, 0}},
        {"reserved byte set", {0x03, 1, 26, 0}},
        {"length over the largest record", {0x07, 0, 0xFF, 0xFF}},
    };
    for (const auto& row : headers) {
        wire::CRecordReader reader;
        reader.feed(row.bytes.data(), row.bytes.size());
        wire::Record r;
        EXPECT_EQ(reader.next(r), wire::CRecordReader::Status::Malformed) << row.name;
    }

    // Well-framed records with bad contents fail to decode.
    auto transmitWith = [](uint32_t id, uint8_t flags, uint8_t len) {
        // encode writes the fields as they are, without checking them; that makes it usable here
        // to build records whose framing is right and whose contents are not.
        std::string s;
        CanFrame f;
        f.id = id;
        f.flags = flags;
        f.len = len;
        wire::encode(wire::Transmit{1, f}, s);
        return s;
    };
    const std::vector<std::pair<const char*, std::string>> bodies = {
        {"11-bit id above 0x7FF", transmitWith(0x800, 0, 0)},
        {"29-bit id above 0x1FFFFFFF", transmitWith(0x20000000, kCanFlagExtended, 0)},
        {"length 9", transmitWith(0x100, 0, 9)},
        {"unknown flag", transmitWith(0x100, 0x80, 0)},
    };
    for (const auto& [name, s] : bodies) {
        wire::CRecordReader reader;
        reader.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        wire::Record r;
        // The reader judges the framing only, so these records must come out as Ready; refusing
        // their contents is left to decode.
        ASSERT_EQ(reader.next(r), wire::CRecordReader::Status::Ready) << name;
        wire::Transmit t;
        EXPECT_FALSE(decode(r, t)) << name;
    }

    // A Transmit record one byte short does not decode either.
    std::string s = transmitWith(0x100, 0, 0);
    // The length byte goes from 26 to 25 together with the dropped byte, so the record stays well
    // framed. With the byte dropped alone, the reader would still be waiting for it and decode
    // would never be reached.
    s[2] = 25;
    s.pop_back();
    wire::CRecordReader reader;
    reader.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    wire::Record r;
    ASSERT_EQ(reader.next(r), wire::CRecordReader::Status::Ready);
    wire::Transmit t;
    EXPECT_FALSE(decode(r, t));
}

TEST(WireRecords, BusNames) {
    EXPECT_TRUE(wire::validBusName("can0"));
    EXPECT_TRUE(wire::validBusName("body-CAN_2.x"));
    EXPECT_FALSE(wire::validBusName(""));
    EXPECT_FALSE(wire::validBusName("can 0"));
    // Refused because of the slash; dots by themselves are allowed, as the name ending in "2.x"
    // shows.
    EXPECT_FALSE(wire::validBusName("../x"));
    EXPECT_FALSE(wire::validBusName(std::string(33, 'a')));
}

TEST(PcapRecord, SocketCanLayoutBigEndianIdWithFlags) {
    uint8_t hdr[CCanPcapWriter::kFileHeaderSize];
    CCanPcapWriter::encodeFileHeader(hdr);
    const Bytes fileHeader = {0xD4, 0xC3, 0xB2, 0xA1, 2,  0, 4, 0, 0,   0, 0, 0,
                              0,    0,    0,    0,    16, 0, 0, 0, 227, 0, 0, 0};
    EXPECT_EQ(Bytes(hdr, hdr + sizeof hdr), fileHeader);

    uint8_t rec[CCanPcapWriter::kRecordSize];
    CCanPcapWriter::encodeRecord(extFrame(), 1700000000ull * 1000000 + 123456, rec);
    // Traced from the input: 1700000000 s is 0x6553F100 and 123456 us is 0x1E240, both lowest byte
    // first. The identifier is the other way round, highest byte first, with the top bit marking
    // 29 bits: 0x18DAF110 becomes 98 DA F1 10.
    const Bytes extRecord = {0x00, 0xF1, 0x53, 0x65, 0x40, 0xE2, 0x01, 0x00, 16,   0, 0,
                             0,    16,   0,    0,    0,    0x98, 0xDA, 0xF1, 0x10, 3, 0,
                             0,    0,    0x02, 0x10, 0x03, 0,    0,    0,    0,    0};
    EXPECT_EQ(Bytes(rec, rec + sizeof rec), extRecord);

    CanFrame rtr;
    rtr.id = 0x123;
    rtr.flags = kCanFlagRemote;
    rtr.len = 2;
    rtr.data[0] = 0xEE; // not on the wire for a remote frame
    CCanPcapWriter::encodeRecord(rtr, 0, rec);
    // The remote mark is the bit below the top one, so 0x123 becomes 40 00 01 23. The length 2
    // stays, while the 0xEE set above must appear as zero.
    const Bytes rtrFrame = {0x40, 0x00, 0x01, 0x23, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Skips the 16 bytes in front of the frame, which the first record has checked already.
    EXPECT_EQ(Bytes(rec + 16, rec + 32), rtrFrame);
}

TEST(CanBusdCommandLine, OptionsAndRefusals) {
    CanBusdCommandLine cl;
    std::string err;
    ASSERT_TRUE(parseCanBusdCommandLine(
        {"--bus", "can0:500000", "--bus", "can1:125000", "--unpaced", "--slcan-port", "can1:0",
         "--socketcand-port", "29536", "--pcap", "can0:/tmp/x.pcap", "--no-slcan-ack", "--socket",
         "/tmp/s.sock", "--tx-window", "8", "--rx-queue", "16"},
        cl, err))
        << err;
    const auto& o = cl.options;
    ASSERT_EQ(o.buses.size(), 2u);
    EXPECT_EQ(o.buses[1].name, "can1");
    EXPECT_EQ(o.buses[1].bitrate, 125000u);
    EXPECT_FALSE(o.paced);
    EXPECT_FALSE(o.slcanAck);
    ASSERT_EQ(o.slcanPorts.size(), 1u);
    // Port 0 is accepted and kept as 0.
    EXPECT_EQ(o.slcanPorts[0], (std::pair<std::string, uint16_t>{"can1", 0}));
    EXPECT_EQ(o.socketcandPort, 29536);
    EXPECT_EQ(o.pcapFiles[0].second, "/tmp/x.pcap");
    EXPECT_EQ(o.socketPath, "/tmp/s.sock");
    EXPECT_EQ(o.txWindow, 8);
    EXPECT_EQ(o.rxQueue, 16);

    // Parsing into the same cl on purpose: the two buses and the port from above must give way to
    // the defaults, not stay or be added to.
    ASSERT_TRUE(parseCanBusdCommandLine({}, cl, err));
    ASSERT_EQ(cl.options.buses.size(), 1u);
    EXPECT_EQ(cl.options.buses[0].name, "can0");
    // -1 means that no port was asked for. The same value typed by the user is refused, as a row
    // below shows.
    EXPECT_EQ(cl.options.socketcandPort, -1);

    // Each row holds one fault: a missing value, a missing or unreadable bit rate, a number out of
    // range (70000 does not fit a 16-bit port), an empty name or path, an unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {"--bus"},
        {"--bus", "can0"},
        {"--bus", "can0:abc"},
        {"--bus", "can0:2000000"},
        {"--bus", ":500000"},
        {"--slcan-port", "can0:70000"},
        {"--socketcand-port", "-1"},
        {"--pcap", "can0:"},
        {"--tx-window", "0"},
        {"--frobnicate"},
    };
    for (const auto& args : bad)
        EXPECT_FALSE(parseCanBusdCommandLine(args, cl, err)) << args[0];
}

} // namespace
} // namespace canbus
