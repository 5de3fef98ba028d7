// The file transfer, application and update exports: local files as absolute paths, tested
// before anything is sent, and the commands each export hands the VCI.
#include "export_fixture.h"

namespace {

using exporttest::DeviceCall;

class FileExports : public exporttest::ExportTest {
  protected:
    // The base must run first: select looks up the channel through the server that it initialises.
    void SetUp() override {
        ExportTest::SetUp();
        select(2);
    }
    // The one call of a command.
    DeviceCall only(int32_t command) {
        // Filters by command, so calls of other commands do not disturb the count. EXPECT is used
        // because ASSERT cannot return from a function with a result. With no match the caller
        // gets an empty DeviceCall, and with several the first, so its own checks can still run.
        const auto calls = device_.callsOf(command);
        EXPECT_EQ(calls.size(), 1u) << command;
        return calls.empty() ? DeviceCall{} : calls[0];
    }
};

TEST_F(FileExports, UploadOfAMissingFileSendsNothing) {
    // The folder sub is never created, yet the exports must still report this path. The relative
    // "sub/../sub/engine.zip" has to be made absolute and its ".." folded away without help from
    // the disk.
    const std::string absent = here() + "/sub/engine.zip";
    EXPECT_EQ(VondaToolkitApplicationUpload(2, "sub/../sub/engine.zip", "pdufw"), 603);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "{File '" + absent + "' doesn't exist}"));
    // The older form gives the same 603 but words its leave trace differently, without quotes
    // round the path.
    EXPECT_EQ(VondaToolkitUploadFirmwareToPodVonda("sub/engine.zip", "pdufw", 2), 603);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceLeave, "{File " + absent + " does not exist}"));
    // A folder cannot be uploaded either.
    EXPECT_EQ(VondaToolkitUpdateFirmware(2, ".", 1), 603);
    EXPECT_TRUE(device_.calls.empty());
}

TEST_F(FileExports, UploadsAndUpdatesSendAbsolutePaths) {
    // The returned path has its links resolved, which makes it comparable with what the exports
    // build from the current folder.
    const std::string package = writeFile("pkg.zip", "PK");
    // The server's answer is longer than the texts sent: it is cut to the work buffers.
    device_.answerText = std::string(300, 'y');
    // The device records its arguments before it writes the 300 characters into the first text, so
    // the checks below see what was sent and not the answer. The target path goes out as given;
    // only the local one is made absolute.
    EXPECT_EQ(VondaToolkitApplicationUpload(2, "pkg.zip", "pdufw/pkg.zip"), 0);
    DeviceCall c = only(182);
    EXPECT_EQ(c.t1, package);
    EXPECT_EQ(c.t2, "pdufw/pkg.zip");
    // The entry trace keeps the caller's own relative path, not the absolute one that was sent.
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceEntry,
                                   "VondaToolkitApplicationUpload:  Channel:2, From:pkg.zip, "
                                   "To:pdufw/pkg.zip"));

    // One row per export: value is the first number sent and second the second text. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct Row {
        const char* name;
        int32_t (*call)();
        int32_t command, value;
        const char* second;
    } rows[] = {
        // The reboot flag 1 asks the server to wait for the restart (value 0), 0 not to.
        {"UpdateFirmwareReboot", [] { return VondaToolkitUpdateFirmware(2, "pkg.zip", 1); }, 186, 0,
         ""},
        {"UpdateFirmwareNoReboot", [] { return VondaToolkitUpdateFirmware(2, "pkg.zip", 0); }, 186,
         1, ""},
        {"UploadArchive",
         [] { return VondaToolkitUploadArchiveToPodVonda("./pkg.zip", "/apps", 2); }, 183, 0,
         "/apps"},
        {"UpdateSoftware", [] { return VondaToolkitUpdatePodVondaSoftware("pkg.zip", "x", 2); },
         186, 0, "x"},
        {"UpdateSoftwareDirect",
         [] { return VondaToolkitUpdatePodVondaSoftwareDirect("pkg.zip", "x", 2); }, 186, 1, "x"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Several rows share command 186, and only() accepts exactly one call of it.
        device_.calls.clear();
        EXPECT_EQ(r.call(), 0);
        c = only(r.command);
        EXPECT_EQ(c.t1, package);
        EXPECT_EQ(c.v1, r.value);
        EXPECT_EQ(c.t2, r.second);
    }
}

// The direction is reversed here: the first text is the path on the device and passes unchanged,
// the second is the local target. A backslash becomes a slash, so logs\crash.log ends up as
// logs/crash.log below the current folder, and the folder logs need not exist beforehand.
TEST_F(FileExports, DownloadsMakeTheLocalTargetAbsolute) {
    EXPECT_EQ(VondaToolkitDownloadFileFromDevice(2, "pdufw/crash.log", "logs\\crash.log"), 0);
    DeviceCall c = only(184);
    EXPECT_EQ(c.t1, "pdufw/crash.log");
    EXPECT_EQ(c.t2, here() + "/logs/crash.log");
    device_.calls.clear();
    EXPECT_EQ(VondaToolkitDownloadFileFromPodVonda("version.txt", "v.txt", 2), 0);
    EXPECT_EQ(only(184).t2, here() + "/v.txt");
}

