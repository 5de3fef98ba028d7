// The serial VCI device: its defaults and answers, the scan results it takes, the connection
// that names the holder of a busy port through the probe library, and its place in the device
// list and in the records, with serial VCI stand-ins on simulated lines.
#include "platform/paths.h"
#include "serial_fixture.h"
#include "server_test_env.h"
#include "testkit/LogWait.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/device_data.h"
#include "tkserver/device_list.h"
#include "tkserver/device_osprey.h"
#include "tkserver/outside_library.h"
#include "tkserver/serial_port.h"
#include "tkserver/serial_port_scan.h"
#include "tkserver/transfer_server.h"
#include "trace_recorder.h"

#include <filesystem>
#include <memory>

namespace {

using tk::CDevice_Osprey;

// A folder of the toolkit's outside libraries for the test: with or without the probe.
class ProbeFolder {
  public:
    // Each test builds this object before its device, so the library folder is already chosen when
    // the device comes to look for the probe. The link keeps the fixed name SerialProbe.so;
    // without it the folder stays empty and HasProbe() answers false.
    explicit ProbeFolder(bool withProbe) {
        if (withProbe) std::filesystem::create_symlink(SERIALPROBE, dir_.file("SerialProbe.so"));
        tk::TkSetOutsideLibraryFolder(dir_.path().c_str());
    }
    // Clears the process-wide setting while dir_ still exists, because members are destroyed after
    // this body; the setting thus never names a folder that is gone.
    ~ProbeFolder() { tk::TkSetOutsideLibraryFolder(nullptr); }

