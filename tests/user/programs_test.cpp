// Every program a user runs, as a user meets it: --help, a wrong option, a missing value and the
// bad input each one must refuse in words, each run as its own process in a private folder.
#include "testkit/BuiltProgram.h"
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"
#include "testkit/RealClock.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The outcome of one run: exit code (-1 when it did not end in time) and both output streams.
struct Outcome {
    int code = -1;
    std::string out, err;
};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A process's two streams apart: standard error goes to a file of its own.
class CRun {
  public:
    CRun(const std::string& dir, const std::string& name) : out_(dir + "/" + name + ".out") {
        err_ = dir + "/" + name + ".err";
    }
    bool start(const std::string& program, const std::vector<std::string>& args,
               std::map<std::string, std::string> env) {
        std::vector<std::string> shArgs{"-c", "exec \"$0\" \"$@\" 2>\"$VDIAG_TEST_ERR\"",
                                        testkit::builtProgram(program)};
        shArgs.insert(shArgs.end(), args.begin(), args.end());
        env["VDIAG_TEST_ERR"] = err_;
        return p_.start("/bin/sh", shArgs, env, out_);
    }
    Outcome finish(int code) {
        Outcome o;
        o.code = code;
        o.out = testkit::readFile(out_);
        o.err = testkit::readFile(err_);
        return o;
    }
    testkit::CChildProcess& process() { return p_; }
    const std::string& outFile() const { return out_; }

  private:
    testkit::CChildProcess p_;
    std::string out_, err_;
};

// ---- one row per command line ---------------------------------------------------------------

enum class Stream { Out, Err };

struct ProgramRow {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // Files made in the private folder first: path below it -> content ("->TARGET": a link).
    std::vector<std::pair<std::string, std::string>> files;
    bool portTaken; // something listens on {port} already
    int exitCode;
    Stream stream;
    const char* firstLine; // the stream's first line starts so
    // Further texts that must appear: in "{out}", "{err}" or a file.
    std::vector<std::pair<std::string, std::string>> holds;
};

std::ostream& operator<<(std::ostream& os, const ProgramRow& r) {
    return os << r.name;
}

class Programs : public ::testing::TestWithParam<ProgramRow> {};

// A listening TCP socket on 127.0.0.1:port; -1 when it cannot be made.
int listenOn(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 1) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

TEST_P(Programs, AnswerAsTheUsageSays) {
    const ProgramRow& row = GetParam();
    testkit::CTempDir dir("vpr_");
    ASSERT_TRUE(dir.ok());
    const uint16_t port = testkit::freeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string lib = fs::path(testkit::builtProgram("")).parent_path().parent_path() / "lib";
    auto fill = [&](std::string s) {
        s = replaceAll(s, "{dir}", dir.path());
        s = replaceAll(s, "{port}", std::to_string(port));
        return replaceAll(s, "{lib}", lib);
    };
    for (const auto& [path, content] : row.files) {
        const fs::path p = dir.file(path);
        fs::create_directories(p.parent_path());
        if (content.rfind("->", 0) == 0)
            fs::create_symlink(fill(content.substr(2)), p);
        else
            std::ofstream(p) << fill(content);
    }
    int taken = -1;
    if (row.portTaken) {
        ASSERT_GE(taken = listenOn(port), 0);
    }
    // Nothing a row runs reaches a shared folder or a default port.
    std::map<std::string, std::string> env{{"VCI_SIM_DIR", dir.path()},
                                           {"VCI_PROGRAMDATA", dir.file("data")},
                                           {"VCI_RUNTIME_DIR", dir.file("run")},
                                           {"PDUFW_PORT", std::to_string(port)}};
    for (const auto& [k, v] : row.env)
        env[k] = fill(v);
    std::vector<std::string> args;
    for (const std::string& a : row.args)
        args.push_back(fill(a));

    CRun run(dir.path(), "run");
    ASSERT_TRUE(run.start(row.program, args, env));
    // An engine that cannot listen pauses 5 s before it ends.
    const int code = run.process().wait(20000);
    const Outcome o = run.finish(code);
    if (taken >= 0) ::close(taken);
    const std::string& text = row.stream == Stream::Out ? o.out : o.err;
    EXPECT_EQ(o.code, row.exitCode) << "output:\n" << o.out << "errors:\n" << o.err;
    EXPECT_EQ(firstLine(text).rfind(fill(row.firstLine), 0), 0u)
        << "first line: " << firstLine(text) << "\nexpected: " << fill(row.firstLine);
    for (const auto& [where, what] : row.holds) {
        const std::string within = where == "{out}"   ? o.out
                                   : where == "{err}" ? o.err
                                                      : testkit::readFile(fill(where));
        EXPECT_NE(within.find(fill(what)), std::string::npos) << where << " lacks " << fill(what);
    }
}

