// The I-AM evaluator and the ordering of a search's records, as tables of datagrams.
#include "discovery_answer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using podlink::AnswerSource;

// Ends in a blank so that the fields can be appended directly. The 77 is the search id, which must
// agree with the first member of AnswerSource.
const std::string kHead = "Podlink I-AM 77 ";
// Fields 1 to 10 of a VCI numbered 3.
const std::string kTen = "03 127.0.0.3/8 reserved LAN 123456 tester ! ab App infrastructure";

// One datagram and the record it must give. The members from flags on are compared for accepted
// rows only, so refused rows leave them at their defaults.
struct AnswerRow {
    const char* name;
    std::string datagram;
    int32_t filter;
    bool accepted;
    uint32_t flags = 0;
    int32_t board = 0, hardware = 0;
    const char* freeText = "";
    const char* status = "";
};

class Evaluate : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(Evaluate, FillsTheRecord) {
    const AnswerRow& r = GetParam();
    std::vector<VciDeviceAnswer> table;
    AnswerSource from{"77", r.filter, 2, 1, "127.0.0.1"};
    ASSERT_EQ(podlink::evaluateAnswer(r.datagram, from, table), r.accepted);
    // A refused datagram must add no record, and the checks below need table[0].
    if (!r.accepted) {
        EXPECT_TRUE(table.empty());
        return;
    }
    ASSERT_EQ(table.size(), 1u);
    const VciDeviceAnswer& a = table[0];
    EXPECT_EQ(a.flags, r.flags);
    EXPECT_EQ(a.boardCode, r.board);
    EXPECT_EQ(a.hardwareVersion, r.hardware);
    EXPECT_STREQ(a.freeText, r.freeText);
    EXPECT_STREQ(a.status, r.status);
}

