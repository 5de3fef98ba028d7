// The options of simecu --tp16: what they set, and a message for each bad one.
#include "simecu/Tp16Ecu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using simecu::Tp16EcuConfig;

// Repeated --fault options add up instead of replacing each other; some take a number after the
// colon, others stand alone. The four digits of --key-bytes split into two bytes, 018A giving 01
// and 8A.
TEST(Tp16CommandLine, OptionsSetTheUnitAndItsFaults) {
    Tp16EcuConfig c;
    std::string error;
    ASSERT_TRUE(simecu::parseTp16CommandLine(
        {"--bus", "can1", "--key-bytes", "018A", "--reply-addr", "42", "--t3", "00",
         "--control-ack", "--no-data-ack", "--no-header", "--answer", "2101=6101AA", "--fault",
         "notready-setup:2", "--fault", "segments:100", "--fault", "no-tester"},
        c, error))
        << error;
    EXPECT_EQ(c.bus, "can1");
    EXPECT_EQ(c.server.keyByte1, 0x01);
    EXPECT_EQ(c.server.keyByte2, 0x8A);
    EXPECT_EQ(c.server.replyAddr, 0x42);
    EXPECT_EQ(c.server.t3Code, 0x00);
    EXPECT_TRUE(c.server.controlAskAck);
    EXPECT_FALSE(c.server.dataAskAck);
    EXPECT_FALSE(c.server.requestsHaveHeader);
    // Has to be an ASSERT, since the next line indexes the first element.
    ASSERT_EQ(c.server.scripted.size(), 1u);
    EXPECT_EQ(c.server.scripted[0].second, (std::vector<uint8_t>{0x61, 0x01, 0xAA}));
    EXPECT_EQ(c.faults.notReadyAtSetup, 2);
    EXPECT_EQ(c.faults.segmentBytes, 100u);
    EXPECT_TRUE(c.faults.noTesterService);
    // Builds a server from the parsed settings to show that the scripted answer reaches its KWP
    // services, not just the configuration.
    simecu::CTp16Server s(c.server);
    EXPECT_EQ(s.kwp().answer({0x21, 0x01}), (std::vector<uint8_t>{0x61, 0x01, 0xAA}));
}

// The rows cover values that are too short, not hex, missing, negative or unknown. An empty answer
// such as 21= is refused here, although a configuration set in code may hold one to keep a request
// unanswered.
TEST(Tp16CommandLine, BadOptionsAreNamed) {
    const std::vector<std::vector<std::string>> bad = {
        {"--key-bytes", "6B"},      {"--key-bytes", "6B8G"},
        {"--reply-addr"},           {"--fault", "sometimes"},
        {"--fault", "checksum:-1"}, {"--answer", "21="},
        {"--answer", "nohex=6101"}, {"--speed"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        Tp16EcuConfig c;
        // Fresh for each row, so a message left by an earlier one can't pass the check.
        std::string error;
        EXPECT_FALSE(simecu::parseTp16CommandLine(args, c, error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
