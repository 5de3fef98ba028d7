/*
 * Runs a test vehicle as child processes around one private folder and turns engine traffic into
 * values a test can compare. startBus comes first, because it creates the folder in which the
 * later starts find the bus socket and put their logs. Port numbers link the parts: the command
 * server's port is read from its log and put into the engine's environment, and the engine's port
 * is what the client pc connects to. Messages are then collected by handle up to an acknowledge,
 * and free functions build the parameter blocks and filter the results. stop() takes everything
 * down and clears the state those starts left.
 */
#include "VehicleRoad.h"

#include "cpsets/comparam_sets.h"
#include "testkit/BuiltProgram.h"
#include "testkit/LogWait.h"
#include "testkit/LoopbackPort.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vtest {

namespace fs = std::filesystem;
using testkit::builtProgram;
using testkit::readFile;

namespace {

// Steady time, so only differences between two calls mean anything; a change of the wall clock
// does not disturb a wait.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "slcan=can0:PORT" of the daemon's ready line.
uint16_t slcanPortOf(const std::string& log) {
    size_t at = log.find("slcan=can0:");
    if (at == std::string::npos) return 0;
    // 11 is the length of "slcan=can0:", and strtoul stops at the first character that is no
    // digit. A log with "slcan=can0:40123" gives 40123; 0 stands for not found.
    return uint16_t(strtoul(log.c_str() + at + 11, nullptr, 10));
}

} // namespace

// Returns false so that a caller can record the reason and leave in one statement.
bool CVehicleRoad::fail(const std::string& why) {
    error_ = why;
    return false;
}

bool CVehicleRoad::startChild(testkit::CChildProcess& child, const std::string& path,
                              const std::vector<std::string>& args, const std::string& logName,
                              const std::string& readyText,
                              std::map<std::string, std::string> env) {
    // env is a by-value copy, so the caller's map stays as it was. The entry replaces any
    // VCI_SIM_DIR given by the caller, which keeps the children of one road in the same folder.
    env["VCI_SIM_DIR"] = dir_;
    std::string log = dir_ + "/" + logName;
    // Listed before the start, so logs() also covers a child that fails to get ready.
    logFiles_.push_back(log);
    if (!child.start(path, args, env, log)) return fail("cannot start " + path);
    // The wait ends with the ready line; its limit only guards against a program that never
    // gets ready, so a loaded machine (python importing scapy) must not reach it.
    if (!child.waitForLog(readyText, 60000))
        return fail(path + " did not get ready:\n" + readFile(log));
    return true;
}

bool CVehicleRoad::startBus(const BusSetup& setup) {
    setup_ = setup;
    // A short folder name: the daemon's Unix socket path must stay within 108 bytes.
    tmp_ = std::make_unique<testkit::CTempDir>("veh_");
    if (!tmp_->ok()) return fail("no private folder");
    dir_ = tmp_->path();
    // startEngine later hands this subfolder to the engine as VCI_ROOT.
    fs::create_directories(dir_ + "/root");
    std::string rate = std::to_string(setup.bitrate);
    std::vector<std::string> args = {"--bus", "can0:" + rate, "--bus", "can1:" + rate};
    if (!setup.paced) args.push_back("--unpaced");
    // Port 0 leaves the choice to the daemon, so the real number has to be read back from its log
    // below.
    if (setup.slcan) args.insert(args.end(), {"--slcan-port", "can0:0", "--no-slcan-ack"});
    if (setup.socketcand) args.insert(args.end(), {"--socketcand-port", "0"});
    if (setup.pcap)
        args.insert(args.end(), {"--pcap", "can0:" + dir_ + "/can0.pcap", "--pcap",
                                 "can1:" + dir_ + "/can1.pcap"});
    if (!startChild(bus_, builtProgram("canbusd"), args, "canbusd.log", "canbusd ready"))
        return false;
    // The port is assigned inside the condition, and 0 means that the log did not name one. This
    // relies on startChild having waited for the ready line.
    if (setup.slcan && (slcanPort_ = slcanPortOf(readFile(dir_ + "/canbusd.log"))) == 0)
        return fail("no slcan port in the ready line of canbusd");
    if (setup.socketcand) {
        const std::string log = readFile(dir_ + "/canbusd.log");
        const size_t at = log.find("socketcand=");
        // "socketcand=" is 11 characters long as well, so the number starts at at + 11.
        socketcandPort_ =
            at == std::string::npos ? 0 : uint16_t(strtoul(log.c_str() + at + 11, nullptr, 10));
        if (socketcandPort_ == 0) return fail("no socketcand port in the ready line of canbusd");
    }
    return true;
}

