/*
 * Checks the behaviour that devices inherit from the base class: naming, matching, visibility,
 * deregistration, connecting, default command answers and locks. The fixture replaces the seconds
 * and microseconds clocks with counters, so that time limits can be tested to the exact step
 * without waiting. Those counters belong to the whole process and are not set back between tests,
 * so expectations must be relative to their current value. The clock sources and the multicast
 * time are static too, which is why the fixture restores them after each test.
 */
#include "platform/clock.h"
#include "test_devices.h"
#include "tkserver/server_commands.h"
#include "trace_recorder.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>

namespace {

using testdev::NetworkDevice;
using testdev::PlainDevice;
using testdev::SerialDevice;

// Both counters sit at namespace scope because the lambdas in SetUp capture nothing and read them
// directly.
std::atomic<uint32_t> nowSeconds{1'700'000'000};
std::atomic<uint64_t> nowUs{50'000'000};

class DeviceBase : public ::testing::Test {
  protected:
    void SetUp() override {
        tk::TkSetNowSecondsSource([] { return nowSeconds.load(); });
        plat::setMonoUsSource([] { return nowUs.load(); });
    }
    void TearDown() override {
        tk::TkSetNowSecondsSource(nullptr);
        plat::setMonoUsSource(nullptr);
        // The multicast time is shared by all devices; without this line the 2000 set by the
        // announce test would carry over into later tests.
        tk::CDevice::SetMulticastTime(5000);
    }
};

// The return value is the length of the name. Single digits are padded to two places, so 7 gives
// "07" and 2, while 123 stays as it is; negative numbers give words instead of digits.
TEST_F(DeviceBase, LogicalNames) {
    const struct {
        int32_t number;
        const char* name;
    } rows[] = {{7, "07"}, {123, "123"}, {-1, "Osprey"}, {-5, "unknown"}, {0, "00"}};
    for (const auto& r : rows) {
        PlainDevice d;
        d.setLogicalNumber(r.number);
        tk::C_String name;
        EXPECT_EQ(d.GetLogicalName(name), int32_t(std::string(r.name).size()));
        EXPECT_STREQ(name.GetData(), r.name);
    }
}

TEST_F(DeviceBase, MatchesByNumberKindAndVisibility) {
    PlainDevice plain;
    SerialDevice serial;
    NetworkDevice net;
    net.setLogicalNumber(12);
    net.SetSerialNumber(123456);
    NetworkDevice net1000;
    net1000.setLogicalNumber(1000);
    net1000.SetSerialNumber(1000);
    NetworkDevice zephra;
    zephra.partType = 4;
    zephra.SetSerialNumber(450000);
    // The number 255 matches serial and network devices but not the plain one, and -1 matches just
    // the serial one. A network device answers to its logical number and to its serial number
    // alike, so 12 and 123456 both find the same device.
    const struct {
        tk::CDevice* device;
        int32_t number;
        bool match;
    } rows[] = {{&plain, 255, false},    {&serial, 255, true},     {&net, 255, true},
                {&plain, -1, false},     {&serial, -1, true},      {&net, -1, false},
                {&net, -2, false},       {&net, 12, true},         {&net, 13, false},
                {&net, 123456, true},    {&serial, 123456, false}, {&net1000, 1000, true},
                {&zephra, 450000, true}, {&plain, 0, false}};
    for (const auto& r : rows)
        EXPECT_EQ(r.device->Matches(r.number, false), r.match) << r.number;
    // Only visible devices: the same question refused while the device is not visible.
    EXPECT_FALSE(net.Matches(12, true));
    net.makeVisible();
    EXPECT_TRUE(net.Matches(12, true));
}

TEST_F(DeviceBase, DeregistrationOfVisibleAndInvisibleDevices) {
    PlainDevice d;
    d.makeVisible();
    // The value 1 does not stand for a time but asks for the current one. A visible device ignores
    // the request and its time stays 0.
    d.SetDeregistrationTime(1);
    EXPECT_EQ(d.GetDeregistrationTime(), 0u);
    EXPECT_TRUE(d.IsVisible());

    d.SetVisibility(0);
    // Now that the device is not visible, the 1 is replaced by the current seconds. Any other
    // value, such as 4711 below, is stored unchanged.
    d.SetDeregistrationTime(1);
    EXPECT_EQ(d.GetDeregistrationTime(), nowSeconds.load());
    d.SetVisibility(2);
    EXPECT_FALSE(d.IsVisible()); // until the time is cleared
    d.SetVisibility(0);
    d.SetDeregistrationTime(4711);
    EXPECT_EQ(d.GetDeregistrationTime(), 4711u);
    // A time that is still set keeps the device invisible whatever visibility it is given, so it
    // has to be cleared first.
    d.SetDeregistrationTime(0);
    d.SetVisibility(2);
    EXPECT_TRUE(d.IsVisible());
}

TEST_F(DeviceBase, DaysSinceLastUse) {
    const uint32_t now = nowSeconds.load();
    // Unusable times count as 0 days: never used, in the future, or as small as 50, which would
    // otherwise give over 19000 days. Real differences are rounded down, so 86399 seconds are 0
    // days and 86400 are 1.
    const struct {
        uint32_t lastUse;
        int32_t days;
    } rows[] = {{0, 0},           {50, 0},          {now + 600, 0},          {now, 0},
                {now - 86399, 0}, {now - 86400, 1}, {now - 3 * 86400 - 5, 3}};
    PlainDevice d;
    for (const auto& r : rows) {
        d.SetLastUseTime(r.lastUse);
        EXPECT_EQ(d.GetDaysSinceLastUse(), r.days) << r.lastUse;
    }
}

TEST_F(DeviceBase, AnnounceDeadlineIsThreeMulticastRoundsAndASecond) {
    tk::CDevice::SetMulticastTime(2000);
    PlainDevice d;
    EXPECT_FALSE(d.IsWithinAnnounceTime());
    d.SetAnnounceTime(true);
    // Three rounds of 2000 ms plus 1000 ms make 7000 ms, which is 7,000,000 on this microsecond
    // clock. The deadline itself still counts as inside; one millisecond later it is over.
    nowUs += 7'000'000;
    EXPECT_TRUE(d.IsWithinAnnounceTime());
    nowUs += 1'000;
    EXPECT_FALSE(d.IsWithinAnnounceTime());
    d.SetAnnounceTime(true);
    // Resetting the visibility also ends an announce time that has just started.
    d.ResetVisibility();
    EXPECT_FALSE(d.IsWithinAnnounceTime());
}

TEST_F(DeviceBase, ConnectDisconnectAndPresentFlag) {
    TraceRecorder trace;
    PlainDevice d;
    d.makeVisible();
    // Preset to 9 so that the 0 below shows the output is written even when the command fails.
    // Without a connection the answer is 512, unless a last connection error is stored, which is
    // then returned instead.
    int32_t value = 9;
    EXPECT_EQ(d.DispatchGetValue(tk::PRESENT_FLAG, &value), 512);
    EXPECT_EQ(value, 0);
    d.SetLastConnectionError(303);
    EXPECT_EQ(d.DispatchGetValue(tk::PRESENT_FLAG, &value), 303);
    d.SetLastConnectionError(0);

    // Set before the connect to show that connecting drops the log file of an earlier session.
    d.SetLastLogFile("/tmp/old.log");
    EXPECT_EQ(d.CmdConnect("PC1", "App", false, false, false), 100);
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.GetWorkingState(), 1);
    EXPECT_STREQ(d.GetTesterName().GetData(), "PC1");
    EXPECT_STREQ(d.GetApplicationName().GetData(), "App");
    EXPECT_TRUE(d.GetLastLogFile().IsEmpty());
    EXPECT_EQ(d.DispatchGetValue(tk::PRESENT_FLAG, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(d.DispatchGetValue(tk::TOOLKIT_CONNECTED, &value), 0);
    EXPECT_EQ(value, 1);
    // The third argument makes this a reattach, which gives working state 3 instead of 1.
    EXPECT_EQ(d.CmdConnect("PC1", "App", true, false, false), 100);
    EXPECT_EQ(d.GetWorkingState(), 3);
    EXPECT_TRUE(d.WasReattached());

    EXPECT_EQ(d.CmdDisconnect(false), 100);
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(d.GetWorkingState(), 0); // still seen
    EXPECT_TRUE(d.GetTesterName().IsEmpty());
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug3, "CDevice::CmdDisconnect (IsConnected=0)"));
    // The state after a disconnect depends on visibility: 0 while the device is still seen, 8 once
    // it is not.
    d.SetVisibility(0);
    d.CmdConnect("PC1", "App", false, false, false);
    d.CmdDisconnect(true);
    EXPECT_EQ(d.GetWorkingState(), 8); // no longer seen
}

TEST_F(DeviceBase, DefaultCommandAnswers) {
    PlainDevice d;
    int32_t value = 5;
    const struct {
        int32_t command;
        int32_t result;
    } getRows[] = {{tk::TOOLKIT_CONNECTED, 0},
                   {tk::UPDATE_COUNTAUTO, 0},
                   {tk::UPDATE_COUNTSPECIAL, 0},
                   {tk::LAST_LOGFILE, 999}};
    for (const auto& r : getRows) {
        // Set again for each row, so the 0 expected afterwards must come from this command, even
        // where the result is 999.
        value = 5;
        EXPECT_EQ(d.DispatchGetValue(r.command, &value), r.result) << r.command;
        EXPECT_EQ(value, 0);
    }
    // The output pointer may be null for this command.
    EXPECT_EQ(d.DispatchGetValue(tk::TOOLKIT_CONNECTED, nullptr), 0);
    EXPECT_EQ(d.DispatchSetValue(tk::SET_LANGUAGE, 1), 0);
    EXPECT_EQ(d.DispatchSetValue(tk::PRESENT_FLAG, 1), 999);
    EXPECT_EQ(d.DispatchSetString(tk::SET_LANGUAGE, "de"), 999);
    tk::C_InfoList list;
    EXPECT_EQ(d.DispatchGetInfoList(1, list), 999);
    EXPECT_EQ(d.DispatchConfiguration(1, nullptr), 999);
    EXPECT_EQ(d.SetRunMode(3), 0);
    EXPECT_EQ(d.CmdKeepalive(), 0);
    EXPECT_TRUE(d.CmdAbort());
    EXPECT_EQ(d.GetPowerSource(), 0);
    d.SetVisibility(1);
    EXPECT_EQ(d.GetPowerSource(), 2);
    // The second decrement starts from 0 and must not take the visibility below it.
    d.DecrementVisibility();
    d.DecrementVisibility();
    EXPECT_EQ(d.GetVisibility(), 0);

    char buffer[4096] = "x";
    d.SetLastLogFile("/logs/selftest.xml");
    EXPECT_EQ(d.DispatchGetString(tk::LAST_LOGFILE, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/logs/selftest.xml");
    // The path needs 19 bytes with its terminator. In a buffer of 10 the call returns 602 and
    // leaves an empty text, so a caller never gets half a path.
    EXPECT_EQ(d.DispatchGetString(tk::LAST_LOGFILE, buffer, 10), 602); // not cut
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(d.DispatchGetString(tk::PRESENT_FLAG, buffer, sizeof buffer), 999);

    int32_t a = 1, b = 2, c = 3;
    tk::C_String t1, t2, t3;
    EXPECT_EQ(d.DispatchValues(tk::SELFTEST_RESULT, a, b, c, t1, t2, t3), 512);
    d.CmdConnect("PC", "App", false, false, false);
    // Nonzero start values show that the connected device clears all three numbers; before the
    // connect the same command was refused with 512.
    a = b = c = 7;
    EXPECT_EQ(d.DispatchValues(tk::SELFTEST_RESULT, a, b, c, t1, t2, t3), 0);
    EXPECT_EQ(a + b + c, 0);
    EXPECT_EQ(d.DispatchValues(tk::PRESENT_FLAG, a, b, c, t1, t2, t3), 999);
}

TEST_F(DeviceBase, CounterAndUniqueLocks) {
    // Other devices may already exist in the process, so counts and lock names are checked
    // relative to this value.
    const int32_t before = tk::CDevice::GetDeviceCount();
    {
        PlainDevice a;
        SerialDevice b;
        EXPECT_EQ(tk::CDevice::GetDeviceCount(), before + 2);
        ASSERT_TRUE(a.HasLock());
        const std::string nameA = a.GetLockName()->GetData();
        const std::string nameB = b.GetLockName()->GetData();
        // Searching backwards from position 0 tests whether the name starts with the prefix and
        // the device's count.
        EXPECT_EQ(nameA.rfind("ToolkitDevice" + std::to_string(before + 1), 0), 0u) << nameA;
        EXPECT_EQ(nameB.rfind("ToolkitDevice" + std::to_string(before + 2), 0), 0u) << nameB;
        EXPECT_GT(nameA.size(), std::string("ToolkitDevice1").size()); // the tick count added
        EXPECT_TRUE(a.Lock("DeviceConnect", 5000));
        EXPECT_TRUE(b.Lock("keepaliveCheck", 2500)); // each device has its own lock
        a.Unlock();
        b.Unlock();
        EXPECT_TRUE(b.IsKind(tk::kDeviceSerial));
        EXPECT_FALSE(b.IsKind(tk::kDevicePlain));
    }
    // Both devices have left their scope, so their destructors must have taken them off the count
    // again.
    EXPECT_EQ(tk::CDevice::GetDeviceCount(), before);
}

TEST_F(DeviceBase, RemoteNetworkDeviceIsNamedByItsLocation) {
    NetworkDevice d;
    d.setTester("PC", "");
    // The location is used only for a remote device, and there in two cases: when the application
    // name is empty, or when the part type is 3, even though "Diag" is set.
    d.location = "Workshop 3";
    EXPECT_STREQ(d.GetApplicationName().GetData(), ""); // not remote
    d.remote = true;
    EXPECT_STREQ(d.GetApplicationName().GetData(), "Workshop 3");
    d.setTester("PC", "Diag");
    EXPECT_STREQ(d.GetApplicationName().GetData(), "Diag"); // part type 1 names its own
    d.partType = 3;
    EXPECT_STREQ(d.GetApplicationName().GetData(), "Workshop 3");
}

} // namespace
