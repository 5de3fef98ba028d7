// The option slots that Parse fills from a command line: the compared lengths, the values after
// ':' or '=', the bare word that takes the rest of the line, the quotes and the unexamined
// first character of later words, repeats; and the script lines' keywords.
#include "vxscriptlib/script_run.h"
#include "vxscriptopts/script_options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using script::ScriptOptions;
using Slots = std::map<int, std::string>; // index -> value of every present slot

Slots present(const ScriptOptions& o) {
    Slots s;
    for (int i = -1; i <= ScriptOptions::kSlots; ++i)
        if (o.IsSet(i)) s[i] = o.GetValue(i).GetData();
    return s;
}

TEST(ScriptOptions, ParseFillsTheSlotsOfTheRecognisedOptions) {
    using namespace script;
    struct Case {
        const char* text;
        int count;
        Slots slots;
    };
    const Case cases[] = {
        {"", 0, {}},
        {"   ", 0, {}},
        {"/script=a.txt", 1, {{kScript, "a.txt"}}},
        {"/SCRIPT:a.txt", 1, {{kScript, "a.txt"}}},
        {"/Script=C:\\dir\\a.txt", 1, {{kScript, "C:\\dir\\a.txt"}}},
        {"/selfdiag", 1, {{kSelfdiag, ""}}},
        {"/selfdiag=st.zip", 1, {{kSelfdiag, "st.zip"}}},
        {"/update /all", 2, {{kUpdate, ""}, {kAll, ""}}},
        {"/update=p.zip /ALL", 2, {{kUpdate, "p.zip"}, {kAll, ""}}},
        // Only the compared length counts; what follows it is not looked at.
        {"/allx /factoryresetnow /showversions",
         3,
         {{kAll, ""}, {kFactoryReset, ""}, {kShowVersion, ""}}},
        {"/updater", 1, {{kUpdate, ""}}},
        {"/all=yes", 1, {{kAll, "yes"}}},
        {"/number=12 /ip=10.0.0.5/16 /gateway=10.0.0.1",
         3,
         {{kNumber, "12"}, {kIp, "10.0.0.5/16"}, {kGateway, "10.0.0.1"}}},
        {"/sn:123456 /nr:07", 2, {{kSerialFilter, "123456"}, {kNumberFilter, "07"}}},
        // A required value: the separator right after the compared length, and something after.
        {"/ip", 0, {}},
        {"/ip=", 0, {}},
        {"/ipx=1.2.3.4", 0, {}},
        {"/numbers=5", 0, {}},
        {"/x /s /", 0, {}},
        {"/sn=5 /sn=", 1, {}},
        // Repeats count again; the last value wins.
        {"/sn=1 /sn=2", 2, {{kSerialFilter, "2"}}},
        {"/update=a.zip /update", 2, {{kUpdate, ""}}},
        // A bare word: the rest of the line from it, and its words are still options.
        {"s.txt /sn=5", 2, {{kScript, "s.txt /sn=5"}, {kSerialFilter, "5"}}},
        {"/sn=5 my script.txt", 3, {{kScript, "script.txt"}, {kSerialFilter, "5"}}},
        {"  lead.txt", 1, {{kScript, "lead.txt"}}},
        // A value ends at the next blank, quotes and all.
        {"/script=\"a b.txt\"", 1, {{kScript, "\"a"}}},
        // Quotes keep blanks inside the first word; a later word's first character is never
        // looked at, so its opening quote does not count and the closing one opens.
        {"\"/sn=1 /nr=2\"", 1, {{kScript, "\"/sn=1 /nr=2\""}}},
        {"/nr=2 \"/sn=1 /ip=x\" /update",
         3,
         {{kNumberFilter, "2"}, {kScript, "\"/sn=1 /ip=x\" /update"}, {kIp, "x\""}}},
        // Bytes above 127 are text.
        {"/sn=\xE9\xFF", 1, {{kSerialFilter, "\xE9\xFF"}}},
    };
    for (const Case& c : cases) {
        ScriptOptions o;
        EXPECT_EQ(o.Parse(c.text), c.count) << c.text;
        EXPECT_EQ(present(o), c.slots) << c.text;
    }
}

TEST(ScriptOptions, ACommandLineIsItsArgumentsJoinedWithBlanks) {
    ScriptOptions o;
    const char* none[] = {"vxscript"};
    EXPECT_EQ(o.JoinCommandLine(1, none), 0);
    EXPECT_EQ(o.JoinCommandLine(0, nullptr), 0);
    const char* args[] = {"vxscript", "my", "script.txt", "/sn=5"};
    EXPECT_EQ(o.JoinCommandLine(4, args), 3);
    EXPECT_EQ(present(o),
              (Slots{{script::kScript, "script.txt /sn=5"}, {script::kSerialFilter, "5"}}));
    // An earlier parse leaves nothing behind.
    const char* again[] = {"vxscript", "/nr=3"};
    EXPECT_EQ(o.JoinCommandLine(2, again), 1);
    EXPECT_EQ(present(o), (Slots{{script::kNumberFilter, "3"}}));
}

