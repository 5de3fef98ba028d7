// The Quasar's transport layer through the legacy layer's channel API, against the Quasar's TL
// slave (dprfw --personality quasar-tl) with its CAN controller on canbusd and ECUs of simecu:
// requests and their answers, the command records of long messages, functional requests,
// tester present, the time stamp, and what the layer refuses.
#include "quasar_fixture.h"

#include "legacydrv/tl_api.h"

#include "platform/clock.h"

#include <chrono>
#include <cstring>
#include <fstream>

using quasartest::isoTpCode;
using quasartest::QuasarRoadTest;

namespace {

const std::string kVin = "WVWZZZ1JZ3W386752";

std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> vinAnswer(const std::string& vin) {
    std::vector<uint8_t> a = {0x62, 0xF1, 0x90};
    a.insert(a.end(), vin.begin(), vin.end());
    return a;
}

std::string hex(const std::vector<uint8_t>& b) {
    std::string s;
    char x[3];
    for (uint8_t v : b) {
        std::snprintf(x, sizeof x, "%02X", v);
        s += x;
    }
    return s;
}

std::vector<uint8_t> pattern(size_t n, uint8_t first, uint8_t seed) {
    std::vector<uint8_t> b(n);
    b[0] = first;
    for (size_t i = 1; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

class QuasarTl : public QuasarRoadTest {
  protected:
    void SetUp() override {
        QuasarRoadTest::SetUp();
        ASSERT_TRUE(startBuses());
    }
    void startWith(std::vector<std::string> ecuOptions = {}) {
        ecuOptions.insert(ecuOptions.begin(), {"--vin", kVin});
        ASSERT_TRUE(startEcu(0x7E0, 0x7E8, ecuOptions));
        startQuasar();
        code_ = isoTpCode(0x7E0, 0x7E8);
        channel_ = openChannel(0, code_);
        ASSERT_NE(channel_, nullptr);
    }
    std::vector<uint8_t> code_;
    TLChannelHandle* channel_ = nullptr;
};

} // namespace

TEST_F(QuasarTl, ReadsTheVinThroughTheChannelApi) {
    startWith();
    ASSERT_EQ(BICTransmitMessageTL(channel_, 0, code_.data(), bytes("\x22\xF1\x90").data(), 3,
                                   nullptr, 0),
              TL_OK);
    // Sent, then the answer's first frame, then the whole answer.
    EXPECT_EQ(eventsUntil(channel_, 0x501C0, 0x40), (std::vector<uint32_t>{0x100, 0x10000, 0x40}));
    EXPECT_EQ(receive(channel_), vinAnswer(kVin));
    // The open went out with its prefix, the request with the channel's code.
    const auto records = script_->quasarRecordsAfter(0);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].command, QTL_CMD_OPEN);
    EXPECT_EQ(std::vector<uint8_t>(records[0].code, records[0].code + 4),
              (std::vector<uint8_t>{200, 2, 1, 201}));
    EXPECT_EQ(records[1].command, QTL_CMD_MESSAGE);
    EXPECT_EQ(records[1].length, 3);
}