bool CVehicleRoad::startEcuProgram(const std::vector<std::string>& args) {
    auto child = std::make_unique<testkit::CChildProcess>();
    std::string log = "simecu" + std::to_string(ecuPrograms_.size()) + ".log";
    bool ok = startChild(*child, builtProgram("simecu"), args, log, "simecu ready");
    // Kept even after a failed start, so stop() still ends the child. The list's size also numbers
    // the logs, and peers share it: an ECU program followed by a peer gives simecu0.log and
    // peer1.log.
    ecuPrograms_.push_back(std::move(child));
    return ok;
}

int CVehicleRoad::startPeer(const std::string& path, const std::vector<std::string>& args,
                            const std::string& readyText) {
    auto child = std::make_unique<testkit::CChildProcess>();
    std::string log = "peer" + std::to_string(ecuPrograms_.size()) + ".log";
    bool ok = startChild(*child, path, args, log, readyText);
    // Three outcomes: 0 when ready, -1 when the child still runs without its ready text, and
    // otherwise the exit code, which wait(0) can fetch at once because the child has already
    // ended.
    int rc = ok ? 0 : child->running() ? -1 : child->wait(0);
    ecuPrograms_.push_back(std::move(child));
    return rc;
}

// config is a by-value copy, so setting the socket path does not touch the caller's object. The
// road owns the ECU: the returned pointer holds until stop(), also when more ECUs are added, since
// the list moves only the owning pointers.
simecu::CSimEcu* CVehicleRoad::startEcu(simecu::SimEcuConfig config) {
    config.socketPath = socketPath();
    auto ecu = std::make_unique<simecu::CSimEcu>(config);
    if (!ecu->start()) {
        fail("in-process ECU: " + ecu->lastError());
        return nullptr;
    }
    ecus_.push_back(std::move(ecu));
    return ecus_.back().get();
}

bool CVehicleRoad::startCommandServer(const std::vector<std::string>& args) {
    csdArgs_ = args;
    // On the first start csdPort_ is 0, which asks for a free port. Later starts pass the number
    // found then, so a restart keeps the port that a running engine was given.
    std::vector<std::string> all = {"--port", std::to_string(csdPort_)};
    all.insert(all.end(), args.begin(), args.end());
    // Each start gets its own log; otherwise the port search below could read the line of an
    // earlier run.
    std::string log = "simvci" + std::to_string(csdStarts_++) + ".log";
    if (!startChild(csd_, builtProgram("simvci"), all, log, "simvci ready")) return false;
    std::string text = readFile(dir_ + "/" + log);
    size_t at = text.find(" port=");
    // " port=" is 6 characters long. Without it csdPort_ becomes 0, which the return turns into a
    // failure.
    csdPort_ = at == std::string::npos ? 0 : uint16_t(strtoul(text.c_str() + at + 6, nullptr, 10));
    return csdPort_ != 0 || fail("no port in the ready line of simvci");
}

bool CVehicleRoad::restartCommandServer() {
    return restartCommandServer(csdArgs_);
}

