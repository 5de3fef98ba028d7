// The Petrel link against a slave the test plays itself, byte by byte: the logon's answer is the
// challenge encrypted under the key (and shows nowhere), control replies with lengths that
// cannot be, data frames too long for the buffer and acknowledgements of bytes never sent.
#include "petrel_fixture.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_link_threads.h"

#include "legacydrv/tl_ring_buf.h"

#include "petrelwire/idea.h"
#include "petrelwire/petrel_control.h"

#include <chrono>
#include <future>

namespace {

using legacytest::g_nowUs;
using petreltest::PetrelTest;
using petreltest::RawListener;
using petreltest::readAll;
using petreltest::waitFor;
using petreltest::writeAll;

// Plays the slave's end of the link on raw loopback sockets, so that a test decides which bytes
// the link receives. For the control port a std::async thread accepts the connection and answers
// from a script while the link's call waits for it. For the data port the test body is the peer
// and the link's transfer thread the other end. Control messages start with a code and a length,
// data frames with a count and an acknowledgement, each a little-endian 16-bit word.
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) {
    return b;
}

std::string hex(const uint8_t* p, size_t n, const char* format) {
    std::string s;
    // Room for two digits, one separator and the terminating zero, so a format may add at most one
    // character to the two digits.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, format, p[i]);
        s += b;
    }
    return s;
}

// A request as the slave reads it: code, length and payload.
struct Request {
    uint16_t code = 0;
    std::vector<uint8_t> payload;
};
// The length field counts its own four header bytes: 33 40 04 00 is code 0x4033 with an empty
// payload. A length below 4 is refused before the subtraction, which would otherwise go negative
// and ask resize for a huge size.
bool readRequest(int fd, Request* r) {
    uint8_t h[4];
    if (!readAll(fd, h, 4)) return false;
    r->code = uint16_t(h[0] | h[1] << 8);
    const uint16_t length = uint16_t(h[2] | h[3] << 8);
    if (length < 4) return false;
    r->payload.resize(length - 4);
    return readAll(fd, r->payload.data(), r->payload.size());
}

class PetrelHostile : public PetrelTest {
  protected:
    SIFSLogonParameters rawParameters(uint16_t controlPort) {
        SIFSLogonParameters p = parameters(controlPort);
        p.firmwareFile = nullptr;
        return p;
    }
};

