// The server commands of a network VCI against simvci processes: what each handler sends, what
// it answers and how it changes the device; the commands that need a connection, the
// reservation or a board without BC value; the network query of the record transfer.
#include "podlink_command_fixture.h"

#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace podlink_device_test {
namespace {

using tk::C_String;

// Adds nothing to the fixture; it gives the single tests and the table suite one common base, so
// both reach connected(), vciDevice(), sent() and the simulated VCI the same way.
class Handlers : public PodlinkCommands {};

// One pass-through command: the device's call on a connected VCI, its result and the lines.
struct Row {
    // Becomes the last part of the test name through the generator at the end of the table, so it
    // must be unique and hold only letters, digits and underscores.
    const char* name;
    // Extra arguments for the simulated VCI, empty for its default behaviour. An option and its
    // value are two elements, as in "--reply" followed by "COMMAND=>code text".
    std::vector<std::string> vci;
    // Returns the device's code. Rows that also check a state or an output value return -1 when
    // that check fails; no row expects -1, so the mismatch fails the test.
    std::function<int32_t(CommandDevice&)> call;
    int32_t result;
    // The complete list in sending order. An empty list claims that the handler sent nothing.
    Lines lines;
};

// The fixture comes in through Handlers and the row through the gtest interface, so GetParam() and
// the fixture's helpers are both at hand in the test body.
class PassThrough : public Handlers, public ::testing::WithParamInterface<Row> {};

// The call has to run before sent() is read. Both checks are EXPECT, so a wrong code still shows
// which lines went out.
TEST_P(PassThrough, SendsItsCommandAndAnswersTheReply) {
    CommandDevice& d = connected(GetParam().vci);
    EXPECT_EQ(GetParam().call(d), GetParam().result);
    EXPECT_EQ(sent(), GetParam().lines);
}

int32_t setValue(CommandDevice& d, int32_t command, int32_t value) {
    return d.DispatchSetValue(command, value);
}
int32_t setString(CommandDevice& d, int32_t command, const char* text) {
    return d.DispatchSetString(command, text);
}
// For rows that look only at the code and the lines: whatever the handler writes into its
// arguments is dropped here. A row that checks an output, such as Voltage, calls DispatchValues
// itself.
int32_t values(CommandDevice& d, int32_t command, int32_t v1, int32_t v2, const char* t1) {
    int32_t v3 = 0;
    C_String a(t1), b, c;
    return d.DispatchValues(command, v1, v2, v3, a, b, c);
}

// A code of 100 usually comes from the VCI's reply, and an error code in a "--reply" override is
// normally passed on as the result. The two WLAN mode rows fail at different steps: 203 at SETMODE
// ends the command there, while 201 at COMMIT is the answer after both lines were sent.
INSTANTIATE_TEST_SUITE_P(
    Commands, PassThrough,
    ::testing::Values(Row{"Buzzer",
                          {},
                          [](auto& d) { return setValue(d, tk::SET_BUZZER, 500); },
                          100,
                          {"SYSTEM SETBUZZER 500"}},
                      Row{"LedRunMode",
                          {},
                          [](auto& d) { return setValue(d, tk::SET_LEDSTATE, 2); },
                          100,
                          {"SYSTEM SETLED 0 OFF", "SYSTEM SETLEDRUNMODE 2"}},
                      Row{"Progress",
                          {},
                          [](auto& d) { return setValue(d, tk::SHOW_PROGRESS, 40); },
                          100,
                          {"SYSTEM SHOWPROGRESSBAR 40"}},
                      Row{"BlockDisplay",
                          {},
                          [](auto& d) { return setValue(d, tk::BLOCK_DISPLAY, 5); },
                          100,
                          {"SYSTEM BLOCKDISPLAY 5"}},
                      // A mode the VCI refuses is not committed.
                      Row{"WlanModeRefused",
                          {"--reply", "WLAN SETMODE=>203 bad mode"},
                          [](auto& d) { return setValue(d, tk::WLAN_MODE_DEVICE, 2); },
                          203,
                          {"WLAN SETMODE INFRASTRUCTURE"}},
                      Row{"WlanModeCommitted",
                          {"--reply", "WLAN COMMIT=>201 not now"},
                          [](auto& d) { return setValue(d, tk::WLAN_MODE_BOTH, 1); },
                          201,
                          {"WLAN SETMODE ADHOC", "WLAN COMMIT"}},
                      Row{"SetLanguage",
                          {},
                          [](auto& d) { return setValue(d, tk::SET_LANGUAGE, 0); },
                          100,
                          {"SYSTEM SETLANGUAGE de"}},
                      Row{"CheckLanguage",
                          {},
                          [](auto& d) { return setValue(d, tk::CHECK_LANGUAGE, 0); },
                          100,
                          {"SYSTEM CHECKLANGUAGE de"}},
                      Row{"StopWithoutApplication",
                          {"--reply", "UTASK STOP=>221 not busy"},
                          [](auto& d) {
                              // The state starts at 2, the one a normal application start leaves,
                              // so that the change to 1 is the handler's work. The VCI's 221 for
                              // "nothing to stop" is turned into 100.
                              d.setWorkingState(2);
                              const int32_t r = setValue(d, tk::APPLICATION_STOP, 0);
                              return d.GetWorkingState() == 1 ? r : -1;
                          },
                          100,
                          {"UTASK STOP"}},
                      Row{"FileDelete",
                          {},
                          [](auto& d) { return setString(d, tk::FILE_DELETE, "a.txt"); },
                          242,
                          {"FILE DELETE a.txt"}},
                      Row{"SetFlag",
                          {},
                          [](auto& d) { return setString(d, tk::SET_FLAG, "X1"); },
                          100,
                          {"SYSTEM SETFLAG X1"}},
                      // Only the VCI itself marks it defective.
                      Row{"SetFlagDefective",
                          {},
                          [](auto& d) { return setString(d, tk::SET_FLAG, "defective"); },
                          301,
                          {}},
                      Row{"StartApplication",
                          {},
                          [](auto& d) {
                              // A normal start needs both folder changes to succeed first, and
                              // only then is UTASK START sent. It leaves state 2 and the
                              // reattached mark off.
                              const int32_t r = setString(d, tk::APPLICATION_NORMAL, "data");
                              return d.GetWorkingState() == 2 && !d.reattached() ? r : -1;
                          },
                          100,
                          {"FILE CHDIR /", "FILE CHDIR data", "UTASK START data"}},
                      Row{"StartDetached",
                          {},
                          [](auto& d) {
                              // Same path as the normal start, but the task command is
                              // STARTDETACHED, the state becomes 3 and the reattached mark is set.
                              const int32_t r = setString(d, tk::APPLICATION_DETACH, "data");
                              return d.GetWorkingState() == 3 && d.reattached() ? r : -1;
                          },
                          100,
                          {"FILE CHDIR /", "FILE CHDIR data", "UTASK STARTDETACHED data"}},
                      Row{"StartMissingApplication",
                          {},
                          [](auto& d) {
                              // The second folder change fails with 314. That code is the answer,
                              // no UTASK START follows, and the working state stays at 1 instead
                              // of going to 2.
                              const int32_t r = setString(d, tk::APPLICATION_NORMAL, "none");
                              return d.GetWorkingState() == 1 ? r : -1;
                          },
                          314,
                          {"FILE CHDIR /", "FILE CHDIR none"}},
                      Row{"SetRegion",
                          {"--reply", "WLAN COMMIT=>201 not now"},
                          [](auto& d) { return setString(d, tk::WLAN_REGION, "US"); },
                          201,
                          {"WLAN SETREGION US", "WLAN COMMIT"}},
                      Row{"Voltage",
                          {},
                          [](auto& d) {
                              // Inputs and output share one call: pin 107 and blocking 1 become
                              // "OBD16 BLOCKING" in the line. The voltage starts at -1, so 12000
                              // can only have been written by the handler.
                              int32_t pin = 107, blocking = 1, mv = -1;
                              C_String a, b, c;
                              const int32_t r =
                                  d.DispatchValues(tk::GET_VOLTAGE, pin, blocking, mv, a, b, c);
                              return mv == 12000 ? r : -1;
                          },
                          100,
                          {"PM GETVOLTAGE OBD16 BLOCKING"}},
                      Row{"Lock",
                          {},
                          [](auto& d) { return values(d, tk::LOCK_PODLINK, 0, 0, "service"); },
                          100,
                          {"SECURITY LOCK"}},
                      Row{"ShowText",
                          {},
                          [](auto& d) { return values(d, tk::MMI_SHOWTEXT, 2, 0, "hello"); },
                          100,
                          {"SYSTEM SHOWTEXT 2 hello"}},
                      Row{"LedOn",
                          {},
                          [](auto& d) { return values(d, tk::MMI_SHOWLED, 1, 5, ""); },
                          100,
                          {"SYSTEM SETLED 1 ON"}},
                      Row{"LedOff",
                          {},
                          [](auto& d) { return values(d, tk::MMI_SHOWLED, 3, 0, ""); },
                          100,
                          {"SYSTEM SETLED 3 OFF"}},
                      Row{"Keys",
                          {},
                          [](auto& d) {
                              // Starts at -1 because the expected key state is 0; a handler that
                              // left the value alone would otherwise pass.
                              int32_t v = -1;
                              const int32_t r = d.DispatchGetValue(tk::GET_KEYSTATE, &v);
                              return v == 0 ? r : -1;
                          },
                          100,
                          {"SYSTEM GETBUTTONSTATUS"}},
                      Row{"WlanModeOfTheVci",
                          {"--reply", "WLAN GETMODE=>100 INFRASTRUCTURE"},
                          [](auto& d) {
                              // The word in the reply is mapped back to the number that setting
                              // uses: 2 sends INFRASTRUCTURE in the WlanModeRefused row, and
                              // INFRASTRUCTURE reads as 2 here.
                              int32_t v = -1;
                              const int32_t r = d.DispatchGetValue(tk::WLAN_MODE_DEVICE, &v);
                              return v == 2 ? r : -1;
                          },
                          100,
                          {"WLAN GETMODE"}},
                      Row{"Region",
                          {},
                          [](auto& d) {
                              // Filled beforehand, so "EU" proves that the handler replaced the
                              // text and ended it after two characters.
                              char region[4096] = "x";
                              const int32_t r =
                                  d.DispatchGetString(tk::WLAN_REGION, region, sizeof region);
                              return std::string(region) == "EU" ? r : -1;
                          },
                          100,
                          {"WLAN GETREGION"}}),
    [](const auto& i) { return std::string(i.param.name); });

// The clear-screen line is the fixture's own marker: it is counted instead.
TEST_F(Handlers, ClearScreenSendsItsLine) {
    CommandDevice& d = connected();
    // The fixture may already have sent this line itself, so the test needs the count before the
    // call and not just the presence of the line.
    const size_t before = vci_->count("SYSTEM CLEARSCREEN");
    EXPECT_EQ(values(d, tk::MMI_CLEARSCREEN, 0, 0, ""), 100);
    EXPECT_TRUE(vci_->waitForCommand("SYSTEM CLEARSCREEN", before + 1));
    // Books the handler's line as one more marker, so that the comparison after it expects no
    // other line.
    ++markers_;
    EXPECT_EQ(sent(), Lines{});
}

// The device exists but was never connected. Each family of dispatch calls must refuse with 512
// before it does anything else, and the command number is printed on failure because the loops
// share one check.
TEST_F(Handlers, CommandsThatNeedAConnectionAnswer512WithoutSending) {
    CommandDevice& d = vciDevice();
    int32_t v1 = 0, v2 = 0, v3 = 0;
    C_String t1("x"), t2, t3;
    char buffer[64];
    for (int32_t c : {tk::SET_BUZZER, tk::APPLICATION_STOP, tk::WLAN_MODE_DEVICE, tk::SET_LEDSTATE,
                      tk::RESTART_DEVICE})
        EXPECT_EQ(d.DispatchSetValue(c, 1), 512) << c;
    // One text serves commands with quite different arguments, since the missing connection has to
    // be noticed before the text matters.
    for (int32_t c : {tk::FACTORY_RESET, tk::APPLICATION_NORMAL, tk::APPLICATION_DETACH,
                      tk::WLAN_REGION, tk::SELFTEST_EXECUTE, tk::DIRECTORY_DELETE, tk::FILE_DELETE,
                      tk::SET_FLAG, tk::SHOW_PICTURE})
        EXPECT_EQ(d.DispatchSetString(c, "07"), 512) << c;
    for (int32_t c :
         {tk::GET_FLAG, tk::UPLOAD_APP, tk::DOWNLOAD_FILE, tk::GET_VOLTAGE, tk::LOCK_PODLINK,
          tk::MMI_SHOWSYMBOL, tk::MMI_SHOWTEXT, tk::MMI_SHOWLED, tk::SELFTEST_RESULT})
        EXPECT_EQ(d.DispatchValues(c, v1, v2, v3, t1, t2, t3), 512) << c;
    for (int32_t c : {tk::UPDATE_FILE_SPECIAL, tk::WLAN_REGION})
        EXPECT_EQ(d.DispatchGetString(c, buffer, sizeof buffer), 512) << c;
    tk::C_InfoList list;
    EXPECT_EQ(d.DispatchGetInfoList(tk::SOFTWARE_INFO, list), 512);
    int32_t progress = 0;
    EXPECT_EQ(d.DispatchGetValue(tk::SELFTEST_PROGRESS, &progress), 512);
    // The output is written although the call fails: progress goes from 0 to 102, so a caller that
    // looks only at the value still sees a change.
    EXPECT_EQ(progress, 102);
    // Without a connection the defective flag does not stand either.
    EXPECT_FALSE(d.GetDefectiveFlag());
    // A handler that quietly opened a connection of its own would leave an attach line on the VCI.
    EXPECT_EQ(vci_->count("CONN ATTACH bench App"), 0u);
}

// Numbers that the device class does not handle end in the base's answer 999, in each of the
// dispatch calls tried here.
TEST_F(Handlers, UnknownCommandsGoToTheBase) {
    CommandDevice& d = vciDevice();
    int32_t v = 7, v1 = 0, v2 = 0, v3 = 0;
    C_String t1, t2, t3;
    EXPECT_EQ(d.DispatchSetValue(150, 1), 999);
    EXPECT_EQ(d.DispatchGetValue(150, &v), 999);
    // The value is cleared even for an unknown command: it went in as 7.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(d.DispatchSetString(150, ""), 999);
    EXPECT_EQ(d.DispatchValues(150, v1, v2, v3, t1, t2, t3), 999);
    tk::C_InfoList list;
    EXPECT_EQ(d.DispatchGetInfoList(300, list), 999);
    // The base's own commands stay its own.
    EXPECT_EQ(d.DispatchGetValue(tk::TOOLKIT_CONNECTED, &v), 0);
    EXPECT_EQ(v, 0);
}

TEST_F(Handlers, ABoardWithBcValueIsRefusedUpdatesAndKeepsItsFiles) {
    CommandDevice& d = connected({"--welcome", "100 LAN 07 123456 available V12 43"});
    // The last field of the welcome line, 43, is what gives the board its BC value. The refusals
    // below depend on it, so the test stops here if it was not taken over.
    ASSERT_EQ(d.GetBcValue(), 43);
    int32_t v1 = 0, v2 = 0, v3 = 0;
    C_String t1("/nowhere/p.zip"), t2, t3;
    EXPECT_EQ(d.DispatchSetValue(tk::UPDATE_RUN, 0), 513);
    EXPECT_EQ(d.DispatchSetValue(tk::UPDATE_WAIT, 0), 513);
    EXPECT_EQ(d.DispatchValues(tk::UPDATE_MANUAL, v1, v2, v3, t1, t2, t3), 513);
    EXPECT_EQ(d.DispatchSetString(tk::SELFTEST_EXECUTE, "/nowhere/st.zip"), 513);
    // Unlike the updates and the self-test, these two commands are not refused. They answer 0
    // instead of the 100 that a forwarded SET_LANGUAGE brings, and the empty line list at the end
    // shows that nothing reached the VCI.
    EXPECT_EQ(d.DispatchSetString(tk::DIRECTORY_DELETE, "data"), 0);
    EXPECT_EQ(d.DispatchSetValue(tk::SET_LANGUAGE, 0), 0);
    int32_t count = -1;
    EXPECT_EQ(d.DispatchGetValue(tk::UPDATE_COUNTAUTO, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(sent(), Lines{});
}

// With logical number 7 and serial number 123456, the texts "7" and "123456" both name this
// device. "8" and "123457" name another one and give 917.
TEST_F(Handlers, FactoryResetNamesTheDeviceByLogicalOrSerialNumber) {
    struct Case {
        const char* text;
        int32_t result;
    } cases[] = {{"7", 100}, {"8", 917}, {"123456", 100}, {"123457", 917}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CommandDevice& d = connected();
        d.SetLogicalNumber(7);
        EXPECT_EQ(d.DispatchSetString(tk::FACTORY_RESET, c.text), c.result);
        // A wrong name must leave the device as it was: no line sent and the logical number still
        // 7.
        if (c.result == 917) {
            EXPECT_EQ(sent(), Lines{});
            EXPECT_EQ(d.GetLogicalNumber(), 7);
            continue;
        }
        EXPECT_EQ(sent(), Lines{"SYSTEM FACTORYDEFAULTS"});
        EXPECT_EQ(d.GetLogicalNumber(), 0);
        // The first octet sits in the top byte: 0xAC is 172, 0x1D is 29, 0x7F is 127 and 0x81 is
        // 129.
        EXPECT_EQ(d.GetIpAddress(), 0xAC1D7F81u); // 172.29.127.129
        EXPECT_EQ(d.GetConfigurationState(), 0);
        // After the reset the device counts as gone from the network until it is seen again, so
        // its visibility and ping counter are back at 0.
        EXPECT_EQ(d.GetVisibility(), 0);
        EXPECT_EQ(d.GetPingCounter(), 0);
        EXPECT_EQ(d.GetIgnoreCounter(), 1);
        EXPECT_EQ(d.GetReportedState(), 8);
        // Lets go of the device that the reset has changed before the next case connects.
        device_.reset();
    }
}

TEST_F(Handlers, FactoryResetOfAnUnidentifiedBoardGoesToItsOwnAddress) {
    CommandDevice& d = connected({"--welcome", "100 LAN 07 123456 available V12 26"});
    // Part type 3 comes from the 26 at the end of the welcome line. It is the condition for the
    // different address below, hence the ASSERT.
    ASSERT_EQ(d.GetPartType(), 3);
    d.SetLogicalNumber(7);
    // "07" matches logical number 7, so a leading zero in the name does not matter.
    EXPECT_EQ(d.DispatchSetString(tk::FACTORY_RESET, "07"), 100);
    EXPECT_EQ(d.GetIpAddress(), 0xA9FEFF2Au); // 169.254.255.42
    EXPECT_EQ(d.GetConfigurationState(), 0);
}

TEST_F(Handlers, TheReservationIsNeededForFactoryResetAndApplicationStart) {
    CommandDevice& d = connected();
    // State 2 is what a started application leaves behind. The device is connected, so the answer
    // is 502 and not 512, and it comes before any folder change or reset line.
    d.setWorkingState(2);
    EXPECT_EQ(d.DispatchSetString(tk::FACTORY_RESET, "07"), 502);
    EXPECT_EQ(d.DispatchSetString(tk::APPLICATION_NORMAL, "data"), 502);
    EXPECT_EQ(d.DispatchSetString(tk::SELFTEST_EXECUTE, "st.zip"), 502);
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(Handlers, GetFlagReadsTheVciFlagsAndKeepsTheDefectiveOne) {
    // The VCI answers with one list separated by semicolons. The handler looks for a whole flag in
    // it without regard to case: "DEFECTIVE" finds "defective".
    CommandDevice& d = connected({"--reply", "SYSTEM GETFLAG=>100 service;defective;locked"});
    int32_t v1 = -1, v2 = 0, v3 = 0;
    C_String t1("DEFECTIVE"), t2, t3;
    EXPECT_EQ(d.DispatchValues(tk::GET_FLAG, v1, v2, v3, t1, t2, t3), 100);
    EXPECT_EQ(v1, 1);
    EXPECT_TRUE(d.GetDefectiveFlag());
    // "sold" is not in the list, so the result value goes from 1 to 0 while the call itself still
    // answers 100.
    t1 = "sold";
    EXPECT_EQ(d.DispatchValues(tk::GET_FLAG, v1, v2, v3, t1, t2, t3), 100);
    EXPECT_EQ(v1, 0);
    EXPECT_TRUE(d.GetDefectiveFlag()); // only a look at "DEFECTIVE" changes it
    // Both looks ask the VCI for its status and its flags; the second does not reuse the list of
    // the first.
    EXPECT_EQ(sent(),
              (Lines{"CONN GETSTATUS", "SYSTEM GETFLAG", "CONN GETSTATUS", "SYSTEM GETFLAG"}));
    // Closing the connection clears it.
    EXPECT_EQ(d.CmdDisconnect(false), 100);
    EXPECT_FALSE(d.GetDefectiveFlag());
}

TEST_F(Handlers, SoftwareInfoListsVersionsHardwareAndPowerAndTheRegion) {
    CommandDevice& d = connected({"--reply", "PM GETVOLTAGE OBD16 BLOCKING=>257 PIC error"});
    // Each line ends with a newline. Its first two fields become the key and the rest the value:
    // "appl:x:2:0:9" is listed as "appl:x" with "2:0:9".
    d.setVersionText("appl:x:2:0:9\ncsd:y:2:1:0\n");
    tk::C_InfoList list;
    // The board could not measure: power 0 and 0, and the list still succeeds.
    EXPECT_EQ(d.DispatchGetInfoList(tk::SOFTWARE_INFO, list), 100);
    // The version text is already on the device, so no file command appears. After the 257 no
    // further voltage line follows, yet the region is still asked.
    EXPECT_EQ(sent(),
              (Lines{"SYSTEM GETHWINFO", "PM GETVOLTAGE OBD16 BLOCKING", "WLAN GETREGION"}));
    // Tells a missing key from an empty value, and avoids reading through a null pointer when a
    // key is absent.
    auto value = [&](const char* key) {
        const C_String* v = list.FindValue(key);
        return v ? std::string(v->GetData()) : std::string("<none>");
    };
    EXPECT_EQ(value("appl:x"), "2:0:9");
    EXPECT_EQ(value("csd:y"), "2:1:0");
    EXPECT_EQ(value("HWVER:HWV"), "simulated");
    EXPECT_EQ(value("PM_VOLTAGE:HWV"), "0");
    EXPECT_EQ(value("PM_BATTERY:HWV"), "0");
    EXPECT_EQ(value("WLANREGION:INF"), "EU");
}

TEST_F(Handlers, SoftwareInfoReadsTheVersionFileWhenTheAttachKeptNone) {
    CommandDevice& d = connected({"--voltage", "VIB=7900"});
    // Nothing on the VCI: the list cannot be made.
    tk::C_InfoList empty;
    // With neither a kept version text nor a version file on the VCI the whole call fails, unlike
    // a failed voltage, which only leaves zeros.
    EXPECT_EQ(d.DispatchGetInfoList(tk::SOFTWARE_INFO, empty), 619);
    sent();

    const std::string local = dir_ + "/VERSION.TXT";
    std::ofstream(local) << "boot:b:1:2:3\n";
    // The handler looks for VERSION.TXT in this folder. The file commands work relative to the
    // current folder, so the change has to come before the upload.
    ASSERT_EQ(d.commFileChDir("/_system/update"), 100);
    ASSERT_EQ(d.commFileUpload(local.c_str(), "VERSION.TXT"), 100);
    // Back to the root, so that the handler must find the folder by itself and does not profit
    // from where the upload left off.
    ASSERT_EQ(d.commFileChDir("/"), 100);
    sent();
    tk::C_InfoList list;
    EXPECT_EQ(d.DispatchGetInfoList(tk::SOFTWARE_INFO, list), 100);
    const C_String* boot = list.FindValue("boot:b");
    ASSERT_NE(boot, nullptr);
    EXPECT_STREQ(*boot, "1:2:3");
    ASSERT_NE(list.FindValue("PM_VOLTAGE:HWV"), nullptr);
    // The two entries have different sources: 12000 is the simulated OBD16 voltage, as in the
    // Voltage row, and 7900 is the VIB value given when the VCI was started.
    EXPECT_STREQ(*list.FindValue("PM_VOLTAGE:HWV"), "12000");
    EXPECT_STREQ(*list.FindValue("PM_BATTERY:HWV"), "7900");
}

TEST_F(Handlers, GetFlagOfAVciThatLostTheConnectionStatusAnswersItsCode) {
    CommandDevice& d = connected({"--reply", "CONN GETSTATUS=>211 not attached"});
    int32_t v1 = 5, v2 = 0, v3 = 0;
    C_String t1("DEFECTIVE"), t2, t3;
    // The status query comes first and its 211 is the answer; the flags are not asked after it.
    EXPECT_EQ(d.DispatchValues(tk::GET_FLAG, v1, v2, v3, t1, t2, t3), 211);
    EXPECT_EQ(sent(), Lines{"CONN GETSTATUS"});
}

TEST_F(Handlers, DownloadChangesIntoTheFolderAndBack) {
    CommandDevice& d = connected();
    const std::string local = dir_ + "/got.log";
    int32_t v1 = 0, v2 = 0, v3 = 0;
    C_String t1("_system/log/DHCPeth0.log"), t2(local.c_str()), t3;
    // A starting folder other than the root makes the way back visible: the handler asks for it
    // with FILE PWD and returns to /data at the end.
    ASSERT_EQ(d.commFileChDir("/data"), 100);
    // Reading the lines also uses them up, so the list below holds only what the download sent.
    sent();
    EXPECT_EQ(d.DispatchValues(tk::DOWNLOAD_FILE, v1, v2, v3, t1, t2, t3), 100);
    // The path is split at its last slash into a folder and a name. Without a leading slash the
    // handler goes to the root first, so the result does not depend on the current folder.
    EXPECT_EQ(sent(),
              (Lines{"CONN GETSTATUS", "FILE PWD", "FILE CHDIR /", "FILE CHDIR _system/log",
                     "FILE LIST DHCPeth0.log", "FILE DOWNLOAD DHCPeth0.log", "FILE CHDIR /data"}));
    std::ifstream in(local);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "eth0: DHCPDISCOVER");
    // A missing file is the caller's answer, although the way back succeeded.
    t1 = "/_system/log/none.log";
    EXPECT_EQ(d.DispatchValues(tk::DOWNLOAD_FILE, v1, v2, v3, t1, t2, t3), 242);
    // With a leading slash one folder change is enough. The listing fails with 242, so no download
    // is tried, but the change back to /data is still made and its success does not replace the
    // 242.
    EXPECT_EQ(sent(), (Lines{"CONN GETSTATUS", "FILE PWD", "FILE CHDIR /_system/log",
                             "FILE LIST none.log", "FILE CHDIR /data"}));
}

TEST_F(Handlers, RestartMakesTheDeviceInvisibleAndWaitsFiveSeconds) {
    CommandDevice& d = connected();
    // The monotonic clock is not affected by changes of the system time. Only a lower bound is
    // checked, so a slow machine cannot fail the test, which really takes the five seconds.
    const uint64_t before = plat::monoMs();
    EXPECT_EQ(d.DispatchSetValue(tk::RESTART_DEVICE, 0), 100);
    EXPECT_GE(plat::monoMs() - before, 5000u);
    EXPECT_EQ(d.GetVisibility(), 0);
    EXPECT_EQ(d.GetWorkingState(), 6); // invisible
    EXPECT_EQ(d.GetReportedState(), 8);
    // The address is cleared here, while a factory reset puts a default address in its place.
    EXPECT_EQ(d.GetIpAddress(), 0u);
    EXPECT_TRUE(vci_->waitForCommand("PM RESET"));
}

// The device is not connected, and these queries are still answered, with 0 as the success code.
TEST_F(Handlers, SimpleValuesOfTheDevice) {
    CommandDevice& d = vciDevice({"--welcome", "100 LAN 07 123456 available V12 36"});
    d.SetBoardCode(36);
    d.SetLogicalNumber(7);
    int32_t v = 0;
    EXPECT_EQ(d.DispatchGetValue(tk::GET_SEL_SN, &v), 0);
    EXPECT_EQ(v, 123456);
    EXPECT_EQ(d.DispatchGetValue(tk::GET_SEL_NAME, &v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(d.DispatchGetValue(tk::GET_BRAND, &v), 0);
    EXPECT_EQ(v, 2); // Tarrow
    // The brand follows the board code: 36 gave 2, and 25 gives 1 on the same device.
    d.SetBoardCode(25);
    EXPECT_EQ(d.DispatchGetValue(tk::GET_BRAND, &v), 0);
    EXPECT_EQ(v, 1);
    // The remote flag and the stored WLAN mode count while the device is visible.
    d.setRemote(true);
    EXPECT_EQ(d.DispatchGetValue(tk::IS_REMOTE_DEVICE, &v), 0);
    EXPECT_EQ(v, 0);
    d.MarkVisible();
    EXPECT_EQ(d.DispatchGetValue(tk::IS_REMOTE_DEVICE, &v), 0);
    EXPECT_EQ(v, 1);
    // Without a connection the stored mode, here 0, is answered. On a connected device the same
    // command asks the VCI with WLAN GETMODE.
    EXPECT_EQ(d.DispatchGetValue(tk::WLAN_MODE_DEVICE, &v), 0);
    EXPECT_EQ(v, 0);
}

TEST_F(Handlers, SpecialPackagesAreListedAsWholeNamesWithinTheBuffer) {
    Packages packages(dir_ + "/packages");
    std::vector<std::string> paths;
    std::string version;
    for (int i = 0; i < 25; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "c%02d", i);
        // Long names: 25 of them do not fit into 4096 bytes.
        paths.push_back(packages.add("special", name + std::string(200, 'x') + ".zip", name));
        // Gives the device a version line for each package, so that all 25 count as special
        // packages for it.
        version += std::string(name) + ":x:0:0:1\n";
    }
    packages.load();
    CommandDevice& d = vciDevice();
    // Only the mark is set, without a real link: the list is refused with 512 on a device that is
    // not connected, but it needs nothing from the VCI.
    d.setConnected(true);
    d.setVersionText(version.c_str());
    ASSERT_EQ(d.GetUpdate().GetSpecialCount(), 25);
    // Filled with a visible character, so the text ends only where the handler has put its
    // terminator.
    std::vector<char> buffer(4096, 'z');
    EXPECT_EQ(d.DispatchGetString(tk::UPDATE_FILE_SPECIAL, buffer.data(), 4096), 0);
    const std::string text(buffer.data());
    std::string expected;
    for (const std::string& p : paths) {
        // An entry is the path and its semicolon, and one byte must stay free for the terminator.
        // The first entry that would bring the length to 4096 ends the list.
        if (expected.size() + p.size() + 1 >= 4096) break;
        expected += p + ";";
    }
    EXPECT_EQ(text, expected);
    EXPECT_LT(expected.size(), 4096u);
    // The space left over is smaller than one more entry, so the list ended for lack of room and
    // not too early. This works because all paths are equally long.
    EXPECT_GT(expected.size(), 4096u - (paths[0].size() + 1));
    // A room for one name: nothing is cut.
    char small[16] = "zzz";
    // Every path has more than 200 characters, so not even the first fits into 16 bytes. The old
    // "zzz" is replaced by an empty text, and the call still succeeds.
    EXPECT_EQ(d.DispatchGetString(tk::UPDATE_FILE_SPECIAL, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST_F(Handlers, UpdatePacketsAreNamedByIndexAndAnIndexPastTheLastRunsNothing) {
    Packages packages(dir_ + "/packages");
    packages.add("auto", "appl_2.1.0.zip", "appl", "2.1.0");
    packages.load();
    CommandDevice& d = connected();
    // The device reports appl 2:0:9, which is older than the package's 2.1.0; that is why exactly
    // one automatic update is due.
    d.setVersionText("appl:x:2:0:9\n");
    ASSERT_EQ(d.GetUpdate().GetAutoCount(), 1);
    int32_t index = 0, v2 = 0, v3 = 0;
    C_String t1, t2, t3;
    EXPECT_EQ(d.DispatchValues(tk::UPDATE_PACKET, index, v2, v3, t1, t2, t3), 0);
    EXPECT_STREQ(t1, "appl_2.1.0.zip");
    // Indexes start at 0, so with one package 1 is already past the end. The name is emptied, not
    // left at the previous one, and the answer is still 0.
    index = 1;
    EXPECT_EQ(d.DispatchValues(tk::UPDATE_PACKET, index, v2, v3, t1, t2, t3), 0);
    EXPECT_STREQ(t1, "");
    // Answers 0 without running anything: the update is still counted as due afterwards and no
    // line was sent.
    EXPECT_EQ(d.DispatchSetValue(tk::UPDATE_RUN, 1), 0);
    int32_t count = -1;
    EXPECT_EQ(d.DispatchGetValue(tk::UPDATE_COUNTAUTO, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sent(), Lines{});
}

TEST_F(Handlers, AFullNetworkQueryAsksTheVciEachInterface) {
    CommandDevice& d =
        connected({"--reply", "WLAN GETIPADDR INFRASTRUCTURE=>100 DHCP=10.0.0.7/24", "--reply",
                   "WLAN GETESSID INFRASTRUCTURE=>100 676172616765", // "garage"
                   "--reply", "WLAN GETMODE=>100 INFRASTRUCTURE"});
    tk::C_IpConfig lan, infra, adhoc;
    int32_t mode = -1;
    EXPECT_TRUE(d.CmdGetNetworkInterfaces(true, lan, infra, adhoc, mode));
    // The LAN comes first, then what both WLAN modes share, then address and SSID for each mode.
    // The WLAN gateway is asked only once, in the infrastructure part.
    EXPECT_EQ(sent(), (Lines{"CONN GETSTATUS", "LAN GETMACADDR", "LAN GETIPADDR", "LAN GETGATEWAY",
                             "WLAN GETMODE", "WLAN GETREGION", "WLAN GETMACADDR",
                             "WLAN GETIPADDR INFRASTRUCTURE", "WLAN GETGATEWAY",
                             "WLAN GETESSID INFRASTRUCTURE", "WLAN GETIPADDR ADHOC",
                             "WLAN GETESSID ADHOC"}));
    EXPECT_STREQ(lan.GetMac(), "020000123455");
    // The VCI is configured at the address where it is reached.
    EXPECT_EQ(std::string(lan.GetIpWithPrefix()), vci_->address() + "/08");
    EXPECT_EQ(mode, 2);
    EXPECT_STREQ(infra.GetMac(), "020000123456");
    EXPECT_TRUE(infra.IsDhcp());
    EXPECT_STREQ(infra.GetIpWithPrefix(), "10.0.0.7/24");
    // The SSID travels as hex digits, two for each character: 67 is "g", 61 is "a", 72 is "r".
    EXPECT_STREQ(infra.GetSsid(), "garage");
    // The WLAN address is asked once and given to both modes; the LAN has its own, ending in 455.
    EXPECT_STREQ(adhoc.GetMac(), "020000123456");
    EXPECT_STREQ(d.GetWlanRegion(), "EU");
}

// An all-zero MAC and a refused MAC query both mean that there is no WLAN. Neither is an error:
// the query returns true.
TEST_F(Handlers, ANetworkQueryOfAVciWithoutWlanStopsAtTheMac) {
    for (const char* mac : {"WLAN GETMACADDR=>100 000000000000", "WLAN GETMACADDR=>260 no"}) {
        SCOPED_TRACE(mac);
        CommandDevice& d =
            connected({"--reply", mac, "--reply", "WLAN GETMODE=>100 INFRASTRUCTURE"});
        tk::C_IpConfig lan, infra, adhoc;
        int32_t mode = -1;
        EXPECT_TRUE(d.CmdGetNetworkInterfaces(true, lan, infra, adhoc, mode));
        // The VCI did report INFRASTRUCTURE before its MAC was asked, so the mode has to be set
        // back to 0 once the WLAN turns out to be absent.
        EXPECT_EQ(mode, 0);
        const Lines lines = sent();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "WLAN GETMACADDR");
        device_.reset();
    }
}

TEST_F(Handlers, ANetworkQueryOfABoardOfAnotherFamilyStopsAtItsLan) {
    CommandDevice& d = connected({"--welcome", "100 LAN 07 123456 available V12 26"});
    tk::C_IpConfig lan, infra, adhoc;
    int32_t mode = -1;
    EXPECT_TRUE(d.CmdGetNetworkInterfaces(true, lan, infra, adhoc, mode));
    // The 26 in the welcome line keeps the query from sending any WLAN command. It counts as
    // complete, with mode 0.
    EXPECT_EQ(sent(),
              (Lines{"CONN GETSTATUS", "LAN GETMACADDR", "LAN GETIPADDR", "LAN GETGATEWAY"}));
    EXPECT_EQ(mode, 0);
    // A failing step ends the query.
    device_.reset();
    CommandDevice& e = connected({"--reply", "LAN GETIPADDR=>200 no"});
    // A refused LAN address makes the query fail, and the gateway is no longer asked. A refused
    // WLAN MAC, by contrast, still gives true.
    EXPECT_FALSE(e.CmdGetNetworkInterfaces(true, lan, infra, adhoc, mode));
    EXPECT_EQ(sent(), (Lines{"CONN GETSTATUS", "LAN GETMACADDR", "LAN GETIPADDR"}));
}

TEST_F(Handlers, RunModeConnectsAsServerSetsThePairingModeAndLetsGo) {
    CommandDevice& d = vciDevice();
    // The caller does not connect first: SetRunMode() opens its own connection, sends the mode and
    // closes again, so the device is unconnected before and after.
    EXPECT_EQ(d.SetRunMode(3), 100);
    EXPECT_FALSE(d.IsConnected());
    const Lines lines = sentUntil("CONN CLOSE");
    ASSERT_GE(lines.size(), 3u);
    // One byte more than the length passed on, which leaves room for the terminator.
    char host[81] = "";
    vciNetHostName(host, 80);
    // The attach carries this machine's host name and "vxserver", not the "bench App" of an
    // ordinary client.
    EXPECT_EQ(lines.front(), "CONN ATTACH " + std::string(host) + " vxserver");
    // Counted from the end, so the mode must come directly before the close, while other lines may
    // stand between the attach and the mode.
    EXPECT_EQ(lines[lines.size() - 2], "SYSTEM SETMODE 3");
    EXPECT_EQ(lines.back(), "CONN CLOSE");
}

} // namespace
} // namespace podlink_device_test
