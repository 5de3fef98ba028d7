// The option scanner of every program: each command line as the sequence of what the scanner
// reports, and the usage text it writes.
#include "platform/options.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The three entries cover an option with a value, one without, and one whose name is too long for
// the help column and whose help has two lines.
const OPT_tOption kOptions[] = {
    {"--bus", "NAME", "the bus"},
    {"--unpaced", nullptr, "no bus time"},
    {"--very-long-option-name", "VALUE", "first line\nsecond line"},
};
// The 3 is the number of entries in kOptions and has to change with it.
const OPT_tUsage kUsage = {"prog", "[options] FILE",        "What prog is for.", kOptions,
                           3,      "PROG_ENV: what it sets"};

// What the scanner reports for each argument: "bus=can1", "unpaced", "operand:x", "help",
// "error:<text>".
std::vector<std::string> scan(const std::vector<const char*>& args) {
    OPT_tScan s;
    // The arguments hold no program name: the scanner starts at the first element, as the row
    // "--bus can1" shows.
    OPT_vStart(&s, int(args.size()), args.data());
    std::vector<std::string> out;
    // The scan goes on after an error until OPT_END, so one bad argument does not hide the later
    // ones. A result that is none of the special codes is an index into kOptions; name + 2 then
    // skips the two dashes, and s.value is null for an option that takes no value.
    for (int i; (i = OPT_iNext(&kUsage, &s)) != OPT_END;) {
        if (i == OPT_OPERAND)
            out.push_back(std::string("operand:") + s.value);
        else if (i == OPT_HELP)
            out.push_back("help");
        else if (i == OPT_ERROR)
            out.push_back(std::string("error:") + s.error);
        else
            out.push_back(std::string(kOptions[i].name + 2) + (s.value ? "=" : "") +
                          (s.value ? s.value : ""));
    }
    return out;
}

// One command line and the full list of reports expected for it, in order.
struct Row {
    std::vector<const char*> args;
    std::vector<std::string> reported;
};

class OptionScan : public ::testing::TestWithParam<Row> {};

TEST_P(OptionScan, ReportsEachArgument) {
    EXPECT_EQ(scan(GetParam().args), GetParam().reported);
}

// An empty command line reports nothing. A shortened name such as "--bu" is unknown and not
// matched to "--bus". After an unknown option the next argument counts as an operand, since the
// scanner cannot know of a value. A dash before a digit makes an operand ("-5"), before a letter
// an option ("-x"). The "--" itself is not reported.
INSTANTIATE_TEST_SUITE_P(
    Rows, OptionScan,
    ::testing::Values(Row{{}, {}}, Row{{"--bus", "can1", "--unpaced"}, {"bus=can1", "unpaced"}},
                      Row{{"--bus=can1"}, {"bus=can1"}},
                      // A value is taken as it stands, dashes included.
                      Row{{"--bus", "-1"}, {"bus=-1"}},
                      Row{{"--bus"}, {"error:--bus needs a value (NAME)"}},
                      Row{{"--unpaced=1"}, {"error:--unpaced takes no value"}},
                      Row{{"--bogus", "x"}, {"error:unknown option '--bogus'", "operand:x"}},
                      Row{{"-x"}, {"error:unknown option '-x'"}},
                      Row{{"--bu", "x"}, {"error:unknown option '--bu'", "operand:x"}},
                      Row{{"-h"}, {"help"}}, Row{{"x", "--help"}, {"operand:x", "help"}},
                      // Negative numbers and a lone dash are operands; after "--" everything is.
                      Row{{"-5", "-"}, {"operand:-5", "operand:-"}},
                      Row{{"--", "--bus", "-h"}, {"operand:--bus", "operand:-h"}}));

std::string usageText() {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    OPT_vPrintUsage(&kUsage, f);
    // The stream has to be closed before text and size are read, because open_memstream brings
    // them up to date only on a flush or close. The buffer then belongs to the caller, hence the
    // free below.
    std::fclose(f);
    std::string s(text, size);
    free(text);
    return s;
}

// Help text starts at column 28: "--bus NAME" takes 2 + 10 characters and is padded with 16
// spaces. The long option takes 2 + 29 = 31, so its help moves to the next line, and each further
// help line is indented by the same 28. The "-h, --help" line is not in kOptions; the printer adds
// it.
TEST(OptionUsage, ListsEveryOptionWithItsValueAndHelp) {
    EXPECT_EQ(usageText(), "usage: prog [options] FILE\n"
                           "What prog is for.\n"
                           "options:\n"
                           "  --bus NAME                the bus\n"
                           "  --unpaced                 no bus time\n"
                           "  --very-long-option-name VALUE\n"
                           "                            first line\n"
                           "                            second line\n"
                           "  -h, --help                this text\n"
                           "PROG_ENV: what it sets\n");
}

TEST(OptionUsage, AnErrorNamesTheProgramAndShowsTheUsageLine) {
    testing::internal::CaptureStderr();
    // The message is a printf format with its arguments. The call prints only the usage line and a
    // hint, not the option list, and returns OPT_EXIT_USAGE.
    EXPECT_EQ(OPT_iUsageError(&kUsage, "bad value '%s' for %s", "x", "--bus"), OPT_EXIT_USAGE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: bad value 'x' for --bus\n"
                                                      "usage: prog [options] FILE\n"
                                                      "'prog --help' lists the options.\n");
}

} // namespace
