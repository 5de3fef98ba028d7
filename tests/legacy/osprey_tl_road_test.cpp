// The Osprey's transport layer against the simulated Osprey's transport-layer code on the line
// model, through the layer's dispatch where the engine reaches it: device open, channels,
// frames of a transmit, receive, UART and bit-rate commands, monitors and their caches, the
// record list, tester present, the flash-channel poll, and slaves that only acknowledge or stop
// answering.
#include "osprey_road_fixture.h"

#include "legacyosprey/sid_system.h"

#include "legacydrv/si_api.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_channel_events.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ospreyroad::OspreyRoadTest;

// A 3-byte address element and the end byte: a control code of length 4.
const uint8_t kCode4[] = {2, 0xE0, 0x07, 0};
// A CAN frame channel's code.
const uint8_t kCanCode[] = {40, 1, 0, 0, 0};

// Byte i is seed + 7i modulo 256. Since 7 is odd, the values repeat only after 256 bytes, so data
// lost, doubled or moved at a frame boundary of around 250 bytes shows up in a comparison.
// pattern(3, 100) gives 100, 107, 114.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// Adds a way to call the handle-based entry points on a context that channel() made.
class OspreyTransport : public OspreyRoadTest {
  protected:
    // The handle is returned by value and only points at the context. The handle that channel()
    // put in handles_ frees that context in TearDown, so this one must not be passed to
    // BICFreeChannelTL.
    TLChannelHandle handle(TLChannelContext* ch) { return TLChannelHandle{ch}; }
};

// One request must bring everything checked here: TLDOpenDevice sends the option bits and fills
// the device from the reply. The last check finds a single request in the log, so SIGetCableType
// answered from the device's stored value.
TEST_F(OspreyTransport, DeviceOpenTakesCableTypeAndVersionFromItsReply) {
    startOsprey({"--run", "tl", "--cable", "7"});
    openLink();
    ASSERT_EQ(TLDOpenDevice(dev_, TLD_OPEN_FLAG_OPTION2 | TLD_OPEN_FLAG_OPTION8), 0);
    EXPECT_EQ(seen("tl open "), std::vector<std::string>{"10"}); // option bits 2 and 8
    EXPECT_EQ(dev_->cableType, 7);
    EXPECT_EQ(dev_->firmwareVersion, 30012u);
    EXPECT_EQ(dev_->deviceReady, 1);
    EXPECT_EQ(dev_->localSlave, 1);
    EXPECT_EQ(dev_->tlSession.load(), 1);
    ASSERT_NE(dev_->cardD, nullptr);
    EXPECT_EQ(dev_->cardD->channelCount, TLD_CHANNELS);
    uint16_t cable = 0;
    EXPECT_EQ(SIGetCableType(dev_, &cable), SI_OK) << "known since the open: no query";
    EXPECT_EQ(cable, 7);
    EXPECT_EQ(seen("request ").size(), 1u);
}

TEST_F(OspreyTransport, SlaveThatOnlyAcknowledgesEndsAtTheLimit) {
    startOsprey({"--run", "tl", "--ack-forever"});
    openLink();
    // Both bounds matter. The lower one shows that the open goes on waiting while acknowledgements
    // come in, the upper one that acknowledgements do not extend the limit. The same pair is
    // checked again for a channel command below.
    uint64_t t0 = nowMs();
    EXPECT_EQ(TLDOpenDevice(dev_, 0), TLD_OPEN_FAILED);
    EXPECT_GE(nowMs() - t0, TLD_OPEN_LIMIT_MS);
    EXPECT_LT(nowMs() - t0, TLD_OPEN_LIMIT_MS + 100);
    EXPECT_EQ(dev_->deviceReady, 0);
    EXPECT_EQ(dev_->cableType, 0) << "nothing taken from an open that failed";
    // The card is there: a channel command ends at its own limit.
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 1);
    const TLChannelHandle h = handle(can);
    t0 = nowMs();
    EXPECT_EQ(BIOpenChannel(&h, kCanCode), TL_TIMEOUT);
    EXPECT_GE(nowMs() - t0, TLD_COMMAND_LIMIT_MS);
    EXPECT_LT(nowMs() - t0, TLD_COMMAND_LIMIT_MS + 100);
    EXPECT_EQ(dev_->openSlaveCount, 0) << "nothing recorded of an open never answered";
}

