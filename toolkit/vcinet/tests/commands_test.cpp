// The device commands and the self-test progress against simvci processes: the lines that go
// out, the refusals that send nothing, the replies read back and the address changes.
#include "simvci_fixture.h"

#include <functional>
#include <mutex>

namespace podlink_test {
namespace {

// Base of the command tests: each one works on a handle connected to its own simvci and judges a
// call by its return value, the response code left on the handle and the lines simvci logged.
class Commands : public AgainstSimVci {
  protected:
    // The command lines simvci received, up to a closing marker sent now.
    std::vector<std::string> linesSoFar(VciHandle h) {
        // The marker goes out after the calls under test, so a line they had sent would stand
        // before it in the list.
        EXPECT_EQ(vciSystemClearScreen(h), 0);
        std::vector<std::string> lines = vci_->commandsUntil("SYSTEM CLEARSCREEN");
        // Drops the marker itself, so calls that sent nothing leave an empty list.
        lines.pop_back();
        return lines;
    }
};

// One accepted call and the whole command line it must produce; name becomes the last part of the
// test's name.
struct SentCase {
    const char* name;
    std::function<int32_t(VciHandle)> call;
    const char* line;
};

class SentLines : public Commands, public ::testing::WithParamInterface<SentCase> {};

TEST_P(SentLines, GoOutAsWritten) {
    VciHandle h = connected();
    EXPECT_EQ(GetParam().call(h), 0);
    EXPECT_TRUE(vci_->waitForCommand(GetParam().line));
}

// The text forms can be checked by hand: "AB" is 0x41 0x42 and goes out as 4142, and a
// 13-character WEP key becomes 26 hex digits, while one of ten digits goes out unchanged. The
// quotes around a passphrase are not part of it: "a b" gives 612062. Channel 6 becomes its
// frequency, 2407 + 5 * 6 = 2437.
INSTANTIATE_TEST_SUITE_P(
    Cases, SentLines,
    ::testing::Values(SentCase{"PrefixZeroBecomes24",
                               [](VciHandle h) { return vciLanSetIpAddr(h, "192.168.0.5/0"); },
                               "LAN SETIPADDR 192.168.0.5/24"},
                      SentCase{"SsidAsHex", [](VciHandle h) { return vciWlanSetEssid(h, 2, "AB"); },
                               "WLAN SETESSID INFRASTRUCTURE 4142"},
                      SentCase{"WepKeyOf13AsHex",
                               [](VciHandle h) { return vciWlanSetKey(h, 1, "ABCDEFGHIJKLM"); },
                               "WLAN SETWEPKEY WEPKEY1 4142434445464748494A4B4C4D"},
                      SentCase{"WepKeyOf10AsGiven",
                               [](VciHandle h) { return vciWlanSetKey(h, 2, "0123456789"); },
                               "WLAN SETWEPKEY WEPKEY2 0123456789"},
                      SentCase{"QuotedPassphraseAsHex",
                               [](VciHandle h) { return vciWlanSetKey(h, 16, "\"a b\""); },
                               "WLAN SETWPA2PSK PSKKEY1 612062"},
                      SentCase{"Channel6", [](VciHandle h) { return vciWlanSetFrequency(h, 6); },
                               "WLAN SETFREQUENCY 2437"},
                      SentCase{"VoltageBlocking",
                               [](VciHandle h) {
                                   int32_t v = 0;
                                   return vciPmGetVoltage(h, 107, 1, &v);
                               },
                               "PM GETVOLTAGE OBD16 BLOCKING"},
                      SentCase{"EmptyNameAs00", [](VciHandle h) { return vciSystemSetName(h, ""); },
                               "SYSTEM SETNAME 00"},
                      SentCase{"SymbolDataUpToItsNul",
                               [](VciHandle h) {
                                   // The size passed is 40, but the bytes behind "ab cd" are zero
                                   // and the line must end at the first of them.
                                   const char data[40] = "ab cd";
                                   return vciSystemShowSymbol(h, 2, data, sizeof data);
                               },
                               "SYSTEM SHOWSYMBOL 2 ab cd"}),
    [](const auto& i) { return std::string(i.param.name); });

// One call that must fail before anything is sent, with the response code it must leave on the
// handle.
struct RefusedCase {
    const char* name;
    std::function<int32_t(VciHandle)> call;
    int code;
};

class Refused : public Commands, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, SendNothing) {
    VciHandle h = connected();
    EXPECT_EQ(GetParam().call(h), -1);
    // Read before linesSoFar, which sends a command of its own on the same handle.
    EXPECT_EQ(vciDataGetResponseCode(h), GetParam().code);
    EXPECT_TRUE(linesSoFar(h).empty());
}

// Several rows sit next to an accepted value in the table above: a WEP key of 12 characters
// against 13, voltage channels 99 and 115 against 107. The hex key 41420D43 holds no line break as
// written; its third byte, 0D, is a carriage return, so the check has to look at the decoded bytes
// and gives the same 316 as the passphrase with a plain line feed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"AddressOf19",
                    [](VciHandle h) { return vciLanSetIpAddr(h, "192.168.100.100/244"); }, 301},
        RefusedCase{"WepKeyOf12", [](VciHandle h) { return vciWlanSetKey(h, 1, "ABCDEFGHIJKL"); },
                    301},
        RefusedCase{"PassphraseWithLineBreak",
                    [](VciHandle h) { return vciWlanSetKey(h, 32, "\"line\nbreak\""); }, 316},
        RefusedCase{"HexKeyHoldingCr", [](VciHandle h) { return vciWlanSetKey(h, 16, "41420D43"); },
                    316},
        RefusedCase{"VoltageChannel99",
                    [](VciHandle h) {
                        int32_t v;
                        return vciPmGetVoltage(h, 99, 0, &v);
                    },
                    301},
        RefusedCase{"VoltageChannel115",
                    [](VciHandle h) {
                        int32_t v;
                        return vciPmGetVoltage(h, 115, 0, &v);
                    },
                    301},
        RefusedCase{"SymbolDataWithLineFeed",
                    [](VciHandle h) {
                        // The line feed comes before the NUL, in the part that would be sent,
                        // where it would break the command line in two.
                        const char data[40] = "ab\ncd";
                        return vciSystemShowSymbol(h, 1, data, sizeof data);
                    },
                    301},
        RefusedCase{"SsidWithControlCharacter",
                    [](VciHandle h) { return vciWlanSetEssid(h, 1, "a\tb"); }, 301},
        RefusedCase{"NameOfOneDigit", [](VciHandle h) { return vciSystemSetName(h, "7"); }, 301},
        RefusedCase{"LedRunMode4", [](VciHandle h) { return vciSystemSetLedRunMode(h, 4); }, 301}),
    [](const auto& i) { return std::string(i.param.name); });

