/*
 * Writes small INI texts beside a pretended bridge library, has the bridge load them and checks
 * the settings and log lines that come out. The main table pairs a library name and a text with a
 * check; one parameterised test loads each row and hands the result to its check. The library name
 * matters as much as the text, because the bridge variant is taken from it and has to agree with
 * the Type in the file. Separate tests cover the fatal conditions and call some of the value
 * readers directly. Many expectations depend on the order of lines, so moving a key within a text
 * can change what its row proves.
 */
#include "TempDir.h"
#include "library_paths.h"
#include "settings_loader.h"
#include "settings_values.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using ptb::BridgeSettings;
using ptb::BridgeVariant;
using Lines = std::vector<std::string>;

// The smallest file a Brio bridge accepts.
const std::string kBrio =
    "[Backend]\nType=Brio\n[DeviceFilter]\nSerialNumber=\nDeviceName=BRIO3-VCI\n";

// What one load leaves behind: the settings, the log lines in order and the folder used. The
// checks compare strings only and never open a file, so they do not need the folder to exist any
// more.
struct Loaded {
    BridgeSettings s;
    Lines log;
    // Relative log paths are resolved against this folder. LogDir=trace with LogFile=sub/x.log
    // must give trace/x.log under it: only the file name of LogFile is kept.
    std::string libDir;
};

// Loads `ini` written beside a bridge library named `lib` in a fresh folder.
Loaded load(const std::string& lib, const std::string* ini) {
    // The counter gives each call a folder name of its own: lib0, lib1 and so on.
    static int n = 0;
    TempDir dir;
    Loaded out;
    out.libDir = dir / ("lib" + std::to_string(n++));
    mkdir(out.libDir.c_str(), 0755);
    const std::string libPath = out.libDir + "/" + lib;
    // The settings file takes the library's name with the last extension replaced, so ptbridge.so
    // reads ptbridge.ini. A null `ini` writes nothing and lets the loader meet a missing file.
    if (ini) TempDir::write(libPath.substr(0, libPath.find_last_of('.')) + ".ini", *ini);
    ptb::LoadConfigFrom(out.s, libPath, out.log);
    return out;
}