TEST_F(OspreyTransport, DeadLinkEndsEveryCommandAtOnce) {
    openTransport({"--mute-after", "1"}); // the device open is answered, nothing after it
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 1);
    const TLChannelHandle h = handle(can);
    // All 16 bits are set beforehand, so a transmit that cleared its bits before it knew the
    // outcome would be noticed.
    TLSetEventBits(can, 0xFFFF);
    const Bytes a = pattern(30, 1);
    // The time is taken once for the four commands that follow, so the bound at the end covers
    // their sum and not each one alone.
    const uint64_t t0 = nowMs();
    EXPECT_EQ(BITransmitMessage(&h, 0, kCode4, a.data(), 30), TL_TIMEOUT);
    EXPECT_EQ(TLEventWord(can), 0xFFFFu) << "a failed transmit leaves the event word";
    EXPECT_EQ(BIOpenChannel(&h, kCanCode), TL_TIMEOUT);
    EXPECT_EQ(BISetCanBaudrate(&h, 500000, 0), TL_TIMEOUT);
    uint8_t buffer[10];
    // The room is both input and output: 10 bytes offered, and 0 after the failure, so a caller
    // that looks only at the length finds no data.
    uint16_t room = sizeof buffer;
    EXPECT_EQ(ReceiveTL(&h, 0, buffer, &room), TL_TIMEOUT);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(dev_->openSlaveCount, 0);
    // One failed recovery (a response time-out on the request, one on the sync frame) and the
    // link is dead: nothing after it waits.
    EXPECT_LT(nowMs() - t0, 2000u);
}

TEST_F(OspreyTransport, TransmitsGoOutInFramesOfAtMost250PayloadBytes) {
    openTransport();
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 1);
    const TLChannelHandle h = handle(can);
    ASSERT_EQ(BIOpenChannel(&h, kCanCode), 0);
    struct Row {
        const char* name;
        // Lengths of the two data parts that TLDTransmitMessage joins into one message.
        size_t first, second;
        std::vector<std::string> frames;
    };
    // The first frame carries the 9-byte head (5 and the 4-byte code) and 241 data bytes.
    const Row rows[] = {{"600 bytes", 600, 0, {"1 250", "1 250", "1 109"}},
                        {"two parts", 300, 100, {"1 250", "1 159"}},
                        {"one frame", 241, 0, {"1 250"}},
                        {"empty", 0, 0, {"1 9"}}};
    // Frames after the first carry no head. 600 bytes go as 241, 250 and 109. With 300 + 100
    // bytes, the second frame holds the last 59 of the first part and all 100 of the second, 159
    // together, so the parts are not split at their border. An empty message still sends its
    // 9-byte head.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TLSetEventBits(can, 0xFFFF);
        const size_t before = seen("tl frame ").size();
        const Bytes a = pattern(r.first, 3), b = pattern(r.second, 100);
        ASSERT_EQ(TLDTransmitMessage(can, 0, kCode4, a.data(), uint16_t(a.size()), b.data(),
                                     uint16_t(b.size())),
                  0);
        const auto frames = seen("tl frame ");
        EXPECT_EQ(std::vector<std::string>(frames.begin() + long(before), frames.end()), r.frames);
        EXPECT_EQ(seen("tl message 0 ").back(),
                  std::to_string(r.first + r.second) + " mode 129 code 02e00700");
        // 0xFFFF without 0xE3C0 leaves 0x1C3F: the transmit must clear its own bits and no others.
        EXPECT_EQ(TLEventWord(can), 0xFFFFu & ~TLD_TRANSMIT_CLEARS) << "bits 0xE3C0 cleared";
    }
    // A frame transmit is request type 4; what came back is the message sent.
    const Bytes frame = pattern(12, 9);
    // With a null control code the head is only its 5 fixed bytes, so 12 data bytes make the 17 in
    // the log.
    ASSERT_EQ(BITransmitFrame(&h, 0, nullptr, frame.data(), uint16_t(frame.size())), 0);
    EXPECT_EQ(seen("tl frame ").back(), "4 17");
}

