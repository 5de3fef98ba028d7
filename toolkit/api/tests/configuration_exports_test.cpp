// The configuration and administration exports: the checks made before a configuration goes
// out, the WLAN flags they leave, and what each export hands the selected VCI.
#include "export_fixture.h"

#include <functional>

namespace {

using exporttest::DeviceCall;
using exporttest::ExportTest;

// The caller sets these presence bits to say which WLAN blocks the record holds. The export adds
// the active mode, which the expected values below write as plain numbers: 1 for ad hoc, 2 for
// infrastructure.
constexpr uint32_t kAdhoc = VONDA_WLAN_ADHOC_PRESENT;
constexpr uint32_t kInfra = VONDA_WLAN_INFRA_PRESENT;

// A record field by field; a text of nullptr is left out.
struct Field {
    int32_t id;
    // An empty string still counts as a text: BothWithBadAdhoc blanks a valid mask with "". The
    // value is used only when this is nullptr.
    const char* text;
    int32_t value;
};

struct ConfigureCase {
    const char* name;
    std::vector<Field> fields;
    int32_t result;
    // Checked on refused rows too, because the export rewrites the caller's flags even when it
    // sends nothing.
    uint32_t flagsAfter; // field 24 of the caller's record afterwards
    bool sent;
};

// Each entry sits at or near the shortest length the checks accept: seven characters for address
// and mask, two for the network name. No flags are included, so a row must add them or the block
// is not looked at. Both lists must stay above kConfigureCases, whose initialisation copies from
// them; objects in one source file are initialised in the order they are written.
const std::vector<Field> kAdhocOk = {{Vonda_DEV_ADHOC_IP, "1.2.3.4", 0},
                                     {Vonda_DEV_ADHOC_MASK, "255.0.0", 0},
                                     {Vonda_DEV_ADHOC_SSID, "st", 0}};
// DHCP is off here, so address and mask are checked. No encoding is given, so a row that tests the
// key has to add one.
const std::vector<Field> kInfraOk = {{Vonda_DEV_INFRA_DHCP, nullptr, 0},
                                     {Vonda_DEV_INFRA_IP, "10.0.0.1", 0},
                                     {Vonda_DEV_INFRA_MASK, "255.255.0.0", 0},
                                     {Vonda_DEV_INFRA_SSID, "garage", 0}};

// Valid parts, then the fields that change them.
std::vector<Field> with(std::initializer_list<const std::vector<Field>*> parts,
                        std::vector<Field> more) {
    std::vector<Field> out;
    for (const std::vector<Field>* p : parts)
        out.insert(out.end(), p->begin(), p->end());
    // The changes go last because the test puts fields in order and a later put of the same field
    // replaces the earlier one. AdhocNetworkNameOf1 puts "st", then "s", and the export sees "s".
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// The record stores signed 32-bit values, so the flags are cast here and cast back when the test
// reads them. The nullptr text makes the test put them as a value.
Field flags(uint32_t f) {
    return {Vonda_DEV_WLAN_FLAGS, nullptr, int32_t(f)};
}

class ConfigureDevice : public ExportTest, public ::testing::WithParamInterface<ConfigureCase> {};

// Runs once per row: fills a record, calls the export, then compares the result, the flags written
// back and what the device received.
TEST_P(ConfigureDevice, ChecksBeforeSending) {
    const ConfigureCase& c = GetParam();
    select(2);
    Vonda_DEVICE record;
    VondadeviceInit(&record);
    // Every row carries a valid LAN part, so a refusal can only come from the WLAN fields the row
    // adds.
    VondadevicePutText(&record, Vonda_DEV_LAN_IP, 0, "127.0.0.22");
    VondadevicePutText(&record, Vonda_DEV_LAN_MASK, 0, "255.255.0.0");
    for (const Field& f : c.fields) {
        if (f.text)
            VondadevicePutText(&record, f.id, 0, f.text);
        else
            VondadevicePutValue(&record, f.id, 0, f.value);
    }
    EXPECT_EQ(VondaToolkitDeviceConfigure(2, &record), c.result);
    // Starts at -1 so that a read which writes nothing is not mistaken for the flags 0 that
    // several rows expect.
    int32_t after = -1;
    VondadeviceGetValue(&record, Vonda_DEV_WLAN_FLAGS, 0, &after);
    EXPECT_EQ(uint32_t(after), c.flagsAfter);
    // Fatal on a mismatch, since the lines below index the first configuration.
    ASSERT_EQ(device_.configurations.size(), c.sent ? 1u : 0u);
    if (c.sent) {
        EXPECT_EQ(device_.configurations[0].command, 304);
        // The device must get the same flags that were written back to the caller, not the ones
        // the caller passed in.
        EXPECT_EQ(device_.configurations[0].wlanFlags, c.flagsAfter);
        EXPECT_EQ(device_.configurations[0].lanIp, "127.0.0.22");
    }
    VondadeviceClear(&record);
}

// Ad-hoc refusals are 756 for address or mask, 754 for the name and 723 for the key; the
// infrastructure ones are 755, 753 and 757. A bad address or mask leaves flags 0, while a bad name
// or key leaves the presence and mode bits set: AdhocKeyOf4 passes address and name, fails on four
// characters, and ends with 723 and kAdhoc | 1. InfraKeyOf5 shows that five characters are enough.
const ConfigureCase kConfigureCases[] = {
    {"LanOnly", {flags(0)}, 0, 0, true},
    {"AdhocAddressOf5",
     {flags(kAdhoc),
      {Vonda_DEV_ADHOC_IP, "1.2.3", 0},
      {Vonda_DEV_ADHOC_MASK, "255.0.0", 0},
      {Vonda_DEV_ADHOC_SSID, "st", 0}},
     756,
     0,
     false},
    {"AdhocAddressOf7", with({&kAdhocOk}, {flags(kAdhoc)}), 0, kAdhoc | 1, true},
    {"AdhocNetworkNameOf1", with({&kAdhocOk}, {flags(kAdhoc), {Vonda_DEV_ADHOC_SSID, "s", 0}}), 754,
     kAdhoc | 1, false},
    {"AdhocWithoutEncodingNeedsNoKey", with({&kAdhocOk}, {flags(kAdhoc)}), 0, kAdhoc | 1, true},
    {"AdhocKeyOf4",
     with({&kAdhocOk},
          {flags(kAdhoc), {Vonda_DEV_ADHOC_ENCODING, "WEP", 0}, {Vonda_DEV_ADHOC_KEY, "abcd", 0}}),
     723, kAdhoc | 1, false},
    {"InfraDhcpNeedsNoAddress",
     {flags(kInfra), {Vonda_DEV_INFRA_DHCP, nullptr, 1}, {Vonda_DEV_INFRA_SSID, "garage", 0}},
     0,
     kInfra | 2,
     true},
    {"InfraWithoutDhcpEmptyMask",
     {flags(kInfra), {Vonda_DEV_INFRA_IP, "10.0.0.1", 0}, {Vonda_DEV_INFRA_SSID, "garage", 0}},
     755,
     0,
     false},
    {"InfraNetworkNameOf1", with({&kInfraOk}, {flags(kInfra), {Vonda_DEV_INFRA_SSID, "g", 0}}), 753,
     kInfra | 2, false},
    {"InfraKeyOf4",
     with({&kInfraOk}, {flags(kInfra),
                        {Vonda_DEV_INFRA_ENCODING, "WPA2-PSK", 0},
                        {Vonda_DEV_INFRA_KEY, "abcd", 0}}),
     757, kInfra | 2, false},
    {"InfraKeyOf5",
     with({&kInfraOk}, {flags(kInfra),
                        {Vonda_DEV_INFRA_ENCODING, "WPA2-PSK", 0},
                        {Vonda_DEV_INFRA_KEY, "abcde", 0}}),
     0, kInfra | 2, true},
    // Infrastructure wins the mode; the ad-hoc mode bit is cleared.
    {"BothConfigurations", with({&kAdhocOk, &kInfraOk}, {flags(kAdhoc | kInfra | 1)}), 0,
     kAdhoc | kInfra | 2, true},
    // A failed ad-hoc check skips the infrastructure part and its bits.
    {"BothWithBadAdhoc",
     with({&kAdhocOk, &kInfraOk}, {flags(kAdhoc | kInfra), {Vonda_DEV_ADHOC_MASK, "", 0}}), 756, 0,
     false},
    // Mode bits without their configuration do not survive.
    {"ModeBitAlone", {flags(2)}, 0, 0, true},
};

// The row's name becomes the end of the test's name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ConfigurationExports, ConfigureDevice,
                         ::testing::ValuesIn(kConfigureCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ConfigurationExports : public ExportTest {};

// No device is selected here, so a call that passes the record checks gets as far as the missing
// device.
TEST_F(ConfigurationExports, ConfigureDeviceWithoutRecordOrDevice) {
    EXPECT_EQ(VondaToolkitDeviceConfigure(2, nullptr), 599);
    // Zeroed memory is not a valid record: it is refused with 599 just like a null pointer, until
    // VondadeviceInit has prepared it.
    Vonda_DEVICE record{};
    EXPECT_EQ(VondaToolkitDeviceConfigure(2, &record), 599);
    VondadeviceInit(&record);
    // No device on the channel: the server's 530.
    EXPECT_EQ(VondaToolkitDeviceConfigure(2, &record), 530);
    // The trace names this export VondaToolkitConfigureDevice, unlike the function itself; anyone
    // searching a trace needs that spelling.
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "VondaToolkitConfigureDevice ("));
}

// The first argument must match the number of the connected VCI; the second is the logical name to
// give it. "07" against a device numbered 5 ends in 917 before anything is sent.
TEST_F(ConfigurationExports, ConfigurePodVondaNamesTheConnectedVci) {
    select(3);
    // The device's logical number is 5.
    EXPECT_EQ(VondaToolkitConfigurePodVonda("07", "09", 1, nullptr, nullptr, nullptr, "garage", "",
                                            "", "", "", "", "1.2.3.4", "255.0.0.0", nullptr,
                                            "street", "", "", 3),
              917);
    EXPECT_TRUE(device_.configurations.empty());
    EXPECT_EQ(VondaToolkitConfigurePodVonda(nullptr, "09", 1, nullptr, nullptr, nullptr, "g", "",
                                            "", "", "", "", "", "", nullptr, "", "", "", 3),
              599);

    // DHCP on: the infrastructure part counts without an address; a RADIUS user is marked.
    EXPECT_EQ(VondaToolkitConfigurePodVonda(
                  "05", "09", 1, nullptr, nullptr, "not read", "garage", "WPA2-PSK", "secret1",
                  "radius", "user", "pw", "1.2.3.4", "255.0.0.0", "not read", "street", "", "", 3),
              0);
    // Three calls were made, but the two refused ones left nothing behind.
    ASSERT_EQ(device_.configurations.size(), 1u);
    const exporttest::Configuration& c = device_.configurations[0];
    EXPECT_EQ(c.command, 303);
    // 0x08000000 comes with each configuration this export sends in these tests; 0x04000000 is
    // there because a RADIUS user was passed. Both blocks are present, and infrastructure takes
    // the mode, hence 2 and not 1.
    EXPECT_EQ(c.wlanFlags, 0x08000000u | 0x04000000u | kAdhoc | kInfra | 2u);
    EXPECT_EQ(c.logicalName, "09");
    EXPECT_EQ(c.infraDhcp, 1);
    EXPECT_EQ(c.infraSsid, "garage");
    EXPECT_EQ(c.infraKey, "secret1");
    EXPECT_EQ(c.adhocIp, "1.2.3.4");
    EXPECT_EQ(c.adhocSsid, "street");
}

// The rows also fix the order of the checks: address, then name, then key. The second row has a
// one-character name and an empty WEP key and yields 754, not 723; the fifth yields 753 in the
// same way. The ad-hoc block is checked before the infrastructure one.
TEST_F(ConfigurationExports, ConfigurePodVondaChecks) {
    select(3);
    struct Row {
        // DHCP is off in the call below, so a null infraAddress takes the infrastructure block out
        // altogether: the fourth row passes with the one-character name "g", which the fifth, with
        // an address, is refused for.
        const char *infraAddress, *infraSsid, *infraKey, *adhocAddress, *adhocSsid, *adhocKey;
        int32_t result;
        // Compared only for rows that succeed; the 0 in refused rows is a filler.
        uint32_t flags;
    } rows[] = {
        {nullptr, "g", "", "1.2.3", "street", "", 756, 0},
        {nullptr, "g", "", "1.2.3.4", "s", "", 754, 0},
        {nullptr, "g", "", "1.2.3.4", "street", "abcd", 723, 0},
        // Without DHCP and address the infrastructure part is not checked.
        {nullptr, "g", "", "1.2.3.4", "street", "abcde", 0, 0x08000000u | kAdhoc | 1},
        {"10.0.0.1", "g", "", "1.2.3.4", "street", "abcde", 753, 0},
        {"10.0.0.1", "garage", "abcd", "1.2.3.4", "street", "abcde", 757, 0},
        {"10.0.0.1", "garage", "abcde", "1.2.3.4", "street", "abcde", 0,
         0x08000000u | kAdhoc | kInfra | 2},
    };
    for (const Row& r : rows) {
        // Drops the previous row's configuration, so the count and index below refer to this call
        // alone.
        device_.configurations.clear();
        EXPECT_EQ(VondaToolkitConfigurePodVonda("05", "05", 0, r.infraAddress, "255.255.0.0",
                                                nullptr, r.infraSsid, "WPA", r.infraKey, nullptr,
                                                nullptr, nullptr, r.adhocAddress, "255.0.0.0",
                                                nullptr, r.adhocSsid, "WEP", r.adhocKey, 3),
                  r.result)
            << r.adhocAddress << " " << r.adhocSsid << " " << r.adhocKey;
        ASSERT_EQ(device_.configurations.size(), r.result == 0 ? 1u : 0u);
        if (r.result == 0) {
            EXPECT_EQ(device_.configurations[0].wlanFlags, r.flags);
        }
    }
}

// One block is reused and filled step by step, so each call differs from the one before by a few
// fields.
TEST_F(ConfigurationExports, ConfigurePodVondaExReadsTheWlanBlock) {
    select(4);
    // The block holds plain pointers into these arrays, so they must live until the last call that
    // reads it.
    char ssid[] = "garage", ip[] = "10.0.0.1", mask[] = "255.255.0.0", mac[] = "001122334455";
    char adhocIp[] = "1.2.3.4", adhocMask[] = "255.0.0.0", street[] = "street";
    VCIWlanEx block{};
    block.flags = int32_t(kInfra);
    block.infra.SSID = ssid;
    block.infra.Address.macAddress = mac;
    // No DHCP and no address: 755.
    EXPECT_EQ(VondaToolkitConfigurePodVondaEx(0, "05", &block, 4), 755);
    EXPECT_EQ(VondaToolkitConfigurePodVondaEx(0, "05", nullptr, 4), 599);
    EXPECT_EQ(VondaToolkitConfigurePodVondaEx(0, nullptr, &block, 4), 599);
    block.infra.Address.ipAdress = ip;
    block.infra.Address.subnetMask = mask;
    EXPECT_EQ(VondaToolkitConfigurePodVondaEx(0, "05", &block, 4), 0);
    // The infrastructure fields stay filled in; only the flags decide which block is used, and the
    // second configuration arrives as ad hoc alone.
    block.flags = int32_t(kAdhoc);
    block.adhoc.Address.ipAdress = adhocIp;
    block.adhoc.Address.subnetMask = adhocMask;
    block.adhoc.SSID = street;
    EXPECT_EQ(VondaToolkitConfigurePodVondaEx(0, "06", &block, 4), 0);
    ASSERT_EQ(device_.configurations.size(), 2u);
    EXPECT_EQ(device_.configurations[0].wlanFlags, kInfra | 2);
    EXPECT_EQ(device_.configurations[0].infraIp, "10.0.0.1");
    // The caller did set a MAC address in the block, but this export does not pass it on.
    EXPECT_EQ(device_.configurations[0].wlanMac, "");
    // Neither mode bit given: ad hoc is taken.
    EXPECT_EQ(device_.configurations[1].wlanFlags, kAdhoc | 1);
    EXPECT_EQ(device_.configurations[1].logicalName, "06");
    EXPECT_EQ(device_.configurations[1].adhocSsid, "street");
    // The leave trace carries the name of the export without "Ex".
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "VondaToolkitConfigurePodVonda ("));
}

