// The selection program's command line: the arguments joined, the channel and the direct
// selection read from them, and the device text of a direct selection.
#include "guiselect/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gui::ParseSelectionCommandLine;

TEST(SelectionCommandLine, JoinsTheArgumentsAfterTheProgramPath) {
    struct Case {
        std::vector<std::string> argv;
        std::string joined;
    };
    const Case cases[] = {
        {{"/opt/selection/vxselect"}, ""},
        {{"/opt/selection/vxselect", "/CHANNEL", "3"}, "/CHANNEL 3"},
        {{"vxselect", "", "/SELECT=12"}, " /SELECT=12"},
        {{"vxselect", "a b", "c"}, "a b c"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const std::string& a : c.argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        EXPECT_EQ(gui::JoinArguments(int(argv.size()), argv.data()), c.joined) << c.argv[0];
    }
}

TEST(SelectionCommandLine, ReadsTheChannelAndTheNumberToSelect) {
    struct Case {
        const char* line;
        int32_t channel;
        int64_t select;
        bool direct;
    };
    const Case cases[] = {
        {"", 0, 0, false},
        {"/CHANNEL 3 /SELECT 12", 3, 12, true},
        {"/select=123456", 0, 123456, true},
        {"-channel:4 -select:999", 4, 999, true},
        {"/Channel 17", 17, 0, false},
        // One character after the name is skipped whatever it is: here the digit itself.
        {"/CHANNEL3 /SELECT 12", 0, 12, true},
        {"/CHANNEL 18", 0, 0, false},
        {"/CHANNEL 0", 0, 0, false},
        {"/CHANNEL -3", 0, 0, false},
        // Far beyond every range, and no wrap back into one.
        {"/CHANNEL 99999999999", 0, 0, false},
        {"/CHANNEL 4294967299", 0, 0, false},
        {"/SELECT 4294967308", 0, 4294967308, false},
        {"/SELECT abc", 0, 0, false},
        {"/SELECT -5", 0, -5, false},
        {"/SELECT 0", 0, 0, false},
        {"/SELECT 999998", 0, 999998, true},
        {"/SELECT 999999", 0, 999999, false},
        {"/SELECT", 0, 0, false},
        {"/SELECT   +7x", 0, 7, true},
        // The first occurrence counts; the slash form is looked for before the dash form.
        {"/SELECT 5 /SELECT 6", 0, 5, true},
        {"-CHANNEL 2 /CHANNEL 5", 5, 0, false},
        {"text before /CHANNEL=2 and after", 2, 0, false},
    };
    for (const Case& c : cases) {
        const gui::SelectionCommandLine parsed = ParseSelectionCommandLine(c.line);
        EXPECT_EQ(parsed.channel, c.channel) << '"' << c.line << '"';
        EXPECT_EQ(parsed.selectNumber, c.select) << '"' << c.line << '"';
        EXPECT_EQ(parsed.directSelection(), c.direct) << '"' << c.line << '"';
    }
}

TEST(SelectionCommandLine, DirectSelectionTextIsANumberOrASerial) {
    const std::pair<int64_t, std::string> cases[] = {{1, "01"},          {12, "12"},
                                                     {999, "999"},       {1000, "001000"},
                                                     {123456, "123456"}, {999998, "999998"}};
    for (const auto& [number, text] : cases)
        EXPECT_EQ(gui::DirectSelectionText(number), text) << number;
}

} // namespace
