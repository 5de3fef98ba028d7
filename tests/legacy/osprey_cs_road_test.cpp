// The Osprey's system interface against the simulated Osprey's communication-server code on the
// line model, through the layer's SI dispatch: slave dialogs in frames of 250, readings that
// answer "not ready", the record list of a slave service, services whose stated length is more
// than came, the slave's state, values and flag, monitors, version words and the status block.
#include "osprey_road_fixture.h"

#include "legacyosprey/sid_system.h"

#include "legacydrv/si_api.h"
#include "legacydrv/si_slave_services.h"

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Runs a simulated Osprey that is already in its communication-server code, so a test begins with
// start() and then makes SI calls on dev_. What the slave did is judged from its log through
// seen(), which returns the part of each matching line after the prefix.
class OspreyServer : public ospreyroad::OspreyRoadTest {
  protected:
    // The fixed pair goes in front of the caller's options, and the link opens after the process
    // is started. A test that needs a second configuration runs TearDown() and SetUp() before
    // calling this again.
    void start(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--run", "cs"});
        startOsprey(options);
        openLink();
    }
    // The request frames' payload lengths of one request type, from the log's "exec" lines.
    std::vector<std::string> payloads(int type) {
        std::vector<std::string> out;
        // A field may stand before the length, so the text after the first space is kept. Without
        // a space, npos + 1 wraps to 0 and the whole rest is returned.
        for (const std::string& e : seen("exec " + std::to_string(type) + " "))
            out.push_back(e.substr(e.find(' ') + 1));
        return out;
    }
};

TEST_F(OspreyServer, ReadingsThatStayNotReadyEndWithMinus9AndTheFirstValueEndsThePoll) {
    struct Row {
        const char* notReady;
        int result;
        uint16_t value;
        size_t polls;
    };
    // With "3", three answers say not ready and the fourth brings 12400, hence four polls. With
    // "-1" no value ever comes, so the time limit has to end the poll.
    for (const Row& r : {Row{"-1", SID_NOT_READY, 0, 0}, Row{"3", 0, 12400, 4}}) {
        SCOPED_TRACE(r.notReady);
        // The framework has already run SetUp() once. Repeating the pair gives each row its own
        // log, without which the poll counts of the rows would add up.
        TearDown();
        SetUp();
        start({"--not-ready", r.notReady});
        uint16_t mv = 0;
        const uint64_t t0 = nowMs();
        EXPECT_EQ(SIGetBatteryVoltage(dev_, &mv), r.result);
        EXPECT_LE(nowMs() - t0, 6000u);
        if (r.result == 0) {
            EXPECT_EQ(mv, r.value);
            EXPECT_EQ(seen("exec 6 ").size(), r.polls);
        } else {
            // The lower bound shows that the call gave up because its time ran out, not at the
            // first refusal.
            EXPECT_GE(nowMs() - t0, SID_READING_MS);
        }
        peer_.stop(SIGTERM);
    }
}

TEST_F(OspreyServer, RecordListOfAFullServiceAnswerGives41Records) {
    start();
    uint8_t records[6 * 50];
    // Counted in records of 6 bytes, not in bytes: capacity on entry, number delivered on return.
    // A 250-byte answer holds 250 / 6 = 41 whole records, and the 4 bytes left over are dropped.
    uint16_t room = 50;
    ASSERT_EQ(SIGetRecordList(dev_, records, &room), 0);
    EXPECT_EQ(room, 41);
    EXPECT_EQ(seen("cs service ").back(), "5 0");
    // Now the caller's room is the smaller limit. Ten records end at byte 9 * 6 + 5 = 59.
    room = 10;
    ASSERT_EQ(SIGetRecordList(dev_, records, &room), 0);
    EXPECT_EQ(room, 10);
    EXPECT_EQ(records[59], 59);
}