// Only "dhcp" sets the DHCP marker. "Auto" sends marker 0 with all three texts empty, even though
// the row supplies a mask and a gateway; a real address is sent with both.
TEST_F(ConfigurationExports, LanParameters) {
    select(3);
    struct Row {
        const char *address, *mask, *gateway;
        int16_t dhcp;
        const char *ip, *sentMask, *sentGateway;
    } rows[] = {
        {"dhcp", nullptr, nullptr, 1, "", "", ""},
        {"Auto", "255.0.0.0", "1.1.1.1", 0, "", "", ""},
        {"127.0.0.22", "255.255.0.0", "127.0.0.1", 0, "127.0.0.22", "255.255.0.0", "127.0.0.1"}};
    for (const Row& r : rows) {
        device_.configurations.clear();
        // Set again for each row because the previous call ended the connection; otherwise the
        // check that it ends would prove nothing after the first row.
        device_.setConnected(true);
        EXPECT_EQ(VondaToolkitSetPodVondaLANParameters(r.address, r.mask, r.gateway, 3), 0);
        ASSERT_EQ(device_.configurations.size(), 1u) << r.address;
        // A VCI given new LAN settings is reached anew: the channel's connection ends.
        EXPECT_FALSE(device_.IsConnected()) << r.address;
        const exporttest::Configuration& c = device_.configurations[0];
        EXPECT_EQ(c.command, 302);
        EXPECT_EQ(c.lanDhcp, r.dhcp);
        EXPECT_EQ(c.lanIp, r.ip);
        EXPECT_EQ(c.lanMask, r.sentMask);
        EXPECT_EQ(c.lanGateway, r.sentGateway);
    }
    // Written by the first row: the address appears as the caller spelled it and a null mask as
    // <NULL>.
    EXPECT_TRUE(TraceRecorder::has(
        tk::kTraceEntry, "VondaToolkitSetPodVondaLANParameters:  Channel:3,IP:dhcp,Mask:<NULL>"));
    EXPECT_EQ(VondaToolkitSetPodVondaLANParameters(nullptr, "m", "g", 3), 599);
}

