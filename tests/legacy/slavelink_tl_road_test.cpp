// The slave link's transport layer on the road: canbusd, simturbine carrying the simulated
// slave's TL personality on its bus, simecu, and a device of letter v logged on to the board and
// booted with "TLSlave". Channels are opened and used through the driver layer's channel API.
#include "engine_board_fixture.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_row.h"
#include "legacysl/sifs_si.h"
#include "legacysl/tlfs_api.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_backend_rows.h"
#include "legacydrv/tl_channel_events.h"

#include "canbus/CanBusClient.h"
#include "testkit/Periods.h"

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

namespace {

using legacytest::g_nowUs;
using legacytest::waitFor;

// The fixture builds the road from the far end inwards: bus daemon, simulated ECU, engine board,
// then logon and boot, because each step uses what the earlier ones started. The tests then open
// channels with control codes and send requests. They check both ends: the answers that come back
// as channel events, and the commands that reached the slave, read from the board's log through
// commands(). The identification number here is given to the ECU at its start and expected back in
// its answer.
constexpr const char* kVin = "WVWZZZ1JZ3W386752";

// An ISO 15765 channel's control code: timing, request and response identifier, padding.
std::vector<uint8_t> isoCode(uint16_t request = 0x7E0, uint16_t response = 0x7E8) {
    std::vector<uint8_t> c = {12, 100, 0, 0, 0, 100, 0, 0, 2, 100, 0, 100, 0, 0, 0, 0, 0};
    // Identifiers stand low byte first, so 0x7E0 becomes E0 07. The item 48, 1, 0xCC sets the
    // padding byte, and the zero at the end closes the code.
    c.insert(c.end(), {205, 2, uint8_t(request), uint8_t(request >> 8), 6, uint8_t(response),
                       uint8_t(response >> 8), 10, 0, 0, 0, 48, 1, 0xCC, 0, 0, 0, 0, 0});
    return c;
}

class TlRoad : public ebtest::EngineBoardTest {
  protected:
    // The base call goes straight to LegacyTest, since the board is started further down, with its
    // CAN side on can0. A failed ASSERT in here skips the test body but not TearDown, which
    // therefore has to cope with a half-built road.
    void SetUp() override {
        legacytest::LegacyTest::SetUp();
        trace.start();
        // Has to come before the first child process, as a child gets its environment when it
        // starts.
        setenv("VCI_SIM_DIR", tmp_.path().c_str(), 1);
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The port
        // really used is read from the line the daemon prints.
        ASSERT_TRUE(canbusd_.startPiped({testkit::builtProgram("canbusd"), "--bus", "can0:500000",
                                         "--unpaced", "--socketcand-port", "0"}));
        std::string line;
        ASSERT_TRUE(canbusd_.readLine(line, 10000)) << "no canbusd";
        const size_t at = line.find("socketcand=");
        ASSERT_NE(at, std::string::npos) << line;
        // 11 is the length of "socketcand="; atoi stops at the first character behind the digits.
        socketcand_ = std::atoi(line.c_str() + at + 11);
        ASSERT_TRUE(ecu_.start(testkit::builtProgram("simecu"), {"--bus", "can0", "--vin", kVin},
                               {}, tmp_.file("simecu.log")));
        // Waiting for the ready line keeps a test's first request from going out before the ECU
        // listens.
        ASSERT_TRUE(ecu_.waitForLog("simecu ready", 10000))
            << testkit::readFile(tmp_.file("simecu.log"));
        ASSERT_TRUE(board.start(tmp_.path(), {"--can1", "can0"})) << board.log();
        // The ports are known once the board runs, and logon() below needs them, which fixes the
        // place of this line.
        setenv("VCI_ENGINE_BOARD_PORTS",
               (std::to_string(board.control) + "," + std::to_string(board.debug)).c_str(), 1);
        // Installed before the boot, so that the transport layer's calls find the slave link;
        // TearDown takes it out again.
        SIFSInstallLayerRow();
        ASSERT_EQ(logon(), 1);
        SIVCISetTransferActive(device);
        ASSERT_EQ(SIFSBootSlave(device, "TLSlave", 0, 0), 0);
        ASSERT_NE(device->cardSlaveLink, nullptr);
    }
    // Channels are freed first, while the device they belong to and the board still exist. The
    // layer's row goes after the base teardown, so that a later test in this process does not find
    // it.
    void TearDown() override {
        for (TLChannelHandle* h : handles_)
            BICFreeChannelTL(h);
        EngineBoardTest::TearDown();
        TLSetSlaveLinkRow(nullptr);
        unsetenv("VCI_SIM_DIR");
    }