bool CVehicleRoad::restartCommandServer(const std::vector<std::string>& args) {
    // The old server must have ended before the new one starts, because both use the same port. A
    // status other than 0 stops the restart here.
    if (csd_.stop(SIGTERM, 3000) != 0) return fail("simvci did not end cleanly");
    return startCommandServer(args);
}

bool CVehicleRoad::waitForCommandServerLog(const std::string& text, int timeoutMs) {
    return csd_.waitForLog(text, timeoutMs);
}

std::string CVehicleRoad::commandServerLog() const {
    // Before the first start there is no log file, and the result is an empty text.
    return csd_.logFile().empty() ? std::string() : readFile(csd_.logFile());
}

bool CVehicleRoad::startEngine(bool connectClient) {
    // The command server has to run first, as its port is part of the engine's environment. A
    // server that a test started with its own arguments is kept.
    if (csdPort_ == 0 && !startCommandServer()) return false;
    // Picked before the start because the engine learns its port from the environment; it is not
    // read back from the log.
    uint16_t port = testkit::freeLoopbackPort();
    std::map<std::string, std::string> env = {{"PDUFW_PORT", std::to_string(port)},
                                              {"PDUFW_BIND", "127.0.0.1"},
                                              {"PDUFW_CSD_PORT", std::to_string(csdPort_)},
                                              {"VCI_ROOT", dir_ + "/root"}};
    // The engine writes its crash report into its working directory: the private folder.
    std::string cwd = fs::current_path();
    // The working directory belongs to the whole process. It is put back before the result is
    // looked at, so success and failure both leave it as it was.
    fs::current_path(dir_);
    bool ok = startChild(engine_, builtProgram("pdufw"), {}, "pdufw.log",
                         "engine listening on port", env);
    fs::current_path(cwd);
    if (!ok) return false;
    // Set only after a successful start; until then reconnectClient would still use the previous
    // port.
    enginePort_ = port;
    return connectClient ? reconnectClient() : true;
}

namespace {

// The order must match values[] in prepareWinEngine, which pairs names and values by index. stop()
// unsets these same names.
const char* const kWinEnvironment[] = {"VCI_SIM_DIR", "VCI_GLOBAL_RUNTIME_DIR",
                                       "VCI_OUTSIDE_LIB_DIR", "PDUFW_BIND"};

// build/bin/x -> build/<rest>
std::string builtFile(const std::string& rest) {
    return fs::path(builtProgram("pdufw_win")).parent_path().parent_path() / rest;
}

} // namespace

bool CVehicleRoad::prepareWinEngine(const WinEngineSetup& setup) {
    if (dir_.empty()) return fail("prepareWinEngine before startBus");
    winFolder_ = setup.folder.empty() ? dir_ + "/win" : setup.folder;
    std::error_code ec;
    fs::create_directories(winFolder_, ec);
    // An error of create_directories is not read by itself: ec is overwritten here, and a missing
    // folder makes this link fail. A given folder that already holds an entry of this name fails
    // as well.
    fs::create_symlink(builtProgram("pdufw_win"), winFolder_ + "/pdufw_win", ec);
    if (ec) return fail("cannot link pdufw_win: " + ec.message());
    fs::create_symlink(builtFile("lib/sim/ioPower.so"), winFolder_ + "/ioPower.so", ec);
    if (ec) return fail("cannot link ioPower.so: " + ec.message());
    if (!setup.noFirmware) {
        if (setup.firmware.empty())
            fs::copy_file(builtFile("firmware/pdufw.frm"), winFolder_ + "/pdufw.frm", ec);
        else
            std::ofstream(winFolder_ + "/pdufw.frm", std::ios::binary) << setup.firmware;
        if (ec) return fail("cannot copy pdufw.frm: " + ec.message());
    }
    std::ofstream(dir_ + "/iopower.ini") << setup.iopower;
    std::ofstream(dir_ + "/vireo0") << "";
    // By index: both simulation folders are dir_, the library folder is winFolder_, and the bind
    // address is loopback.
    const std::string values[] = {dir_, dir_, winFolder_, "127.0.0.1"};
    // Set in this process because startWinEngine passes an empty environment map to the child.
    for (size_t i = 0; i < std::size(kWinEnvironment); ++i)
        setenv(kWinEnvironment[i], values[i].c_str(), 1);
    winSetup_ = setup;
    // Without a card quasar_ stays null, and startWinEngine then skips the voltages.
    if (!setup.card) return true;
    quasar_ = dprsim::TlScript::open(dprsim::tlScriptPath(dir_ + "/dpr1.mem"));
    if (!quasar_) return fail("no script file of the board");
    if (!startChild(board_, builtProgram("dprfw"),
                    {"--board", "1", "--pages", "1", "--cfg26", "0x08", "--personality",
                     setup.personality, "--can1", "can0", "--can2", "can1"},
                    "dprfw1.log", "dprfw board 1 ready"))
        return false;
    return true;
}

