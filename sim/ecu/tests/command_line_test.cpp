// The text forms of simecu's options: the command line and the fault texts.
#include "TestBytes.h"

#include "simecu/SimEcuCommandLine.h"
#include "simecu/TpFault.h"

#include <gtest/gtest.h>

namespace simecu {
namespace {

using test::hex;

// One row of the table below. For a refused text want is not looked at, so those rows leave it as
// {}.
struct FaultText {
    const char* text;
    bool ok;
    TpFault want;
};
// googletest finds this by argument-dependent lookup and shows the fault text in a failure instead
// of the bytes of the struct.
void PrintTo(const FaultText& r, std::ostream* os) {
    *os << r.text;
}

// The default of 1 transfer is what the parser must deliver for a text without @.
TpFault mk(TpFaultKind k, uint16_t index = 0, uint16_t transfers = 1) {
    TpFault f;
    f.kind = k;
    f.frameIndex = index;
    f.transfers = transfers;
    return f;
}

class FaultTextForm : public ::testing::TestWithParam<FaultText> {};
// Checks the parsed fields, then that formatting and parsing again is stable. The second half
// compares two formatted texts, not the original one, because "wait:3" is legitimately written
// back as "wait:3:10".
TEST_P(FaultTextForm, ParsedAndFormattedBack) {
    TpFault f;
    std::string why;
    // This must be an ASSERT: after an unexpected outcome the field checks below would compare a
    // default fault.
    ASSERT_EQ(parseTpFault(GetParam().text, f, why), GetParam().ok) << why;
    if (!GetParam().ok) {
        // A refusal has to explain itself.
        EXPECT_FALSE(why.empty());
        return;
    }
    const TpFault& w = GetParam().want;
    EXPECT_EQ(f.kind, w.kind);
    EXPECT_EQ(f.frameIndex, w.frameIndex);
    EXPECT_EQ(f.sn, w.sn);
    EXPECT_EQ(f.waitCount, w.waitCount);
    EXPECT_EQ(f.waitSpacingMs, w.waitSpacingMs);
    EXPECT_EQ(f.flowStatus, w.flowStatus);
    EXPECT_EQ(f.transfers, w.transfers);
    TpFault again;
    ASSERT_TRUE(parseTpFault(formatTpFault(f), again, why)) << formatTpFault(f);
    EXPECT_EQ(formatTpFault(again), formatTpFault(f));
}
// Takes the fault by value, so a row can wrap mk() and change just the sequence number.
TpFault withSn(TpFault f, int16_t sn) {
    f.sn = sn;
    return f;
}
TpFault withWait(uint16_t n, uint32_t ms) {
    TpFault f = mk(TpFaultKind::SendWait);
    f.waitCount = n;
    f.waitSpacingMs = ms;
    return f;
}
TpFault withFs(uint8_t fs) {
    TpFault f = mk(TpFaultKind::BadFlowStatus);
    f.flowStatus = fs;
    return f;
}
// Accepted texts come first. "wait:3" and "badfs" pin the defaults used when an argument is left
// out: 10 ms spacing and flow status 7. "wrongsn:4:0" proves that an explicit 0 differs from no
// number. Among the refused ones, 4096 and 16 lie one past their limits, "badfs:1" names a legal
// status, "wrongsn:0" points at a frame without a sequence number, and "overflow:1" passes an
// argument to a kind that takes none.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaultTextForm,
    ::testing::Values(FaultText{"drop:3", true, mk(TpFaultKind::DropFrame, 3)},
                      FaultText{"drop:0@0", true, mk(TpFaultKind::DropFrame, 0, 0)},
                      FaultText{"corrupt:2@5", true, mk(TpFaultKind::CorruptFrame, 2, 5)},
                      FaultText{"wrongsn:1", true, mk(TpFaultKind::WrongSn, 1)},
                      FaultText{"wrongsn:4:0", true, withSn(mk(TpFaultKind::WrongSn, 4), 0)},
                      FaultText{"wait:3", true, withWait(3, 10)},
                      FaultText{"wait:2:250", true, withWait(2, 250)},
                      FaultText{"overflow", true, mk(TpFaultKind::OverflowFc)},
                      FaultText{"nofc@2", true, mk(TpFaultKind::NoFc, 0, 2)},
                      FaultText{"badfs", true, withFs(7)}, FaultText{"badfs:15", true, withFs(15)},
                      FaultText{"drop", false, {}}, FaultText{"drop:x", false, {}},
                      FaultText{"drop:4096", false, {}}, FaultText{"wrongsn:0", false, {}},
                      FaultText{"wrongsn:1:16", false, {}}, FaultText{"badfs:1", false, {}},
                      FaultText{"overflow:1", false, {}}, FaultText{"drop:1@x", false, {}},
                      FaultText{"explode", false, {}}, FaultText{"", false, {}}));

// Checks the outcome itself, including that a refusal comes with an error text, so callers need
// only look at the result. After an expected refusal the returned value carries no meaning and is
// ignored.
SimEcuCommandLine parse(std::vector<std::string> args, bool ok = true) {
    SimEcuCommandLine cl;
    std::string error;
    EXPECT_EQ(parseSimEcuCommandLine(args, cl, error), ok) << error;
    if (!ok) {
        EXPECT_FALSE(error.empty());
    }
    return cl;
}

// An empty argument list must already give a usable ECU: 11-bit ids, with padding on.
TEST(SimEcuCommandLine, DefaultsServeTheClassicIds) {
    const SimEcuConfig c = parse({}).config;
    EXPECT_EQ(c.bus, "can0");
    EXPECT_EQ(c.tp.reqId, 0x7E0u);
    EXPECT_EQ(c.tp.respId, 0x7E8u);
    EXPECT_EQ(c.tp.funcId, 0x7DFu);
    EXPECT_FALSE(c.tp.extended);
    EXPECT_TRUE(c.tp.padding);
    EXPECT_EQ(c.tp.padByte, 0xCC);
    EXPECT_EQ(c.uds.vin, kDefaultVin);
}

// The ids mix upper case, lower case and a 0x prefix, which must all be read as hex. Values are
// chosen to differ from the defaults, so an option that is silently ignored shows up.
TEST(SimEcuCommandLine, EveryOptionLands) {
    const SimEcuConfig c = parse({"--bus",
                                  "can1",
                                  "--socket",
                                  "/tmp/x.sock",
                                  "--req",
                                  "18DA10F1",
                                  "--resp",
                                  "18daf110",
                                  "--func",
                                  "0x18DB33F1",
                                  "--extended",
                                  "--bs",
                                  "4",
                                  "--stmin",
                                  "F3",
                                  "--pad",
                                  "55",
                                  "--delay-ms",
                                  "20",
                                  "--vin",
                                  "ABCDEFGH123456789",
                                  "--did",
                                  "0200=01 02 03",
                                  "--answer",
                                  "3E00=7F3E22",
                                  "--answer",
                                  "2E=",
                                  "--nrc",
                                  "78:3:100",
                                  "--fault",
                                  "drop:2",
                                  "--fault",
                                  "wait:2:5@0",
                                  "--n-as-ms",
                                  "10",
                                  "--n-bs-ms",
                                  "20",
                                  "--n-cr-ms",
                                  "30",
                                  "--max-request",
                                  "100"})
                               .config;
    EXPECT_EQ(c.bus, "can1");
    EXPECT_EQ(c.socketPath, "/tmp/x.sock");
    EXPECT_EQ(c.tp.reqId, 0x18DA10F1u);
    EXPECT_EQ(c.tp.respId, 0x18DAF110u);
    EXPECT_EQ(c.tp.funcId, 0x18DB33F1u);
    EXPECT_TRUE(c.tp.extended);
    EXPECT_EQ(c.tp.bs, 4);
    // STmin and the pad byte are hex, while the millisecond options are decimal: "55" becomes
    // 0x55, but "20" becomes 20.
    EXPECT_EQ(c.tp.stmin, 0xF3);
    EXPECT_EQ(c.tp.padByte, 0x55);
    EXPECT_EQ(c.uds.responseDelayMs, 20u);
    EXPECT_EQ(c.uds.vin, "ABCDEFGH123456789");
    EXPECT_EQ(c.uds.dids.at(0x0200), hex("01 02 03"));
    // A repeated option adds an entry, in the order given, rather than replacing the earlier one.
    ASSERT_EQ(c.uds.answers.size(), 2u);
    EXPECT_EQ(c.uds.answers[0].second, hex("7F 3E 22"));
    // "2E=" has nothing after the equals sign. The entry must still be kept, with an empty answer.
    EXPECT_TRUE(c.uds.answers[1].second.empty());
    ASSERT_EQ(c.uds.nrcs.size(), 1u);
    EXPECT_EQ(c.uds.nrcs[0].count, 3);
    ASSERT_EQ(c.faults.size(), 2u);
    // The second fault ends in @0, so the suffix must reach the fault parser through the command
    // line too.
    EXPECT_EQ(c.faults[1].transfers, 0);
    // The options are in milliseconds and the configuration in microseconds: 10 becomes 10000.
    EXPECT_EQ(c.tp.nAsUs, 10000u);
    EXPECT_EQ(c.tp.nBsUs, 20000u);
    EXPECT_EQ(c.tp.nCrUs, 30000u);
    EXPECT_EQ(c.tp.maxRequest, 100);
}

TEST(SimEcuCommandLine, NoPaddingAndNoFunctionalId) {
    // "none" has to leave the functional id unset, which is different from an id of 0.
    const SimEcuConfig c = parse({"--no-pad", "--func", "none"}).config;
    EXPECT_FALSE(c.tp.padding);
    EXPECT_FALSE(c.tp.funcId);
}

class BadCommandLine : public ::testing::TestWithParam<std::vector<std::string>> {};
// Each row is a complete argument list; the helper also demands an error text.
TEST_P(BadCommandLine, Refused) {
    parse(GetParam(), false);
}
// Many rows sit just past a limit: 256 for the block size, hex 100 for the one-byte STmin, hex
// 10000 for a 16-bit DID, and 4096 for a request length whose largest 12-bit value is 4095. Others
// lack a part, such as "--bus" without a value, a DID without data or an answer without a request.
// "3E0" has an odd number of hex digits, so it does not form whole bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadCommandLine,
    ::testing::Values(
        std::vector<std::string>{"--frobnicate"}, std::vector<std::string>{"--bus"},
        std::vector<std::string>{"--req", "800"}, // 29-bit without --extended
        std::vector<std::string>{"--req", "7E8"}, // same as the response id
        std::vector<std::string>{"--req", "xyz"}, std::vector<std::string>{"--bs", "256"},
        std::vector<std::string>{"--stmin", "100"}, std::vector<std::string>{"--pad", "G1"},
        std::vector<std::string>{"--delay-ms", "-1"}, std::vector<std::string>{"--vin", "SHORT"},
        std::vector<std::string>{"--did", "F190"}, std::vector<std::string>{"--did", "10000=01"},
        std::vector<std::string>{"--answer", "=7E00"},
        std::vector<std::string>{"--answer", "3E0=7E00"}, std::vector<std::string>{"--nrc", "78"},
        std::vector<std::string>{"--fault", "drop"}, std::vector<std::string>{"--n-bs-ms", "0"},
        std::vector<std::string>{"--max-request", "4096"}));

} // namespace
} // namespace simecu