// Compares whole lines, so a change of wording in a log text breaks the tests that name it.
bool hasLine(const Lines& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// A row's check gets the loaded result. Rows about the value readers ignore it and call the reader
// themselves, with the smallest valid text as a filler.
struct Row {
    const char* name;
    const char* lib;
    std::string ini;
    std::function<void(const Loaded&)> expect;
};

class SettingsFile : public ::testing::TestWithParam<Row> {};

TEST_P(SettingsFile, EdgeCase) {
    const Row& r = GetParam();
    const Loaded l = load(r.lib, &r.ini);
    r.expect(l);
}

// Starts from 14000, so getting 14000 back means the text was refused and the old value kept.
uint32_t voltsOf(const char* text) {
    uint32_t mv = 14000;
    ptb::ReadVoltage(text, mv);
    return mv;
}

// kBrio has to stay defined above this table. Both are built at run time in the order they appear
// in the file, and the rows copy its text.
const Row kRows[] = {
    {"Voltages", "ptbridge.so", kBrio,
     [](const Loaded&) {
         EXPECT_EQ(voltsOf("12.6"), 12600u);
         EXPECT_EQ(voltsOf("12.6 V"), 12600u);
         EXPECT_EQ(voltsOf("13"), 13000u);
         // 1000 is the turning point: numbers up to it are volts and are multiplied by 1000,
         // larger ones are already millivolts. So 1000 gives 1000000, but 1001 stays 1001.
         EXPECT_EQ(voltsOf("1000"), 1000000u);
         EXPECT_EQ(voltsOf("1001"), 1001u);
         EXPECT_EQ(voltsOf("13800"), 13800u);
         // Reading stops at the comma, which leaves 12 V.
         EXPECT_EQ(voltsOf("12,6"), 12000u);
         // Zero, negative numbers and text without a number do not touch the previous value.
         EXPECT_EQ(voltsOf("0"), 14000u);
         EXPECT_EQ(voltsOf("-5"), 14000u);
         EXPECT_EQ(voltsOf("abc"), 14000u);
         EXPECT_EQ(voltsOf(""), 14000u);
     }},
    {"VoltageKeyAliasesLastWins", "ptbridge.so", kBrio + "[Battery]\nVolts=12.6 V\nVoltage=abc\n",
     [](const Loaded& l) { EXPECT_EQ(l.s.BatteryConfig.DefaultMilliVolts, 12600u); }},
    {"UnsignedValues", "ptbridge.so", kBrio,
     [](const Loaded&) {
         // The prefix picks the base: 0x is hexadecimal and a leading 0 octal, so 010 is 8.
         // Reading stops at the first character that does not fit (12abc gives 12), and -1 wraps
         // round to the largest 32-bit value. Text without digits, and 4294967296, which is one
         // too large for 32 bits, leave the 99 alone.
         const struct {
             const char* text;
             uint32_t want;
         } rows[] = {{"0x7E0", 2016}, {"010", 8},  {"12abc", 12},      {"-1", 4294967295u},
                     {"", 99},        {"abc", 99}, {"4294967296", 99}, {"+7", 7}};
         for (const auto& r : rows) {
             uint32_t v = 99;
             ptb::ReadUnsigned(r.text, v);
             EXPECT_EQ(v, r.want) << r.text;
         }
     }},
    {"UnsignedKeyKeepsPreviousOnJunk", "ptbridge.so",
     kBrio + "[QRT]\nInjectDelayMs=40\nWakeDelayMs=abc\n",
     [](const Loaded& l) { EXPECT_EQ(l.s.QRT.InjectDelayMs, 40u); }},
    {"PairsTwo", "ptbridge.so", kBrio + "[QRT]\nPairs=0x7E0:0x7E8, 0x7E1->0x7E9\n",
     [](const Loaded& l) {
         // A comma separates the pairs; within a pair both ":" and "->" are accepted.
         EXPECT_EQ(l.s.QRT.Pairs, (std::vector<ptb::IdPair>{{0x7E0, 0x7E8}, {0x7E1, 0x7E9}}));
     }},
    {"PairsSlash", "ptbridge.so", kBrio + "[QRT]\nIdPairs=0x7E0/0x7E8\n",
     [](const Loaded& l) {
         EXPECT_EQ(l.s.QRT.Pairs, (std::vector<ptb::IdPair>{{0x7E0, 0x7E8}}));
     }},
    {"PairsWithoutHexPrefix", "ptbridge.so", kBrio + "[QRT]\nPairs=7E0:7E8\n",
     [](const Loaded& l) {
         // Without 0x the number is decimal and ends at the E, so 7E0 and 7E8 both become 7. The
         // pair is accepted all the same.
         EXPECT_EQ(l.s.QRT.Pairs, (std::vector<ptb::IdPair>{{7, 7}}));
     }},
    {"PairsOutOfRangeLeaveTheList", "ptbridge.so",
     kBrio + "[QRT]\nPairs=0x7E2:0x7EA\nPairs=0x800:0x7E8\n",
     [](const Loaded& l) {
         // 0x800 is one above the largest 11-bit identifier, 0x7FF. The line that holds it is
         // ignored and the pairs read before it stay.
         EXPECT_EQ(l.s.QRT.Pairs, (std::vector<ptb::IdPair>{{0x7E2, 0x7EA}}));
     }},
    {"HeaderWithCommentIsNoHeader", "ptbridge.so",
     kBrio + "[Logging]\nLogFile=a.log\n[DoIP] ; note\nLogFile=b.log\nDiscovery=0\n",
     [](const Loaded& l) {
         // The comment behind the bracket keeps the line from being taken as a header, so the keys
         // after it still belong to [Logging]. LogFile is overwritten there, and Discovery=0 never
         // reaches the DoIP settings.
         EXPECT_EQ(l.s.Logging.LogFile, "b.log");
         EXPECT_TRUE(l.s.DoIP.Discovery);
     }},
    {"CommentAfterValueIsPartOfIt", "ptbridge.so",
     kBrio + "[DpduSettings]\nDllName = x.dll ; note\n",
     [](const Loaded& l) { EXPECT_EQ(l.s.DpduSettings.DllName, "x.dll ; note"); }},
    {"KeyBeforeFirstSectionAndLineWithoutEquals", "ptbridge.so",
     "LogFile=top.log\n# comment\n; comment\n" + kBrio + "[Logging]\nLogFile\n",
     [](const Loaded& l) {
         // Neither a key above the first section nor a name without an equals sign sets anything,
         // and neither makes the file fatal.
         EXPECT_EQ(l.s.Logging.LogFile, "");
         EXPECT_FALSE(l.s.ConfigFatal);
     }},
    {"SectionAndKeyCaseAndLastOccurrence", "ptbridge.so",
     "[backend]\r\ntype=brio\r\n[devicefilter]\r\nserialnumber=42\r\ndevicename=brio4_vci\r\n"
     "[qrt]\r\ninjectdelayms=1\r\nINJECTDELAYMS=2\r\n",
     [](const Loaded& l) {
         EXPECT_FALSE(l.s.ConfigFatal);
         // The lines end in CR LF; a carriage return left on the value would make this fail.
         EXPECT_EQ(l.s.DeviceFilter.SerialNumber, "42");
         // The last occurrence counts, whatever its case. KeepLoaded under [DpduSettings] is
         // different: a row further down expects its first occurrence to win.
         EXPECT_EQ(l.s.QRT.InjectDelayMs, 2u);
     }},
    {"LogEnabledIsDecimal", "ptbridge.so", kBrio + "[Logging]\nLogEnabled=true\n",
     [](const Loaded& l) { EXPECT_EQ(l.s.Logging.LogEnabled, 0); }},
    {"LogEnabledTwoIsOn", "ptbridge.so", kBrio + "[Logging]\nLogEnabled=2\n",
     [](const Loaded& l) { EXPECT_EQ(l.s.Logging.LogEnabled, 2); }},
    {"InstanceLockTakesOnlyOneOrTrue", "ptbridge.so",
     kBrio + "[General]\nEnableInstanceLock=yes\n[Logging]\nExposeResourceId=yes\n",
     [](const Loaded& l) {
         // The same word is given to both keys: the lock refuses "yes", the logging key takes it.
         EXPECT_FALSE(l.s.General.EnableInstanceLock);
         EXPECT_TRUE(l.s.Logging.ExposeResourceId);
     }},
    {"PcmflashKeyAboveEnabledIsIgnored", "ptbridge.so",
     kBrio + "[PCMflash]\nForceRawCan=1\nPCMflashEnabled=1\nExclusive=1\n",
     [](const Loaded& l) {
         // Switching the section on resets this flag, so the 1 read above that line is lost, while
         // Exclusive below it counts. The two flags checked last are true although the text does
         // not name them.
         EXPECT_FALSE(l.s.PCMflash.ForceRawCan);
         EXPECT_TRUE(l.s.PCMflash.ExclusiveDevice);
         EXPECT_TRUE(l.s.PCMflash.UseSendRecvIso15765);
         EXPECT_TRUE(l.s.PCMflash.ForceUnloadOnClose);
     }},
    {"PcmflashKeyBelowEnabledCounts", "ptbridge.so",
     kBrio + "[PCMflash]\nPcmflashPath=pf.exe\nEnable=yes\nRawCan=1\n",
     [](const Loaded& l) {
         EXPECT_TRUE(l.s.PCMflash.ForceRawCan);
         // The path stands above the enabling line and still survives, so that line resets only
         // some of the section's values.
         EXPECT_EQ(l.s.PCMflash.PcmflashPath, "pf.exe");
     }},
    {"ResourceIdsAboveTypeAreOverwritten", "ptbridge.so",
     "[ResourceIds]\nCanHS=0x1234\n" + kBrio + "[ResourceIds]\nCANRAW=0x5678\n",
     [](const Loaded& l) {
         // The Type line fills in the resource ids, so the 0x1234 read before it is gone, while
         // the raw CAN id given after it stays. A custom id therefore has to stand below
         // [Backend].
         EXPECT_EQ(l.s.ResourceIds.CanHS, 0x300B0001u);
         EXPECT_EQ(l.s.ResourceIds.CanRawHS, 0x5678u);
         EXPECT_EQ(l.s.ResourceIds.DoIP, 0x30070001u);
     }},
    {"OwnDllNameAboveTypeIsKept", "TRX4410_J2534.so",
     "[DpduSettings]\nDllName=mine.so\n[Backend]\nType=TRX4410\n[DeviceFilter]\nSerialNumber=1\n"
     "IncludeModule=TRX 4410 A\n",
     [](const Loaded& l) {
         EXPECT_FALSE(l.s.ConfigFatal);
         // A name of the user's own survives the Type line that follows it. Compare the next row,
         // where the name given is replaced.
         EXPECT_EQ(l.s.DpduSettings.DllName, "mine.so");
         EXPECT_EQ(l.s.ModuleVariant, BridgeVariant::TRX4410);
         EXPECT_EQ(l.s.ResourceIds.KLine, 0x30030216u);
     }},
    {"DefaultDllNameIsReplacedByTheType", "PDK_J2534.so",
     "[DpduSettings]\nDllName=pduapi_marrow_corvid_qlx.so\n[Backend]\nType=podlink_c4\n"
     "[DeviceFilter]\nSerialNumber=1\nDeviceName=Podlink\n",
     [](const Loaded& l) {
         EXPECT_FALSE(l.s.ConfigFatal);
         // The name in the text is treated as if none had been chosen, so the Type line puts its
         // own library in its place, although the file spelled a name out.
         EXPECT_EQ(l.s.DpduSettings.DllName, "PDUAPI_PODLINK_C4.so");
         EXPECT_EQ(l.s.DeviceShortName, "Podlink_C4");
         EXPECT_FALSE(l.s.CanFd.Enable);
         EXPECT_FALSE(l.s.Iso15765.EnableComParams);
         EXPECT_EQ(l.s.ResourceIds.KLine, 0xFFFFFFFFu);
     }},
    {"TypeTrx4410BIsRefused", "TRX4410_J2534.so",
     "[Backend]\nType=TRX4410B\n[DeviceFilter]\nSerialNumber=1\nDeviceName=trx4410b\n",
     [](const Loaded& l) {
         // TRX4410B is accepted as a device name but not as a Type. The log line is the one used
         // when no Type is given at all.
         EXPECT_TRUE(l.s.ConfigFatal);
         EXPECT_TRUE(hasLine(l.log, "Dpdu_Init: ERROR: Backend type not specified in INI "
                                    "(expected [Backend] Type=Brio / TRX4410 / PDK)"));
     }},
    {"ContainsTestIsCaseSensitive", "my_trx4410.so", kBrio,
     [](const Loaded& l) { EXPECT_EQ(l.s.ModuleVariant, BridgeVariant::Brio); }},
    {"VariantNameEqualsIgnoringCase", "trx4410_j2534.so",
     "[Backend]\nType=TRX4410A\n[DeviceFilter]\nSerialNumber=1\nDeviceName=TRX4410\n",
     [](const Loaded& l) {
         // The whole file name matches whatever its case, while my_trx4410.so in the row above
         // only contains the word in lower case and stays Brio. TRX4410A as Type belongs to the
         // same variant, so the two agree.
         EXPECT_EQ(l.s.ModuleVariant, BridgeVariant::TRX4410);
         EXPECT_FALSE(l.s.ConfigFatal);
         EXPECT_TRUE(l.s.Iso15765.FallbackCanIdInData);
         EXPECT_FALSE(l.s.Iso15765.UdsApduOnly);
     }},
    {"IsotpSectionTakesOnlyItsThreeKeys", "ptbridge.so",
     kBrio + "[ISOTP]\nEnableComParams=0\nUdsApduOnly=0\n",
     [](const Loaded& l) {
         EXPECT_FALSE(l.s.Iso15765.EnableComParams);
         // [ISOTP] passes EnableComParams on but not this key: the value stays true and is not
         // marked as given either.
         EXPECT_TRUE(l.s.Iso15765.UdsApduOnly);
         EXPECT_FALSE(l.s.Iso15765.UdsApduOnlyGiven);
     }},
    {"LogPathDefault", "ptbridge.so", kBrio,
     [](const Loaded& l) { EXPECT_EQ(l.s.LogFilePath, l.libDir + "/Logs/ptbridge.log"); }},
    {"LogFileUnderLogsWithoutLogPath", "ptbridge.so", kBrio + "[Logging]\nLogFile=Logs\\my.log\n",
     [](const Loaded& l) { EXPECT_EQ(l.s.LogFilePath, l.libDir + "/Logs/my.log"); }},
    {"RelativeLogPathJoinsTheLibraryFolder", "ptbridge.so",
     kBrio + "[Logging]\nLogDir=trace\nLogFile=sub/x.log\n",
     [](const Loaded& l) { EXPECT_EQ(l.s.LogFilePath, l.libDir + "/trace/x.log"); }},
    {"AbsoluteLogFile", "ptbridge.so", kBrio + "[Logging]\nLogFile=/var/log/b.log\n",
     [](const Loaded& l) { EXPECT_EQ(l.s.LogFilePath, "/var/log/b.log"); }},
    {"DllPathAlwaysGetsOneSeparator", "ptbridge.so",
     kBrio + "[DpduSettings]\nDllPath=/opt/pdu/\nDllName=a.so\n",
     [](const Loaded& l) { EXPECT_EQ(l.s.DpduLibraryPath, "/opt/pdu//a.so"); }},
    {"QrtProfileModeDisablesComParams", "ptbridge.so", kBrio + "[Profile]\nMode=qrt\n",
     [](const Loaded& l) {
         EXPECT_TRUE(l.s.Host.Forced);
         EXPECT_TRUE(l.s.Host.Qrt);
         // A side effect of the profile: the text has no key for it.
         EXPECT_FALSE(l.s.Iso15765.EnableComParams);
         EXPECT_TRUE(hasLine(l.log, "ISO15765: ComParam IDs disabled for QRT profile"));
     }},
    {"PcmflashProfileModeAppliesThePreset", "ptbridge.so", kBrio + "[Profile]\nName=PCM_FLASH\n",
     [](const Loaded& l) {
         EXPECT_TRUE(l.s.Host.PcmflashPresetApplied);
         EXPECT_TRUE(l.s.PCMflash.UseKwpOnCan);
         EXPECT_FALSE(l.s.Iso15765.UdsApduOnly);
         // The preset marks the value as given, just as a key in the file would.
         EXPECT_TRUE(l.s.Iso15765.UdsApduOnlyGiven);
     }},
    {"UnknownProfileWordIsLogged", "ptbridge.so", kBrio + "[Profile]\nMode=Other\n",
     [](const Loaded& l) {
         EXPECT_FALSE(l.s.Host.Forced);
         // The unknown word is logged in its original spelling and no host is forced.
         EXPECT_TRUE(hasLine(l.log, "Profile Mode ignored (unknown): Other"));
     }},
    {"DoipAutoFallbackSetsBoth", "ptbridge.so",
     kBrio + "[DoIP]\nAllowFallback=1\nTargetIp=10.0.0.5\n",
     [](const Loaded& l) {
         // The one key AllowFallback switches both flags on.
         EXPECT_TRUE(l.s.DoIP.DirectDoIPFallback);
         EXPECT_TRUE(l.s.DoIP.FallbackEnabled);
         EXPECT_EQ(l.s.DoIP.NativeTargetIp, "10.0.0.5");
         EXPECT_TRUE(hasLine(l.log, "DoIP Mode=Auto (fallback=1)"));
     }},
    {"DoipDirectMode", "ptbridge.so", kBrio + "[DoIP]\nNoFallback=0\nNativeDoIP=1\nMode=direct\n",
     [](const Loaded& l) {
         EXPECT_TRUE(l.s.DoIP.DirectDoIP);
         // Mode=direct comes last and switches off what NativeDoIP=1 had asked for. NoFallback=0
         // does not bring the fallback back either.
         EXPECT_FALSE(l.s.DoIP.NativeDoIP);
         EXPECT_FALSE(l.s.DoIP.DirectDoIPFallback);
     }},
    {"KeepLoadedIsReadAsFirstOccurrence", "ptbridge.so",
     kBrio + "[DpduSettings]\nKeepLoaded=1\n[DpduSettings]\nKeepLoaded=0\n",
     [](const Loaded& l) { EXPECT_TRUE(l.s.KeepToolkitLoaded); }},
    {"ExitToolkitAfterSessionWins", "ptbridge.so",
     kBrio + "[DpduSettings]\nKeepLoaded=1\nExitToolkitAfterSession=1\n",
     [](const Loaded& l) { EXPECT_FALSE(l.s.KeepToolkitLoaded); }},
    {"ZephraKeepLoadedLaterInTheFile", "ptbridge.so",
     kBrio + "[Backend]\nKeepToolkitLoaded=1\n[Zephra]\nKeepLoaded=0\n",
     [](const Loaded& l) { EXPECT_FALSE(l.s.KeepToolkitLoaded); }},
    {"BenchModeClampsTheBatteryVoltage", "ptbridge.so",
     kBrio + "[BenchMode]\nBench=on\n[BatteryConfig]\nVolts=20\n[Profile]\nNoEcu=1\n",
     [](const Loaded& l) {
         EXPECT_TRUE(l.s.Bench.BenchEnabled);
         EXPECT_TRUE(l.s.BenchRequested);
         EXPECT_TRUE(l.s.NoEcuRequested);
         // 20 V is cut to 18000 mV for the bench battery only; the NoEcu log line below still
         // shows the 20000 from the file.
         EXPECT_EQ(l.s.BenchBatteryMilliVolts, 18000u);
         EXPECT_TRUE(l.s.BatteryConfig.AlwaysOverride);
         EXPECT_TRUE(l.s.Ignition.EnableOverride);
         EXPECT_TRUE(hasLine(l.log, "Bench mode enabled: faking VBATT/ignition even when no VCI "
                                    "is connected"));
         EXPECT_TRUE(hasLine(l.log, "NoEcuMode=ON (bench): clean timeouts, no fake ECU responses. "
                                    "Timeout=200 ms, VBatt=20000 mV"));
     }},
    {"CanFdZeroLengthTurnsTheLengthComParamOff", "ptbridge.so",
     kBrio + "[CANFD]\nDlc=0\nDataRate=5000000\n",
     [](const Loaded& l) {
         // A length of 0 switches off only the length parameter. CAN FD itself stays on and the
         // data rate is still taken.
         EXPECT_FALSE(l.s.CanFd.EnableTxMaxLen);
         EXPECT_EQ(l.s.CanFd.DataBaud, 5000000u);
         EXPECT_TRUE(l.s.CanFd.Enable);
     }},
    {"PayloadPolicy", "ptbridge.so", kBrio + "[Iso15765]\nPayloadMode=iso-tp frames\n",
     [](const Loaded& l) {
         // Without a key this setting is true for a Brio file, as the [ISOTP] row shows, so false
         // here comes from the payload word.
         EXPECT_FALSE(l.s.Iso15765.UdsApduOnly);
         EXPECT_TRUE(l.s.Iso15765.UdsApduOnlyGiven);
     }},
};

// The row names become test names, so they must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Rows, SettingsFile, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Every fatal condition, with its text.
TEST(SettingsFatal, NoFileAtAllGivesEveryText) {
    // The loader does not stop at the first fatal condition; a single load has to log all five
    // lines.
    const Loaded l = load("ptbridge.so", nullptr);
    EXPECT_TRUE(l.s.ConfigFatal);
    for (const char* line :
         {"Dpdu_Init: ERROR: Backend type not specified in INI (expected [Backend] Type=Brio / "
          "TRX4410 / PDK)",
          "Dpdu_Init: ERROR: [DpduSettings] DllName is missing (no hardcoded fallback paths)",
          "Configuration fatal: [DeviceFilter] section missing",
          "Configuration fatal: [DeviceFilter] SerialNumber key missing",
          "Configuration fatal: [DeviceFilter] must specify Brio device "
          "(brio3-vci|brio3_vci|brio4-vci|brio4_vci)"})
        EXPECT_TRUE(hasLine(l.log, line)) << line;
    // The 13 characters are "/ptbridge.ini". The path is recorded even when there is no such file.
    EXPECT_EQ(l.s.SettingsFilePath.substr(l.s.SettingsFilePath.size() - 13), "/ptbridge.ini");
}

TEST(SettingsFatal, EachConditionAlone) {
    // Each text is valid but for one point, and a null `line` marks the text that must load.
    // Position decides again: an empty DllName below Type stays empty and is fatal, one above it
    // is filled in by Type. A wrong Type after a good one also wins, and a [DeviceFilter] header
    // without keys counts as a missing section.
    const struct {
        const char* lib;
        std::string ini;
        const char* line;
    } rows[] = {
        {"ptbridge.so",
         "[Backend]\nType=PDK\n[DeviceFilter]\nSerialNumber=\nDeviceName=BRIO3-VCI\n",
         "Dpdu_Init: ERROR: Backend type in INI does not match DLL variant (INI=PDK, DLL=Brio)"},
        {"ptbridge.so",
         "[Backend]\nType=Brio\nType=nonsense\n[DeviceFilter]\nSerialNumber=\nDeviceName=BRIO3-"
         "VCI\n",
         "Dpdu_Init: ERROR: Backend type not specified in INI (expected [Backend] Type=Brio / "
         "TRX4410 / PDK)"},
        {"ptbridge.so", "[Backend]\nType=Brio\n[DeviceFilter]\n[Logging]\nLogFile=x\n",
         "Configuration fatal: [DeviceFilter] section missing"},
        {"ptbridge.so", "[Backend]\nType=Brio\n[DeviceFilter]\nDeviceName=BRIO3-VCI\n",
         "Configuration fatal: [DeviceFilter] SerialNumber key missing"},
        {"TRX4410_J2534.so",
         "[Backend]\nType=TRX4410\n[DeviceFilter]\nSerialNumber=\nDeviceName=x\n",
         "Configuration fatal: [DeviceFilter] must specify TRX4410 device "
         "(trx4410|trx4410a|trx4410b)"},
        {"PDK_J2534.so", "[Backend]\nType=PDK\n[DeviceFilter]\nSerialNumber=\n",
         "Configuration fatal: [DeviceFilter] must specify Podlink device (Podlink)"},
        {"ptbridge.so",
         "[Backend]\nType=Brio\nDllName=\n[DeviceFilter]\nSerialNumber=\nDeviceName=BRIO3-VCI\n",
         "Dpdu_Init: ERROR: [DpduSettings] DllName is missing (no hardcoded fallback paths)"},
        {"ptbridge.so",
         "[Backend]\nDllName=\nType=Brio\n[DeviceFilter]\nSerialNumber=\nDeviceName=BRIO3-VCI\n",
         nullptr},
    };
    for (const auto& r : rows) {
        const Loaded l = load(r.lib, &r.ini);
        if (!r.line) {
            // Type filled an empty DllName; nothing fatal.
            EXPECT_FALSE(l.s.ConfigFatal);
            // Must skip the search below, because building a string from the null `line` is
            // undefined.
            continue;
        }
        EXPECT_TRUE(l.s.ConfigFatal) << r.line;
        // Only asks that the expected line is there; other lines in the log do no harm.
        EXPECT_TRUE(hasLine(l.log, r.line)) << r.line;
    }
}

TEST(SettingsValues, AbsolutePathsAndBooleans) {
    // A letter and a colon are enough, with no slash after them; a digit before the colon is not a
    // drive.
    EXPECT_TRUE(ptb::IsAbsolutePath("C:x"));
    // The literal holds a single backslash, so one at the start is enough.
    EXPECT_TRUE(ptb::IsAbsolutePath("\\share"));
    EXPECT_TRUE(ptb::IsAbsolutePath("/opt"));
    EXPECT_FALSE(ptb::IsAbsolutePath("1:x"));
    EXPECT_FALSE(ptb::IsAbsolutePath(""));
    for (const char* t : {"1", "TRUE", "Yes", "on"})
        EXPECT_TRUE(ptb::ReadBool(t)) << t;
    // Only the listed words count as true, not every non-zero number: "01" and "2" are false here,
    // whereas LogEnabled=2 is kept as 2.
    for (const char* t : {"0", "01", "false", "2", ""})
        EXPECT_FALSE(ptb::ReadBool(t)) << t;
}

} // namespace