struct ChannelCase {
    const char* reply;
    int32_t channel;
};

class FrequencyRead : public Commands, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(FrequencyRead, GivesChannel) {
    // The text before => names the command and the text behind it is simvci's reply, here code 100
    // and a frequency.
    VciHandle h = connected({"--reply", std::string("WLAN GETFREQUENCY=>100 ") + GetParam().reply});
    // Starts at -1, so the 0 expected for 5180 must have been written by the call.
    int32_t channel = -1;
    EXPECT_EQ(vciWlanGetFrequency(h, &channel), 0);
    EXPECT_EQ(channel, GetParam().channel);
}

// Channels 1 to 13 lie 5 MHz apart: (2437 - 2407) / 5 = 6 and (2472 - 2407) / 5 = 13. 2484 is off
// that grid and needs its own case for 14. 5180 belongs to no channel here: the call still
// succeeds and gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, FrequencyRead,
                         ::testing::Values(ChannelCase{"2484", 14}, ChannelCase{"2437", 6},
                                           ChannelCase{"2472", 13}, ChannelCase{"5180", 0}));

// a, b and c follow the order of the call's output parameters, not the order of the numbers in the
// reply.
struct PowerCase {
    const char* reply;
    int32_t a, b, c, state, source, kind;
};

class PowerStatus : public Commands, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerStatus, ReadsFields) {
    VciHandle h = connected({"--reply", std::string("PM GETPOWERSTATUS=>100 ") + GetParam().reply});
    // Left unset on purpose of the check: the call must write all six, even when the reply holds a
    // single number.
    int32_t a, b, c, state, source, kind;
    EXPECT_EQ(vciPmGetPowerStatusEx(h, &a, &b, &c, &state, &source, &kind), 0);
    const PowerCase& p = GetParam();
    EXPECT_EQ(std::vector<int32_t>({a, b, c, state, source, kind}),
              std::vector<int32_t>({p.a, p.b, p.c, p.state, p.source, p.kind}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerStatus,
    ::testing::Values(PowerCase{"12000 12500 0 2 EI", 12500, 0, 12000, 2, 3, 1},
                      PowerCase{"13000 12500 0 2 EI", 12500, 0, 12500, 2, 3, 1},
                      PowerCase{"8000 9000 10 7 CF", 9000, 10, 8000, 1, 2, 3},
                      PowerCase{"3", 0, 0, 0, 3, 0, 0}));

// Each setter is followed by its getter, so a value passes through the encoding, simvci and the
// decoding. The blank in "My Net" travels as hex 20.
TEST_F(Commands, SsidAndNameComeBackFromTheVci) {
    VciHandle h = connected();
    ASSERT_EQ(vciWlanSetEssid(h, 1, "My Net"), 0);
    char ssid[40] = "x";
    EXPECT_EQ(vciWlanGetEssid(h, 1, ssid, sizeof ssid), 0);
    EXPECT_STREQ(ssid, "My Net");
    ASSERT_EQ(vciSystemSetName(h, "42"), 0);
    char name[8];
    EXPECT_EQ(vciSystemGetName(h, name, sizeof name), 0);
    EXPECT_STREQ(name, "42");
    int32_t first = 0, second = 0;
    ASSERT_EQ(vciSystemSetCastMode(h, 3, 17), 0);
    EXPECT_EQ(vciSystemGetCastMode(h, &first, &second), 0);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 17);
}

TEST_F(Commands, UnansweredCommitIsSuccessAndEndsWithoutClose) {
    VciHandle h = connected({"--silent", "LAN COMMIT"});
    // No reply comes, so the wait runs out. The call still returns 0, and only code 180 tells that
    // the commit went unanswered.
    EXPECT_EQ(expiringWaits([&] { return vciLanCommit(h); }), 0);
    EXPECT_EQ(vciDataGetResponseCode(h), 180);
    EXPECT_FALSE(record(h).flags & podlink::kConnected);
    EXPECT_TRUE(vci_->waitForEvent("closed by the client"));
    // Counted after the closing event, so a CONN CLOSE sent just before the end would be included.
    EXPECT_EQ(vci_->count("CONN CLOSE"), 0u);
}

TEST_F(Commands, ResetClosesTheConnectionAndKeepsItsCode) {
    VciHandle h = connected();
    EXPECT_EQ(vciPmReset(h), 0);
    // The 100 is the reset's own reply code; the CONN CLOSE that follows must not replace it.
    EXPECT_EQ(vciDataGetResponseCode(h), 100);
    EXPECT_FALSE(record(h).flags & podlink::kConnected);
    EXPECT_TRUE(vci_->waitForCommand("CONN CLOSE"));
}

TEST_F(Commands, KeysNeverReachTheTrace) {
    // The callback outlives the test body (the handle's end is traced too): a static sink.
    static std::mutex m;
    static std::string sink;
    {
        std::lock_guard<std::mutex> g(m);
        // The sink is static and would still hold the text of an earlier run in the same process.
        sink.clear();
    }
    writeSettings("[TRACE]\nTRACE=ON\nCALLBACK=ON\nMODULE=ON\nFUNCTION=ON\n");
    VciHandle h = connected();
    // The callback captures nothing; it reaches m and sink because both are static.
    vciDataSetFnTrace(h,
                      [](int32_t, const char* text, int32_t, const char*, int32_t, int32_t,
                         const char*) -> int32_t {
                          std::lock_guard<std::mutex> g(m);
                          sink += text;
                          sink += '\n';
                          return 0;
                      });
    EXPECT_EQ(vciWlanSetKey(h, 16, "\"secret pass\""), 0);
    std::string traced;
    {
        std::lock_guard<std::mutex> g(m);
        // Copied under the lock, so the searches below work on a fixed text even if the callback
        // appends more.
        traced = sink;
    }
    EXPECT_EQ(traced.find("secret"), std::string::npos);
    // The hex form of "secret pas", the first ten characters: the key must not show up encoded
    // either.
    EXPECT_EQ(traced.find("73656372657420706173"), std::string::npos);
    // Shows that the key command was traced at all; with an empty trace the two checks above would
    // pass for nothing.
    EXPECT_NE(traced.find("SETWPA2PSK"), std::string::npos) << traced;
}

// The three calls meet the script's items in turn. PS=37 gives 37 and leaves the socket open, PS=x
// is no number and gives 104, END gives 101, and after both of these the record holds no socket.
// Every call returns 0, so a caller must look at progress to tell these outcomes apart.
TEST_F(Commands, SelfTestProgressKeepsItsSocketUntilEnd) {
    VciHandle h = start({"--selftest-port", "4002", "--selftest", "PS=37,PS=x,END"});
    int32_t progress = 0;
    EXPECT_EQ(vciToolSelfDiagProgress(h, &progress), 0);
    EXPECT_EQ(progress, 37);
    EXPECT_GE(record(h).selfTestSocket, 0);
    EXPECT_EQ(vciToolSelfDiagProgress(h, &progress), 0);
    EXPECT_EQ(progress, 104);
    EXPECT_LT(record(h).selfTestSocket, 0);
    EXPECT_EQ(vciToolSelfDiagProgress(h, &progress), 0);
    EXPECT_EQ(progress, 101);
    EXPECT_LT(record(h).selfTestSocket, 0);
    EXPECT_EQ(vciDataGetResponseCode(h), 100);
}

// Here the call itself fails with -1, and progress still says why: 102 when no self-test server
// can be reached, 106 for a null handle, which has no response code to read.
TEST_F(Commands, SelfTestProgressWithoutServerOrHandle) {
    VciHandle h = start({});
    int32_t progress = 0;
    EXPECT_EQ(vciToolSelfDiagProgress(h, &progress), -1);
    EXPECT_EQ(progress, 102);
    EXPECT_EQ(vciDataGetResponseCode(h), 303);
    EXPECT_EQ(vciToolSelfDiagProgress(nullptr, &progress), -1);
    EXPECT_EQ(progress, 106);
}

} // namespace
} // namespace podlink_test