bool CVehicleRoad::startWinEngine(bool connectClient) {
    if (winFolder_.empty()) return fail("startWinEngine before prepareWinEngine");
    const uint16_t port = testkit::freeLoopbackPort();
    setenv("PDUFW_PORT", std::to_string(port).c_str(), 1);
    const std::string log = dir_ + "/pdufw_win.log";
    logFiles_.push_back(log);
    // Started in its folder, as the Zephra module starts it: the firmware file is there.
    const std::string cwd = fs::current_path();
    fs::current_path(winFolder_);
    // Started directly and not through startChild, since the wait that follows needs a longer
    // limit. The relative working directory is restored right after, as in startEngine.
    const bool started = winEngine_.start(winFolder_ + "/pdufw_win", {}, {}, log);
    fs::current_path(cwd);
    if (!started) return fail("cannot start pdufw_win");
    // The boot's own time-outs bound the wait (a loader that never answers takes them all).
    if (!winEngine_.waitForLog("engine listening on port", 120000))
        return fail("pdufw_win did not come to listen:\n" + readFile(log));
    // The booted code measures from now on.
    if (quasar_ && !quasar_->setWords(winSetup_.battery, winSetup_.pin, 0))
        return fail("the board's slave took no voltages");
    // Both engines share this field, so reconnectClient goes to whichever came up last.
    enginePort_ = port;
    return connectClient ? reconnectClient() : true;
}

std::string CVehicleRoad::winEngineLog() const {
    return dir_.empty() ? std::string() : readFile(dir_ + "/pdufw_win.log");
}

void CVehicleRoad::stopEngine(int signal) {
    // The exit status is dropped, so ending the engine on purpose is not an error here.
    // enginePort_ keeps the old number until the next start.
    engine_.stop(signal);
}

bool CVehicleRoad::reconnectClient() {
    // The old connection goes first; the engine takes its next client after this one has left.
    pc.close();
    if (!pc.connect(enginePort_))
        return fail("no connection to the engine on port " + std::to_string(enginePort_));
    // Read again at each connect, so the variable must be set before it. The mask 0xFFFFFFFF sets
    // all 32 level bits, and the answer is ignored: a refusal costs only the trace texts.
    trace_ = getenv("VEHICLE_TRACE") != nullptr;
    if (trace_) {
        VCI_tIor r{};
        pc.ioctl(VCI_LINK_ENGINE, VCI_IOCTL_TRACE_LEVELS, 0xFFFFFFFFu, 0, &r);
    }
    return true;
}

