// The engine services against a real simturbine: what each service sends and what its caller
// gets, the battery cache on the virtual clock, and the services that send nothing.
#include "engine_board_fixture.h"

#include "legacysl/sivci_monitoring.h"
#include "legacysl/sivci_service.h"

#include <sys/stat.h>

namespace {

using ebtest::EngineBoardTest;
using legacytest::g_nowUs;

// Each test starts logged on. It tells the simulated board what to answer, calls a service and
// then checks the caller's value against the board's request log, where service n is listed as
// 3.n.
class EngineServices : public EngineBoardTest {
  protected:
    void SetUp() override {
        EngineBoardTest::SetUp();
        ASSERT_EQ(logon(), 1);
    }
};

TEST_F(EngineServices, TheBatteryIsReadOnceInASecond) {
    // The virtual clock has to run before the first reading, so that the cached value's age is
    // measured on it.
    useVirtualClock();
    uint16_t mv = 0;
    EXPECT_EQ(SIVCIGetBatteryVoltage(device, &mv), 0);
    EXPECT_EQ(mv, 12600);
    EXPECT_EQ(board.count("3.6"), 1);
    // The board's value changes here, so that a cached 12600 can be told from a fresh 11000.
    board.ok("analog 11000 1 2");
    g_nowUs += 999'000;
    EXPECT_EQ(SIVCIGetBatteryVoltage(device, &mv), 0);
    EXPECT_EQ(mv, 12600) << "999 ms later: the cache";
    EXPECT_EQ(board.count("3.6"), 1);
    // 999,000 and 1,000 microseconds make exactly one second, and at that age the cache no longer
    // counts.
    g_nowUs += 1'000;
    EXPECT_EQ(SIVCIGetBatteryVoltage(device, &mv), 0);
    EXPECT_EQ(mv, 11000) << "1000 ms later: a request";
    EXPECT_EQ(board.count("3.6"), 2);
}

TEST_F(EngineServices, ServicesSendTheirBytesAndGiveTheirResults) {
    board.ok("analog 12345 4321 7");
    uint16_t v = 0;
    EXPECT_EQ(SIVCIGetPinVoltage(device, &v), 0);
    EXPECT_EQ(v, 4321);
    // With no reading before it, the counter's 7 is returned whole. The next reading of 10 gives
    // 10 - 7 = 3.
    EXPECT_EQ(SIVCIReadCounterDelta(device, &v), 0);
    EXPECT_EQ(v, 7);
    board.ok("analog 12345 4321 10");
    EXPECT_EQ(SIVCIReadCounterDelta(device, &v), 0);
    EXPECT_EQ(v, 3) << "the difference to the reading before";

    board.ok("cable 0x15");
    EXPECT_EQ(SIVCIGetCableType(device, &v), 0);
    EXPECT_EQ(v, 0x15);
    EXPECT_TRUE(trace.has("Cable type=15\n"));

    board.ok("mux 2222");
    EXPECT_EQ(SIVCIMeasurePinSelected(device, 7, 9, &v), 0);
    EXPECT_EQ(v, 2222);
    // One measurement makes three requests of four bytes, each starting with service 7. The blank
    // after the first two patterns shows that another entry follows, and the last nine characters
    // prove which request ends the series.
    const std::string seven = board.ok("requests 3.7");
    EXPECT_NE(seven.find("/4/07070901 "), std::string::npos) << seven;
    EXPECT_NE(seven.find("/4/07070002 "), std::string::npos) << seven;
    EXPECT_EQ(seven.substr(seven.size() - 9), "/07070001") << seven;

    EXPECT_EQ(SIVCIStartFirmware(device), 0);
    EXPECT_NE(board.ok("requests 3.11").find("/5/0B01000000"), std::string::npos);
    // The block follows the service byte on the wire, so these four bytes appear as 02010400
    // behind 08. The reply 0600 is read low byte first and gives 6.
    uint8_t block[4] = {2, 1, 4, 0};
    board.ok("reply 3.8 0600");
    EXPECT_EQ(SIVCIService(8, 0, device, 0, block), 6) << "the result word";
    EXPECT_NE(board.ok("requests 3.8").find("/5/0802010400"), std::string::npos);
    board.ok("reply 3.4 0000");
    // The second argument travels as the byte after the service number, and a null block adds
    // nothing: two bytes, 04 and 33.
    EXPECT_EQ(SIVCIService(4, 0x33, device, 0, nullptr), 0);
    EXPECT_NE(board.ok("requests 3.4").find("/2/0433"), std::string::npos);

    uint8_t info[80] = {};
    EXPECT_EQ(SIVCIService(17, 0, device, 0, info), 0);
    EXPECT_EQ(info[0], 0xC0);
    // The board fills the 80 bytes counting up from 0xC0. The last is 192 + 79 = 271, which wraps
    // to 15 in a byte, so the whole block has arrived.
    EXPECT_EQ(info[79], uint8_t(0xC0 + 79));
}

TEST_F(EngineServices, AShortReplyGivesZerosNotTheValuesBefore) {
    board.ok("analog 12345 4321 7");
    uint16_t v = 0;
    EXPECT_EQ(SIVCIGetPinVoltage(device, &v), 0);
    EXPECT_EQ(v, 4321);
    // A bare result word without any values. The call still succeeds, and the 4321 read before
    // must not show through.
    board.ok("reply 3.6 0000");
    EXPECT_EQ(SIVCIGetPinVoltage(device, &v), 0);
    EXPECT_EQ(v, 0);
}

TEST_F(EngineServices, SomeServicesSendNothing) {
    // Counts all services together, so a single request from the calls below would change it.
    const long before = board.count("3");
    EXPECT_EQ(SIVCIService(3, 0, device, 0, nullptr), 0) << "the link set-up sends service 3";
    EXPECT_EQ(SIVCIService(1, 1, device, 0, nullptr), 0) << "not a local slave";
    EXPECT_EQ(SIVCIService(2, 0, device, 0, nullptr), 0);
    EXPECT_EQ(SIVCIService(10, 0, device, 0, nullptr), 0);
    // Configuring a monitor is enough to hold services 12 to 16 back. No recording is started
    // here.
    MonitoringConfigure(device, 1, "");
    const std::string file = tmp_.file("monitor.bin");
    for (uint16_t s : {12, 13, 14, 15})
        EXPECT_EQ(SIVCIService(s, 0, device, 0, nullptr), 0) << s;
    EXPECT_EQ(SIVCIService(16, 0, device, 0, const_cast<char*>(file.c_str())), 0);
    struct stat st;
    EXPECT_NE(stat(file.c_str(), &st), 0) << "no file";
    EXPECT_EQ(board.count("3"), before);
    MonitoringConfigure(device, 0, "");
    EXPECT_EQ(SIVCIService(14, 0, device, 0, nullptr), 0);
    EXPECT_EQ(board.count("3.14"), 1) << "with monitoring off it is sent";
}

TEST_F(EngineServices, ATransportFailureIsTheResult) {
    board.ok("fault 3.6 close");
    // Starts at 1, so that the zero below proves the value is written on failure too.
    uint16_t v = 1;
    EXPECT_EQ(SIVCIGetPinVoltage(device, &v), SIVCI_RECEIVE_FAILED);
    EXPECT_EQ(v, 0) << "the zeroed buffer";
}

} // namespace