    // Remembers the handle for TearDown, so tests do not free it themselves. A null handle is
    // returned but not remembered, and the caller has to check for it.
    TLChannelHandle* channel(uint16_t context = 0) {
        TLChannelHandle* h = BICAllocChannelTL(device, context, TL_CHANNEL_KIND_CAN, 1);
        if (h) handles_.push_back(h);
        return h;
    }
    // A poll that gives up (aborts the channel) after `ms` of real time.
    uint32_t poll(TLChannelHandle* h, uint32_t mask, int ms = 10000) {
        // The poll blocks, so it runs on its own thread. When the time is up, the abort makes it
        // return, and get() then collects its result, whichever way it ended.
        auto f = std::async(std::launch::async, [&] { return BICChannelPollTL(h, mask); });
        if (f.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready)
            BICAbortChannelTL(h);
        const uint32_t bit = f.get();
        // Reset after get(), when the poll has surely returned: earlier, the poll could miss its
        // abort, and without the reset the flag would still stand for the next poll.
        h->channel->abort = 0;
        return bit;
    }
    // The slave's commands of one byte: (length, first bytes) each.
    std::vector<std::pair<size_t, std::string>> commands(uint8_t command) {
        std::vector<std::pair<size_t, std::string>> out;
        // The log's entries are separated by blanks, for example "5:1401000000". The number is the
        // full length of the command, the hex digits cover just its beginning.
        std::istringstream in(board.ok("sl-log " + std::to_string(command)));
        std::string e;
        while (in >> e) {
            const size_t colon = e.find(':');
            out.emplace_back(std::stoul(e.substr(0, colon)), e.substr(colon + 1));
        }
        return out;
    }
    // The ECU's answer to a request on an ISO 15765 channel, as one event entry.
    std::vector<uint8_t> ask(TLChannelHandle* h, uint16_t number, const std::vector<uint8_t>& rq) {
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // After a failure the remaining steps still run.
        EXPECT_EQ(
            BICTransmitMessageTL(h, number, nullptr, rq.data(), uint16_t(rq.size()), nullptr, 0),
            0);
        EXPECT_EQ(poll(h, TL_EVENT_FLAG1), TL_EVENT_FLAG1);
        std::vector<uint8_t> answer(4095);
        // In and out: it goes in as the room in the buffer, 4095 being the longest message an ISO
        // 15765 length of 12 bits can express, and comes back as the size of the answer.
        uint16_t length = uint16_t(answer.size());
        EXPECT_EQ(BICReceiveTL(h, number, answer.data(), &length), 0);
        answer.resize(length);
        return answer;
    }