// Works from the users of the bus towards the bus: client, engines, board, ECUs and peers, command
// server, and the daemon last, so that each process still has what it talks to while it ends. The
// destructor calls this too, where the returned text is lost; a test that cares about unclean
// exits has to call it itself.
std::string CVehicleRoad::stop() {
    std::string unclean;
    auto ended = [&](const std::string& name, int status) {
        // Only positive statuses are reported; zero and negative ones add nothing.
        if (status > 0) unclean += name + " ended with " + std::to_string(status) + "; ";
    };
    // A suspended daemon cannot act on SIGTERM, so it is resumed before anything is asked to end.
    freezeBus(false);
    pc.close();
    // Each stop returns with the exit; the limit is a guard that a loaded machine must not
    // reach (python ending a scapy peer may take seconds there).
    constexpr int kStopGuardMs = 30000;
    ended("pdufw", engine_.stop(SIGTERM, kStopGuardMs));
    if (winEngine_.pid() > 0) {
        const int status = winEngine_.stop(SIGTERM, kStopGuardMs);
        // A start that failed ended with its own code, which its test checks.
        if (status != 4) ended("pdufw_win", status);
    }
    ended("dprfw", board_.stop(SIGTERM, kStopGuardMs));
    // Released after the board has ended and before the folder holding its file is removed.
    quasar_.reset();
    if (!winFolder_.empty())
        for (const char* v : kWinEnvironment)
            unsetenv(v);
    // An empty name makes startWinEngine refuse until prepareWinEngine has run again.
    winFolder_.clear();
    for (auto& e : ecus_)
        e->stop();
    ecus_.clear();
    // Last started first: a peer may serve those started after it (a line program its ECUs).
    for (size_t i = ecuPrograms_.size(); i-- > 0;)
        ended("ECU or peer " + std::to_string(i), ecuPrograms_[i]->stop(SIGTERM, kStopGuardMs));
    ecuPrograms_.clear();
    ended("simvci", csd_.stop(SIGTERM, kStopGuardMs));
    // With 0 the next startEngine starts a command server again, on a newly chosen port.
    csdPort_ = 0;
    csdArgs_.clear();
    ended("canbusd", bus_.stop(SIGTERM, kStopGuardMs));
    // Comes after every process has been told to stop, since their logs and the socket live in
    // this folder.
    tmp_.reset();
    dir_.clear();
    logFiles_.clear();
    return unclean;
}

void CVehicleRoad::freezeBus(bool frozen) {
    // Nothing happens when the state is already the wanted one or when no daemon runs, so stop()
    // can thaw without asking.
    if (frozen == frozen_ || bus_.pid() <= 0) return;
    if (frozen) {
        // Takes the result of suspend(), so a freeze that failed is not remembered and needs no
        // thaw.
        frozen_ = bus_.suspend(); // returns once the daemon has stopped
    } else {
        bus_.resume();
        frozen_ = false;
    }
}

bool CVehicleRoad::joinBus(canbus::CCanBusClient& client, const std::string& bus) {
    canbus::CanResult r = client.openAt(socketPath(), bus);
    if (r != canbus::CanResult::Ok)
        return fail(std::string("cannot join the bus: ") + canbus::canResultText(r));
    return true;
}

std::string CVehicleRoad::logs() const {
    std::string all;
    for (const std::string& f : logFiles_) {
        // A log of 10000 bytes appears as "..." and its last 6000 bytes.
        std::string text = readFile(f);
        // The last part of each log says most about a failure.
        if (text.size() > 6000) text = "..." + text.substr(text.size() - 6000);
        all += "---- " + fs::path(f).filename().string() + "\n" + text;
    }
    return all;
}

void CVehicleRoad::printTrace(const EngineMsg& m) const {
    // Prints only while tracing is on. The time is cut to five digits and so starts again every
    // 100 seconds, enough to read gaps between lines.
    if (trace_ && m.m.type == VCI_CMD_INFO)
        fprintf(stderr, "[engine %lld] %s\n", static_cast<long long>(nowMs() % 100000),
                m.m.info.text);
}