TEST_F(OspreyTransport, ChannelNumbersTheDeviceHasNoChannelForAreRefused) {
    struct Row {
        const char* number;
        TLStatus result;
        // The expected count of open channels, 1 or 0, compared with both the device's and the
        // context's counter.
        uint16_t recorded;
    };
    // 49 is the highest number accepted. A refused number comes back in the low byte under 0xFF:
    // 50 is 0x32 and gives 0xFF32, 255 gives 0xFFFF. A refused channel must not be counted, or the
    // wait would poll a channel that does not exist.
    for (const Row& r : {Row{"49", 49, 1}, Row{"50", 0xFF32, 0}, Row{"255", 0xFFFF, 0}}) {
        SCOPED_TRACE(r.number);
        TearDown();
        SetUp();
        openTransport({"--channel-number", r.number});
        // The layer's number 3 is not the slave's: the open returns the number from the reply, and
        // the close below has to be given that number, 49.
        TLChannelContext* can = channel(3, TL_CHANNEL_KIND_CAN, 2);
        EXPECT_EQ(TLDOpenChannel(can, kCanCode), r.result);
        EXPECT_EQ(dev_->openSlaveCount, r.recorded);
        EXPECT_EQ(can->openChannelCount.load(), r.recorded) << "the wait polls what was opened";
        // The code is logged in hex, so the 40 that starts kCanCode reads 28. The line is there
        // for refused numbers too, because the refusal follows the slave's reply.
        EXPECT_EQ(seen("tl channel ").back(), std::string(r.number) + " 2 2 2801000000");
        if (r.recorded) {
            EXPECT_EQ(TLDCloseChannel(can, 49), 0);
            EXPECT_EQ(dev_->openSlaveCount, 0);
            EXPECT_EQ(seen("tl close ").back(), "49");
        }
        peer_.stop(SIGTERM);
    }
}

TEST_F(OspreyTransport, ControlCodesThatCannotBeSentAreRefusedBeforeAnyRequest) {
    openTransport();
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 1);
    Bytes tooLong; // 97 bytes with the end byte: four more than an open may carry
    for (int i = 0; i < 32; ++i)
        tooLong.insert(tooLong.end(), {2, uint8_t(i), 0});
    tooLong.push_back(0);
    const uint8_t invalid[] = {1, 0};
    // The first element is valid, so the bad one is found only if the check walks the whole code
    // and does not stop at its first byte.
    const uint8_t invalidLater[] = {2, 0xE0, 0x07, 19, 0}; // 19 is no element
    // Counted after the open and compared at the end: the refusals in between must not put a
    // single request on the line.
    const size_t requests = seen("request ").size();
    EXPECT_EQ(TLDOpenChannel(can, tooLong.data()), TL_BAD_CONTROL_CODE);
    EXPECT_EQ(TLDOpenChannel(can, invalid), TL_BAD_CONTROL_CODE);
    EXPECT_EQ(TLDTransmitMessage(can, 0, invalid, nullptr, 0, nullptr, 0), TL_BAD_CONTROL_CODE);
    EXPECT_EQ(TLDTesterPresentStart(can, invalidLater, 1), TL_BAD_CONTROL_CODE);
    // 78 bytes: with 3 more above the 80 of a tester-present command.
    Bytes tp(tooLong.begin() + 21, tooLong.end());
    // The 21 bytes cut off are seven whole elements, so the rest still begins at an element: 97 -
    // 21 = 76. The element put in front makes 79, and the 3 bytes that precede the code in the
    // command bring it to 82, over the limit of 80.
    ASSERT_EQ(tp.size(), 76u);
    tp.insert(tp.begin(), {2, 1, 0});
    EXPECT_EQ(TLDTesterPresentStart(can, tp.data(), 1), TL_BAD_CONTROL_CODE);
    EXPECT_EQ(seen("request ").size(), requests);
}