// One export call and the command the device should see.
struct ForwardCase {
    const char* name;
    // Wrapped in a function so the export runs only after the loop has selected the recording
    // device.
    std::function<int32_t()> call;
    // Must be the channel that the call itself names, or the device selected by the loop is never
    // reached.
    int32_t channel;
    DeviceCall expected;
};

TEST_F(ConfigurationExports, EachExportReachesTheDeviceWithItsCommand) {
    // Older and newer exports meet in one command: both flag setters send 169, and the 77 given to
    // the older one does not reach the device. A null text arrives as an empty one, as in
    // LockPodVonda. Argument order varies: SetWLANMode(2, 5) is mode 2 on channel 5.
    const ForwardCase cases[] = {
        {"DeviceSetFlag",
         [] { return VondaToolkitDeviceSetFlag(2, "AUTOSTART=1"); },
         2,
         {"SetString", 169, 0, 0, 0, "AUTOSTART=1"}},
        {"SetPodVondaFlag",
         [] { return VondaToolkitSetPodVondaFlag("X=0", 77, 2); },
         2,
         {"SetString", 169, 0, 0, 0, "X=0"}},
        {"SetFactorySettings",
         [] { return VondaToolkitSetFactorySettings("7", 2); },
         2,
         {"SetString", 126, 0, 0, 0, "7"}},
        {"DeviceLock",
         [] { return VondaToolkitDeviceLock(2, "name", "app", "why"); },
         2,
         {"Values", 190, 0, 0, 0, "name", "app", "why"}},
        {"LockPodVonda",
         [] { return VondaToolkitLockPodVonda("name", nullptr, "why", 2); },
         2,
         {"Values", 190, 0, 0, 0, "name", "", "why"}},
        {"RestartDevice", [] { return VondaToolkitRestartDevice(2); }, 2, {"SetValue", 137, 0}},
        {"SetPodlinkWLANMode",
         [] { return VondaToolkitSetPodlinkWLANMode(1, 2); },
         2,
         {"SetValue", 123, 1}},
        {"SetWLANMode", [] { return VondaToolkitSetWLANMode(2, 5); }, 5, {"SetValue", 125, 2}},
        {"SetRegion",
         [] { return VondaToolkitSetRegion(2, "US"); },
         2,
         {"SetString", 164, 0, 0, 0, "US"}},
    };
    for (const ForwardCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case, so exactly one recorded call means the export sent its
        // command and nothing else.
        exporttest::RecordingDevice device;
        tk::CChannel* channel = tk::TkGetGlobal()->GetChannelList()->GetChannel(c.channel);
        channel->SelectDevice(&device, false);
        const int32_t result = c.call();
        // Must come before the assertions: a fatal one leaves the test at once, and the channel
        // would keep pointing at a device that no longer exists.
        channel->DeselectDevice(false);
        // Setting both WLAN modes also sets the tester's, which is the server's own answer.
        if (c.expected.command != 125) {
            EXPECT_EQ(result, 0);
        }
        ASSERT_EQ(device.calls.size(), 1u);
        exporttest::expectCall(device.calls[0], c.expected);
    }
    // The factory reset waits for the VCI afterwards.
    EXPECT_EQ(exporttest::pauses(), std::vector<uint64_t>{1000});
}

