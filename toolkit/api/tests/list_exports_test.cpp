// The list and information exports in one process, against the recording test devices: what
// an empty toolkit lists, the selected and connected device of a channel in both record
// families, one VCI's record and software list, and the single values.
#include "selection_fixture.h"
#include "tkserver/configuration.h"

#include <cstring>
#include <string>

namespace {

using exporttest::ExportTest;

// Reads one field of a record as text. The result code is dropped: the buffer starts zeroed, so a
// call that writes nothing gives an empty string, which the comparison in the test then reports.
std::string text(Vonda_DEVICE* d, int32_t field) {
    char buffer[64] = {};
    VondadeviceGetText(d, field, 0, buffer, sizeof buffer);
    return buffer;
}

// Flattens a software list into "name=version" strings, such as "System=1.2", so that order and
// content compare in one step. The list ends at its first null pointer, and a null list gives an
// empty vector.
std::vector<std::string> names(SoftwareInfo** list) {
    std::vector<std::string> out;
    for (SoftwareInfo** p = list; p && *p; ++p)
        out.push_back(std::string((*p)->name) + "=" + (*p)->version);
    return out;
}

// Checks raw bytes, so padding between fields counts as well as the fields themselves.
bool allZero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

using Lists = ExportTest;

TEST_F(Lists, NothingKnownIsAnEmptyListAndNoSelection) {
    Vonda_DEVICE** devices = nullptr;
    EXPECT_EQ(VondaToolkitGetDeviceList(0, &devices), 0);
    EXPECT_EQ(devices, nullptr);
    VCIStructEx** table = nullptr;
    EXPECT_EQ(VondaToolkitGetVCITableEx(&table), 0);
    EXPECT_EQ(table, nullptr);

    // The caller's record is initialised, whatever it held.
    Vonda_DEVICE record;
    // The 0x5A pattern makes every byte nonzero beforehand, so a zero found afterwards was written
    // by the export, even though it answers 531.
    std::memset(&record, 0x5A, sizeof record);
    EXPECT_EQ(VondaToolkitGetSelectedDevice(2, &record), 531);
    EXPECT_EQ(record.version, 2);
    // The first four bytes hold the version, 2, checked just above; everything behind them must be
    // zero.
    EXPECT_TRUE(allZero(reinterpret_cast<char*>(&record) + 4, sizeof record - 4));
    VCIStruct vci;
    std::memset(&vci, 0x5A, sizeof vci);
    EXPECT_EQ(VondaToolkitGetSelectedVCI(2, &vci), 531);
    EXPECT_TRUE(allZero(&vci, sizeof vci));
    Vonda_DEVICE* fresh = nullptr;
    // This variant allocates the record itself, and does so even when it answers 531, so the
    // caller has to free it after a failure too.
    EXPECT_EQ(VondaToolkitDeviceGetSelected(2, &fresh), 531);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->version, 2);
    EXPECT_EQ(VondadeviceFree(fresh), 0);
}

TEST_F(Lists, AChannelThatIsNotConnectedHasNoConnectedDevice) {
    Vonda_DEVICE record;
    VondadeviceInit(&record);
    EXPECT_EQ(VondaToolkitGetConnectedDevice(2, &record), 512); // no device at all
    // Selecting a device is not connecting it: the answer stays 512, the same as with no device at
    // all.
    channel(2)->SelectDevice(&vci_, false);
    EXPECT_EQ(VondaToolkitGetConnectedDevice(2, &record), 512);
    VCIStructEx ex;
    EXPECT_EQ(VondaToolkitGetConnectedVCIEx(2, &ex), 512);
    VCIStruct vci;
    EXPECT_EQ(VondaToolkitGetPodVondaConfiguration(2, &vci), 512);
}

TEST_F(Lists, TheChannelsSelectedAndConnectedVciInBothFamilies) {
    // Serial and logical number are set before the device is made visible and selected. The
    // logical number 7 is then expected as two digits, "07", both in the record and in the trace.
    vci_.SetSerialNumber(123456);
    vci_.setLogicalNumber(7);
    vci_.makeVisible();
    channel(2)->SelectDevice(&vci_, false);
    Vonda_DEVICE record;
    VondadeviceInit(&record);
    EXPECT_EQ(VondaToolkitGetSelectedDevice(2, &record), 0);
    EXPECT_EQ(text(&record, Vonda_DEV_SERIAL_NUMBER), "123456");
    EXPECT_EQ(text(&record, Vonda_DEV_LOGICAL_NUMBER), "07");
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "Nr:07,SN:123456,State:"));
    VCIStructEx ex;
    EXPECT_EQ(VondaToolkitGetSelectedVCIEx(2, &ex), 0);
    EXPECT_STREQ(ex.serialNumber, "123456");
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "Nr:07,SN:123456,State:"));
    // The older family's records hold allocated strings as well, and each has its own delete
    // function.
    VondaToolkitDeleteVCIStructEx(&ex);

    // From here the connected-device exports, which answer 512 on an unconnected channel, must
    // succeed. The application name given here has to come back through both record families.
    ASSERT_EQ(VondaToolkitConnect(2, "App"), 0);
    EXPECT_EQ(VondaToolkitGetConnectedDevice(2, &record), 0);
    EXPECT_EQ(text(&record, Vonda_DEV_CONNECTED_APPLICATION), "App");
    VondadeviceClear(&record);
    Vonda_DEVICE* fresh = nullptr;
    EXPECT_EQ(VondaToolkitDeviceGetConnected(2, &fresh), 0);
    EXPECT_EQ(text(fresh, Vonda_DEV_SERIAL_NUMBER), "123456");
    VondadeviceFree(fresh);
    VCIStruct vci;
    EXPECT_EQ(VondaToolkitGetPodVondaConfiguration(2, &vci), 0);
    EXPECT_STREQ(vci.connectedApplication, "App");
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "07 - 123456 - "));
    VondaToolkitDeleteVCIStruct(&vci);
}