TEST(ScriptOptions, ALongOrBinaryCommandLineStaysInItsSlots) {
    std::string text = "/sn=" + std::string(30, '9') + " /script=" + std::string(10000, 'x');
    for (int c = 1; c < 256; ++c)
        text += char(c);
    ScriptOptions o;
    EXPECT_EQ(o.Parse(text.c_str()), 3);
    EXPECT_EQ(o.GetValue(script::kSerialFilter).GetLength(), 30);
    // The value ends at the blank among the bytes; the quote after it opens, and the rest is
    // one bare word.
    EXPECT_EQ(o.GetValue(script::kScript).GetData(), text.substr(text.find('!')));
}

struct LineCase {
    const char* line;
    bool matched;
    std::string what;
};

// The state a line leaves, as "name=value" of what is set.
std::string stateText(const script::ScriptState& s) {
    std::string t;
    auto add = [&](const char* name, const tk::C_String& v) {
        if (!v.IsEmpty()) t += std::string(name) + "=" + v.GetData() + " ";
    };
    add("level", s.logLevel);
    add("logfile", s.logFile);
    add("selfdiag", s.selftestPackage);
    add("update", s.updatePackage);
    add("gateway", s.gateway);
    add("number", s.number);
    add("ip", s.address);
    add("nr", s.numberFilter);
    add("sn", s.serialFilter);
    if (s.all) t += "all ";
    if (s.execute) t += "execute ";
    if (s.factoryReset) t += "reset=" + std::to_string(s.factoryReset) + " ";
    if (s.showVersion) t += "show=" + std::to_string(s.showVersion) + " ";
    return t;
}

TEST(ScriptLines, AKeywordAtTheStartOfTheLineSetsItsValue) {
    const LineCase cases[] = {
        {"PDUAPI_LOGLEVEL=3\n", true, "level=3 "},
        {"pdupai_loglevel=3\n", false, ""},
        {"  PduApi_LogFile : /tmp/a b.log \r\n", true, "logfile=/tmp/a b.log "},
        {"SELFDIAG=st.zip", true, "selfdiag=st.zip "},
        {"UPDATE:p.zip", true, "update=p.zip "},
        {"GATEWAY=10.0.0.1", true, "gateway=10.0.0.1 "},
        {"NUMBER=12", true, "number=12 "},
        {"IP=10.0.0.5/16", true, "ip=10.0.0.5/16 "},
        {"NR=3", true, "nr=3 "},
        {"SN=123456", true, "sn=123456 "},
        {"sn=\t\x01 123456\x1f", true, "sn=123456 "},
        {"ALL", true, "all "},
        {"Execute", true, "execute "},
        {"FACTORYRESET", true, "reset=2 "},
        {"ShowVersion", true, "show=2 "},
        // The first of ':' and '=' starts the value.
        {"UPDATE=C:\\p.zip", true, "update=C:\\p.zip "},
        {"NR:a=b", true, "nr=a=b "},
        // Each keyword only on a line of its minimum length.
        {"PDUAPI_LOGLEVEL", false, ""},
        {"SELFDIAG", false, ""},
        {"UPDATE", false, ""},
        {"NR", false, ""},
        {"IP", false, ""},
        {"GATEWAY", true, ""},
        {"NUMBER ", false, ""},
        {"FACTORYRESE", false, ""},
        // Only the start counts: the first keyword that matches wins.
        {"ALLOW=1", true, "all "},
        {"SNX", true, ""},
        {"IPADDRESS=1.2.3.4", true, "ip=1.2.3.4 "},
        {"EXECUTE=now", true, "execute "},
        {"# SN=5", false, ""},
        {"", false, ""},
        {"\xE9SN=5", false, ""},
        {"SN=\xE9\xFF", true, "sn=\xE9\xFF "},
    };
    for (const LineCase& c : cases) {
        script::ScriptState s;
        EXPECT_EQ(script::ApplyScriptLine(c.line, s), c.matched) << c.line;
        EXPECT_EQ(stateText(s), c.what) << c.line;
    }
}

TEST(ScriptLines, SelfdiagAndUpdateEachEmptyTheOther) {
    script::ScriptState s;
    script::ApplyScriptLine("UPDATE=p.zip", s);
    script::ApplyScriptLine("SELFDIAG=st.zip", s);
    EXPECT_EQ(stateText(s), "selfdiag=st.zip ");
    script::ApplyScriptLine("UPDATE=q.zip", s);
    EXPECT_EQ(stateText(s), "update=q.zip ");
}

} // namespace