namespace simecu {
namespace {

// In TP 2.0 mode the scripting options go to the KWP2000 set, and the TP 2.0 ones to the
// server.
TEST(Tp20CommandLine, ScriptsTheKwpServicesAndTheServer) {
    SimEcuCommandLine cl;
    std::string error;
    ASSERT_TRUE(parseSimEcuCommandLine({"--tp20", "--answer", "3101=7101", "--nrc", "78:1:300:21",
                                        "--tp20-a1", "02:8A:4A", "--tp20-not-ready", "2", "--lid",
                                        "02=0102", "--tp20-silence-ms", "300"},
                                       cl, error))
        << error;
    const SimEcuConfig& c = cl.config;
    ASSERT_TRUE(c.tp20.has_value());
    // The three fields of --tp20-a1 are hex bytes. The first lands in the block size and the third
    // in t3Code.
    EXPECT_EQ(c.tp20->blockSize, 2);
    EXPECT_EQ(c.tp20->t3Code, 0x4A);
    EXPECT_EQ(c.tp20->notReadyAcks, 2);
    // Milliseconds again become microseconds, 300 to 300000.
    EXPECT_EQ(c.tp20->silenceUs, 300000u);
    ASSERT_EQ(c.kwp.answers.size(), 1u);
    EXPECT_EQ(c.kwp.answers[0].first, hex("31 01"));
    ASSERT_EQ(c.kwp.nrcs.size(), 1u);
    EXPECT_EQ(c.kwp.localIds.at(2), hex("01 02"));
    // Runs the parsed settings through the real service set, so the test also shows that the
    // scripted answer is used and not merely stored.
    CKwpServices kwp(c.kwp);
    // The scripted nrc ends in 21, and a 31 01 request must get its own answer as the first reply.
    EXPECT_EQ(kwp.handle(hex("31 01"), false).at(0).data, hex("71 01"));
    // Two of the three fields are not enough, and 1FF below does not fit a one-byte local id.
    EXPECT_FALSE(parseSimEcuCommandLine({"--tp20-a1", "02:8A"}, cl, error));
    EXPECT_FALSE(parseSimEcuCommandLine({"--lid", "1FF=00"}, cl, error));

    // An answer in parts: each but the last announces a continuation, the gap between them.
    ASSERT_TRUE(parseSimEcuCommandLine({"--tp20-parts", "2101=610101+610102+6101@40"}, cl, error))
        << error;
    // Plus signs separate the parts and @40 is the gap in milliseconds, so one request yields
    // three replies.
    const std::vector<UdsAnswer> parts = CKwpServices(cl.config.kwp).handle(hex("21 01"), false);
    ASSERT_EQ(parts.size(), 3u);
    // The gap applies between parts: the first goes out at once, the other two 40000 us after
    // their predecessor.
    const uint64_t afterUs[] = {0, 40000, 40000};
    const bool continued[] = {true, true, false};
    const char* data[] = {"61 01 01", "61 01 02", "61 01"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(parts[i].afterUs, afterUs[i]) << i;
        EXPECT_EQ(parts[i].continued, continued[i]) << i;
        EXPECT_EQ(parts[i].data, hex(data[i])) << i;
    }
    // Refused in turn: a single part, an empty last part, an empty request and a gap that is not a
    // number.
    for (const char* badParts : {"2101=6101", "2101=6101+", "=6101+6101", "2101=6101+6101@x"})
        EXPECT_FALSE(parseSimEcuCommandLine({"--tp20-parts", badParts}, cl, error)) << badParts;
}

} // namespace
} // namespace simecu