TEST_F(OspreyTransport, UartParametersTellWhetherTheChannelIsTheOnlyUart) {
    openTransport();
    TLChannelContext* uart = channel(1, TL_CHANNEL_KIND_UART, 1);
    const TLChannelHandle h = handle(uart);
    ASSERT_EQ(BISetUartParameters(&h, 10400, 8, 0, 1), 0);
    EXPECT_EQ(seen("tl uart ").back(), "1 10400 only=1");
    // Allocating the context is enough to change the next command's flag; this second UART channel
    // is never opened.
    channel(2, TL_CHANNEL_KIND_UART, 2);
    ASSERT_EQ(BISetUartParameters(&h, 9600, 8, 0, 1), 0);
    EXPECT_EQ(seen("tl uart ").back(), "1 9600 only=0");
    // Wrong kinds and controllers go nowhere.
    TLChannelContext* can = channel(4, TL_CHANNEL_KIND_CAN, 1);
    // The layer hands out a context for controller 3; it is the Osprey's parameter command that
    // refuses it.
    TLChannelContext* odd = channel(5, TL_CHANNEL_KIND_UART, 3);
    const size_t requests = seen("request ").size();
    EXPECT_EQ(TLDSetUartParameters(can, 9600, 8, 0, 1), TL_BLOCKED);
    EXPECT_EQ(TLDSetUartParameters(odd, 9600, 8, 0, 1), TL_BLOCKED);
    EXPECT_EQ(TLDSetCanBaudrate(uart, 500000, 0), TL_BLOCKED);
    EXPECT_EQ(seen("request ").size(), requests);
    const TLChannelHandle c = handle(can);
    ASSERT_EQ(BISetCanBaudrate(&c, 500000, 3), 0);
    EXPECT_EQ(seen("tl baud ").back(), "1 500000 3");
    // The rate is also stored in the context once the command has succeeded.
    EXPECT_EQ(can->bitRate.load(), 500000u);
}

TEST_F(OspreyTransport, ReceiveCopiesTheRoomAndDrainsTheRestOfTheMessage) {
    openTransport();
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 1);
    TLChannelHandle h = handle(can);
    ASSERT_EQ(BIOpenChannel(&h, kCanCode), 0);
    const Bytes big = pattern(300, 5), small = pattern(50, 77);
    ASSERT_EQ(BITransmitMessage(&h, 0, nullptr, big.data(), 300), 0); // it comes back
    ASSERT_EQ(BITransmitMessage(&h, 0, nullptr, small.data(), 50), 0);
    // The wait sees the slave's events on the channel it opened.
    EXPECT_EQ(TLChannelPoll(&h, TL_EVENT_FLAG0, 1), TL_EVENT_FLAG0);
    uint8_t buffer[400];
    // The fill shows where the copy stops. Byte 100 of the message would be 5 + 700 modulo 256,
    // which is 0xC1, so an 0xEE still in that place was not overwritten.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    uint16_t room = 100;
    // The first 100 bytes already fit in the first reply of 248. The second request is there only
    // to take the other 52 off the slave, or they would be returned as the start of the next
    // message.
    const size_t receives = seen("exec 7 ").size();
    ASSERT_EQ(ReceiveTL(&h, 0, buffer, &room), 0);
    EXPECT_EQ(room, 100) << "the room holds what was copied, not the 300 announced";
    EXPECT_EQ(Bytes(buffer, buffer + 100), Bytes(big.begin(), big.begin() + 100));
    EXPECT_EQ(buffer[100], 0xEE);
    EXPECT_EQ(seen("exec 7 ").size() - receives, 2u) << "248 bytes, then the other 52";
    room = sizeof buffer;
    ASSERT_EQ(ReceiveTL(&h, 0, buffer, &room), 0);
    EXPECT_EQ(room, 50);
    EXPECT_EQ(Bytes(buffer, buffer + 50), small) << "the next message, nothing of the last";
    // With no message left the receive still succeeds, and the room of 0 is the only sign that
    // nothing came.
    room = sizeof buffer;
    ASSERT_EQ(ReceiveTL(&h, 0, buffer, &room), 0);
    EXPECT_EQ(room, 0);
}