// Channel 2 has no device in this test, yet each call answers 599 and not a missing-device code
// such as 531 or 701: the argument is checked before the channel's state.
TEST_F(Lists, ARequiredArgumentThatIsNullGives599) {
    EXPECT_EQ(VondaToolkitGetDeviceList(0, nullptr), 599);
    EXPECT_EQ(VondaToolkitGetListOfRegisteredPodVondas(nullptr), 599);
    EXPECT_EQ(VondaToolkitGetVCITable(nullptr), 599);
    EXPECT_EQ(VondaToolkitGetSelectedDevice(2, nullptr), 599);
    EXPECT_EQ(VondaToolkitGetConnectedVCI(2, nullptr), 599);
    EXPECT_EQ(VondaToolkitDeviceGetSelected(2, nullptr), 599);
    EXPECT_EQ(VondaToolkitDeviceGetConnected(2, nullptr), 599);
    SoftwareInfo** software = nullptr;
    Vonda_DEVICE record;
    VondadeviceInit(&record);
    // With two output arguments, each is null in turn while the other is valid, so neither check
    // can hide behind the other.
    EXPECT_EQ(VondaToolkitGetDeviceInfo(7, 3, nullptr, &software), 599);
    EXPECT_EQ(VondaToolkitGetDeviceInfo(7, 3, &record, nullptr), 599);
    EXPECT_EQ(VondaToolkitGetDeviceSoftwareInfo(2, nullptr), 599);
    EXPECT_EQ(VondaToolkitGetTesterID(nullptr), 599);
    EXPECT_EQ(VondaToolkitGetToolkitLanguage(nullptr), 599);
    EXPECT_EQ(VondaToolkitDeviceGetBrand(2, nullptr), 599);
    EXPECT_EQ(VondaToolkitGetDeviceVoltage(2, 1, 0, nullptr), 599);
    int32_t a = 0, b = 0, c = 0, d = 0;
    // Only the last of the five outputs is null; one missing pointer is enough for the refusal.
    EXPECT_EQ(VondaToolkitGetIconInformation(2, &a, &b, &c, &d, nullptr), 599);
}

TEST_F(Lists, OneVciReadAsTheServerSoftwareList) {
    // The device gets logical number 7 and serial number 123456; the exports below find it by the
    // 7, without any channel.
    testdev::NetworkDevice* seven = exporttest::addToDeviceList(9, 7, 123456);
    ASSERT_NE(seven, nullptr);
    seven->software = {{"System", "1.2"}, {"Engine", "3.4"}};
    Vonda_DEVICE record;
    VondadeviceInit(&record);
    SoftwareInfo** software = nullptr;
    EXPECT_EQ(VondaToolkitGetDeviceInfo(7, 3, &record, &software), 0);
    EXPECT_EQ(text(&record, Vonda_DEV_SERIAL_NUMBER), "123456");
    EXPECT_EQ(names(software), (std::vector<std::string>{"System=1.2", "Engine=3.4"}));
    VondaToolkitDeleteArrayOfSoftwareInfo(&software);
    // Connected for the call only, as the old server program.
    ASSERT_EQ(seven->connectCalls().size(), 1u);
    EXPECT_EQ(seven->connectCalls()[0].application, "vxserver");
    EXPECT_EQ(seven->connectCalls()[0].tester, exporttest::hostName());
    EXPECT_FALSE(seven->connectCalls()[0].checkMode);
    // Comparing with a one-element vector checks two things: there was exactly one disconnection,
    // matching the one connection, and it was made with false.
    EXPECT_EQ(seven->disconnectCalls(), std::vector<bool>{false});
    EXPECT_FALSE(seven->IsConnected());
    VondadeviceClear(&record);

    VCIStructEx ex;
    // The older family's call takes the same path, here with 2 as its second argument instead of
    // 3, and still delivers both the record and the software list.
    EXPECT_EQ(VondaToolkitGetVciInfo(7, 2, &ex, &software), 0);
    EXPECT_STREQ(ex.serialNumber, "123456");
    EXPECT_EQ(names(software).size(), 2u);
    VondaToolkitDeleteArrayOfSoftwareInfo(&software);
    VondaToolkitDeleteVCIStructEx(&ex);
}