// Messages of other handles are skipped. Without an acknowledge the list simply lacks VCI_ACK at
// its end, and a failed send gives an empty one, so callers compare the whole list.
std::vector<int> CVehicleRoad::command(const Bytes& msg, uint32_t hCoP, int timeoutMs) {
    std::vector<int> codes;
    if (!pc.send(msg)) return codes;
    pc.collect(
        [&](const EngineMsg& m) {
            printTrace(m);
            if (m.m.type != VCI_CMD_ERR || m.m.err.hCoP != hCoP) return false;
            codes.push_back(m.m.err.code);
            return m.m.err.code == VCI_ACK;
        },
        timeoutMs, trace_);
    return codes;
}

// The link must be open before it takes its sets, and the URID table follows them. Each step uses
// its own handle, 0xA000 and 0xA001, so a late message of the first is not counted for the second.
bool CVehicleRoad::openIsoLink(uint8_t link, const Bytes& altl, const std::vector<Bytes>& urids) {
    int open = pc.open(link);
    if (open != 0)
        return fail("open of link " + std::to_string(link) + " answered " + std::to_string(open));
    const std::vector<int> done = {VCI_EVT_EXECUTING, VCI_ACK};
    if (command(paramMsg(link, 0xA000, VCI_TYP_PARAM_ALTL, altl), 0xA000) != done)
        return fail("the link refused its ComParam sets");
    // The records are laid end to end without a header; their number goes separately as the last
    // argument.
    Bytes table;
    for (const Bytes& r : urids)
        table.insert(table.end(), r.begin(), r.end());
    if (command(paramMsg(link, 0xA001, VCI_TYP_PARAM_URID, table, uint32_t(urids.size())),
                0xA001) != done)
        return fail("the link refused its URID table");
    return true;
}

// An empty result can mean a failed send. After a time-out the messages so far are returned, so
// the acknowledge at the end has to be checked where it matters.
std::vector<EngineMsg> CVehicleRoad::primitive(const CopRequest& request, int timeoutMs) {
    if (!pc.send(copMsg(request))) return {};
    return untilAck(request.hCoP, timeoutMs);
}

std::vector<EngineMsg> CVehicleRoad::untilAck(uint32_t hCoP, int timeoutMs) {
    std::vector<EngineMsg> got;
    pc.collect(
        [&](const EngineMsg& m) {
            printTrace(m);
            // Trace texts are left out, so counts and positions in the result do not depend on
            // tracing.
            if (m.m.type == VCI_CMD_INFO) return false;
            // Stored before the end is tested, which makes the acknowledge the last element.
            got.push_back(m);
            return m.m.type == VCI_CMD_ERR && m.m.err.hCoP == hCoP && m.m.err.code == VCI_ACK;
        },
        timeoutMs, trace_);
    return got;
}

// Sized once and copied into: inserting into a vector built from a range draws a false
// -Warray-bounds from GCC 12.
Bytes fastIsoAltl() {
    // Starts from the engine defaults and overwrites single fields; everything not named here
    // keeps its default. Each width must be that of the field, or neighbouring bytes change.
    Bytes b = isoAltl();
    setAl(&b, CP15765_3_OFS_P3PHYS, 4, 0);
    setAl(&b, CP15765_3_OFS_P3FUNC, 4, 0);
    setAl(&b, CP15765_3_OFS_P3MIN, 4, 0xFFFFFFFFu);
    setTl(&b, CP15765_2_OFS_BR, 4, 0);
    setTl(&b, CP15765_2_OFS_BLOCKSIZE, 1, 0);
    setTl(&b, CP15765_2_OFS_STMIN, 2, 0);
    setTl(&b, CP15765_2_OFS_CS, 4, 0);
    return b;
}

// The second set starts directly at alSize. setTl assumes CP15765_3_SIZE there, so it fits only
// blocks whose application set has that length.
Bytes joinSets(const uint8_t* al, size_t alSize, const uint8_t* tl, size_t tlSize) {
    Bytes b(alSize + tlSize);
    std::copy(al, al + alSize, b.begin());
    std::copy(tl, tl + tlSize, b.begin() + alSize);
    return b;
}

