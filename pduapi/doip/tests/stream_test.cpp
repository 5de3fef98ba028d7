// Reassembly of the received byte stream, fed straight into parseStream.
#include "pdudoip/DoIPSocket.h"

#include <gtest/gtest.h>

#include <deque>

#include "LogCapture.h"

using namespace pdu;
using Bytes = std::vector<uint8_t>;

namespace {

// Stands in for a channel's receiver and takes ownership of each message pointer it is handed. The
// functor keeps the address of this object, so a sink must stay where it was constructed.
class CSink {
  public:
    void onMessage(ARxMessage* m) { messages.emplace_back(m); }
    TFunctorImplParam1<CSink, ARxMessage> functor{this, &CSink::onMessage};
    std::deque<std::unique_ptr<ARxMessage>> messages;
};

// A 13-byte message from 0x1010 to 0x0E80, the reverse of the address pair the channel registers
// with, since that pair puts the local address first.
Bytes diag(uint8_t data) {
    Bytes m(8);
    doipwire::writeHeader(m.data(), 2, 0x8001, 5);
    Bytes p = {0x10, 0x10, 0x0E, 0x80, data};
    m.insert(m.end(), p.begin(), p.end());
    return m;
}

class StreamTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(log.started());
        ASSERT_TRUE(s.registerChannel(9, {0x0E80, 0x1010}, &a.functor));
    }
    doiptest::LogCapture log;
    CDoIPSocket s{0x0E80, 0, IpAddressRecord::fromIpv4Text("127.0.0.1")};
    CSink a;
};

TEST_F(StreamTest, SplitAndJoinedMessages) {
    Bytes m = diag(1);
    EXPECT_EQ(s.parseStream(m.data(), 5), 0u);
    EXPECT_TRUE(a.messages.empty());
    Bytes rest(m.begin() + 5, m.end());
    Bytes two = diag(2);
    rest.insert(rest.end(), two.begin(), two.end());
    rest.push_back(0x02); // the first byte of a third
    // The count includes bytes kept from earlier calls: 5 held plus 8 complete the first message,
    // and 13 more are the second. The trailing byte stays buffered.
    EXPECT_EQ(s.parseStream(rest.data(), rest.size()), 26u);
    ASSERT_EQ(a.messages.size(), 2u);
    EXPECT_EQ(a.messages[0]->responseId, 9u);
    EXPECT_EQ(static_cast<CDiagnosticRxMsg*>(a.messages[1].get())->data, Bytes{2});
    Bytes three = diag(3);
    // Only 12 bytes are fed, but 13 are consumed with the one held back.
    EXPECT_EQ(s.parseStream(three.data() + 1, three.size() - 1), 13u);
    ASSERT_EQ(a.messages.size(), 3u);
}

// Both sinks delete what they receive, so one shared object would be freed twice.
TEST_F(StreamTest, TwoChannelsEachGetTheirOwnCopy) {
    CSink b;
    ASSERT_TRUE(s.registerChannel(10, {0x0E80, 0x1010}, &b.functor));
    Bytes m = diag(4);
    s.parseStream(m.data(), m.size());
    ASSERT_EQ(a.messages.size(), 1u);
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_NE(a.messages[0].get(), b.messages[0].get());
    EXPECT_EQ(b.messages[0]->responseId, 9u); // the entry keeps its first id
}

// The length is one above the limit and is refused from the header alone, without waiting for a
// payload. Were the 8 bytes kept, the next message would be taken for their payload.
TEST_F(StreamTest, OversizedAndInvalidHeadersDiscardTheBuffer) {
    Bytes huge = {0x02, 0xFD, 0x80, 0x01, 0x00, 0x0F, 0x42, 0x41}; // 1,000,001
    s.parseStream(huge.data(), huge.size());
    EXPECT_TRUE(log.has("more than 1000000")) << log.text();
    EXPECT_TRUE(log.has("Failed to Parse incoming rawdata"));
    Bytes m = diag(5);
    s.parseStream(m.data(), m.size()); // the next message starts clean
    ASSERT_EQ(a.messages.size(), 1u);

    // The inverse of version 2 is 0xFD, so the second 0x02 makes the header invalid.
    Bytes bad = {0x02, 0x02, 0x80, 0x01, 0, 0, 0, 0};
    s.parseStream(bad.data(), bad.size());
    s.parseStream(m.data(), m.size());
    EXPECT_EQ(a.messages.size(), 2u);
}

} // namespace