// The command line every program shares: --help, an unknown option and, where it has one, an
// option without its value.
struct CommandLine {
    const char* program;
    const char* valueOption; // an option that takes a value, and the value's name
    const char* valueName;
};

const CommandLine kCommandLines[] = {
    {"pdufw", nullptr, nullptr},
    {"pdufw_sim", nullptr, nullptr},
    {"pdufw_win", nullptr, nullptr},
    {"canbusd", "--bus", "NAME:BITRATE"},
    {"canbus_peer", "--bus", "NAME"},
    {"simecu", "--bus", "NAME"},
    {"simvci", "--port", "N"},
    {"klined", "--socket", "PATH"},
    {"klineecu", "--line", "NAME"},
    {"kw1281ecu", "--answer-ms", "N"},
    {"dgrunit", "--socket", "PATH"},
    {"dprfw", "--board", "N"},
    {"simserialvci", "--socket", "PATH"},
    {"simpetrel", "--control-port", "N"},
    {"simdoip", "--port", "N"},
    {"pdu_vin_example", "--construct", "TEXT"},
    {"j2534_vin", nullptr, nullptr},
    {"vdiag_demo", "--engine", "PORT"},
};

std::vector<ProgramRow> commandLineRows() {
    std::vector<ProgramRow> rows;
    static std::deque<std::string> texts; // the rows keep pointers into it
    for (const CommandLine& c : kCommandLines) {
        const std::string p = c.program;
        const char* usage = texts.emplace_back("usage: " + p).c_str();
        rows.push_back({texts.emplace_back(p + "_help").c_str(),
                        c.program,
                        {"--help"},
                        {},
                        {},
                        false,
                        0,
                        Stream::Out,
                        usage,
                        {{"{out}", "Exit codes"}}});
        rows.push_back({texts.emplace_back(p + "_unknown_option").c_str(),
                        c.program,
                        {"--bogus"},
                        {},
                        {},
                        false,
                        2,
                        Stream::Err,
                        texts.emplace_back(p + ": unknown option '--bogus'").c_str(),
                        {{"{err}", "\nusage: " + p}, {"{err}", p + " --help"}}});
        if (c.valueOption)
            rows.push_back({texts.emplace_back(p + "_missing_value").c_str(),
                            c.program,
                            {c.valueOption},
                            {},
                            {},
                            false,
                            2,
                            Stream::Err,
                            texts
                                .emplace_back(p + ": " + c.valueOption + " needs a value (" +
                                              c.valueName + ")")
                                .c_str(),
                            {{"{err}", "\nusage: " + p}}});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Programs, ::testing::ValuesIn(commandLineRows()),
                         [](const ::testing::TestParamInfo<ProgramRow>& info) {
                             return std::string(info.param.name);
                         });

const std::string kPduLog =
    "{dir}/data/Corvid Marrow GmbH/QLX D PDU API 1.8.16.0/logs/PDU_API_1.log";

const ProgramRow kBadInput[] = {
    {"pdufw_port_taken",
     "pdufw",
     {},
     {},
     {},
     true,
     3,
     Stream::Err,
     "pdufw: cannot listen on any address:{port}: Address already in use",
     {{"{out}", "doServerInstall failed"}}},
    {"pdufw_bad_bind_address",
     "pdufw",
     {},
     {{"PDUFW_BIND", "300.1.2.3"}},
     {},
     false,
     2,
     Stream::Err,
     "pdufw: PDUFW_BIND '300.1.2.3' is not an IPv4 address",
     {}},
    {"pdufw_port_not_a_number",
     "pdufw",
     {},
     {{"PDUFW_PORT", "45x"}},
     {},
     false,
     2,
     Stream::Err,
     "pdufw: PDUFW_PORT '45x' is not a port number",
     {}},
    {"pdufw_port_out_of_range",
     "pdufw",
     {},
     {{"PDUFW_PORT", "70000"}},
     {},
     false,
     2,
     Stream::Err,
     "pdufw: PDUFW_PORT '70000' is not a port number",
     {}},
    {"pdufw_command_server_port_not_a_number",
     "pdufw",
     {},
     {{"PDUFW_CSD_PORT", "csd"}},
     {},
     false,
     2,
     Stream::Err,
     "pdufw: PDUFW_CSD_PORT 'csd' is not a port number",
     {}},
    {"pdufw_two_operands",
     "pdufw",
     {"1", "2"},
     {},
     {},
     false,
     2,
     Stream::Err,
     "pdufw: unexpected argument '2'",
     {}},
    {"pdufw_win_port_operand_not_a_number",
     "pdufw_win",
     {"45x"},
     {},
     {},
     false,
     2,
     Stream::Err,
     "pdufw_win: '45x' is not a port number (1 to 65535)",
     {}},
    {"pdufw_win_port_operand_zero",
     "pdufw_win",
     {"0"},
     {},
     {},
     false,
     2,
     Stream::Err,
     "pdufw_win: '0' is not a port number (1 to 65535)",
     {}},
    {"pdufw_win_two_operands",
     "pdufw_win",
     {"1", "2"},
     {},
     {},
     false,
     2,
     Stream::Err,
     "pdufw_win: unexpected argument '2'",
     {}},
    {"pdufw_win_bad_bind_address",
     "pdufw_win",
     {},
     {{"PDUFW_BIND", "300.1.2.3"}},
     {},
     false,
     2,
     Stream::Err,
     "pdufw_win: PDUFW_BIND '300.1.2.3' is not an IPv4 address",
     {}},
    // The settings are looked at before the card: no Quasar in the folder, so it is looked for
    // over IP, whose locate reads the firmware file first (none here): exit 4 with the reason.
    {"pdufw_win_without_a_card",
     "pdufw_win",
     {},
     {},
     {},
     false,
     4,
     Stream::Out,
     "Locating firmware engine",
     {{"{out}", "Locating firmware engine failed (09970: error reading firmware file"}}},
    {"pdufw_sim_port_taken",
     "pdufw_sim",
     {},
     {},
     {},
     true,
     3,
     Stream::Err,
     "pdufw_sim: cannot listen on any address:{port}: Address already in use",
     {}},
    {"pdufw_sim_port_not_a_number",
     "pdufw_sim",
     {},
     {{"PDUFW_PORT", "-1"}},
     {},
     false,
     2,
     Stream::Err,
     "pdufw_sim: PDUFW_PORT '-1' is not a port number",
     {}},
    {"pdufw_sim_garbage_rule_file",
     "pdufw_sim",
     {},
     {{"ENGSIM_SCRIPT", "{dir}/ecu.rules"}},
     {{"ecu.rules", "22 F1 90 -> 62 F1 90 41\nthis is no rule\n"}},
     false,
     4,
     Stream::Err,
     "pdufw_sim: ENGSIM_SCRIPT {dir}/ecu.rules: line 2: missing \"->\"",
     {}},
    {"pdufw_sim_missing_rule_file",
     "pdufw_sim",
     {},
     {{"ENGSIM_SCRIPT", "{dir}/none.rules"}},
     {},
     false,
     4,
     Stream::Err,
     "pdufw_sim: ENGSIM_SCRIPT {dir}/none.rules: ",
     {}},
    {"simvci_settings_file_is_a_folder",
     "simvci",
     {"--settings", "{dir}"},
     {},
     {},
     false,
     2,
     Stream::Err,
     "simvci: {dir} is not a file",
     {}},
    {"simvci_auth_keys_missing",
     "simvci",
     {"--auth-keys", "{dir}/keys"},
     {},
     {},
     false,
     2,
     Stream::Err,
     "simvci: cannot read {dir}/keys: No such file or directory",
     {}},
    {"simvci_port_not_a_number",
     "simvci",
     {"--port", "abc"},
     {},
     {},
     false,
     2,
     Stream::Err,
     "simvci: 'abc' is not a number up to 65535",
     {}},
    {"simserialvci_pty_path_unwritable",
     "simserialvci",
     {"--pty", "{dir}/no/pty"},
     {},
     {},
     false,
     3,
     Stream::Err,
     "simserialvci: cannot write {dir}/no/pty: No such file or directory",
     {}},
    {"simpetrel_without_key_file",
     "simpetrel",
     {},
     {},
     {},
     false,
     3,
     Stream::Err,
     "simpetrel: no logon settings file {dir}/data/slavelink.keys",
     {}},
    {"simpetrel_bad_fault",
     "simpetrel",
     {"--fault", "late:0x4033"},
     {},
     {},
     false,
     2,
     Stream::Err,
     "simpetrel: bad value \"late:0x4033\" of --fault",
     {}},
    {"simserialvci_without_line",
     "simserialvci",
     {},
     {},
     {},
     false,
     2,
     Stream::Err,
     "simserialvci: give one of --socket and --pty",
     {}},
    {"pdu_vin_example_without_library",
     "pdu_vin_example",
     {},
     {},
     {},
     false,
     2,
     Stream::Err,
     "pdu_vin_example: name the library (LIBRARY)",
     {}},
    {"pdu_vin_example_library_missing",
     "pdu_vin_example",
     {"{dir}/none.so"},
     {},
     {},
     false,
     1,
     Stream::Err,
     "cannot load {dir}/none.so: ",
     {}},
    // The library's own name for the code, where its log is, and the log names the file.
    {"pdu_vin_example_without_settings_file",
     "pdu_vin_example",
     {"{dir}/lib/pduhost.so"},
     {},
     {{"lib/pduhost.so", "->{lib}/pduhost.so"}},
     false,
     1,
     Stream::Err,
     "PDUConstruct failed: PDU_ERR_FCT_FAILED (0x01)",
     {{"{err}", kPduLog},
      {kPduLog, "no settings file can be read: neither {dir}/lib/pduhost.INI nor "}}},
    {"pdu_vin_example_no_engine",
     "pdu_vin_example",
     {"{dir}/lib/pduhost.so"},
     {},
     {{"lib/pduhost.so", "->{lib}/pduhost.so"},
      {"lib/pduhost.INI", "[SETTING]\nTargetIP1=127.0.0.1,Podlink\n"},
      {"icmp_hosts", "127.0.0.1\n"}},
     false,
     1,
     Stream::Err,
     "PDUModuleConnect failed: PDU_ERR_FCT_FAILED (0x01)",
     {{kPduLog, "no engine answers at 127.0.0.1:{port}: Connection refused"}}},
    {"j2534_vin_without_library",
     "j2534_vin",
     {},
     {},
     {},
     false,
     2,
     Stream::Err,
     "j2534_vin: name the library (LIBRARY)",
     {}},
    // The bridge linked under its variant's name is that variant; without its settings file
    // the session log says which key is missing.
    {"j2534_vin_without_settings_file",
     "j2534_vin",
     {"{dir}/lib/PDK_J2534.so"},
     {},
     {{"lib/PDK_J2534.so", "->{lib}/ptbridge.so"}, {"data/.made", ""}},
     false,
     1,
     Stream::Err,
     "PassThruOpen failed: 7 (Configuration error (see log file))",
     {{"{err}", "{dir}/lib/Logs/PDK_J2534.log"},
      {"{dir}/lib/Logs/PDK_J2534.log", "[DeviceFilter] SerialNumber key missing"},
      {"{dir}/data/Tollan/Marrow_J2534/loader.log", "variantLocked=PDK"}}},
    {"vdiag_demo_engine_not_running",
     "vdiag_demo",
     {"--engine", "{port}"},
     {},
     {},
     false,
     1,
     Stream::Err,
     "no engine answers on 127.0.0.1:{port}",
     {}},
};

INSTANTIATE_TEST_SUITE_P(BadInput, Programs, ::testing::ValuesIn(kBadInput),
                         [](const ::testing::TestParamInfo<ProgramRow>& info) {
                             return std::string(info.param.name);
                         });

// ---- an engine that cannot listen ends on a stop signal at once -----------------------------

class EnginePause : public ::testing::TestWithParam<const char*> {};

TEST_P(EnginePause, EndsWithinTwoSecondsOfSigterm) {
    testkit::CTempDir dir("vep_");
    ASSERT_TRUE(dir.ok());
    const uint16_t port = testkit::freeLoopbackPort();
    const int taken = listenOn(port);
    ASSERT_GE(taken, 0);
    CRun run(dir.path(), "engine");
    ASSERT_TRUE(run.start(GetParam(), {},
                          {{"VCI_SIM_DIR", dir.path()}, {"PDUFW_PORT", std::to_string(port)}}));
    ASSERT_TRUE(run.process().waitForLog("doServerInstall failed", 10000));
    const uint64_t t0 = testkit::realMs();
    EXPECT_EQ(run.process().stop(SIGTERM, 2000), 3);
    EXPECT_LT(testkit::realMs() - t0, 2000u);
    ::close(taken);
}

INSTANTIATE_TEST_SUITE_P(Engines, EnginePause, ::testing::Values("pdufw", "pdufw_sim"));

// ---- a Unix socket that another process serves is left alone ---------------------------------

struct SocketRow {
    const char* program;
    std::vector<std::string> args; // before --socket PATH
    int refusedCode;               // the exit code of a second instance
};

std::ostream& operator<<(std::ostream& os, const SocketRow& r) {
    return os << r.program;
}

// Connects (or, with bindIt, binds) a fresh Unix socket to path and closes it again.
bool touchSocket(const std::string& path, bool bindIt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    const auto* sa = reinterpret_cast<sockaddr*>(&a);
    const bool ok =
        fd >= 0 && (bindIt ? ::bind(fd, sa, sizeof a) : ::connect(fd, sa, sizeof a)) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

bool connects(const std::string& path) {
    return touchSocket(path, false);
}

// A socket file nobody serves: bound once, then closed without removing it.
bool staleSocket(const std::string& path) {
    return touchSocket(path, true) && fs::is_socket(path);
}

class SocketPrograms : public ::testing::TestWithParam<SocketRow> {
  protected:
    std::vector<std::string> args(const std::string& path) const {
        std::vector<std::string> a = GetParam().args;
        a.insert(a.end(), {"--socket", path});
        return a;
    }
    std::string ready() const { return std::string(GetParam().program) + " ready"; }
    testkit::CTempDir dir_{"vso_"};
};

TEST_P(SocketPrograms, ASecondInstanceLeavesTheFirstsSocketAlone) {
    const std::string path = dir_.file("s.sock");
    CRun first(dir_.path(), "first");
    ASSERT_TRUE(first.start(GetParam().program, args(path), {{"VCI_SIM_DIR", dir_.path()}}));
    ASSERT_TRUE(first.process().waitForLog(ready()));

    CRun second(dir_.path(), "second");
    ASSERT_TRUE(second.start(GetParam().program, args(path), {{"VCI_SIM_DIR", dir_.path()}}));
    const Outcome o = second.finish(second.process().wait(10000));
    EXPECT_EQ(o.code, GetParam().refusedCode);
    EXPECT_EQ(firstLine(o.err),
              std::string(GetParam().program) + ": another process serves " + path);

    EXPECT_TRUE(first.process().running());
    EXPECT_TRUE(connects(path)) << "the first instance's socket is gone";
    EXPECT_EQ(first.process().stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(path));
}

TEST_P(SocketPrograms, TakeOverAStaleSocket) {
    const std::string path = dir_.file("s.sock");
    ASSERT_TRUE(staleSocket(path));
    CRun run(dir_.path(), "run");
    ASSERT_TRUE(run.start(GetParam().program, args(path), {{"VCI_SIM_DIR", dir_.path()}}));
    ASSERT_TRUE(run.process().waitForLog(ready()));
    EXPECT_TRUE(connects(path));
    EXPECT_EQ(run.process().stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, SocketPrograms,
                         ::testing::Values(SocketRow{"klined", {}, 3},
                                           SocketRow{"kw1281ecu", {}, 3},
                                           SocketRow{"simserialvci", {}, 3},
                                           SocketRow{"canbusd", {}, 1}),
                         [](const ::testing::TestParamInfo<SocketRow>& info) {
                             return std::string(info.param.program);
                         });

} // namespace
