// The frame of the dispatch tables: one table per operation, one cell per hardware letter (A, C,
// V, D, W, X, Y, v, J and 'B', a letter outside the table), each cell the back-end calls the
// operation makes (with the arguments as they must arrive) and the result it gives. Every slot
// of every row records its calls and gives kSlotResult, so a cell's result tells a back-end's
// answer from the operation's own default.
#pragma once
#include "legacy_card.h"
#include "recording_rows.h"

#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace legacytest {

constexpr int kSlotResult = 0x0ABC;
// The tables' short name for it: the cell gives what the back-end answered.
constexpr long R = kSlotResult;
constexpr char kEveryLetter[] = "ACVDWXYvJB";

// A card of the letter with four channels and the arguments an operation is called with. The
// card of 'B' is a Merlin's card that carries the letter 'B' while the cell runs.
struct OpContext {
    explicit OpContext(char letter) : card(letter == 'B' ? 'A' : uint16_t(letter), 4) {
        EXPECT_EQ(card.result, 0);
        if (letter == 'B') {
            card.device.letter = 'B';
            card.card->letter = 'B';
        }
        h = card.handle(0);
        ch = card.channel(0);
        dev = &card.device;
        ch->kind = TL_CHANNEL_KIND_CAN;
        ch->index = 1;
        ch->lastError = 0x11;
        ch->quasarStatus = 0x22;
        ch->quasarTesterPresentStatus = 0x44;
        card.card->channelStatus[1].dataWaiting = 5;
        card.card->channelStatus[1].statusWord = 0x33;
    }
    // The Merlin's card is released as what it is.
    ~OpContext() {
        if (card.device.letter == 'B') card.device.letter = card.card->letter = 'A';
    }
    OpContext(const OpContext&) = delete;
    OpContext& operator=(const OpContext&) = delete;

    // The template with its tokens replaced: {h} {ch} {card} {dev} and the arguments below.
    std::string expand(std::string t) const {
        const std::pair<const char*, const void*> tokens[] = {
            {"{h}", &h},      {"{ch}", ch},       {"{card}", card.card},  {"{dev}", dev},
            {"{cc}", cc},     {"{data}", data},   {"{buf}", buf},         {"{len}", &len},
            {"{addr}", addr}, {"{info}", &info},  {"{ticks}", &ticks},    {"{entry}", entry},
            {"{out}", &out},  {"{words}", words}, {"{records}", records}, {"{count}", &count},
            {"{can}", can},   {"{uart}", uart},   {"{hdr}", hdr},         {"{reply}", reply},
            {"{cap}", &cap},
        };
        for (const auto& [token, p] : tokens)
            for (size_t at; (at = t.find(token)) != std::string::npos;)
                t.replace(at, std::string(token).size(), CallLog::text(p));
        return t;
    }

    LegacyCard card;
    TLChannelHandle h{};
    TLChannelContext* ch = nullptr;
    TLDeviceContext* dev = nullptr;
    uint8_t cc[5] = {40, 1, 0, 0, 0};
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t buf[16] = {};
    uint16_t len = 16;
    uint32_t addr[2] = {0x7DF, 0x7E0};
    uint16_t info = 0;
    uint32_t ticks = 0;
    uint8_t entry[4] = {9, 9, 9, 9};
    uint16_t out = 0;
    uint16_t words[2] = {0x30, 0x31};
    uint8_t records[60] = {};
    uint16_t count = 4;
    TLCanMonitorRecord can[4] = {};
    TLUartMonitorRecord uart[4] = {};
    uint8_t hdr[10] = {};
    uint8_t reply[8] = {};
    uint16_t cap = 8;
};

// What an operation does for one letter: the calls (templates separated by ';', "" none) and
// its result.
struct OpCell {
    const char* calls;
    long result;
};
// The cell of a group of letters ("AC", "WXYv").
struct OpGroup {
    const char* letters;
    OpCell cell;
};
struct OpTable {
    const char* name;
    long (*run)(OpContext&);
    std::vector<OpGroup> groups;
};

inline std::vector<std::string> splitCalls(const std::string& calls) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < calls.size()) {
        size_t to = calls.find(';', from);
        if (to == std::string::npos) to = calls.size();
        out.push_back(calls.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

// Whether the call matches the pattern, where "{*}" stands for any pointer ("0" or "p<hex>").
inline bool matchesCall(const std::string& pattern, const std::string& call) {
    const size_t star = pattern.find("{*}");
    if (star == std::string::npos) return pattern == call;
    if (call.compare(0, star, pattern, 0, star) != 0) return false;
    size_t at = star;
    if (at < call.size() && call[at] == '0') {
        ++at;
    } else if (at < call.size() && call[at] == 'p') {
        ++at;
        while (at < call.size() && std::isxdigit(static_cast<unsigned char>(call[at])))
            ++at;
    } else {
        return false;
    }
    return matchesCall(pattern.substr(star + 3), call.substr(at));
}

inline void PrintTo(const OpTable& table, std::ostream* os) {
    *os << table.name;
}

inline std::string tableName(const ::testing::TestParamInfo<OpTable>& info) {
    return info.param.name;
}

// Runs the operation once per letter, each on a fresh card over fresh recording rows.
inline void runTable(const OpTable& op) {
    for (const char* l = kEveryLetter; *l; ++l) {
        const char letter = *l;
        const OpCell* cell = nullptr;
        for (const OpGroup& g : op.groups)
            if (std::string(g.letters).find(letter) != std::string::npos) cell = &g.cell;
        ASSERT_NE(cell, nullptr) << op.name << " has no cell for " << letter;
        RecordingRows rows;
        rows.recordAll();
        OpContext c(letter);
        RecordingRows::clearCalls();
        RecordingRows::setDefaultResult(kSlotResult);
        const long result = op.run(c);
        EXPECT_EQ(result, cell->result) << op.name << " on " << letter;
        const std::vector<std::string> expected = splitCalls(cell->calls);
        const std::vector<std::string> calls = RecordingRows::calls();
        ASSERT_EQ(calls.size(), expected.size())
            << op.name << " on " << letter << ": " << (calls.empty() ? "" : calls[0]);
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_TRUE(matchesCall(c.expand(expected[i]), calls[i]))
                << op.name << " on " << letter << ": " << calls[i] << " is not "
                << c.expand(expected[i]);
    }
}

} // namespace legacytest
