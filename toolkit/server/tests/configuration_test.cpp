// The device-pool file: pool and remote records, selections, limits and the cross-process lock.
#include "server_test_env.h"

#include "platform/ini_file.h"
#include "platform/named_lock.h"
#include "testkit/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <future>

namespace {

using servertest::ProgramData;
using tk::CConfiguration;
using tk::DevicePoolRecord;

class TkPool : public ::testing::Test {
  protected:
    // The file outlives a test, so it is removed before the settings are read. A test that needs
    // entries writes them itself.
    void SetUp() override {
        std::remove(path().c_str());
        config_.ReadSettings();
    }
    static std::string path() { return ProgramData::instance()->poolPath(); }
    static void write(const std::string& text) { std::ofstream(path()) << text; }
    static std::string read(const char* section, const char* key) {
        return plat::profileString(path(), section, key, "<none>");
    }
    // Copies the records and frees the originals, so tests can compare them freely. PoolLoad has
    // to set n even when it fails: with the initial -1 left in place, r to r + n would be no valid
    // range.
    std::vector<DevicePoolRecord> load(bool* ok = nullptr) {
        DevicePoolRecord* r = nullptr;
        int32_t n = -1;
        const bool loaded = config_.PoolLoad(r, n);
        if (ok) *ok = loaded;
        std::vector<DevicePoolRecord> out(r, r + n);
        CConfiguration::PoolFree(r);
        return out;
    }
    CConfiguration config_;
};

TEST_F(TkPool, TheTenFieldEntryLoadsExactlyAndRemoteSerialsWinOverPoolEntries) {
    // Five entries go in and two come out. "short" lacks fields, 777777 in the pool section
    // repeats a remote serial, and 555555 has five fields instead of ten. The empty eighth field
    // of the first pool entry is its address.
    write("[RemoteDevices]\nMAX=2\nDevice1=777777/4/10.1.2.3/Bay 4\nDevice2=short\n"
          "[COMServer Registered Podlinks]\nMAX=3\n"
          "Device1=123456/3/0/0/1700000000/00:11:22:33:44:55/66:77:88:99:AA:BB//25/210\n"
          "Device2=777777/9/0/0/0/m1/m2//25/0\nDevice3=555555/1/0/0/0\n");
    bool ok = false;
    const std::vector<DevicePoolRecord> r = load(&ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(r.size(), 2u); // the duplicate and the short entries are dropped
    EXPECT_EQ(r[0].serialNumber, 777777);
    EXPECT_EQ(r[0].logicalNumber, 4);
    EXPECT_STREQ(r[0].ipAddress, "10.1.2.3");
    EXPECT_STREQ(r[0].locationText, "Bay 4");
    // Remote records carry a marker in place of a deregistration time.
    EXPECT_EQ(r[0].deregistrationTime, tk::kRemoteRecordMarker);
    const DevicePoolRecord& p = r[1];
    EXPECT_EQ(p.serialNumber, 123456);
    EXPECT_EQ(p.logicalNumber, 3);
    EXPECT_EQ(p.deregistrationTime, 0);
    EXPECT_EQ(p.lastUseTime, 1700000000);
    EXPECT_STREQ(p.lanMac, "00:11:22:33:44:55");
    EXPECT_STREQ(p.wlanMac, "66:77:88:99:AA:BB");
    EXPECT_STREQ(p.ipAddress, "");
    EXPECT_EQ(p.boardCode, 25);
    EXPECT_EQ(p.hwVersion, 210);
}

TEST_F(TkPool, LoadPoolsOffLoadsOnlyRemoteDevices) {
    config_.values.loadPools = 0;
    bool ok = false;
    write("[COMServer Registered Podlinks]\nMAX=1\nDevice1=123456/3/0/0/0/a/b//25/0\n");
    // With pools off the registered entry is ignored, and the empty result still counts as
    // success.
    EXPECT_TRUE(load(&ok).empty());
    EXPECT_TRUE(ok);
    write("[RemoteDevices]\nMAX=1\nDevice1=777777/4/10.1.2.3/Bay\n"
          "[COMServer Registered Podlinks]\nMAX=1\nDevice1=123456/3/0/0/0/a/b//25/0\n");
    const auto r = load(&ok);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].serialNumber, 777777);
    config_.values.loadPools = 1;
    std::remove(path().c_str());
    load(&ok);
    EXPECT_FALSE(ok); // pools on and nothing to load
    // The largest 32-bit count with no entry behind it: the load has to come back empty and report
    // failure, since pools are on again.
    write("[RemoteDevices]\nMAX=2147483647\n[COMServer Registered Podlinks]\nMAX=2147483647\n");
    EXPECT_TRUE(load(&ok).empty());
    EXPECT_FALSE(ok);
}