// Filter 255 takes any VCI, 3 is compared with the number, 123456 with the serial, and 1000000 is
// refused. The flags add up: DIAG gives 0x100 and DIDA 0x200, Ext 0x2, Bat 0x4, Eth 0xA, so "Eth
// DIAG" is 0x10A. A missing board gives 25, an unknown one 0. With V01:05 at the end the quoted
// words are split into the status parts; with V01:04 they stay in the free text, less the version
// and its repeat.
INSTANTIATE_TEST_SUITE_P(
    Cases, Evaluate,
    ::testing::Values(
        AnswerRow{"TenFields", kHead + kTen, 255, true, 0, 25, 0, "", "AP:;WQ:;VB:;RC:;"},
        AnswerRow{"Board41IsUnknown", kHead + kTen + " Ext DIDA ! 41 \"x\"", 255, true, 0x202, 0, 0,
                  "x", "AP:;WQ:;VB:;RC:;"},
        AnswerRow{"BoardMissing", kHead + kTen + " Eth DIAG ! ", 255, true, 0x10A, 25, 0, "Eth",
                  "AP:;WQ:;VB:;RC:;"},
        AnswerRow{"TwelveFieldsWithBat", kHead + kTen + " Bat DIAG", 255, true, 0x104, 25, 0, "Bat",
                  "AP:;WQ:;VB:;RC:;"},
        AnswerRow{"StatusWords",
                  kHead + kTen + " Ext DIAG ! 40 \"0123 00A0B1C2D3E4 45 12.4 1P2Q3 App V01:05\"",
                  255, true, 0x102, 40, 123, "App", "AP:00A0B1C2D3E4;WQ:45;VB:12.4;RC:1P2Q3;"},
        // A datagram ending in a blank after the board: the free-text field is empty.
        AnswerRow{"EmptyFreeText", kHead + kTen + " Ext DIAG ! 40 ", 255, true, 0x102, 40, 0, "",
                  "AP:;WQ:;VB:;RC:;"},
        AnswerRow{"RepeatedVersionOldMark",
                  kHead + kTen + " Ext DIAG ! 40 \"0123 0123 Ready V01:04\"", 255, true, 0x102, 40,
                  123, "Ready V01:04", "AP:;WQ:;VB:;RC:;"},
        AnswerRow{"SerialFilterMatches", kHead + kTen, 123456, true, 0, 25, 0, "",
                  "AP:;WQ:;VB:;RC:;"},
        AnswerRow{"SerialFilterOther", kHead + kTen, 123457, false},
        AnswerRow{"NumberFilterMatches", kHead + kTen, 3, true, 0, 25, 0, "", "AP:;WQ:;VB:;RC:;"},
        AnswerRow{"NumberFilterOther", kHead + kTen, 4, false},
        AnswerRow{"FilterOutOfRange", kHead + kTen, 1000000, false},
        AnswerRow{"OtherId", "Podlink I-AM 78 " + kTen, 255, false},
        AnswerRow{"OwnRequest", "Podlink WHO-IS 77", 255, false},
        AnswerRow{"Legacy", "Vonda I-AM 77 " + kTen, 255, false}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Evaluate, ReadsTheFields) {
    std::vector<VciDeviceAnswer> table;
    AnswerSource from{"", 255, 2, 1, "127.0.0.1"};
    ASSERT_TRUE(podlink::evaluateAnswer(kHead + kTen, from, table));
    const VciDeviceAnswer& a = table[0];
    EXPECT_EQ(a.size, 420);
    EXPECT_EQ(a.number, 3);
    EXPECT_EQ(a.state, 2); // reserved
    EXPECT_EQ(a.discoveryMedium, 2);
    EXPECT_EQ(a.isLan, 1);
    EXPECT_EQ(a.prefixLength, 8);
    EXPECT_EQ(a.wlanMode, 2);
    EXPECT_STREQ(a.address, "127.0.0.3");
    EXPECT_STREQ(a.serial, "123456");
    EXPECT_STREQ(a.clientName, "tester");
    // Fields are separated by blanks, so an empty one is written as "!".
    EXPECT_STREQ(a.text7, "");
    EXPECT_STREQ(a.text8, "ab");
    EXPECT_STREQ(a.applicationName, "App");
    EXPECT_STREQ(a.interfaceAddress, "127.0.0.1");
    // The same VCI on the same way again updates its record.
    ASSERT_TRUE(podlink::evaluateAnswer(kHead + kTen, from, table));
    EXPECT_EQ(table.size(), 1u);
}

// The filter is compared as written text: 5 must appear as 05. A blank before a tag such as W# is
// copied as #, while the blanks in "V#1 a W" stay, since no # follows the letters. With size 6,
// "L#abc" fits with its NUL; "L#abcd" would need 7 bytes and is refused.
TEST(EvaluateInformation, CopiesTheRestBehindIdAndFilter) {
    const struct {
        const char* datagram;
        int32_t filter;
        int32_t size;
        const char* copied; // nullptr: refused
    } rows[] = {
        {"Podlink I-AM 77 05 L#10.0.0.5 W#none V#2.1", 5, 64, "L#10.0.0.5#W#none#V#2.1"},
        {"Podlink I-AM 77 123456 L#x", 123456, 64, "L#x"},
        // Up to 1000 the filter is written with at least two digits.
        {"Podlink I-AM 77 999 V#1 a W", 999, 64, "V#1 a W"},
        {"Podlink I-AM 77 05 L#x", 6, 64, nullptr},
        {"Podlink I-AM 78 05 L#x", 5, 64, nullptr},
        {"Podlink I-AM 77 05 ", 5, 64, nullptr},
        // The rest and its NUL must fit.
        {"Podlink I-AM 77 05 L#abc", 5, 6, "L#abc"},
        {"Podlink I-AM 77 05 L#abcd", 5, 6, nullptr},
    };
    for (const auto& r : rows) {
        // Filled anew for each row, so a refused datagram is also shown to leave the caller's
        // buffer untouched.
        char buffer[64] = "unchanged";
        EXPECT_EQ(podlink::evaluateInformation(r.datagram, "77", r.filter, buffer, r.size),
                  r.copied != nullptr)
            << r.datagram;
        EXPECT_STREQ(buffer, r.copied ? r.copied : "unchanged") << r.datagram;
    }
}

TEST(SortAndMerge, ByNumberThenAddressNeighboursMerged) {
    std::vector<VciDeviceAnswer> t;
    auto add = [&](int number, const char* address, const char* serial, int medium) {
        // Zeroed, so the records differ only in the four members set here.
        VciDeviceAnswer a{};
        a.number = number;
        a.discoveryMedium = medium;
        std::strcpy(a.address, address);
        std::strcpy(a.serial, serial);
        t.push_back(a);
    };
    add(3, "127.0.0.3", "3", 1);
    add(1, "127.0.0.9", "9", 1);
    add(1, "127.0.0.10", "10", 1);
    add(3, "127.0.0.3", "3", 1);
    add(3, "127.0.0.3", "3", 2);
    podlink::sortAndMerge(t);
    std::vector<std::string> got;
    for (const VciDeviceAnswer& a : t)
        got.push_back(std::to_string(a.number) + " " + a.address + " " +
                      std::to_string(a.discoveryMedium));
    EXPECT_EQ(got, (std::vector<std::string>{"1 127.0.0.10 1", "1 127.0.0.9 1", "3 127.0.0.3 1",
                                             "3 127.0.0.3 2"}));
}

TEST(Evaluate, AFullTableKeepsTheVcisFoundFirstAndCountsTheRest) {
    std::vector<VciDeviceAnswer> table;
    size_t dropped = 0;
    // The last two members are the table's bound, 3, and the counter of answers turned away once
    // it is full.
    AnswerSource from{"77", 255, 1, 1, "127.0.0.1", 3, &dropped};
    // Number and address are the same in all ten answers, so the serial alone makes them different
    // VCIs. 100001 to 100003 fill the table, and the other seven are refused and counted.
    for (int serial = 100001; serial <= 100010; ++serial) {
        const std::string answer =
            kHead + "03 127.0.0.3/8 available LAN " + std::to_string(serial) + " tester";
        EXPECT_EQ(podlink::evaluateAnswer(answer, from, table), serial <= 100003) << serial;
    }
    ASSERT_EQ(table.size(), 3u);
    EXPECT_STREQ(table[0].serial, "100001");
    EXPECT_EQ(dropped, 7u);
    // A VCI already in the table is still updated.
    EXPECT_TRUE(
        podlink::evaluateAnswer(kHead + "03 127.0.0.3/8 reserved LAN 100002 tester", from, table));
    // The update of 100002 needs no free place, so neither the table nor the counter grows.
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(dropped, 7u);
}

} // namespace