TEST_F(OspreyTransport, FlashChannelPollOfADeadLinkRecordsTheTimeOut) {
    openTransport({"--mute-after", "2"}); // open device and channel, then nothing
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 1);
    TLChannelHandle h = handle(can);
    ASSERT_EQ(BIOpenChannel(&h, kCanCode), 0);
    // The poll has no status to return, so a dead link shows up as the error event, with the cause
    // in lastError and in the event record.
    EXPECT_EQ(FlashChannelPoll(0, TL_EVENT_ERROR, can), TL_EVENT_ERROR);
    EXPECT_EQ(can->lastError.load(), TL_TIMEOUT);
    const TLEventArea& area = dev_->cardD->eventAreas[0];
    // This must hold before record 0 is read: a write position of 1 means that exactly one record
    // was written, in the first slot.
    ASSERT_EQ(area.writePos.load(), 1);
    const uint8_t* record = area.records[0];
    // The whole record is compared, trailing zeros included. Bytes 3 and 4 are 0xFFCD with the low
    // byte first.
    EXPECT_EQ(Bytes(record, record + TL_EVENT_RECORD_BYTES),
              (Bytes{0, 0, 1, 0xCD, 0xFF, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(SioLinkDead());
}

TEST_F(OspreyTransport, MonitorReadsKeepWhatDoesNotFitAndCountEmptyReads) {
    openTransport({"--monitor-records", "20"});
    TLCanMonitorRecord records[30];
    uint16_t room = 4;
    ASSERT_EQ(SIReadCanMonitor(dev_, 1, records, &room, 0), 0);
    ASSERT_EQ(room, 4); // 13 came: 9 are kept
    EXPECT_EQ(dev_->cached[TL_MON_CAN1], 9);
    room = 30;
    // The kept records are handed out before the new ones, so appending after the first 4 must
    // give all 20 in order. The identifiers rise by one from 0x100, so a lost, doubled or swapped
    // record fails the loop below.
    ASSERT_EQ(SIReadCanMonitor(dev_, 1, records + 4, &room, 0), 0);
    ASSERT_EQ(room, 16); // 9 kept, 7 new
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(TLMonitorId(records[i]), uint32_t(0x100 + i)) << i;
    // The read that emptied the slave still delivered records and does not count as empty; only
    // the next one, which brings none, does.
    EXPECT_EQ(dev_->emptyReads[TL_MON_CAN1].load(), 0u);
    room = 30;
    ASSERT_EQ(SIReadCanMonitor(dev_, 1, records, &room, 0), 0);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(dev_->emptyReads[TL_MON_CAN1].load(), 1u);
    ASSERT_EQ(SIResetCanMonitor(dev_, 1), 0);
    EXPECT_EQ(seen("tl monitor reset ").back(), "7");
}

TEST_F(OspreyTransport, RecordCountsBeyondTheReplyGiveOnlyTheRecordsPresent) {
    // The replies claim 200 records while the slave has 5 and 3. The counts handed out must follow
    // the data that arrived, not the number announced.
    openTransport({"--monitor-records", "5", "--records", "3", "--announce", "200"});
    TLCanMonitorRecord records[200];
    uint16_t room = 200;
    ASSERT_EQ(SIReadCanMonitor(dev_, 1, records, &room, 0), 0);
    EXPECT_EQ(room, 5);
    EXPECT_EQ(dev_->cached[TL_MON_CAN1], 0) << "nothing stale kept";
    uint8_t list[6 * 200];
    room = 200;
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 1);
    TLChannelHandle h = handle(can);
    ASSERT_EQ(BIGetRecordList(&h, list, &room), 0);
    EXPECT_EQ(room, 3);
    // The room counts records, not bytes: with space for 2 of the 3, the list is cut at 2.
    room = 2;
    ASSERT_EQ(SIGetRecordList(dev_, list, &room), 0);
    EXPECT_EQ(room, 2);
}

TEST_F(OspreyTransport, SystemCommandsCarryTheirPayloads) {
    openTransport();
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 2);
    TLChannelHandle h = handle(can);
    EXPECT_EQ(TesterPresentStartTL(&h, kCode4, 7), 0);
    EXPECT_EQ(seen("tl tp start ").back(), "7 7 c8020202e00700"); // 200, kind, controller, code
    EXPECT_EQ(BITesterPresentStatus(&h, 7), 2);
    EXPECT_EQ(TesterPresentStopTL(&h, 7), 0);
    EXPECT_EQ(seen("tl tp stop ").back(), "7");
    // Words go out low byte first: 0x30 and 0x31 appear as 3000 and 3100 after the two leading
    // bytes 02 and 09.
    const uint16_t words[] = {0x30, 0x31};
    EXPECT_EQ(ParameterCommandTL(dev_->cardD, 9, 2, words, 2), 0);
    EXPECT_EQ(seen("tl parameters ").back(), "2 020930003100");
    uint16_t many[40] = {};
    EXPECT_EQ(TLDParameterCommand(dev_->cardD, 0, 1, many, 40), TL_BAD_CONTROL_CODE);
    EXPECT_EQ(TLDParameterCommand(dev_->cardD, 0, 3, many, 1), TL_BLOCKED);
    const uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(BIConfigure(&h, 0x37, 0x11223344, first, nullptr, nullptr, 0), 0);
    EXPECT_EQ(seen("tl configure ").back().size(), 68u) << "the 34-byte block";
    uint16_t value = 0;
    const uint8_t two[2] = {5, 6};
    EXPECT_EQ(TLDSlaveCommand(dev_, 8, two, 2, &value, 2), 0);
    EXPECT_EQ(value, 0x0102);
    // The two data bytes are followed by the reply size asked for, 2.
    EXPECT_EQ(seen("tl slave ").back(), "050602");
    EXPECT_EQ(TLDSlaveCommand(dev_, 26, two, 2, &value, 2), TLD_UNKNOWN_COMMAND);
    const uint8_t request[3] = {4, 0x0A, 0x0B};
    uint8_t reply[2] = {};
    EXPECT_EQ(TLDSlaveControl(dev_, request, reply), 0);
    EXPECT_EQ(reply[0] | reply[1] << 8, 0x1234);
    // At 300 bytes the echo is longer than the 250 payload bytes of one frame.
    Bytes echo = pattern(300, 1);
    EXPECT_EQ(TLDEchoTest(dev_, echo.data(), 300), 0);
    uint16_t mv = 0;
    EXPECT_EQ(SIGetBatteryVoltage(dev_, &mv), 0);
    EXPECT_EQ(mv, 12400);
    uint16_t delta = 0;
    EXPECT_EQ(SIReadCounterDelta(dev_, &delta), 0);
    // Only the second read's delta is checked, since it is the first one measured from a read made
    // by this test.
    EXPECT_EQ(SIReadCounterDelta(dev_, &delta), 0);
    EXPECT_EQ(delta, 1000);
}