TEST_F(TkPool, SaveWritesUpTo999RecordsAndKeepsLinesWhole) {
    // One more than a save accepts, so the same array serves for the refused and the accepted
    // call.
    DevicePoolRecord* r = CConfiguration::PoolAlloc(1000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(CConfiguration::PoolAlloc(1001), nullptr);
    EXPECT_EQ(CConfiguration::PoolAlloc(0), nullptr);
    for (int i = 0; i < 1000; ++i) {
        r[i].serialNumber = 100000 + i;
        r[i].logicalNumber = i % 100;
    }
    r[5].remote = true;
    r[5].ipAddress = "10.0.0.9";
    // Written as it stands, the line break would let the location text open a section of its own.
    // The save turns it into a space.
    r[5].locationText = "Bay\n[COMServer Selected Podlinks]";
    r[6].serialNumber = 0; // never saved
    EXPECT_FALSE(config_.PoolSave(r, 1000));
    // The refused save left no pool section behind.
    EXPECT_EQ(read("COMServer Registered Podlinks", "MAX"), "<none>");
    EXPECT_TRUE(config_.PoolSave(r, 999));
    CConfiguration::PoolFree(r);
    // Of 999 records, r[5] goes to the remote section and r[6] has no serial number, which leaves
    // 997.
    EXPECT_EQ(read("COMServer Registered Podlinks", "MAX"), "997");
    // Ten fields again: the two MAC addresses and the IP address are empty, the numbers are
    // written as 0.
    EXPECT_EQ(read("COMServer Registered Podlinks", "Device1"), "100000/0/0/0/0////0/0");
    EXPECT_EQ(read("RemoteDevices", "MAX"), "1");
    EXPECT_EQ(read("RemoteDevices", "Device1"),
              "100005/5/10.0.0.9/Bay [COMServer Selected Podlinks]");
    EXPECT_EQ(plat::IniFile::load(path()).keys("COMServer Selected Podlinks").size(), 0u);
    // 997 pool records and one remote record come back.
    EXPECT_EQ(load().size(), 998u);
}

TEST_F(TkPool, SelectionRules) {
    // Serial 0 clears a selection, but it is written only over an existing entry. Channel 5 has
    // none yet, so no key appears.
    EXPECT_TRUE(config_.SaveSelectedDevice(5, 0));
    EXPECT_EQ(read("COMServer Selected Podlinks", "Channel5"), "<none>");
    EXPECT_TRUE(config_.SaveSelectedDevice(5, 123456));
    EXPECT_TRUE(config_.SaveSelectedDevice(2, 1));
    EXPECT_TRUE(config_.SaveSelectedDevice(5, 0));
    EXPECT_EQ(read("COMServer Selected Podlinks", "Channel5"), "0");
    // MAX is the highest channel number, not the number of entries: channels 2 and 5 give 5.
    EXPECT_EQ(read("COMServer Selected Podlinks", "MAX"), "5");
    EXPECT_EQ(config_.ReadSelectedDevice(2), 1);
    // -1 means that nothing was ever stored for the channel, as opposed to a stored 0.
    EXPECT_EQ(config_.ReadSelectedDevice(7), -1);
    EXPECT_TRUE(config_.SaveSelectedDevice(3, -7)); // taken as 0: nothing to overwrite
    EXPECT_EQ(config_.ReadSelectedDevice(3), -1);
    std::remove(path().c_str());
    EXPECT_EQ(config_.ReadSelectedDevice(100), -1);
    EXPECT_FALSE(config_.SaveSelectedDevice(100, 5));
    // Channel -1 is refused with serial 0. It is accepted below together with serial -1, which
    // clears the stored selections, so channel 0 reads -1 afterwards.
    EXPECT_FALSE(config_.SaveSelectedDevice(-1, 0));
    EXPECT_EQ(access(path().c_str(), F_OK), -1); // none of these touched the file
    EXPECT_TRUE(config_.SaveSelectedDevice(0, 444444));
    EXPECT_TRUE(config_.SaveSelectedDevice(-1, -1));
    EXPECT_EQ(config_.ReadSelectedDevice(0), -1);
}

// A process of another program holds the lock file while it writes the pool: the load waits for
// it and then reads what it wrote.
TEST_F(TkPool, ALoadWaitsForAnotherProcessHoldingTheGlobalLock) {
    const std::string lockFile = plat::namedLockPath("Global\\LockToolkitIniFile");
    ASSERT_FALSE(lockFile.empty());
    testkit::CChildProcess peer;
    // SIGUSR1 is blocked before "locked" is printed, so a signal that comes before sigwait stays
    // pending instead of ending the process. The pool is written before the lock is released, so a
    // load that really waits must find 777777.
    const std::string script =
        "import fcntl, signal, sys\n"
        "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})\n"
        "f = open(sys.argv[1], 'a+')\n"
        "fcntl.flock(f, fcntl.LOCK_EX)\n"
        "print('locked', flush=True)\n"
        "signal.sigwait({signal.SIGUSR1})\n"
        "open(sys.argv[2], "
        "'w').write('[RemoteDevices]\\nMAX=1\\nDevice1=777777/4/10.1.2.3/Bay\\n')\n"
        "print('written', flush=True)\n"
        "fcntl.flock(f, fcntl.LOCK_UN)\n";
    ASSERT_TRUE(peer.startPiped({"/usr/bin/python3", "-c", script, lockFile, path()}));
    std::string line;
    // The load may start only after this line, or it could take the lock ahead of the peer.
    ASSERT_TRUE(peer.readLine(line));
    ASSERT_EQ(line, "locked");
    auto loaded = std::async(std::launch::async, [this] { return load(); });
    // Still unfinished after 300 ms: the load is waiting for the lock.
    EXPECT_EQ(loaded.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ::kill(peer.pid(), SIGUSR1);
    ASSERT_TRUE(peer.readLine(line));
    const auto r = loaded.get();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].serialNumber, 777777);
    // Exit code 0 shows that the script ran to its end without an exception.
    EXPECT_EQ(peer.wait(), 0);
}

} // namespace