namespace simecu {
namespace {

// The configuration of the command line as the ECU runs it: a scripted answer of 20 bytes.
TEST(Tp20CommandLine, ScriptedAnswerReachesTheBus) {
    SimEcuCommandLine cl;
    std::string error;
    ASSERT_TRUE(parseSimEcuCommandLine(
        {"--tp20", "--answer", "310102030405060708090A0B0C0D0E0F10111213=7101"}, cl, error))
        << error;
    // The core is driven directly with frames and a constant time of 0, so no daemon, socket or
    // waiting is involved.
    CEcuCore core(cl.config);
    // Delivers one frame and returns, as text, everything the core sends in reaction, confirming
    // each frame as if the bus had taken it.
    auto feed = [&](uint32_t id, const char* bytes) {
        std::vector<TpTxFrame> out = core.onFrame(test::frame(id, hex(bytes)), 0);
        // A confirmation can release further frames, which are appended and confirmed in turn
        // until none follow. The loop uses an index because the insert may reallocate out and
        // would invalidate iterators.
        for (size_t i = 0; i < out.size(); ++i) {
            std::vector<TpTxFrame> more = core.onTxConfirmed(out[i].tag, 0);
            out.insert(out.end(), more.begin(), more.end());
        }
        std::vector<std::string> s;
        for (const TpTxFrame& t : out)
            s.push_back(test::describe(t.frame));
        return s;
    };
    // Opens the channel. Its bytes 00 03, low byte first, give 0x300, the id the answers below
    // arrive on; the tester then sends on 0x740.
    feed(0x200, "01 C0 00 10 00 03 01");
    feed(0x740, "A0 0F 8A FF 00 FF");
    // Starts the request: 00 14 announces 20 bytes, sent as 5 here, 7 in each of the next two
    // frames and 1 in the last. The low nibble of the first byte counts the frames from 0.
    feed(0x740, "20 00 14 31 01 02 03 04");
    feed(0x740, "21 05 06 07 08 09 0A 0B");
    feed(0x740, "22 0C 0D 0E 0F 10 11 12");
    // The last frame has number 3, so B4 acknowledges it by naming 4 as the next one expected. The
    // scripted answer follows with its own count from 0 and length 00 02, which shows that all 20
    // request bytes were reassembled and matched.
    EXPECT_EQ(feed(0x740, "13 13"), (std::vector<std::string>{"300#B4", "300#10 00 02 71 01"}));
}

} // namespace
} // namespace simecu
