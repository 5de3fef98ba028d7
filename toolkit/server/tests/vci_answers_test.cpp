// Which discovery answer stands for a VCI: one per serial number, the LAN one of a VCI heard on
// both channels, and a search by serial number that only that VCI answered.
#include "answers.h"

#include "tkserver/vci_answers.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using servertest::answer;
using servertest::AnswerSpec;

VciDeviceAnswer heard(int serial, int medium, const char* address = "10.0.0.5") {
    AnswerSpec s;
    s.serial = serial;
    s.medium = medium;
    s.address = address;
    return answer(s);
}

TEST(VciAnswers, OneAnswerPerVciKeepsTheLanAnswerInTheOrderTheVcisCame) {
    const std::vector<VciDeviceAnswer> a = {heard(200, 2), heard(100, 1), heard(200, 1, "10.0.0.9"),
                                            heard(100, 2), heard(300, 2)};
    const std::vector<const VciDeviceAnswer*> kept = tk::TkOneAnswerPerVci(a.data(), 5);
    EXPECT_EQ(kept, (std::vector<const VciDeviceAnswer*>{&a[2], &a[1], &a[4]}));
    EXPECT_TRUE(tk::TkOneAnswerPerVci(nullptr, 3).empty());
    EXPECT_TRUE(tk::TkOneAnswerPerVci(a.data(), -1).empty());
}

TEST(VciAnswers, ASearchBySerialNumberFindsTheVciOnOneChannelOrOnBoth) {
    const VciDeviceAnswer lan = heard(123456, 1), wlan = heard(123456, 2), other = heard(654321, 1);
    struct Case {
        std::vector<VciDeviceAnswer> answers;
        int found; // index of the answer taken, -1 none
    };
    const Case cases[] = {
        {{lan}, 0},    {{wlan}, 0},        {{wlan, lan}, 1}, {{lan, wlan}, 0},
        {{other}, -1}, {{lan, other}, -1}, {{}, -1},
    };
    for (const Case& c : cases) {
        const VciDeviceAnswer* got =
            tk::TkAnswerOfVci(c.answers.data(), int32_t(c.answers.size()), 123456);
        EXPECT_EQ(got, c.found < 0 ? nullptr : &c.answers[size_t(c.found)])
            << c.answers.size() << " answers";
    }
}

} // namespace