// The export first asks for the serial number with command 107, then sends it as text with 126;
// 123456 becomes "123456".
TEST_F(ConfigurationExports, FactoryResetSendsTheSelectedSerialNumber) {
    select(2);
    device_.values[107] = {123456};
    EXPECT_EQ(VondaToolkitDeviceFactoryReset(2), 0);
    // Filtered by command because the serial number query is recorded as well.
    const auto sent = device_.callsOf(126);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].t1, "123456");
    EXPECT_EQ(exporttest::pauses(), std::vector<uint64_t>{1000});
    // Without an answer to the serial number query the text is "0".
    exporttest::RecordingDevice other;
    other.results[107] = 512;
    // A value is supplied along with the failing result to show that the result decides: the text
    // sent is "0", not "99".
    other.values[107] = {99};
    // Another channel, since device_ is still selected on channel 2.
    tk::CChannel* channel = tk::TkGetGlobal()->GetChannelList()->GetChannel(6);
    channel->SelectDevice(&other, false);
    VondaToolkitDeviceFactoryReset(6);
    channel->DeselectDevice(false);
    ASSERT_EQ(other.callsOf(126).size(), 1u);
    EXPECT_EQ(other.callsOf(126)[0].t1, "0");
}

TEST_F(ConfigurationExports, FlagQueries) {
    select(2);
    device_.flagSet = 1;
    // The server's text comes back into the export's own buffer, cut to its size.
    device_.answerText = std::string(200, 'x');
    int32_t value = -1;
    EXPECT_EQ(VondaToolkitDeviceGetFlag(2, "DEFECTIVE", &value), 0);
    EXPECT_EQ(value, 1);
    // Reset so that the older export has to write the 1 itself.
    value = -1;
    EXPECT_EQ(VondaToolkitGetPodVondaFlag("DEFECTIVE", 2, &value), 0);
    EXPECT_EQ(value, 1);
    for (const DeviceCall& c : device_.callsOf(181)) {
        EXPECT_EQ(c.t1, "DEFECTIVE");
        EXPECT_EQ(c.v1, 0);
    }
    // The two exports word their leave trace differently, so each is looked for separately.
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "Channel:2, Flag:DEFECTIVE, Value:1"));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "Flag: DEFECTIVE, Value: 1)"));
    // A failed query leaves 0.
    device_.results[181] = 512;
    value = -1;
    EXPECT_EQ(VondaToolkitDeviceGetFlag(2, "DEFECTIVE", &value), 512);
    // The output is written even when the query fails: -1 becomes 0 although the call returns 512.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(VondaToolkitDeviceGetFlag(2, nullptr, &value), 599);
    EXPECT_EQ(VondaToolkitGetPodVondaFlag("X", 2, nullptr), 599);
}