TEST_F(OspreyServer, ServiceAnswerStatingMoreThanCameIsCutToWhatCame) {
    // The answer claims 255 bytes while the echo of the request brings 10. Trusting the stated
    // length would report bytes that never arrived and overrun the 250-byte reply.
    start({"--service-length", "255", "--service-polls", "3"});
    const Bytes request{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t reply[250];
    uint16_t room = sizeof reply;
    ASSERT_EQ(SISlaveService(dev_, 3, request.data(), 10, reply, &room), 0);
    EXPECT_EQ(room, 10);
    EXPECT_EQ(Bytes(reply, reply + 10), request);
    EXPECT_EQ(seen("cs service ").back(), "3 10");
    // Too much data for one request is refused before anything is sent.
    const Bytes big(249, 1);
    room = sizeof reply;
    // Taken before the refused call, so an unchanged count proves that no frame left the host.
    const size_t requests = seen("request ").size();
    EXPECT_EQ(SISlaveService(dev_, 3, big.data(), 249, reply, &room), SI_INVALID_PARAMETER);
    EXPECT_EQ(seen("request ").size(), requests);
}

TEST_F(OspreyServer, SlaveServiceThatNeverAnswersGivesMinus9) {
    // More polls than fit into SID_SERVICE_MS, so the time limit ends the wait and not an answer.
    start({"--service-polls", "100000"});
    uint8_t reply[8];
    uint16_t room = sizeof reply;
    const uint64_t t0 = nowMs();
    // A null request is accepted together with length 0. On failure room is set to 0, so a caller
    // does not take its old capacity of 8 for a reply length.
    EXPECT_EQ(SISlaveService(dev_, 3, nullptr, 0, reply, &room), SID_NOT_READY);
    EXPECT_GE(nowMs() - t0, SID_SERVICE_MS);
    EXPECT_EQ(room, 0);
}

TEST_F(OspreyServer, SlaveWritesFillFramesOf250Bytes) {
    start();
    Bytes a(100, 0xA1), b(100, 0xB2), c(100, 0xC3);
    // The pieces are joined before they are cut into frames: the first frame takes a, b and half
    // of c (250 bytes), the second the other 50 bytes of c.
    const TLDataPiece parts[] = {{a.data(), 100}, {b.data(), 100}, {c.data(), 100}};
    ASSERT_EQ(SIDSlaveWrite(dev_, 0, 0, SI_DIALOG_HOST_DATA, 3, parts), 0);
    EXPECT_EQ(payloads(8), (std::vector<std::string>{"250", "50"}));
    EXPECT_EQ(SIDSlaveResponseCount(dev_, 0), 300) << "the stand-in loops host data back";
    Bytes back(300);
    // Split differently from both the writes and the frames. The second piece starts at 120 and
    // takes 130 bytes from the first frame and 50 from the next.
    const TLDataPiece in[] = {{back.data(), 120}, {back.data() + 120, 180}};
    ASSERT_EQ(SIDSlaveRead(dev_, 0, 0, SI_DIALOG_SLAVE_DATA, 2, in), 0);
    Bytes sent = a;
    sent.insert(sent.end(), b.begin(), b.end());
    sent.insert(sent.end(), c.begin(), c.end());
    EXPECT_EQ(back, sent);
    EXPECT_EQ(payloads(9).size(), 2u) << "250 bytes, then 50";
    EXPECT_EQ(SIDSlaveResponseCount(dev_, 0), 0);
}

TEST_F(OspreyServer, NonBlockingReadOfNothingGivesOne) {
    start();
    uint8_t byte = 0;
    const TLDataPiece in[] = {{&byte, 1}};
    // SID_NO_WAIT is a bit added to the record number. The result 1 means nothing was waiting and
    // is distinct from both success (0) and an error.
    EXPECT_EQ(SIDSlaveRead(dev_, 0, 0, SI_DIALOG_SLAVE_DATA | SID_NO_WAIT, 1, in), 1);
    EXPECT_EQ(SIDSlaveRead(dev_, 0, 0, 7, 1, in), SI_INVALID_PARAMETER) << "no such record";
}

TEST_F(OspreyServer, MonitorsReadWholeRecordsAndNothingWhenMonitoringIsOff) {
    start({"--monitor-records", "3"});
    // The switch is tested first because the check for an empty request log holds only while no
    // dialog has yet been made.
    dev_->monitoringDisabled = 1;
    TLCanMonitorRecord records[10];
    uint16_t room = 10;
    ASSERT_EQ(SIReadCanMonitor(dev_, 1, records, &room, 0), 0);
    EXPECT_EQ(room, 0);
    EXPECT_TRUE(seen("request ").empty()) << "no dialog";
    dev_->monitoringDisabled = 0;
    // Room for two of the three records: the third must stay with the slave and come with the next
    // read, which therefore gives 1 although it has room for 10.
    room = 2;
    ASSERT_EQ(SIReadCanMonitor(dev_, 1, records, &room, 0), 0);
    ASSERT_EQ(room, 2);
    EXPECT_EQ(records[1].id[0], 18) << "the second record's first byte";
    room = 10;
    ASSERT_EQ(SIReadCanMonitor(dev_, 1, records, &room, 0), 0);
    EXPECT_EQ(room, 1);
    ASSERT_EQ(SIResetCanMonitor(dev_, 1), 0);
    EXPECT_EQ(seen("cs monitor reset ").back(), "7");
    EXPECT_GE(seen("exec 14 ").size(), 3u + 3u) << "the reset state polled until 0";
}

TEST_F(OspreyServer, VersionWordMustBeOfTheThirdFamily) {
    struct Row {
        const char* word;
        int result;
        uint8_t low;
    };
    // The high byte must be 3, but that is not enough: 0x0328 is refused for its low byte, 40. The
    // accepted 0x030C splits into 3 and 12, and SIDGetSlaveVersion joins them as 3 * 100 + 12 =
    // 312.
    for (const Row& r : {Row{"780", 0, 12}, Row{"1036", SID_BAD_VERSION, 0},
                         Row{"808", SID_BAD_VERSION, 0}}) { // 0x030C, 0x040C, 0x0328
        SCOPED_TRACE(r.word);
        TearDown();
        SetUp();
        start({"--version-word", r.word});
        uint8_t high = 0, low = 0;
        EXPECT_EQ(SIDReadSlaveVersion(dev_, &high, &low), r.result);
        if (r.result == 0) {
            EXPECT_EQ(high, 3);
            EXPECT_EQ(low, r.low);
            uint16_t version = 0;
            EXPECT_EQ(SIDGetSlaveVersion(dev_, &version), 0);
            EXPECT_EQ(version, 312);
        }
        peer_.stop(SIGTERM);
    }
}

TEST_F(OspreyServer, StateWaitSeesAChangeOrGivesUp) {
    start();
    EXPECT_EQ(SISlaveRunning(dev_, 1), 1);
    EXPECT_EQ(seen("exec 6 ").size(), 3u); // the first read, then until it changed
    peer_.stop(SIGTERM);
    TearDown();
    SetUp();
    // With -1 the state never changes, so the wait returns 0, and not before SID_STATE_MS has
    // passed.
    start({"--state-change-after", "-1"});
    const uint64_t t0 = nowMs();
    EXPECT_EQ(SISlaveRunning2(dev_), 0);
    EXPECT_GE(nowMs() - t0, SID_STATE_MS);
}

TEST_F(OspreyServer, ValuesFlagCableCounterAndMultiplexer) {
    start({"--cable", "9"});
    EXPECT_EQ(SISetSlaveValue(dev_, 1, 0x4321), 0);
    // The log writes the value in decimal, so 0x4321 appears as 17185.
    EXPECT_EQ(seen("cs value ").back(), std::to_string(0x4321));
    uint16_t value = 0;
    EXPECT_EQ(SIGetSlaveValue(dev_, 1, &value), 0);
    EXPECT_EQ(value, 0x4321);
    EXPECT_EQ(SISlaveControl(dev_, 2, 77), 0);
    EXPECT_EQ(seen("cs control ").back(), "77");
    EXPECT_EQ(SISetSlaveFlag(dev_, 1), 0);
    EXPECT_EQ(seen("cs flag").size(), 1u);
    uint16_t cable = 0;
    EXPECT_EQ(SIGetCableType(dev_, &cable), 0);
    EXPECT_EQ(cable, 9);
    uint16_t delta = 0;
    // A delta needs an earlier reading to count from, so the first call's result is not checked;
    // the second must give 7.
    EXPECT_EQ(SIReadCounterDelta(dev_, &delta), 0);
    EXPECT_EQ(SIReadCounterDelta(dev_, &delta), 0);
    EXPECT_EQ(delta, 7);
    uint16_t pin = 0;
    EXPECT_EQ(SIGetPinLevel(dev_, &pin), 0);
    EXPECT_EQ(pin, 1); // 3300 mV
    uint16_t reply = 0;
    // The pin, 5, is the second byte of the logged command and the low byte of the reply.
    EXPECT_EQ(SISelectMuxPin(dev_, 5, &reply), 0);
    EXPECT_EQ(reply, 0x0205);
    EXPECT_EQ(seen("cs command ").back(), "0a050002");
    EXPECT_EQ(SISelectMux(dev_, 0, 1, 6, 0), 0);
    EXPECT_EQ(seen("cs command ").back(), "0a010601");
    uint8_t block[SID_STATUS_BLOCK_BYTES] = {};
    EXPECT_EQ(SIDReadStatusBlock(dev_, block), 0);
    // 0xB0 + 79 is 255, the last offset at which this pattern still fits a byte.
    EXPECT_EQ(block[79], 0xB0 + 79);
}

} // namespace