    testkit::CChildProcess canbusd_, ecu_;
    int socketcand_ = 0;
    std::vector<TLChannelHandle*> handles_;
};

TEST_F(TlRoad, TheBootSendsTheTlFlagAndTheChannelCodeOpensUpTo96Bytes) {
    EXPECT_EQ(commands(0x14).back(), (std::pair<size_t, std::string>{5, "1401000000"}));
    TLChannelHandle* h = channel();
    ASSERT_NE(h, nullptr);
    // Element 40 and one-byte elements up to 96 compiled bytes with the end byte.
    std::vector<uint8_t> code = {40, 1, 0, 0};
    // 4 bytes of element 40, 91 elements of one byte and the end byte make exactly 96, the longest
    // code accepted.
    code.insert(code.end(), 91, 25);
    code.push_back(0);
    const TLStatus opened = BICOpenChannelTL(h, code.data());
    EXPECT_LT(opened, TL_FIRST_ERROR);
    // The command carries six bytes ahead of the code: 6 + 96 = 102.
    EXPECT_EQ(commands(0x26).back().first, 6u + 96u);
    // Inserted behind the four bytes of element 40, so that the code stays well formed and its
    // length, now 97, is the one reason to refuse it.
    code.insert(code.begin() + 4, uint8_t(25));
    EXPECT_EQ(BICOpenChannelTL(h, code.data()), TL_BAD_CONTROL_CODE);
    EXPECT_TRUE(trace.has("Prompt: Control code is too long!\n"));
    EXPECT_EQ(commands(0x26).size(), 1u) << "nothing sent for the long code";
}

TEST_F(TlRoad, AMessageOf450BytesGoesOutInThreeFramesAndTheAnswerIsOneEvent) {
    TLChannelHandle* h = channel();
    const auto code = isoCode();
    const TLStatus number = BICOpenChannelTL(h, code.data());
    ASSERT_LT(number, TL_FIRST_ERROR);
    // 450 bytes are split into 193 + 194 + 63. The first frame holds one data byte less because a
    // code byte stands ahead of its data.
    std::vector<uint8_t> request(450, 0x55);
    request[0] = 0x2E;
    request[1] = 0xF1;
    request[2] = 0x90;
    const auto answer = ask(h, number, request);
    EXPECT_FALSE(answer.empty());
    const auto frames = commands(0x2B);
    ASSERT_EQ(frames.size(), 3u);
    char head[40];
    // The channel number is given out at the opening, so the expected head is built from it. Six
    // bytes precede the data, seven in the first frame: 7 + 193 and 6 + 194 both fill 200, and 6 +
    // 63 gives 69.
    std::snprintf(head, sizeof head, "2B%02X008101C1002E", unsigned(number));
    EXPECT_EQ(frames[0], (std::pair<size_t, std::string>{200, head})) << "193 bytes, bit 7, code";
    std::snprintf(head, sizeof head, "2B%02X000100C25555", unsigned(number));
    EXPECT_EQ(frames[1], (std::pair<size_t, std::string>{200, head})) << "194 bytes";
    std::snprintf(head, sizeof head, "2B%02X0501003F5555", unsigned(number));
    EXPECT_EQ(frames[2], (std::pair<size_t, std::string>{69, head})) << "63 bytes, the type";
}

TEST_F(TlRoad, ShortAndLongRequestsReachTheEcuAndEachAnswerIsOneEntry) {
    TLChannelHandle* h = channel();
    const auto code = isoCode();
    const TLStatus number = BICOpenChannelTL(h, code.data());
    ASSERT_LT(number, TL_FIRST_ERROR);
    const auto vin = ask(h, number, {0x22, 0xF1, 0x90});
    // Three bytes ahead of the 17 characters of the identification number; the comparison below
    // skips them.
    ASSERT_EQ(vin.size(), 20u);
    EXPECT_EQ(std::string(vin.begin() + 3, vin.end()), kVin);
    std::vector<uint8_t> longRequest(4095, 0x11);
    longRequest[0] = 0x2E;
    const auto answer = ask(h, number, longRequest);
    EXPECT_FALSE(answer.empty()) << "the ECU answered the 4095-byte request";
    // Split as in the test above, 193 + 20 x 194 = 4073 leaves 22 bytes for one more frame. That
    // makes 22 frames, and the short request before adds another, so the bound is met with some
    // room.
    EXPECT_GE(commands(0x2B).size(), 21u) << "4095 bytes in frames of 200";
}

TEST_F(TlRoad, TesterPresentGoesOnTheBusAtItsPeriodUntilStopped) {
    canbus::CCanBusClient peer;
    // Opened before the message is started, so that its first frames are not missed.
    ASSERT_EQ(peer.open("can0"), canbus::CanResult::Ok);
    TLChannelHandle* h = channel();
    // Request item 7E0, the message 3E 80 every 20 x 10 ms, padding.
    const std::vector<uint8_t> code = {205,  2,  0xE0, 0x07, 21, 20, 0, 2, 0x3E,
                                       0x80, 48, 1,    0xCC, 0,  0,  0, 0, 0};
    EXPECT_EQ(TesterPresentStartTL(h, code.data(), 7), 0);
    std::vector<uint64_t> times;
    while (times.size() < 10) {
        canbus::CanFrame f;
        // The time limit ends the test when the frames stop coming; without it the loop would wait
        // for a tenth frame that never arrives.
        ASSERT_EQ(peer.receiveFrame(f, 2000), canbus::CanResult::Ok);
        // The leading 2 is the length byte of an ISO 15765 single frame, followed by the two
        // message bytes. Other traffic on the bus is passed over.
        if (f.id == 0x7E0 && f.data[0] == 2 && f.data[1] == 0x3E && f.data[2] == 0x80) {
            EXPECT_EQ(f.len, 8) << "padded";
            times.push_back(f.timestampUs);
        }
    }
    // The bus stamps a frame the daemon reads late, later: the period between those on time.
    EXPECT_NEAR(testkit::onTimePeriodUs(times, 200'000), 200'000.0, 1'000.0);
    EXPECT_EQ(TesterPresentStopTL(h, 7), 0);
    EXPECT_EQ(BITesterPresentStatus(h, 7), 1) << "the slave knows it no more";
}

TEST_F(TlRoad, ABusyAcknowledgementResendsTheFrameUntilItIsTaken) {
    TLChannelHandle* h = channel();
    const auto code = isoCode();
    const TLStatus number = BICOpenChannelTL(h, code.data());
    board.ok("sl-busy 3");
    // The caller sees one normal answer of 20 bytes: the repeats happen inside the transmit call
    // and do not reach the application.
    EXPECT_EQ(ask(h, number, {0x22, 0xF1, 0x90}).size(), 20u);
    EXPECT_EQ(commands(0x2B).size(), 4u) << "three times busy, then taken";
}

TEST_F(TlRoad, AFrameChannelMeetsAPythonCanPeerOnTheSocketcandFront) {
    const std::string script = tmp_.file("peer.py");
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before Python starts. Its prints flush because output into a pipe is buffered, and the
    // test would otherwise wait for lines already printed.
    std::ofstream(script) << R"(import can, sys
bus = can.Bus(interface='socketcand', channel='can0', host='127.0.0.1', port=int(sys.argv[1]))
print('ready', flush=True)
while True:
    m = bus.recv(10)
    if m is None:
        print('none', flush=True)
        break
    if m.arbitration_id == 0x123:
        print('got %03x %s' % (m.arbitration_id, m.data.hex()), flush=True)
        bus.send(can.Message(arbitration_id=0x456, data=bytes([0xDE, 0xAD, 0xBE, 0xEF]),
                             is_extended_id=False))
        print('sent', flush=True)
        break
bus.shutdown()
)";
    testkit::CChildProcess peer;
    ASSERT_TRUE(peer.startPiped({"/usr/bin/python3", script, std::to_string(socketcand_)}));
    std::string line;
    ASSERT_TRUE(peer.readLine(line, 20000));
    // The peer must be on the bus before the test transmits, since a frame is not kept for a
    // listener that joins later.
    ASSERT_EQ(line, "ready");
    TLChannelHandle* h = channel();
    const uint8_t frameCode[] = {40, 1, 0, 0, 0};
    const TLStatus number = BICOpenChannelTL(h, frameCode);
    ASSERT_LT(number, TL_FIRST_ERROR);
    // The identifier 0x123 stands low byte first as 23 01.
    const uint8_t id[] = {2, 0x23, 0x01, 0};
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(BICTransmitFrameTL(h, number, id, data, 8, nullptr, 0), 0);
    ASSERT_TRUE(peer.readLine(line, 20000));
    EXPECT_EQ(line, "got 123 0102030405060708");
    ASSERT_TRUE(peer.readLine(line, 20000));
    EXPECT_EQ(line, "sent");
    // The peer's frame comes back as a monitor record of the first CAN controller.
    bool seen = false, own = false;
    // Both flags live outside the lambda and add up over its calls, as the two records may come in
    // different reads.
    ASSERT_TRUE(waitFor([&] {
        TLCanMonitorRecord records[64];
        // Set anew on each pass: the call takes it as the room in the array and returns the number
        // of records in it.
        uint16_t count = 64;
        EXPECT_EQ(SIReadCanMonitor(device, 1, records, &count, 1), 0);
        for (uint16_t i = 0; i < count; ++i) {
            // The low two bits of the flags tell the directions apart: 0 on the frame received
            // from the peer, 1 on the frame this channel sent itself.
            if (TLMonitorId(records[i]) == 0x456 && records[i].length == 4 &&
                records[i].data[0] == 0xDE && (records[i].flags & 3) == 0)
                seen = true;
            if (TLMonitorId(records[i]) == 0x123 && (records[i].flags & 3) == 1) own = true;
        }
        return seen && own;
    })) << "seen "
        << seen << ", own " << own;
}

TEST_F(TlRoad, ACanEntryAddedTwiceSendsOneCommandAndParametersStopAt39) {
    TLChannelHandle* h = channel();
    const auto code = isoCode();
    ASSERT_LT(BICOpenChannelTL(h, code.data()), TL_FIRST_ERROR);
    const uint8_t entry[10] = {0xFF, 0xFF, 0xFF, 0, 0, 0xE8, 0x07, 0, 0, 1};
    // The second call must return the number of the first without asking the slave again, which
    // the command count below confirms.
    const uint16_t a = TLFSAddCanEntry(h->channel, entry), b = TLFSAddCanEntry(h->channel, entry);
    EXPECT_EQ(a, b);
    EXPECT_EQ(commands(0x21).size(), 1u) << "one command, the number remembered";
    const uint8_t odd[10] = {0xFF, 0, 0, 0, 0};
    EXPECT_EQ(TLFSAddCanEntry(h->channel, odd), TL_BAD_CONTROL_CODE);
    std::vector<uint16_t> values(40, 7);
    EXPECT_EQ(TLFSParameterCommand(device->cardSlaveLink, 1, 1, values.data(), 39), 0);
    EXPECT_EQ(TLFSParameterCommand(device->cardSlaveLink, 1, 1, values.data(), 40),
              TL_BAD_CONTROL_CODE);
    const auto sent = commands(0x21);
    // Two in total: the first entry and the 39 values. The malformed entry and the 40 values were
    // refused before anything was sent.
    ASSERT_EQ(sent.size(), 2u);
    // 39 values of two bytes are 78, and two bytes of count make 80.
    EXPECT_EQ(sent[1].first, 3u + 80u) << "39 values, their count and the byte";
}

TEST_F(TlRoad, CountersConfigurationAndRecordListComeFromTheTlSlave) {
    EXPECT_EQ(TLFSReadSlaveConfiguration(0, device), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(device->identity)), "SIMULATED TL SLAVE");
    EXPECT_EQ(device->slaveVersion, 31200u);
    EXPECT_EQ(device->cableType, 5) << "letter v asks the engine board";
    uint16_t battery = 0;
    EXPECT_EQ(TLFSReadSlaveCounters(device, 0, &battery), 0);
    EXPECT_EQ(battery, 12600);
    uint8_t records[60];
    // Room for 10 entries of 6 bytes in the 60-byte buffer; the call replaces it with the number
    // found, 2. Offset 6 below is thus the first byte of the second entry.
    uint16_t count = 10;
    EXPECT_EQ(TLFSGetRecordList(device->cardSlaveLink, records, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(records[6], 0x66);
}

} // namespace