TEST_F(ConfigurationExports, WlanModeAndRegionQueries) {
    select(2);
    device_.values[123] = {2};
    device_.strings[164] = "EU";
    int32_t mode = 0;
    EXPECT_EQ(VondaToolkitGetWLANMode(2, &mode), 0);
    EXPECT_EQ(mode, 2);
    // textFrom passes the export a place for its text and returns the result together with that
    // text.
    EXPECT_EQ(exporttest::textFrom([](char** t) { return VondaToolkitGetRegion(2, t); }),
              std::make_pair(0, std::string("EU")));
    EXPECT_EQ(VondaToolkitGetWLANMode(2, nullptr), 599);
    EXPECT_EQ(VondaToolkitGetTesterWLANMode(nullptr), 599);
    EXPECT_EQ(VondaToolkitGetRegion(2, nullptr), 599);
    int32_t status = 7;
    EXPECT_EQ(VondaToolkitGetWLANLinkStatus(2, &status), 999);
    // The link status is not supported: the export answers 999 and, unlike a failed flag query,
    // leaves the caller's value alone.
    EXPECT_EQ(status, 7);
    // Only the first mode query reached the device; the call with a null output was refused before
    // asking.
    EXPECT_EQ(device_.callsOf(123).size(), 1u);
}

// These exports go by serial number instead of channel, so no device is selected.
TEST_F(ConfigurationExports, RegistrationAndRemoteDevices) {
    EXPECT_EQ(VondaToolkitSetRemoteDevice("123456/7", nullptr, "lab", 1), 599);
    // The entry is traced before the arguments are checked, so even the refused call shows up with
    // its null address.
    EXPECT_TRUE(TraceRecorder::has(
        tk::kTraceEntry,
        "VondaToolkitSetRemoteDevice:  Serial:123456/7, IP:<NULL>, Location:lab, Activate:1"));
    // Taking a remote VCI out that the server does not know succeeds.
    EXPECT_EQ(VondaToolkitSetRemoteDevice("123456/7", "127.0.0.9", "lab", 0), 0);
    // The server knows no VCI of that number: its 703 comes back.
    EXPECT_EQ(VondaToolkitDeviceDeRegister("123456"), 703);
    EXPECT_TRUE(
        TraceRecorder::has(tk::kTraceEntry, "VondaToolkitDeviceDeRegister:  Serial:123456"));
    // The older export gives the same answer for an unknown number.
    EXPECT_EQ(VondaToolkitDeRegisterPodVonda("123456"), 703);
}

} // namespace