// The slave refuses the logon at the end, so the exchange stops after two requests and needs no
// version checks or data ports.
TEST_F(PetrelHostile, TheAnswerIsTheChallengeEncryptedAndShowsNowhere) {
    useVirtualClock();
    RawListener control;
    ASSERT_NE(control.port, 0);
    const uint8_t challenge[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    uint8_t expected[8];
    // Worked out from the fixture's binary key, while the link reads the same key as text from the
    // settings file; a match therefore also covers the parsing of that text.
    petrelwire::ideaEncrypt(petreltest::kKey, challenge, expected);
    auto slave = std::async(std::launch::async, [&] {
        const int fd = control.accept();
        Request r;
        bool ok = readRequest(fd, &r) && r.code == 0x4002 && r.payload.empty();
        // Length 12 is the header of 4 and the 8 challenge bytes.
        ok = ok && writeAll(fd, bytes({0x02, 0x80, 12, 0, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC,
                                       0xFE}));
        ok = ok && readRequest(fd, &r) && r.code == 0x4003 && r.payload.size() == 8 &&
             std::memcmp(r.payload.data(), expected, 8) == 0;
        ok = ok && writeAll(fd, bytes({0x03, 0x80, 6, 0, 0, 0})); // refused
        close(fd);
        return ok;
    });
    const SIFSLogonParameters p = rawParameters(control.port);
    EXPECT_EQ(SIFSLogon(modules_, &p), SI_TCP_LOGON_REFUSED);
    EXPECT_TRUE(slave.get()) << "the request bytes and the answer";
    // The search below proves something only once the log has text in it, so an empty or absent
    // file is waited out first.
    ASSERT_TRUE(waitFor([&] { return !testkit::readFile(data_ + "/Network.log").empty(); }));
    const std::string log = testkit::readFile(data_ + "/Network.log");
    for (const std::string& text : {trace_->all(), log}) {
        for (const char* format : {"%02X", "%02x", "%02X ", "%02x ", "%02X:"}) {
            SCOPED_TRACE(format);
            // Each 8-byte answer is searched for in halves, so a line that shows just one half is
            // found too. Of the key, bytes 0 to 3 and 8 to 11 are looked for; the first group
            // reads A1B2C3D4 in the first format.
            EXPECT_EQ(text.find(hex(expected, 4, format)), std::string::npos);
            EXPECT_EQ(text.find(hex(expected + 4, 4, format)), std::string::npos);
            EXPECT_EQ(text.find(hex(petreltest::kKey, 4, format)), std::string::npos);
            EXPECT_EQ(text.find(hex(petreltest::kKey + 8, 4, format)), std::string::npos);
        }
    }
}

TEST_F(PetrelHostile, ControlReplyLengthsThatCannotBe) {
    useVirtualClock();
    struct Row {
        const char* name;
        std::vector<std::vector<uint8_t>> replies; // one per connection
        SIStatus result;
        // What the room variable holds after the call: it goes in as 4, the size of the reply
        // buffer, and comes back as the number of payload bytes stored.
        uint16_t kept;
    } rows[] = {
        {"length field 2, then a good reply",
         {bytes({0x33, 0x80, 2, 0}), bytes({0x33, 0x80, 8, 0, 0x40, 0x9C, 0, 0})},
         0,
         4},
        {"length field 0 twice",
         {bytes({0x33, 0x80, 0, 0}), bytes({0x33, 0x80, 0, 0})},
         SI_TCP_UNEXPECTED,
         0},
        {"length field 3 twice",
         {bytes({0x33, 0x80, 3, 0}), bytes({0x33, 0x80, 3, 0})},
         SI_TCP_UNEXPECTED,
         0},
        {"length field 4: no payload", {bytes({0x33, 0x80, 4, 0})}, 0, 0},
        {"a length beyond the room: the rest is read and dropped",
         {bytes({0x33, 0x80, 12, 0, 1, 2, 3, 4, 5, 6, 7, 8})},
         0,
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawListener control;
        const SIFSLogonParameters p = rawParameters(control.port);
        // Attached without a logon, so the first request the slave reads is the 0x4033 of this
        // test.
        ASSERT_EQ(SIFSTcpAttach(modules_[0], &p), 0);
        auto slave = std::async(std::launch::async, [&] {
            int requests = 0;
            for (const auto& reply : row.replies) {
                const int fd = control.accept();
                Request r;
                if (readRequest(fd, &r) && r.code == 0x4033) ++requests;
                writeAll(fd, reply);
                // Compares addresses, since two rows hold equal replies. Only the last connection
                // stays open after its reply; the earlier one is closed at once, and the repeated
                // request must come over a new connection.
                if (&reply == &row.replies.back()) {
                    uint8_t more;
                    recv(fd, &more, 1, 0); // until the link closes its end
                }
                close(fd);
            }
            return requests;
        });
        uint8_t reply[4] = {};
        uint16_t room = sizeof reply;
        auto request = std::async(std::launch::async, [&] {
            const SIStatus r = SIFSControlRequest(modules_[0], 0x4033, nullptr, 0, reply, &room);
            // Ends the slave's last recv; without this close slave.get() below would wait on.
            SIFSCloseControlSocket(modules_[0]);
            return r;
        });
        ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(request.get(), row.result);
        EXPECT_EQ(slave.get(), int(row.replies.size()));
        EXPECT_EQ(room, row.kept);
        if (row.kept == 4) {
            // 40 9C 00 00 is 0x9C40, or 40,000, from the second connection. In the row with eight
            // payload bytes the first four stay, 01 02 03 04, which read 0x04030201.
            EXPECT_EQ(petrelwire::getU32(reply), row.replies.size() == 2 ? 40000u : 0x04030201u);
        }
    }
}

TEST_F(PetrelHostile, DataFramesTheBufferCannotTakeOrThatAcknowledgeTooMuch) {
    useVirtualClock();
    std::vector<uint8_t> command = {0x02, 7, 0, 1, 2, 3, 4, 5, 6, 7}; // an echo, 10 bytes
    struct Row {
        const char* name;
        uint16_t m;   // data bytes of the slave's frame (they follow it)
        uint16_t ack; // its acknowledgement of the 10 bytes sent
        SIStatus linkError;
        // A refused frame counts for nothing: the 5,000-byte row acknowledges 10 bytes correctly,
        // yet the 10 stay in the ring.
        uint16_t left; // bytes of the command in the transmit ring after the frame
        uint16_t stored;
    } rows[] = {
        {"5,000 data bytes", 5000, 10, SI_TCP_RECV, 10, 0},
        {"acknowledgement 9,999", 0, 9999, SI_TCP_RECV, 10, 0},
        {"one byte more than sent", 0, 11, SI_TCP_RECV, 10, 0},
        {"4,094 data bytes fill the buffer", 4094, 10, 0, 0, 4094},
        {"part of the frame acknowledged", 0, 4, 0, 6, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RawListener data;
        SIFSDevice* d = modules_[0];
        // Control port 0: this test opens the data port directly and sends no control request.
        const SIFSLogonParameters p = rawParameters(0);
        ASSERT_EQ(SIFSTcpAttach(d, &p), 0);
        ASSERT_EQ(TCPIPOpenDataPort(data.port, d), 0);
        const int fd = data.accept();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(SIFSStartTransferThread(d, SIFSTcpTransferThread), 0);
        const TLDataPiece part{command.data(), uint16_t(command.size())};
        ASSERT_EQ(SIFSSendCommand(d, 1, &part), 0);
        // Empty frames until the command comes; each is answered with an empty one.
        auto frame = [&](std::vector<uint8_t>& got, uint16_t& ack) {
            uint8_t h[4];
            if (!readAll(fd, h, 4)) return false;
            // Unlike the control length, this count leaves out the four header bytes, so 0 is a
            // valid empty frame.
            got.resize(uint16_t(h[0] | h[1] << 8));
            ack = uint16_t(h[2] | h[3] << 8);
            return readAll(fd, got.data(), got.size());
        };
        std::vector<uint8_t> got;
        uint16_t ack = 0;
        // The transfer thread is already running when the command is queued, so some empty frames
        // may come first. Each needs its answer, or the thread would wait in its receive and never
        // send the command.
        for (;;) {
            ASSERT_TRUE(frame(got, ack));
            if (!got.empty()) break;
            ASSERT_TRUE(writeAll(fd, bytes({0, 0, 0, 0})));
        }
        ASSERT_EQ(got, command);
        std::vector<uint8_t> reply = {uint8_t(row.m), uint8_t(row.m >> 8), uint8_t(row.ack),
                                      uint8_t(row.ack >> 8)};
        reply.insert(reply.end(), row.m, 0xA5);
        ASSERT_TRUE(writeAll(fd, reply));
        // The next frame shows what the link kept.
        ASSERT_TRUE(frame(got, ack));
        // The thread sends its next frame only after it has dealt with the reply, so the error and
        // the rings are settled here. The rows with a link error expect that frame as well.
        EXPECT_EQ(SIFSLinkError(d), row.linkError);
        EXPECT_EQ(RingBufCount(&d->transmit), row.left);
        // With 4 of 10 bytes acknowledged, left is 6 and the frame must carry 2, 3, 4, 5, 6, 7;
        // with left 0 it must be empty.
        EXPECT_EQ(got, std::vector<uint8_t>(command.end() - row.left, command.end()))
            << "the ring's bytes go again";
        EXPECT_EQ(ack, row.stored) << "the bytes it stored of the slave's frame";
        EXPECT_EQ(RingBufCount(&d->stream), row.stored);
        close(fd); // the thread's receive ends, and with it its round
        EXPECT_EQ(SIFSStopTransferThread(d), 0);
        SIFSCloseDataSocket(d);
        // The rows share one device, so the error and the stored bytes, 4,094 in one row, must not
        // reach the next row.
        SIFSClearLinkError(d);
        RingBufClear(&d->stream);
    }
}

} // namespace