TEST_F(OspreyTransport, StreamedMessageGoesOutInPiecesAndEndsWithItsCode) {
    openTransport();
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 1);
    TLChannelHandle h = handle(can);
    ASSERT_EQ(BIOpenChannel(&h, kCanCode), 0);
    const Bytes first = pattern(100, 1), second = pattern(150, 2);
    // The first message goes whole; the pump is there from then on.
    TLDStreamBeginMessage(can);
    ASSERT_EQ(TLDStreamWrite(can, first.data(), 100), 100);
    ASSERT_EQ(BITransmitWithControlCode(&h, 0, kCode4, first.data(), 100, 100), 0);
    EXPECT_EQ(seen("tl message 0 ").back(), "100 mode 129 code 02e00700");
    // The next one streams while it is written: the poll sends the length of the last as a
    // guess, the transmit the rest and the end with the code.
    TLDStreamBeginMessage(can);
    ASSERT_EQ(TLDStreamWrite(can, second.data(), 150), 150);
    // 100 of the 150 bytes written go out here, as many as the last message had. The control code
    // is not given until the transmit call, so the head is only 5 bytes, which makes 105. The
    // transmit then has 50 bytes left to send.
    FlashChannelPoll(0, TL_EVENT_FLAG0, can);
    EXPECT_EQ(seen("tl frame ").back(), "1 105"); // the head and 100 bytes
    ASSERT_EQ(BITransmitWithControlCode(&h, 0, kCode4, second.data(), 150, 150), 0);
    EXPECT_EQ(seen("tl message 0 ").back(), "150 mode 8 code 02e00700");
    uint8_t buffer[200];
    // Both messages must come back in the order sent, the streamed one as a single message of 150
    // bytes although it left in pieces.
    for (const Bytes& sent : {first, second}) {
        uint16_t room = sizeof buffer;
        ASSERT_EQ(ReceiveTL(&h, 0, buffer, &room), 0);
        EXPECT_EQ(Bytes(buffer, buffer + room), sent);
    }
    // A plain message transmit ends the stream.
    ASSERT_EQ(BITransmitMessage(&h, 0, nullptr, first.data(), 10), 0);
    EXPECT_EQ(TLDStreamPoll(can), 0);
}