TEST_F(Lists, OneVciThatCannotBeReadAnswersWhy) {
    testdev::NetworkDevice* seven = exporttest::addToDeviceList(9, 7, 123456);
    ASSERT_NE(seven, nullptr);
    Vonda_DEVICE record;
    VondadeviceInit(&record);
    // The starting value points to a record on the stack, which is no heap block, so an export
    // that tried to free the old value would fail here.
    SoftwareInfo** software = reinterpret_cast<SoftwareInfo**>(&record); // not freed, cleared
    // Nothing asked for: nothing found.
    EXPECT_EQ(VondaToolkitGetDeviceInfo(7, 0, &record, &software), 531);
    EXPECT_EQ(software, nullptr);
    // No device in the list has number 8, so there is nothing to connect to.
    EXPECT_EQ(VondaToolkitGetDeviceInfo(8, 3, &record, &software), 701);
    // Connected by another tester.
    seven->setConnected(true);
    seven->setWorkingState(2);
    EXPECT_EQ(VondaToolkitGetDeviceInfo(7, 2, &record, &software), 502);
    // A list the VCI does not give: the failure, not an empty success.
    seven->setConnected(false);
    // The device's own failure code is passed through unchanged: 999 in, 999 out.
    seven->softwareResult = 999;
    EXPECT_EQ(VondaToolkitGetDeviceInfo(7, 3, &record, &software), 999);
    EXPECT_EQ(software, nullptr);
    // This single disconnection belongs to the last call, which connected and then failed on the
    // list. The 502 call before it must leave the other tester's connection alone.
    EXPECT_EQ(seven->disconnectCalls(), std::vector<bool>{false});
    EXPECT_EQ(record.serialNumber, nullptr);
}

TEST_F(Lists, TheChannelsSoftwareList) {
    vci_.software = {{"System", "1.2"}};
    // Selection is enough here; the test never connects the channel itself.
    channel(2)->SelectDevice(&vci_, false);
    SoftwareInfo** software = nullptr;
    EXPECT_EQ(VondaToolkitGetDeviceSoftwareInfo(2, &software), 0);
    EXPECT_EQ(names(software), std::vector<std::string>{"System=1.2"});
    VondaToolkitDeleteArrayOfSoftwareInfo(&software);
    EXPECT_EQ(VondaToolkitGetPodVondaSoftwareInfo(3, &software), 530); // no device
    EXPECT_EQ(software, nullptr);
}

TEST_F(Lists, SingleValuesAndTexts) {
    // This text and the API version are allocated by the toolkit and go back through
    // VondaToolkitDeleteChar. The language exports further down write into the caller's buffer
    // instead.
    char* tester = nullptr;
    EXPECT_EQ(VondaToolkitGetTesterID(&tester), 0);
    ASSERT_NE(tester, nullptr);
    EXPECT_EQ(std::string(tester), exporttest::hostName());
    VondaToolkitDeleteChar(tester);
    char* version = nullptr;
    EXPECT_EQ(VondaToolkitGetToolkitAPIVersion(&version), 0);
    ASSERT_NE(version, nullptr);
    // Only the fixed beginning is compared, so a new version number does not break the test.
    EXPECT_EQ(std::string(version).rfind("Podlink Toolkit V", 0), 0u);
    VondaToolkitDeleteChar(version);
    tk::CConfiguration* settings = tk::TkGetGlobal()->GetConfiguration();
    // The settings are changed in the running server, and the exports must read them at the time
    // of the call. The empty toolkit language must overwrite the "fr" left in the buffer by the
    // call before.
    settings->deviceLanguage = "fr";
    settings->toolkitLanguage = "";
    char language[16] = "previous";
    EXPECT_EQ(VondaToolkitGetDeviceLanguage(language), 0);
    EXPECT_STREQ(language, "fr");
    EXPECT_EQ(VondaToolkitGetToolkitLanguage(language), 0);
    EXPECT_STREQ(language, "");

    // A failed voltage query writes 0.
    int32_t mv = 5;
    EXPECT_EQ(VondaToolkitGetDeviceVoltage(3, 1, 0, &mv), 701);
    EXPECT_EQ(mv, 0);
    mv = 5;
    EXPECT_EQ(VondaToolkitPmGetVoltage(3, 1, 0, &mv), 701);
    EXPECT_EQ(mv, 0);
    int32_t brand = 5;
    EXPECT_EQ(VondaToolkitDeviceGetBrand(3, &brand), 701);
    EXPECT_EQ(brand, 0);
    EXPECT_EQ(VondaToolkitUpdateDeviceList(), 0);

    int32_t number = 9, serial = 9, state = 9, medium = 9, autoselected = 9;
    // Channel 3 has no device, and that is still a success: number -1 and the other values 0.
    // Every output starts at 9, so one left untouched would make the sum 9.
    EXPECT_EQ(VondaToolkitGetIconInformation(3, &number, &serial, &state, &medium, &autoselected),
              0);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(serial + state + medium + autoselected, 0);
    // Channel 20 is refused as an argument, unlike channel 3, which is valid but empty.
    EXPECT_EQ(VondaToolkitGetIconInformation(20, &number, &serial, &state, &medium, &autoselected),
              599);
}

} // namespace
