// The Petrel link against the simulated slave (simpetrel, a program of its own): the logon
// with the key of the settings file, version checks and downloads, the slave's restarts, reply
// faults and silence, the data ports with the slave-link stream, the keep-alives and the close.
#include "petrel_fixture.h"

#include "legacysl/sifs_command.h"
#include "legacysl/sifs_link_threads.h"

#include "legacydrv/tl_ring_buf.h"

#include "petrelwire/petrel_control.h"

#include "platform/timed_wait.h"

#include <chrono>
#include <future>

namespace {

using legacytest::g_nowUs;
using petreltest::PetrelTest;
using petreltest::waitFor;

// Runs the whole logon against simpetrel as a child process and judges it from three sides: the
// status, the slave's event log and the link's trace lines. A successful logon returns the number
// of modules, otherwise an error code. Command-line options give the slave its versions, module
// count and faults. Under the virtual clock the pauses and time-outs pass without real waiting,
// and some tests move g_nowUs themselves. Events of the other process or of the transfer thread
// are polled for, because they may arrive after the call has returned.
class PetrelLogon : public PetrelTest {
  protected:
    // The slave link's echo over a module: the command and its record through the data port.
    static SIStatus echo(SIFSDevice* d, uint32_t n) { return SIFSEchoTest(d, n); }
};

TEST_F(PetrelLogon, LogsOnWithTheKeyAndCarriesTheStreamOfBothModules) {
    const uint16_t port = startSlave({});
    // Two modules answered. The fixture creates only the first device, so the logon itself must
    // have filled modules_[1].
    ASSERT_EQ(logon(port), 2);
    ASSERT_NE(modules_[1], nullptr);
    EXPECT_EQ(modules_[1]->letter, TL_LETTER_PETREL);
    EXPECT_STREQ(modules_[1]->imageNames[0], "CS_X_SERVER_CODE");
    // One logon and one control connection serve both modules; each module then has a data port of
    // its own, dataBase_ and the port after it.
    EXPECT_EQ(slaveEvents("logon accepted"), 1u);
    EXPECT_EQ(
        slaveEvents("enter diagnosis base=" + std::to_string(dataBase_) + " delay=0 modules=2"),
        1u);
    for (SIFSDevice* d : modules_) {
        EXPECT_EQ(echo(d, 100), 0);
        EXPECT_EQ(echo(d, 1999), 0);
        EXPECT_EQ(SIFSLinkError(d), 0);
        EXPECT_GE(SIFSTcpModuleOf(d)->framesSent.load(), 2u);
        EXPECT_GE(SIFSTcpModuleOf(d)->bytesReceived.load(), 2102u);
    }
    EXPECT_TRUE(trace_->waitFor(
        "Logon to Petrel/Condor, adr=127.0.0.1, port=" + std::to_string(port) + "\n"));
    EXPECT_TRUE(trace_->waitFor("## Select Petrel codes\n"));
    // The slave's version comes first, the firmware file's second. The fixture's 400 with build 0
    // reads 40000.
    EXPECT_TRUE(trace_->waitFor("Server version check 40000 40000\n"));
    EXPECT_TRUE(trace_->waitFor("VersionChk 12000 12000\n"));
    // The same pair in decimal and in hex, 2365 being 0x93d: first the slave's answer, here the
    // module count, then the value that would mean a restart.
    EXPECT_TRUE(trace_->waitFor("REQ_ENTERDIAGN response 2 2365 / 2 93d\n"));
    EXPECT_TRUE(trace_->waitFor("Logged on, 2 module(s)\n"));
    EXPECT_EQ(slaveEvents("chunk"), 0u) << "equal versions load nothing";

    // The second module goes first, to show that the shared control port outlives it and closes
    // with its last user.
    SIFSCloseTcp(modules_[1]);
    EXPECT_EQ(slaveEvents("close control"), 0u) << "the first module still uses the port";
    SIFSCloseTcp(modules_[0]);
    EXPECT_TRUE(slaveSays("close control"));
    EXPECT_EQ(slaveEvents("close data"), 0u) << "no data-port close for letter X";
    EXPECT_TRUE(trace_->waitFor("Close data port\n"));
    EXPECT_TRUE(waitFor([&] { return trace_->has("Close control port ("); }));
}

TEST_F(PetrelLogon, ALogonAgainStartsFromClosedLinks) {
    const uint16_t port = startSlave({});
    ASSERT_EQ(logon(port), 2);
    SIFSDevice* second = modules_[1];
    ASSERT_EQ(logon(port), 2);
    EXPECT_EQ(modules_[1], second) << "the second module's device is used again";
    for (SIFSDevice* d : modules_)
        EXPECT_EQ(echo(d, 500), 0);
    // One connection per logon: the second logon did not go on with the old data link.
    EXPECT_EQ(slaveEvents("data connected module=1"), 2u);
}

TEST_F(PetrelLogon, AWrongKeyIsRefusedAndNeitherKeyNorAnswerIsTracedOrLogged) {
    writeKeys(tmp_.file("other.keys"), "00000000000000000000000000000001", 0600);
    // startSlave puts the fixture's own key file in front of these arguments, so the slave gets
    // two --key-file options and must go by the later one for the keys to differ.
    const uint16_t port = startSlave({"--key-file", tmp_.file("other.keys")});
    EXPECT_EQ(logon(port), SI_TCP_LOGON_REFUSED);
    EXPECT_EQ(slaveEvents("logon refused"), 1u);
    EXPECT_EQ(slaveEvents("server version"), 0u);
    EXPECT_TRUE(trace_->waitFor("Logon refused\n"));
    ASSERT_TRUE(waitFor([&] { return !testkit::readFile(data_ + "/Network.log").empty(); }));
    const std::string log = testkit::readFile(data_ + "/Network.log");
    EXPECT_NE(log.find("Petrel/Condor logon"), std::string::npos) << log;
    EXPECT_NE(log.find("09608"), std::string::npos) << log;
    // The key is looked for as the settings file spells it, in lower case, and as spaced bytes.
    for (const std::string& text : {trace_->all(), log}) {
        EXPECT_EQ(text.find("A1B2C3D4"), std::string::npos);
        EXPECT_EQ(text.find("a1b2c3d4"), std::string::npos);
        EXPECT_EQ(text.find("a1 b2 c3"), std::string::npos);
    }
}

TEST_F(PetrelLogon, ALogonKeyFileOthersMayReadIsRefusedBeforeAnythingIsSent) {
    // Started while the key file still has mode 0600; the rows below change the file for the
    // link's side only after that.
    const uint16_t port = startSlave({});
    struct Row {
        const char* name;
        mode_t mode; // 0: no file
    } rows[] = {{"readable by others", 0644}, {"readable by the group", 0640}, {"missing", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string keys = data_ + "/slavelink.keys";
        // Mode 0 stands for a missing file and takes the unlink branch; the other rows write the
        // same valid key, so only the permissions can cause the refusal.
        if (row.mode)
            writeKeys(keys, petreltest::kKeyText, row.mode);
        else
            unlink(keys.c_str());
        EXPECT_EQ(logon(port), SI_TCP_CONFIGURATION);
    }
    EXPECT_TRUE(trace_->waitFor("Logon settings: "));
    EXPECT_TRUE(waitFor([&] { return trace_->count("Logon settings: ") == 3; }));
    EXPECT_EQ(trace_->all().find("A1B2C3D4"), std::string::npos);
    // The settings are checked before the connect, so the slave has not even seen a connection.
    EXPECT_EQ(slaveEvents("control connected"), 0u);
}

TEST_F(PetrelLogon, TheOldServerVersionLoadsNothingAndStopsTheKeepAlives) {
    useVirtualClock();
    const uint16_t port =
        startSlave({"--server-version", "0xFFFFFFFF", "--modules", "1", "--log-frames"});
    ASSERT_EQ(logon(port), 1);
    EXPECT_TRUE(trace_->waitFor("Old Petrel version\n"));
    // The logon still succeeds with one module; this mark on the module is what the rounds below
    // are tested under.
    EXPECT_EQ(SIFSTcpModuleOf(modules_[0])->oldFirmware.load(), SIFS_TCP_OLD_FIRMWARE);
    // Rounds go on; with the clock far beyond the keep-alive time none is sent.
    for (int i = 0; i < 3; ++i) {
        const size_t frames = slaveEvents("frame module=0");
        g_nowUs += 2'001'000;
        // Two more frames, because one may have been on its way when the clock moved; the second
        // belongs to a round that began after the step.
        ASSERT_TRUE(slaveSays("frame module=0", frames + 2));
    }
    EXPECT_EQ(slaveEvents("keep-alive"), 0u);
    EXPECT_EQ(slaveEvents("chunk"), 0u);
}

TEST_F(PetrelLogon, AnIdleLinkSendsOneEmptyFramePerRoundAndAKeepAliveAfter2001Ms) {
    useVirtualClock();
    const uint16_t port = startSlave({"--modules", "1", "--log-frames"});
    ASSERT_EQ(logon(port), 1);
    ASSERT_TRUE(slaveSays("frame module=0 n=0 ack=0", 2));
    EXPECT_EQ(slaveEvents("frame module=0 n=0"), slaveEvents("frame module=0"));
    EXPECT_EQ(slaveEvents("keep-alive"), 0u);
    for (int period = 1; period <= 2; ++period) {
        SCOPED_TRACE(period);
        // Traced: 2,000 ms after the logon no keep-alive, 1 ms later the first; the count then
        // starts again, so a further 2,000 ms still shows one and the next millisecond brings the
        // second.
        g_nowUs += 2'000'000;
        size_t frames = slaveEvents("frame module=0");
        ASSERT_TRUE(slaveSays("frame module=0", frames + 2));
        EXPECT_EQ(slaveEvents("keep-alive"), size_t(period - 1)) << "2,000 ms: not yet";
        g_nowUs += 1'000;
        ASSERT_TRUE(slaveSays("keep-alive", size_t(period)));
        frames = slaveEvents("frame module=0");
        ASSERT_TRUE(slaveSays("frame module=0", frames + 2));
        EXPECT_EQ(slaveEvents("keep-alive"), size_t(period)) << "one per period";
    }
    EXPECT_EQ(slaveEvents("frame module=0 n=0"), slaveEvents("frame module=0"));
}

TEST_F(PetrelLogon, ADifferentServerVersionLoadsTheImageInChunksOf10000Bytes) {
    // The file now says 41000 against the slave's 40000, and the image is exactly two chunks long.
    writeFirmware(410, 120, 20000);
    const uint16_t port = startSlave({"--modules", "1"});
    ASSERT_EQ(logon(port), 1);
    EXPECT_EQ(slaveEvents("server chunk flags=1 bytes=10000"), 1u);
    EXPECT_EQ(slaveEvents("server chunk flags=2 bytes=10000"), 1u);
    // Flag 1 marks the first chunk and 2 the last. An image that divides evenly must not end with
    // an empty third chunk.
    EXPECT_EQ(slaveEvents("server chunk"), 2u);
    EXPECT_EQ(slaveEvents("server loaded version=41000 bytes=20000"), 1u);
    EXPECT_TRUE(trace_->waitFor("Server version check 40000 41000\n"));
    EXPECT_TRUE(trace_->waitFor("## Transfer code CS_X_SERVER_CODE\n"));
    EXPECT_TRUE(trace_->waitFor("Download server code, lng=20000...\n"));
    EXPECT_TRUE(trace_->waitFor("...OK\n"));
    EXPECT_EQ(slaveEvents("control connected"), 1u) << "a server load needs no restart";

    // A small image goes in one chunk, first and last at once.
    SIFSCloseTcp(modules_[0]);
    // A third version, different from both the slave's first one and the one just loaded, so that
    // the next logon has to load again.
    writeFirmware(420, 120, 3000);
    ASSERT_EQ(logon(port), 1);
    EXPECT_EQ(slaveEvents("server chunk flags=3 bytes=3000"), 1u);
}

TEST_F(PetrelLogon, ACondorTakesTheCondorImagesAndHasNoBiosCheck) {
    // The new server version forces a download, and the transfer's trace line then shows which
    // image was chosen.
    writeFirmware(410, 120, 3000);
    const uint16_t port = startSlave({"--condor", "--modules", "1"});
    ASSERT_EQ(logon(port), 1);
    EXPECT_TRUE(trace_->waitFor("## Select Condor codes\n"));
    EXPECT_TRUE(trace_->waitFor("## Transfer code CS_S_SERVER_CODE\n"));
    EXPECT_STREQ(modules_[0]->imageNames[0], "CS_S_SERVER_CODE");
    EXPECT_EQ(modules_[0]->imageCount, 4);
    EXPECT_EQ(slaveEvents("bios version"), 0u);
}

TEST_F(PetrelLogon, ABiosDownloadRestartsTheSlaveAndTheLogonAfter15Seconds) {
    useVirtualClock();
    // 11000 against the file's 12000 forces the BIOS download. After the restart the second logon
    // finds 12000 on both sides and goes through, hence two connections and two accepted logons.
    const uint16_t port = startSlave({"--bios-version", "11000", "--modules", "1"});
    const uint64_t start = g_nowUs;
    ASSERT_EQ(logon(port), 1);
    EXPECT_EQ(slaveEvents("bios loaded version=12000 bytes=1000"), 1u);
    EXPECT_EQ(slaveEvents("restart"), 1u);
    EXPECT_EQ(slaveEvents("control connected"), 2u);
    EXPECT_EQ(slaveEvents("logon accepted"), 2u);
    EXPECT_TRUE(trace_->waitFor("VersionChk 11000 12000\n"));
    EXPECT_TRUE(trace_->waitFor("Download BIOS code, lng=1000...\n"));
    EXPECT_TRUE(trace_->waitFor(".. close and reconnect on reboot\n.. wait 15s ..\n"));
    EXPECT_TRUE(trace_->waitFor("VersionChk 12000 12000\n"));
    // The test does not move the clock itself, so these 15 seconds come from the link's own
    // pauses.
    EXPECT_GE(g_nowUs - start, 15'000'000u);
}

TEST_F(PetrelLogon, OneWrongReplyCodeCostsOneReconnectAndOneRepeat) {
    useVirtualClock();
    const uint16_t port = startSlave({"--modules", "1", "--fault", "code:0x4033"});
    ASSERT_EQ(logon(port), 1);
    // A good reply to 0x4033 carries 0x8033. The fault is spent on the first request, so the
    // repeat over the new connection is answered properly.
    EXPECT_TRUE(trace_->waitFor("Bad control response 4033 8034\n"));
    EXPECT_TRUE(trace_->waitFor("Server version check"));
    EXPECT_EQ(trace_->count("Invoke control port retry procedure...\n"), 1u);
    EXPECT_EQ(slaveEvents("server version"), 2u);
    EXPECT_EQ(slaveEvents("control connected"), 2u);
}

TEST_F(PetrelLogon, ControlReplyFaults) {
    useVirtualClock();
    struct Row {
        const char* name;
        std::vector<std::string> faults;
        // A result of 1 is a successful logon with one module.
        SIStatus result;
        size_t versionRequests;
    } rows[] = {
        {"undefined request: at once", {"undefined:0x4033"}, SI_TCP_UNDEFINED, 1},
        {"two wrong codes", {"code:0x4033", "code:0x4033"}, SI_TCP_UNEXPECTED, 2},
        {"length field 2, then a good reply", {"short:0x4033"}, 1, 2},
        {"length field 2 twice", {"short:0x4033", "short:0x4033"}, SI_TCP_UNEXPECTED, 2},
        {"a length beyond the room: the rest is dropped", {"long:0x4033:600"}, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {"--modules", "1"};
        for (const std::string& f : row.faults)
            args.insert(args.end(), {"--fault", f});
        // A new slave for each row, so the faults are unspent and the event counts belong to this
        // row alone.
        const uint16_t port = startSlave(args);
        EXPECT_EQ(logon(port), row.result) << trace_->all() << "\n---\n" << slaveLog();
        EXPECT_EQ(slaveEvents("server version"), row.versionRequests);
        SIFSCloseTcp(modules_[0]);
        slave_->stop(SIGTERM);
    }
}

TEST_F(PetrelLogon, ASilentSlaveCostsTheReceiveTimeOutAndOneRetry) {
    useVirtualClock();
    const uint16_t port = startSlave({"--modules", "1", "--fault", "silent:0x4035"});
    const uint64_t start = g_nowUs;
    // The logon needs a thread of its own: it blocks until this thread moves the clock.
    auto result = std::async(std::launch::async, [&] { return logon(port); });
    ASSERT_TRUE(slaveSays("silent 0x4035"));
    // The logon waits for the reply that does not come: its time-out is the one deadline.
    ASSERT_TRUE(waitFor([] { return plat::earliestTimedWaitDeadlineUs() != 0; }));
    const uint64_t deadline = plat::earliestTimedWaitDeadlineUs();
    EXPECT_EQ(deadline - g_nowUs, uint64_t(SIFSGetResponseTimeout()) * 1000);
    // Moved only once the wait has been registered; an earlier jump would make the deadline count
    // from the later time and leave the logon waiting.
    g_nowUs = deadline;
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
    EXPECT_TRUE(trace_->waitFor("CtrlRx ERROR\n"));
    EXPECT_EQ(slaveEvents("bios version"), 2u);
    EXPECT_EQ(slaveEvents("control connected"), 2u);
    // The receive time-out and at least 800 ms more before the retry.
    EXPECT_GE(g_nowUs - start, uint64_t(SIFSGetResponseTimeout()) * 1000 + 800'000);
}

TEST_F(PetrelLogon, FiveRestartAnswersEndTheLogon) {
    useVirtualClock();
    const uint16_t port = startSlave({"--reboots", "5"});
    SIFSLogonParameters p = parameters(port);
    // This half calls the control-port step directly, so it must do the attach that SIFSLogon
    // otherwise takes care of.
    ASSERT_EQ(SIFSTcpAttach(modules_[0], &p), 0);
    EXPECT_EQ(SIFSOpenControlPort(firmware_.c_str(), modules_[0], &p), petrelwire::kRebooting);
    EXPECT_EQ(slaveEvents("rebooting"), 5u);
    EXPECT_TRUE(trace_->waitFor("REQ_ENTERDIAGN response 2365 2365 / 93d 93d\n"));
    EXPECT_TRUE(
        waitFor([&] { return trace_->count(".. close and reconnect on Condor reboot\n") == 5; }));
    EXPECT_EQ(trace_->count(".. close and reconnect on Condor reboot\n"), 5u);
    EXPECT_TRUE(trace_->waitFor("REQ_ENTERDIAGN response 2365 2365 / 93d 93d\n"));
    // Through the whole logon a slave that is still restarting is no module.
    SIFSCloseTcp(modules_[0]);
    slave_->stop(SIGTERM);
    // The first slave has used up its five restart answers, so the second half needs a new one.
    const uint16_t again = startSlave({"--reboots", "5"});
    EXPECT_EQ(logon(again), SI_TCP_SLAVE_RESTARTS);
    EXPECT_EQ(modules_[1], nullptr);
    EXPECT_TRUE(trace_->waitFor("Slave still restarting after 5 logon passes\n"));
    EXPECT_EQ(trace_->all().find("Logged on"), std::string::npos);
}

TEST_F(PetrelLogon, TwoRestartAnswersThenTheModules) {
    useVirtualClock();
    const uint16_t port = startSlave({"--reboots", "2"});
    const uint64_t start = g_nowUs;
    EXPECT_EQ(logon(port), 2);
    // Two logons answered with a restart and a third that brings the modules, with at least a
    // second of pause for each restart.
    EXPECT_EQ(slaveEvents("logon accepted"), 3u);
    EXPECT_GE(g_nowUs - start, 2'000'000u);
}

TEST_F(PetrelLogon, NoSlaveOnTheControlPortFailsAfterThreeConnects) {
    useVirtualClock();
    // A port that was just free, so nothing listens there and each connect fails at once instead
    // of timing out.
    const uint16_t port = testkit::freeLoopbackPort();
    const uint64_t start = g_nowUs;
    EXPECT_EQ(logon(port), SI_TCP_CONTROL_CONNECT);
    EXPECT_TRUE(waitFor([&] { return trace_->count("Bad TCPConnect() control ") == 3; }));
    EXPECT_GE(g_nowUs - start, 2'000'000u) << "a second between the attempts";
}

TEST_F(PetrelLogon, ASilentDataPortBreaksTheLinkAfterTheReceiveTimeOut) {
    useVirtualClock();
    const uint16_t port = startSlave({"--modules", "1", "--fault", "data-silent"});
    // Only the data port is silent; the control port answers, so the logon itself succeeds.
    ASSERT_EQ(logon(port), 1);
    // No data frame is answered: each receive of the transfer thread waits for nothing, so the
    // clock may go to its deadline.
    ASSERT_TRUE(waitFor([&] {
        // Run at each poll. The clock only goes forward, and a deadline of 0, meaning no wait is
        // registered, leaves it alone.
        if (const uint64_t d = plat::earliestTimedWaitDeadlineUs(); d > g_nowUs) g_nowUs = d;
        return SIFSLinkError(modules_[0]) != 0;
    }));
    EXPECT_EQ(SIFSLinkError(modules_[0]), SI_TCP_TIMEOUT);
    // The error stays on the link, so a later echo reports it instead of starting a wait of its
    // own.
    EXPECT_EQ(echo(modules_[0], 10), SI_TCP_TIMEOUT) << "every wait returns the link error";
    EXPECT_TRUE(trace_->waitFor("Bad TCPRecv() -320\n"));
    ASSERT_TRUE(waitFor([&] { return !testkit::readFile(data_ + "/Network.log").empty(); }));
    const std::string log = testkit::readFile(data_ + "/Network.log");
    EXPECT_NE(log.find("Petrel/Condor data port " + std::to_string(dataBase_)), std::string::npos)
        << log;
}

} // namespace