TEST_F(FileExports, RequiredTexts) {
    // With the package present, a missing file (603) cannot be the reason for a refusal in the
    // rows that name it.
    writeFile("pkg.zip", "PK");
    // The calls run here, in the order listed, while the array is filled. The current forms refuse
    // both null and empty texts; the rows of the earlier forms, which have the channel last, pass
    // only null.
    const int32_t results[] = {
        VondaToolkitApplicationUpload(2, "", "pdufw"),
        VondaToolkitApplicationUpload(2, "pkg.zip", ""),
        VondaToolkitUpdateFirmware(2, nullptr, 1),
        VondaToolkitDownloadFileFromDevice(2, "a", ""),
        VondaToolkitDownloadFileFromDevice(2, nullptr, "b"),
        VondaToolkitDeleteFileOnDevice(2, ""),
        VondaToolkitDeleteDirectoryOnDevice(2, nullptr),
        VondaToolkitApplicationStart(2, "", 0),
        VondaToolkitStartApplication(nullptr, 2),
        VondaToolkitUploadFirmwareToPodVonda(nullptr, "t", 2),
        VondaToolkitUploadArchiveToPodVonda("pkg.zip", nullptr, 2),
        VondaToolkitUpdatePodVondaSoftware("pkg.zip", nullptr, 2),
        VondaToolkitDownloadFileFromPodVonda("a", nullptr, 2),
        VondaToolkitGetSpecialUpdateFiles(2, nullptr),
    };
    for (int32_t r : results)
        EXPECT_EQ(r, 599);
    // This has to come before the last call, which does reach the device.
    EXPECT_TRUE(device_.calls.empty());
    // The earlier forms pass on what they get, even an empty text.
    EXPECT_EQ(VondaToolkitUploadFirmwareToPodVonda("pkg.zip", "", 2), 0);
}

TEST_F(FileExports, DeletesAndApplications) {
    // The op tells a text command from a value command. The Detach flag chooses between 161 and
    // 162. The null given to DeleteFileFromPodVonda must arrive as an empty text; a null passed
    // through would be recorded as "<null>".
    struct Row {
        const char* name;
        int32_t (*call)();
        const char* op;
        int32_t command;
        const char* text;
    } rows[] = {
        {"DeleteFileOnDevice", [] { return VondaToolkitDeleteFileOnDevice(2, "a.txt"); },
         "SetString", 167, "a.txt"},
        {"DeleteDirectoryOnDevice", [] { return VondaToolkitDeleteDirectoryOnDevice(2, "pdufw"); },
         "SetString", 166, "pdufw"},
        {"DeleteFileFromPodVonda", [] { return VondaToolkitDeleteFileFromPodVonda(nullptr, 2); },
         "SetString", 167, ""},
        {"DeleteDirectory", [] { return VondaToolkitDeleteDirectory("pdufw", 2); }, "SetString",
         166, "pdufw"},
        {"ApplicationStart", [] { return VondaToolkitApplicationStart(2, "pdufw", 0); },
         "SetString", 161, "pdufw"},
        {"ApplicationStartDetached", [] { return VondaToolkitApplicationStart(2, "pdufw", 1); },
         "SetString", 162, "pdufw"},
        {"ApplicationStop", [] { return VondaToolkitApplicationStop(2); }, "SetValue", 122, ""},
        {"StopApplication", [] { return VondaToolkitStopApplication(2); }, "SetValue", 122, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        device_.calls.clear();
        EXPECT_EQ(r.call(), 0);
        const DeviceCall c = only(r.command);
        EXPECT_EQ(c.op, r.op);
        EXPECT_EQ(c.t1, r.text);
    }
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceEntry,
                                   "VondaToolkitApplicationStart:  Channel:2,App:pdufw,Detach:1"));
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceEntry, "VondaToolkitDeleteDirectoryOnDevice:  "
                                                    "Channel:2, Dir:pdufw"));
    // None of these pauses.
    EXPECT_TRUE(exporttest::pauses().empty());
}

TEST_F(FileExports, StartsPauseForTheVciExceptKastor) {
    // The plain start of kastor is the one call here without a pause. The detached start pauses
    // even for KASTOR.
    EXPECT_EQ(VondaToolkitStartApplication("kastor", 2), 0);
    EXPECT_TRUE(exporttest::pauses().empty());
    EXPECT_EQ(VondaToolkitStartApplication("pdufw", 2), 0);
    EXPECT_EQ(VondaToolkitStartApplicationDetached("KASTOR", 2), 0);
    // The hook turns microseconds into milliseconds and does not sleep, so two requests of 250000
    // are recorded as 250 each and cost the test no time.
    EXPECT_EQ(exporttest::pauses(), (std::vector<uint64_t>{250, 250}));
    // The kastor and pdufw starts both use 161, so the missing pause does not mean a missing
    // command.
    EXPECT_EQ(device_.callsOf(161).size(), 2u);
    EXPECT_EQ(only(162).t1, "KASTOR");
}

TEST_F(FileExports, SpecialUpdateFiles) {
    device_.strings[146] = "a.zip;b.zip;";
    // textFrom supplies the pointer, copies the text and frees it with VondaToolkitDeleteChar.
    auto special = [](char** t) { return VondaToolkitGetSpecialUpdateFiles(2, t); };
    EXPECT_EQ(exporttest::textFrom(special), std::make_pair(0, std::string("a.zip;b.zip;")));
    // A failure hands out no text.
    device_.results[146] = 512;
    EXPECT_EQ(exporttest::textFrom(special), std::make_pair(512, std::string("<none>")));
}

} // namespace