  private:
    testkit::CTempDir dir_{"probe_lib_"};
};

// Ties one temporary folder to both sides of a test: the tests write the ini files for the
// simulated programs into dir_ and read their logs back from it. SerialFixture is set up first and
// taken down last, so the environment variable is in force only while the base is ready.
class Osprey : public SerialFixture {
  protected:
    void SetUp() override {
        SerialFixture::SetUp();
        setenv("VCI_SIM_DIR", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VCI_SIM_DIR");
        SerialFixture::TearDown();
    }
    // Returns the whole probe log of the test so far. A log that was never created reads as empty
    // text, which is how the tests tell that the probe was not called.
    std::string probeCalls() {
        std::ifstream in(dir_.file("serialprobe.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// A new device already counts as found and active, before a scan has reported anything: visibility
// 1 and working state 0. The first row of the next test builds on this, as SetState(true, true) on
// a new device reports no change.
TEST_F(Osprey, ADeviceOnAPortThatIsFoundAndActive) {
    ProbeFolder folder(false);
    CDevice_Osprey d;
    EXPECT_TRUE(d.IsKind(tk::kDeviceSerial));
    EXPECT_EQ(d.GetComPort(), 0);
    tk::C_String name;
    d.GetLogicalName(name);
    EXPECT_STREQ(name.GetData(), "Osprey");
    EXPECT_EQ(d.GetSerialNumber(), 0);
    EXPECT_EQ(d.GetPartType(), 0);
    EXPECT_EQ(d.GetConfigurationState(), 1);
    EXPECT_EQ(d.GetWorkingState(), 0);
    EXPECT_TRUE(d.IsVisible());
    EXPECT_EQ(d.GetPowerSource(), tk::kPowerExternal);
    // The serial number is 0 here and -1 still fits, so the first argument is no plain comparison
    // with it. The lookup in the device list further down passes the same pair.
    EXPECT_TRUE(d.Matches(-1, true));
    d.ResetVisibility(); // a serial VCI stays as the scan left it
    EXPECT_EQ(d.GetVisibility(), 1);
    EXPECT_FALSE(d.HasProbe());
}

// The rows run in order on one device, so "changed" is measured against the row before.
TEST_F(Osprey, ScanResultsSetTheStatesAndSayWhetherTheyChanged) {
    ProbeFolder folder(false);
    CDevice_Osprey d;
    TraceRecorder trace;
    // The result follows the working state alone. Row four (not found) takes visibility and ping
    // counter from 1 to 0 yet reports no change, because the state stays 8. Row five shows that
    // active counts for nothing unless the port was found. Row six goes from 8 back to 0 and
    // reports a change.
    struct Row {
        bool found, active, changed;
        int32_t state, visibility, ping;
    } rows[] = {{true, true, false, 0, 1, 1},  {true, false, true, 8, 1, 1},
                {true, false, false, 8, 1, 1}, {false, false, false, 8, 0, 0},
                {false, true, false, 8, 0, 0}, {true, true, true, 0, 1, 1}};
    for (const Row& r : rows) {
        EXPECT_EQ(d.SetState(r.found, r.active), r.changed) << r.found << r.active;
        EXPECT_EQ(d.GetWorkingState(), r.state);
        EXPECT_EQ(d.GetVisibility(), r.visibility);
        EXPECT_EQ(d.GetPingCounter(), r.ping);
    }
    EXPECT_TRUE(
        TraceRecorder::has(tk::kTraceDebug4, "CDevice_Osprey::SetState (Found=1,Active=1)"));
    EXPECT_TRUE(
        TraceRecorder::has(tk::kTraceDebug1, "CDevice_Osprey::SetState (Found=1,Active=0)"));
}

TEST_F(Osprey, ValueAnswers) {
    ProbeFolder folder(false);
    CDevice_Osprey d;
    TraceRecorder trace;
    struct Row {
        int32_t command;
        bool connected;
        int32_t value, result;
    } rows[] = {{104, false, 102, 512}, {104, true, 101, 0},  {107, true, 0, 0},
                {108, false, -1, 0},    {109, false, 1, 0},   {110, true, 0, 0},
                {101, true, 1, 0},      {102, false, 0, 512}, {150, true, 0, 999}};
    for (const Row& r : rows) {
        // Connects or disconnects just where a row wants another state than the one left behind:
        // row two connects, row three keeps the connection, row four drops it. Reordering the rows
        // keeps this working, since the state is asked of the device.
        if (r.connected != d.IsConnected()) {
            if (r.connected)
                d.CmdConnect("PC", "App", false, true, false);
            else
                d.CmdDisconnect(false);
        }
        // No row expects 77, so a 0 proves that the call wrote the value, even for the unknown
        // command 150 with its result 999.
        int32_t value = 77;
        EXPECT_EQ(d.DispatchGetValue(r.command, &value), r.result) << r.command;
        EXPECT_EQ(value, r.value) << r.command;
    }
    EXPECT_TRUE(
        TraceRecorder::has(tk::kTraceDebug3, "CDevice_Osprey::DispatchGetValue (Mode:109,Value:1"));
    // The call that answered 512 for command 104 must leave no such entry at this level, unlike
    // the successful 109 above.
    EXPECT_FALSE(TraceRecorder::has(tk::kTraceDebug3,
                                    "CDevice_Osprey::DispatchGetValue (Mode:104,Value:102"));
    EXPECT_EQ(d.DispatchSetString(166, "x"), 999);
}

// Command 165 is turned down in two ways: 512 without a connection, and 503 when there is one but
// a scan result has since changed the working state that CmdConnect set.
TEST_F(Osprey, SelfTestNeedsTheConnection) {
    ProbeFolder folder(false);
    CDevice_Osprey d;
    EXPECT_EQ(d.DispatchSetString(165, nullptr), 512);
    EXPECT_EQ(d.CmdConnect("PC", "App", false, true, false), 100);
    d.SetState(true, false); // a scan result while connected: no longer busy online
    EXPECT_EQ(d.DispatchSetString(165, nullptr), 503);
}

TEST_F(Osprey, TheSelfTestTakesTheToolkitsFoldersAndKeepsItsReport) {
    ProbeFolder folder(false);
    std::filesystem::create_directories(dir_.file("Corvid Marrow/Toolkit"));
    std::filesystem::create_directories(dir_.file("log"));
    std::filesystem::create_directories(dir_.file("packages/vetra"));
    std::filesystem::create_symlink(VETRA, dir_.file("packages/vetra/vetra_w32"));
    // Both folder settings end in a slash. The report is then expected directly under log/, and
    // the program is laid out as vetra/vetra_w32 below the package folder.
    std::ofstream(dir_.file("Corvid Marrow/Toolkit/toolkit.ini"))
        << "[COMServer Settings]\nDoTracing=0\nUseOldAdminMMI=1\n[Directory]\nSelfdiagLog="
        << dir_.file("log/") << "\nSelfdiagPackage=" << dir_.file("packages/") << "\n";
    // This text has to turn up in the report, which shows that the program's protocol was taken
    // over.
    std::ofstream(dir_.file("vetra.ini")) << "[Vetra]\nProtocol=all fine\n";
    // Built after toolkit.ini is written, so that settings read from it name the folders made
    // above.
    servertest::TestRoot root;
    CDevice_Osprey d;
    // The port must reach the program's arguments as com=4. This test starts no line VCI, so the
    // connect below succeeds without one answering.
    d.SetComPort(4);
    ASSERT_EQ(d.CmdConnect("PC", "App", false, true, false), 100);
    EXPECT_EQ(d.DispatchSetString(165, nullptr), 0);
    const std::string report = d.GetLastLogFile().GetData();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(report.rfind(dir_.file("log/Osprey_"), 0), 0u) << report;
    EXPECT_NE(testkit::readFile(report).find("all fine"), std::string::npos);
    EXPECT_NE(testkit::readFile(dir_.file("vetra.log")).find("arg com=4\n"), std::string::npos);
    EXPECT_EQ(plat::filesMatching(dir_.file("log"), "Osprey_*.log").size(), 1u);
}

// The lookup is a diagnosis and does not decide the connection: with the port held by someone
// else, CmdConnect still answers 100 and the device goes to state 2. What changes is the error
// trace that names the holder, taken from the probe's answer for COM3.
TEST_F(Osprey, ConnectingNamesTheApplicationThatHoldsThePort) {
    ProbeFolder folder(true);
    startLineVci(3);
    std::ofstream(dir_.file("serialprobe.ini")) << "[Ports]\nCOM3=Terminal Program\n";
    CDevice_Osprey d;
    d.SetComPort(3);
    ASSERT_TRUE(d.HasProbe());
    TraceRecorder trace;
    // A free port: the probe is not asked.
    EXPECT_EQ(d.CmdConnect("PC", "App", false, true, false), 100);
    EXPECT_EQ(probeCalls(), "");
    // Back to the unconnected state, so that the second CmdConnect is a full connect and not a
    // repeat on a live connection.
    d.CmdDisconnect(false);
    // Keeps the port open until the end of the test, so it is busy during the connect that
    // follows.
    tk::CSerialPort holder;
    ASSERT_TRUE(holder.Open(3));
    EXPECT_EQ(d.CmdConnect("PC", "App", false, true, false), 100);
    // The log is compared whole: one entry means one call, and that the connect to the free port
    // added none.
    EXPECT_EQ(probeCalls(), "COM3 256\n");
    EXPECT_TRUE(TraceRecorder::has(
        tk::kTraceError, "CDevice_Osprey::CmdConnect Port 3 is opened by application Terminal "
                         "Program"));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug3, "CDevice_Osprey::CmdConnect (IsConnected=1)"));
    EXPECT_TRUE(d.IsConnected());
    EXPECT_EQ(d.GetWorkingState(), 2);
    EXPECT_STREQ(d.GetTesterName().GetData(), "PC");
}

// The counterpart of the test before: same held port, no library. The connect must give the same
// 100 and state 2.
TEST_F(Osprey, WithoutTheProbeLibraryAHeldPortIsNotLookedInto) {
    ProbeFolder folder(false);
    startLineVci(3);
    CDevice_Osprey d;
    d.SetComPort(3);
    tk::CSerialPort holder;
    ASSERT_TRUE(holder.Open(3));
    EXPECT_EQ(d.CmdConnect("PC", "App", false, true, false), 100);
    EXPECT_EQ(probeCalls(), "");
    EXPECT_EQ(d.GetWorkingState(), 2);
}

TEST_F(Osprey, TheScanListsTheVciAsOspreyOnItsPort) {
    ProbeFolder folder(false);
    // Comes before the scan reports to the list, which needs the hooks to make a device for a
    // port.
    CDevice_Osprey::InstallInDeviceList();
    startLineVci(3);
    tk::CDeviceList list;
    tk::CStatePort scan;
    // The callback holds the list by reference. The list is declared before the scan and so
    // outlives it.
    scan.SetReport(
        [&](int32_t port, bool found, bool active) { list.UpdateSerialPort(port, found, active); });
    scan.updateVciTable(0);
    tk::C_String xml;
    ASSERT_TRUE(list.GetDeviceInformationXML(xml));
    // One search text over three neighbouring tags, so type, port and visibility must belong to
    // the same device.
    EXPECT_NE(std::string(xml.GetData())
                  .find("<Type>Osprey</Type>\n<CodeOrPort>3</CodeOrPort>\n"
                        "<Visible>1</Visible>"),
              std::string::npos)
        << xml.GetData();
    int32_t result = 0;
    tk::CDevice* device = list.GetDevice(-1, true, result);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetWorkingState(), 0);

    // Into a record: the port stands where a network VCI keeps its board code and DHCP flag.
    tk::IDeviceData* data = nullptr;
    ASSERT_EQ(tk::CTransferServer::SERVER2COM(device, true, &data), 0);
    // SERVER2COM hands the record out as a raw pointer; from here on it is freed on each way out
    // of the test.
    std::unique_ptr<tk::IDeviceData> owned(data);
    // The part type starts at -1, so the 0 expected below must have been written by the getter.
    int16_t port = 0, dhcp = 0, partType = -1;
    data->GetBoardCode(&port);
    data->GetWlanInfraDhcp(&dhcp);
    data->GetPartType(&partType);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(dhcp, 3);
    EXPECT_EQ(partType, 0);

    // The hooks are static and outlive this list, so an empty set is put back for the tests that
    // follow.
    tk::CDeviceList::SetSerialVciHooks({});
}

} // namespace
