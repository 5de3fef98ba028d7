// The serial VCI probe against the stand-in at the far end of a simulated line or of a pty.
#include "serial_fixture.h"
#include "trace_recorder.h"
#include "tkserver/osprey_check_program.h"
#include "tkserver/serial_port_line.h"
#include "tkserver/serial_port_osprey.h"
#include "tkserver/serial_port_termios.h"

#include <csignal>

namespace {

using tk::CSerialPort;
using tk::CSerialPortOsprey;

int32_t check(int32_t port, bool disablePowerCheck = false, const char* program = nullptr) {
    CSerialPortOsprey osprey;
    osprey.SetDisablePowerCheck(disablePowerCheck);
    if (program) osprey.SetCheckProgram(program);
    return osprey.CheckPortForOsprey(port);
}

TEST_F(SerialFixture, AVciOnTheLineRunsTheCheckProgramAndIsActive) {
    startLineVci(3);
    TraceRecorder trace;
    EXPECT_EQ(check(3), tk::kPortActive);
    const std::string events = log(3);
    EXPECT_NE(events.find("reset\n"), std::string::npos) << events;
    EXPECT_NE(events.find("sync\n"), std::string::npos);
    EXPECT_NE(events.find("program 116\n"), std::string::npos);
    EXPECT_TRUE(
        TraceRecorder::has(tk::kTraceDebug4, "CSerialPort::CheckPortForOsprey port 3 returns 2"));
}

struct ProbeRow {
    std::vector<std::string> options;
    bool disablePowerCheck;
    int32_t state;
    bool programSent;
};

void PrintTo(const ProbeRow& row, std::ostream* os) {
    for (const std::string& o : row.options)
        *os << o << " ";
    *os << (row.disablePowerCheck ? "no power check" : "power check");
}

class Probes : public SerialFixture, public ::testing::WithParamInterface<ProbeRow> {};

TEST_P(Probes, AnswerByCableAndBootLoader) {
    startLineVci(3, GetParam().options);
    EXPECT_EQ(check(3, GetParam().disablePowerCheck), GetParam().state);
    EXPECT_EQ(log(3).find("rx ") != std::string::npos, GetParam().programSent) << log(3);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Probes,
    ::testing::Values(ProbeRow{{}, true, tk::kPortActive, false}, // loop-back alone
                      ProbeRow{{"--answer1", "7"}, false, tk::kPortCableOnly, true},
                      ProbeRow{{"--answer1", "-1"}, false, tk::kPortCableOnly, true},
                      ProbeRow{{"--answer2", "1"}, false, tk::kPortCableOnly, true},
                      ProbeRow{{"--answer2", "-1"}, false, tk::kPortCableOnly, true},
                      ProbeRow{{"--no-loop"}, false, tk::kPortNothing, false},
                      ProbeRow{{"--no-loop"}, true, tk::kPortNothing, false}));

TEST_F(SerialFixture, AProgramWithABadChecksumStopsAndTheCheckFails) {
    startLineVci(3);
    std::string program = tk::kOspreyCheckProgram;
    const size_t third = program.find(":10011000");
    ASSERT_NE(third, std::string::npos);
    program[third + 9] = program[third + 9] == '0' ? '1' : '0'; // one data digit changed
    tk::HexRecord r;
    int32_t consumed = 0;
    EXPECT_EQ(CSerialPortOsprey::ParseHexRecord(program.c_str() + third, r, consumed), -2);
    EXPECT_EQ(check(3, false, program.c_str()), tk::kPortCableOnly);
    EXPECT_EQ(log(3).find("program 116"), std::string::npos);
}

TEST_F(SerialFixture, APortHeldElsewhereProbesAsInUse) {
    startLineVci(3);
    CSerialPort holder;
    ASSERT_TRUE(holder.Open(3));
    TraceRecorder trace;
    EXPECT_EQ(CSerialPort().CheckPortState(3), tk::kPortInUse);
    EXPECT_EQ(check(3), tk::kPortInUse);
    EXPECT_TRUE(TraceRecorder::has(
        tk::kTraceDebug1,
        "CSerialPort::CheckPortForOsprey port 3 is opened by another application"));
    holder.Close();
    EXPECT_EQ(CSerialPort().CheckPortState(3), tk::kPortCableOnly);
    EXPECT_EQ(check(3, true), tk::kPortActive);
}

// Another program (python3 here) that locks the device, as serial programs on Linux do.
TEST_F(SerialFixture, APortLockedByAnotherProgramIsInUse) {
    startLineVci(3);
    startPtyVci(5);
    testkit::CChildProcess holder;
    ASSERT_TRUE(holder.startPiped(
        {"/usr/bin/python3", "-c",
         "import fcntl, os, sys, time\n"
         "fds = [os.open(p, os.O_RDWR | os.O_NOCTTY | os.O_CREAT) for p in sys.argv[1:]]\n"
         "[fcntl.flock(fd, fcntl.LOCK_EX) for fd in fds]\n"
         "print('held', flush=True)\n"
         "time.sleep(60)\n",
         device("COM5"), device("COM3") + ".lock"}));
    std::string line;
    ASSERT_TRUE(holder.readLine(line, 10000));
    ASSERT_EQ(line, "held");
    EXPECT_EQ(CSerialPort().CheckPortState(5), tk::kPortInUse);
    EXPECT_EQ(check(3), tk::kPortInUse);
    holder.stop(SIGKILL);
    EXPECT_EQ(CSerialPort().CheckPortState(5), tk::kPortCableOnly);
    EXPECT_EQ(check(3), tk::kPortActive);
}

TEST_F(SerialFixture, AStandInThatStopsAnsweringBreaksTheLine) {
    auto& vci = startLineVci(3);
    CSerialPort port;
    ASSERT_TRUE(port.Open(3));
    ASSERT_TRUE(vci.suspend());
    port.SetDtr(true);
    EXPECT_FALSE(port.GetRing()); // no acknowledgement within the wait: the line is broken
    EXPECT_FALSE(port.IsOpen());
    vci.resume();
}

// The terminal form against a pty: exclusive open, raw set-up at any rate, data both ways;
// a pty has no modem lines, so the cable test fails there.
TEST_F(SerialFixture, TheTerminalFormAgainstAPty) {
    startPtyVci(5);
    CSerialPortOsprey port;
    ASSERT_TRUE(port.Open(5)) << port.LastError();
    EXPECT_NE(dynamic_cast<tk::CTermiosSerialPort*>(port.Device()), nullptr);
    EXPECT_EQ(CSerialPort().CheckPortState(5), tk::kPortInUse);
    for (auto [asked, taken] : std::vector<std::pair<int32_t, int32_t>>{
             {14400, 19200}, {56000, 56000}, {115200, 115200}}) {
        ASSERT_TRUE(port.Setup(asked, 8, tk::kParityNone, tk::kStopOne));
        EXPECT_EQ(port.Device()->baudRate(), taken);
    }
    EXPECT_FALSE(port.GetRing());
    // Without modem lines the loader waits for the sync byte; its answers are read with a
    // long wait here, so the test does not depend on how soon the stand-in runs.
    std::vector<uint8_t> program{0};
    program.resize(1 + 116, 0x5A);
    for (size_t i = 0; i < program.size(); ++i)
        ASSERT_EQ(port.WriteOverlapped(&program[i], 1), 1);
    uint8_t answers[2] = {};
    EXPECT_EQ(port.Device()->read(answers, 2, 10000), 2);
    EXPECT_EQ(answers[0], 1);
    EXPECT_EQ(answers[1], 2);
    EXPECT_NE(log(5).find("program 116"), std::string::npos) << log(5);
    port.Close();
    EXPECT_EQ(CSerialPort().CheckPortState(5), tk::kPortCableOnly);
    EXPECT_EQ(check(5, true), tk::kPortNothing);
}

TEST_F(SerialFixture, TheLineModelIsChosenForASocket) {
    startLineVci(3);
    CSerialPort port;
    ASSERT_TRUE(port.Open(3));
    EXPECT_NE(dynamic_cast<tk::CLineSerialPort*>(port.Device()), nullptr);
    EXPECT_TRUE(port.Setup(14400, 8, tk::kParityNone, tk::kStopOne));
    EXPECT_EQ(port.Device()->baudRate(), 19200);
    EXPECT_TRUE(port.GetCts());
    EXPECT_TRUE(port.GetDsr());
    EXPECT_FALSE(port.GetRlsd());
    uint8_t b = 0;
    EXPECT_EQ(port.ReadOverlapped(&b, 1), 0); // nothing waits: at once
}

} // namespace
