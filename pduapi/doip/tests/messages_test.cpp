/*
 * Checks the DoIP message codec in both directions without a socket. Received bytes go through
 * createRxMessage, whose result code, consumed length and typed object are compared with table
 * rows and then field by field. Requests to send are built from plain arguments or from API items
 * and compared byte for byte with the expected wire image. A last test covers how address records
 * compare, which the identification requests' destination lists build on.
 */
#include "pdudoip/RxMessages.h"
#include "pdudoip/TxMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LogCapture.h"

using namespace pdu;
using Bytes = std::vector<uint8_t>;

namespace {

// Prefixes the payload with an 8-byte header whose length field is the payload's real size, so a
// row can only be short against the fixed fields of its type, not against its own header.
Bytes message(uint16_t type, Bytes payload, uint8_t version = 1) {
    Bytes m(8);
    doipwire::writeHeader(m.data(), version, type, static_cast<uint32_t>(payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// One buffer and what parsing must give. Results seen in the rows: 0 refused or unsupported, 1 the
// buffer ends with this message, 2 more bytes needed, 3 further bytes follow the message.
struct RxRow {
    const char* name;
    Bytes bytes;
    int result;
    bool object; // a message object is made
    // Compared only when an object is made, so the 0xFFFF or 0 in the other rows is not checked.
    uint16_t type;
    uint32_t length; // consumed
    // Null means the row makes no demand on the log.
    const char* logText;
};

class CreateRxMessage : public testing::TestWithParam<RxRow> {};

TEST_P(CreateRxMessage, Classifies) {
    doiptest::LogCapture log;
    // Without a running capture the log expectations below could not be judged, so the test stops
    // here.
    ASSERT_TRUE(log.started());
    const RxRow& row = GetParam();
    std::unique_ptr<ARxMessage> m;
    // A start value that no row expects, which shows that createRxMessage writes the length even
    // when it refuses the bytes or waits for more.
    uint32_t length = 99;
    EXPECT_EQ(createRxMessage(row.bytes.data(), row.bytes.size(), m, length), row.result);
    EXPECT_EQ(m != nullptr, row.object);
    if (m) {
        EXPECT_EQ(m->getPayloadType(), row.type);
    }
    EXPECT_EQ(length, row.length);
    if (row.logText) {
        EXPECT_TRUE(log.has(row.logText)) << log.text();
    }
}

// The shortest announcement accepted: 17 VIN bytes, the logical address 0x1010 at offsets 17 and
// 18, and 13 zero bytes, 32 in all. The optional sync status would be a 33rd byte.
const Bytes kAnnounce32 = [] {
    Bytes p(32, 0);
    std::memcpy(p.data(), "WVWZZZ1JZXW000001", 17);
    p[17] = 0x10;
    p[18] = 0x10;
    return p;
}();

INSTANTIATE_TEST_SUITE_P(
    Rows, CreateRxMessage,
    testing::Values(
        RxRow{"VersionTwoDiagnostic",
              {2, 0xFD, 0x80, 1, 0, 0, 0, 4, 0x0E, 0x80, 0x10, 0x10},
              1,
              true,
              0x8001,
              12,
              "not supported (Protocol version=2)"},
        RxRow{"InverseWrong",
              {1, 0xFF, 0x80, 1, 0, 0, 0, 4, 0x0E, 0x80, 0x10, 0x10},
              0,
              false,
              0xFFFF,
              0,
              nullptr},
        // A version no edition of the standard has is a peer that does not speak it.
        RxRow{"VersionSevenDiagnostic",
              {7, 0xF8, 0x80, 1, 0, 0, 0, 4, 0x0E, 0x80, 0x10, 0x10},
              0,
              false,
              0xFFFF,
              0,
              "DoIP header refused (Protocol version=0x07, inverse=0xF8)"},
        RxRow{"VersionFFRouting",
              {0xFF, 0, 0, 6, 0, 0, 0, 9, 0x0E, 0x80, 0x10, 0x01, 0x10, 0, 0, 0, 0},
              0,
              false,
              0xFFFF,
              0,
              "DoIP header refused (Protocol version=0xFF, inverse=0x00)"},
        RxRow{"AliveCheck", {1, 0xFE, 0, 7, 0, 0, 0, 0}, 1, true, 7, 8, nullptr},
        RxRow{"AliveCheckThenThree", {1, 0xFE, 0, 7, 0, 0, 0, 0, 1, 2, 3}, 3, true, 7, 8, nullptr},
        RxRow{"SevenBytes", {1, 0xFE, 0, 7, 0, 0, 0}, 2, false, 0, 0, nullptr},
        RxRow{"Announcement32", message(4, kAnnounce32), 1, true, 4, 40, nullptr},
        RxRow{"RoutingRequestUnsupported", message(5, Bytes(11)), 0, false, 0, 0, nullptr},
        RxRow{"AliveCheckResponseUnsupported", message(8, Bytes(2)), 0, false, 0, 0, nullptr},
        RxRow{"UnknownType", message(0x4001, Bytes(2)), 0, false, 0, 0, nullptr},
        // Payloads shorter than their fixed fields: no object, no read past, bytes consumed.
        RxRow{"ShortNack", message(0, {}), 1, false, 0, 8, "too short"},
        RxRow{"ShortAnnouncement", message(4, Bytes(31)), 1, false, 0, 39, "too short"},
        RxRow{"ShortRouting", message(6, Bytes(4)), 1, false, 0, 12, "too short"},
        RxRow{"ShortDiagnostic", message(0x8001, Bytes(3)), 1, false, 0, 11, "too short"},
        RxRow{"ShortAck", message(0x8002, Bytes(4)), 1, false, 0, 12, "too short"},
        RxRow{"ShortNackThenMore",
              [] {
                  // The message takes 8 + 4 = 12 bytes and one more follows, so the result is 3
                  // with length 12: a payload that is too short must not stop the caller from
                  // reaching the next message.
                  Bytes b = message(0x8003, Bytes(4));
                  b.push_back(1);
                  return b;
              }(),
              3, false, 0, 12, "too short"}),
    [](const testing::TestParamInfo<RxRow>& i) { return i.param.name; });

// Covers both ends of the variable part. A payload of 4 holds just the two addresses, so the data
// length is 0 and the pointer null.
TEST(RxFields, DiagnosticWithoutDataAndAcknowledgeWithPrevious) {
    Bytes d = {2, 0xFD, 0x80, 1, 0, 0, 0, 4, 0x0E, 0x80, 0x10, 0x10};
    std::unique_ptr<ARxMessage> m;
    uint32_t length;
    ASSERT_EQ(createRxMessage(d.data(), d.size(), m, length), 1);
    auto* diag = dynamic_cast<CDiagnosticRxMsg*>(m.get());
    ASSERT_NE(diag, nullptr);
    EXPECT_EQ(diag->sourceAddress, 0x0E80);
    EXPECT_EQ(diag->targetAddress, 0x1010);
    EXPECT_EQ(diag->getDataLength(), 0u);
    EXPECT_EQ(diag->getData(), nullptr);

    // Seven payload bytes less two addresses and the code, 2 + 2 + 1, leave 2 bytes of previous
    // data.
    Bytes a = message(0x8003, {0x10, 0x10, 0x0E, 0x80, 0x03, 0x22, 0xF1});
    // Parsing into the same m replaces the first object, so diag must not be used from here on.
    ASSERT_EQ(createRxMessage(a.data(), a.size(), m, length), 1);
    auto* nack = dynamic_cast<CDiagnosticNACKRxMsg*>(m.get());
    ASSERT_NE(nack, nullptr);
    EXPECT_EQ(nack->code, 3);
    EXPECT_EQ(nack->previousDataLength, 2);
    EXPECT_EQ(nack->previousData, (Bytes{0x22, 0xF1}));
}

// The header announces 32 bytes while 41 are in the buffer. Only 40 may be consumed, and
// syncStatus must stay 0 instead of taking the 0x55 behind the payload.
TEST(RxFields, AnnouncementSyncStatusNotReadPastPayload) {
    Bytes b = message(4, kAnnounce32);
    b.push_back(0x55); // the next message's first byte
    std::unique_ptr<ARxMessage> m;
    uint32_t length;
    ASSERT_EQ(createRxMessage(b.data(), b.size(), m, length), 3);
    auto* a = dynamic_cast<CAnnounceRxMsg*>(m.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(length, 40u);
    EXPECT_EQ(a->syncStatus, 0);
    EXPECT_EQ(a->logicalAddress, 0x1010);
    EXPECT_EQ(std::string(a->vin, 17), "WVWZZZ1JZXW000001");

    // Equality ignores the further action and sync status, so an entity that announces itself
    // again with a new state still compares equal. A different logical address makes it another
    // entity.
    CAnnounceRxMsg other = *a;
    other.furtherAction = 0x10;
    other.syncStatus = 0x01;
    EXPECT_TRUE(other == *a);
    other.logicalAddress = 0x1011;
    EXPECT_FALSE(other == *a);
}

// Requests go out with version 1 and its inverse 0xFE. The length counts the payload only: the
// diagnostic message has 2 + 2 address bytes and 3 data bytes, hence 7.
TEST(TxBuild, EncodesRequests) {
    CRoutingTxMsg routing(0x0E80, 0x00);
    EXPECT_EQ(routing.build(),
              (Bytes{1, 0xFE, 0, 5, 0, 0, 0, 0x0B, 0x0E, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    CAliveCheckTxMsg alive(0x0E80);
    EXPECT_EQ(alive.build(), (Bytes{1, 0xFE, 0, 8, 0, 0, 0, 2, 0x0E, 0x80}));
    const uint8_t uds[] = {0x22, 0xF1, 0x90};
    CDiagnosticTxMsg diag(0x0E80, 0x1010, 3, uds);
    EXPECT_EQ(diag.build(),
              (Bytes{1, 0xFE, 0x80, 1, 0, 0, 0, 7, 0x0E, 0x80, 0x10, 0x10, 0x22, 0xF1, 0x90}));
}

TEST(TxBuild, IdentificationRequestsFromItem) {
    uint8_t a1[4] = {127, 0, 0, 9};
    uint8_t a2[16] = {0xFE, 0x80};
    PDU_IP_ADDR_INFO dest[2] = {{4, a1}, {6, a2}};
    char shortVin[] = "ABC"; // shorter than 17: padded, not read past
    PDU_IO_VEHICLE_ID_REQUEST_DATA item{1, shortVin, 0, 500, 2, dest};
    CVehicleIDVINTxMsg vin(item);
    EXPECT_TRUE(vin.collect);
    ASSERT_EQ(vin.destinations.size(), 2u);
    EXPECT_EQ(ipAddressToString(vin.destinations[0]), "127.0.0.9");
    EXPECT_EQ(ipAddressToString(vin.destinations[1]), "FE80:0:0:0:0:0:0:0");
    Bytes expect = {1, 0xFE, 0, 3, 0, 0, 0, 17, 'A', 'B', 'C'};
    // 8 header bytes and the fixed 17-byte VIN field make 25, so the 14 bytes after "ABC" are
    // zero.
    expect.resize(25, 0);
    EXPECT_EQ(vin.build(), expect);

    PDU_IO_VEHICLE_ID_REQUEST_DATA plain{0, nullptr, 0, 0, 0, nullptr};
    CVehicleIDTxMsg id(plain);
    EXPECT_FALSE(id.collect);
    EXPECT_EQ(id.build(), (Bytes{1, 0xFE, 0, 1, 0, 0, 0, 0}));
}

// The version decides how many address bytes count: a change at index 10 is ignored for IPv4,
// while differing versions are never equal. Text that is no IPv4 address gives version 0.
TEST(IpAddress, EqualityByVersion) {
    IpAddressRecord a = IpAddressRecord::fromIpv4Text("127.0.0.5");
    IpAddressRecord b = a;
    b.address[10] = 7; // beyond the IPv4 bytes
    EXPECT_TRUE(a == b);
    b.ipVersion = 6;
    EXPECT_FALSE(a == b);
    EXPECT_EQ(IpAddressRecord::fromIpv4Text("nonsense").ipVersion, 0u);
}

} // namespace