TEST_F(OspreyTransport, EchoTestThatComesBackChangedFails) {
    openTransport({"--bad-echo"});
    const Bytes echo = pattern(20, 1);
    EXPECT_EQ(TLDEchoTest(dev_, echo.data(), 20), SI_UNEXPECTED_RESPONSE);
    // A length over the maximum gets a different error from a changed echo. It has to be refused
    // before the data is read, because echo holds only 20 bytes.
    EXPECT_EQ(TLDEchoTest(dev_, echo.data(), TLD_ECHO_MAX + 1), SI_INVALID_PARAMETER);
}

TEST_F(OspreyTransport, OperationsOfSeveralThreadsShareTheLink) {
    openTransport({"--monitor-records", "40"});
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 1);
    TLChannelContext* uart = channel(1, TL_CHANNEL_KIND_UART, 1);
    TLChannelHandle c = handle(can), u = handle(uart);
    ASSERT_EQ(BIOpenChannel(&c, kCanCode), 0);
    // Three threads add to this count, so it is atomic; the two workers report through it and the
    // result is checked after they have been joined.
    std::atomic<int> failures{0};
    std::thread transmitter([&] {
        const Bytes m = pattern(300, 4);
        for (int i = 0; i < 20; ++i) {
            if (BITransmitMessage(&c, 0, kCode4, m.data(), 300) != 0) ++failures;
            uint8_t buffer[300];
            uint16_t room = sizeof buffer;
            // Only this thread transmits or receives on the CAN channel, so each receive must
            // return the message just sent, whole and unmixed with the other threads' replies.
            if (ReceiveTL(&c, 0, buffer, &room) != 0 || Bytes(buffer, buffer + room) != m)
                ++failures;
        }
    });
    std::thread commander([&] {
        for (int i = 0; i < 20; ++i)
            if (BISetUartParameters(&u, 9600 + i, 8, 0, 1) != 0) ++failures;
    });
    uint16_t records = 0;
    // The main thread is the third user of the link. How many records these reads get depends on
    // how the threads interleave, so only the sum is checked, after the loop below has fetched the
    // rest.
    for (int i = 0; i < 20; ++i) {
        TLCanMonitorRecord r[4];
        uint16_t room = 4;
        if (SIReadCanMonitor(dev_, 1, r, &room, 0) != 0) ++failures;
        records = uint16_t(records + room);
    }
    transmitter.join();
    commander.join();
    // The room starts at 1 only to enter the loop, which ends with the first read that brings
    // nothing. It has to run after the joins, when no further message can add a record.
    for (uint16_t room = 1; room;) { // what the reads above did not reach
        TLCanMonitorRecord r[16];
        room = 16;
        ASSERT_EQ(SIReadCanMonitor(dev_, 1, r, &room, 0), 0);
        records = uint16_t(records + room);
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(records, 40 + 20) << "the preloaded records and one per message sent";
    // Operations that cut into each other's dialog would force a resynchronisation, which a retry
    // could hide from the failure count.
    EXPECT_EQ(SioDialogStatistics()->resyncs.load(), 0u);
}

TEST_F(OspreyTransport, WaitForSlaveTicksEndsAfterTwoEmptyMonitorReads) {
    openTransport();
    TLChannelContext* can = channel(0, TL_CHANNEL_KIND_CAN, 1);
    std::atomic<bool> done{false};
    // The wait needs another thread to read the monitor. No records are loaded, so these reads
    // come back empty and raise the count it waits for. The bound of 10000 rounds ends the reader
    // even if done is never set.
    std::thread reader([this, &done] {
        TLCanMonitorRecord r[4];
        for (int i = 0; i < 10000 && !done.load(); ++i) {
            uint16_t room = 4;
            SIReadCanMonitor(dev_, 1, r, &room, 0);
        }
    });
    TLDWaitSlaveTicks(can);
    // Set before the join, so that the reader stops at its next check and does not run through its
    // remaining rounds.
    done = true;
    reader.join();
    EXPECT_GE(dev_->emptyReads[TL_MON_CAN1].load(), 2u);
}

} // namespace