Bytes isoAltl() {
    return joinSets(ISO_15765_3_DEFAULT, CP15765_3_SIZE, ISO_15765_2_DEFAULT, CP15765_2_SIZE);
}

namespace {
// Most significant byte first: 0x7E0 in 4 bytes becomes 00 00 07 E0. A value too big for the width
// loses its upper bytes. The width may be at most 4, and the field must lie inside the block, as
// nothing is checked here.
void putBe(Bytes* b, size_t ofs, size_t width, uint32_t v) {
    for (size_t i = 0; i < width; ++i)
        (*b)[ofs + i] = uint8_t(v >> (8 * (width - 1 - i)));
}
} // namespace

void setAl(Bytes* block, size_t alOfs, size_t width, uint32_t value) {
    putBe(block, alOfs, width, value);
}

void setTl(Bytes* block, size_t tlOfs, size_t width, uint32_t value) {
    // tlOfs counts from the start of the transport set, so the application set's size is added.
    putBe(block, CP15765_3_SIZE + tlOfs, width, value);
}

Bytes uridRecord(uint32_t urid, uint32_t reqId, uint32_t respId) {
    // Copies the default record first, so the fields not set below, such as the addressing, stay
    // at their defaults.
    Bytes r(ISOTP_DEFAULT_URID_TABLE, ISOTP_DEFAULT_URID_TABLE + CPURID_ISOTP_SIZE);
    putBe(&r, CPURID_ISOTP_OFS_URID, 4, urid);
    putBe(&r, CPURID_ISOTP_OFS_CANPHYSREQID, 4, reqId);
    putBe(&r, CPURID_ISOTP_OFS_CANRESPUSDTID, 4, respId);
    return r;
}

std::vector<int> errCodes(const std::vector<EngineMsg>& msgs) {
    std::vector<int> c;
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_ERR) c.push_back(m.m.err.code);
    return c;
}

// The pointer leads into msgs, so it is valid only as long as that vector lives unchanged; do not
// pass a temporary and keep the result.
const EngineMsg* findErr(const std::vector<EngineMsg>& msgs, int code) {
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_ERR && m.m.err.code == code) return &m;
    return nullptr;
}

std::vector<EngineMsg> responses(const std::vector<EngineMsg>& msgs) {
    std::vector<EngineMsg> r;
    for (const EngineMsg& m : msgs)
        if (m.m.type == VCI_CMD_RSP) r.push_back(m);
    return r;
}

std::string hexText(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b) {
        // High half first, and leading zeros stay: the bytes 0x0F, 0x1C give "0F1C".
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

Bytes rspData(const EngineMsg& m) {
    // Meant for messages of type VCI_CMD_RSP, as responses() selects them. The bytes are copied
    // and outlive the message.
    return Bytes(m.m.rsp.data, m.m.rsp.data + m.m.rsp.dataLen);
}

std::vector<canbus::CanFrame> busFrames(canbus::CCanBusClient& client, int quietMs, int maxMs) {
    std::vector<canbus::CanFrame> frames;
    int64_t until = nowMs() + maxMs;
    canbus::CanFrame f;
    // The quiet time starts anew with each frame, and maxMs bounds a bus that never falls silent.
    // With quietMs = 200 and frames at 0, 150 and 300 ms, the wait ends near 500 ms. The limit is
    // tested between frames, so the last wait may run past it.
    while (nowMs() < until && client.receiveFrame(f, quietMs) == canbus::CanResult::Ok)
        frames.push_back(f);
    return frames;
}

std::vector<canbus::CanFrame> framesOf(const std::vector<canbus::CanFrame>& frames, uint32_t id) {
    std::vector<canbus::CanFrame> r;
    for (const canbus::CanFrame& f : frames)
        if (f.id == id) r.push_back(f);
    return r;
}

} // namespace vtest
