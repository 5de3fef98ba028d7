// The file transfer, application and update exports: local files go to the server as absolute
// paths and only when they can be read; applications on the VCI start and stop.
#include "api_frame.h"
#include "export_support.h"
#include "local_paths.h"

#include "platform/timed_wait.h"
#include "tkserver/server_commands.h"
#include "vonda/vonda_toolkit.h"

#include <strings.h>

namespace tk {
namespace {

// Room the server has in a work buffer to answer with a longer text.
constexpr size_t kWorkBufferExtra = 10;
// The pause after an application start that the VCI needs before the next command; the
// application "KASTOR" goes without it.
constexpr uint32_t kStartPauseMs = 250;

// The two generations word the missing file differently.
enum class Form { Current, Older };

// A required text: the current exports refuse an empty one too.
bool missing(const char* text, Form form) {
    // The null test stands first so that the text is only read when there is one. An empty text
    // counts as missing for Form::Current but passes for Form::Older.
    return !text || (form == Form::Current && !*text);
}

// Sends a local file (absolute) and an optional second text with a transfer command; 603 and
// no server call when the file cannot be read.
int32_t sendLocalFile(int32_t channel, int32_t command, int32_t* value, const char* localFile,
                      const char* second, Form form, C_ApiCall& record) {
    // The same absolute path is tested, named in the error text and sent, so a relative name is
    // resolved once.
    const C_String path = TkApiAbsolutePath(localFile);
    if (!TkApiIsReadableFile(path.GetData())) {
        // The path is put into the record's argument text before the failure is stored, so the
        // record names the file that was looked for.
        record.SetArguments(form == Form::Current ? "File '%s' doesn't exist"
                                                  : "File %s does not exist",
                            path.GetData());
        return TkApiFail(record, VONDA_ERR_NO_LOCAL_FILE);
    }
    // Each buffer holds the text plus ten bytes, the terminator included: a path of 20 characters
    // gets 30 bytes, which leaves room for an answer of up to 29 characters. A null second text
    // still gets a buffer of ten bytes, but it is not sent.
    TkApiWorkBuffer file(path.GetData(), TkApiLengthPlus(path.GetData(), kWorkBufferExtra));
    TkApiWorkBuffer text(second, TkApiLengthPlus(second, kWorkBufferExtra));
    // The local file is always the first text and the optional one the second. Both buffers live
    // only until this function returns, so a longer answer written into them is not handed to the
    // caller.
    TkApiDispatchValues(channel, command, value, nullptr, nullptr, file.inOut(),
                        second ? text.inOut() : TkApiIn(nullptr), TkApiIn(nullptr), record);
    return record.GetPublicResult();
}

// Fetches a file of the VCI into a local file (absolute); nothing is tested first.
int32_t download(int32_t channel, const char* vciFile, const char* localFile, C_ApiCall& record) {
    // Only the local name is made absolute; the VCI's name is sent exactly as the caller wrote it.
    const C_String path = TkApiAbsolutePath(localFile);
    TkApiWorkBuffer remote(vciFile, TkApiLengthPlus(vciFile, kWorkBufferExtra));
    TkApiWorkBuffer local(path.GetData(), TkApiLengthPlus(path.GetData(), kWorkBufferExtra));
    // The source comes first here too, which for a download is the file on the VCI, so the local
    // path is the second text and not the first as in sendLocalFile.
    TkApiDispatchValues(channel, DOWNLOAD_FILE, nullptr, nullptr, nullptr, remote.inOut(),
                        local.inOut(), TkApiIn(nullptr), record);
    return record.GetPublicResult();
}

// Starts an application and then holds the calling thread for kStartPauseMs, so that a caller may
// send the next command as soon as the export returns. With always set, the name has no influence
// on the pause.
int32_t startPaused(int32_t channel, int32_t command, const char* application, bool always,
                    C_ApiCall& record) {
    const bool reached = TkApiSetString(channel, command, application, record);
    // A start that TkApiSetString reports as not carried out gets no pause. The null test has to
    // stand before strcasecmp, which must not be given a null pointer; the comparison ignores
    // case, so "kastor" skips the pause as well.
    if (reached && (always || !application || ::strcasecmp(application, "KASTOR") != 0))
        plat::pauseMs(kStartPauseMs);
    return record.GetPublicResult();
}

// The older uploads and updates: entry line, both texts required.
int32_t olderSend(const char* name, int32_t channel, int32_t command, int32_t value,
                  const char* localFile, const char* second) {
    // The name serves both the guard and the record, so each older export passes its own and is
    // reported under it.
    return TkApiGuarded(name, int32_t(kPublicServerException), [&] {
        C_ApiCall record(name, true);
        if (missing(localFile, Form::Older) || missing(second, Form::Older))
            return TkApiFail(record, kPublicAccessViolation);
        // sendLocalFile wants the address of a value, so the copy gives it one; anything the
        // server writes there is dropped.
        int32_t first = value;
        return sendLocalFile(channel, command, &first, localFile, second, Form::Older, record);
    });
}

} // namespace
} // namespace tk

using namespace tk;

extern "C" {

// The current start returns without the pause that the earlier forms make through startPaused, so
// a caller has to leave the VCI that time itself.
VONDA_EXPORT int32_t VondaToolkitApplicationStart(int32_t channel, const char* application,
                                                  int32_t detach) {
    return TkApiGuarded("VondaToolkitApplicationStart", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitApplicationStart", true);
        record.TraceExport("Channel:%d,App:%s,Detach:%d", int(channel), TkApiShown(application),
                           int(detach));
        if (missing(application, Form::Current)) return TkApiFail(record, kPublicAccessViolation);
        // Any detach value other than 0 selects the detached start, not just 1.
        return TkApiSetStringResult(channel, detach ? APPLICATION_DETACH : APPLICATION_NORMAL,
                                    application, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitApplicationStop(int32_t channel) {
    return TkApiGuarded("VondaToolkitApplicationStop", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitApplicationStop", false);
        record.TraceExport("Channel:%d", int(channel));
        // The application is not named: the command carries only the channel and a 0, exactly as
        // VondaToolkitStopApplication sends it.
        return TkApiSetValueResult(channel, APPLICATION_STOP, 0, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitStartApplication(const char* application, int32_t channel) {
    return TkApiGuarded("VondaToolkitStartApplication", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitStartApplication", true);
        // Only null is refused; an empty name goes on to the server call, unlike in
        // VondaToolkitApplicationStart.
        if (!application) return TkApiFail(record, kPublicAccessViolation);
        return startPaused(channel, APPLICATION_NORMAL, application, false, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitStartApplicationDetached(const char* application,
                                                          int32_t channel) {
    return TkApiGuarded(
        "VondaToolkitStartApplicationDetached", int32_t(kPublicServerException), [&] {
            C_ApiCall record("VondaToolkitStartApplicationDetached", true);
            // Passing true makes the pause independent of the name, so even "KASTOR" waits when it
            // is started detached. There is no null test before this call, which is why
            // startPaused has to cope with a null name.
            return startPaused(channel, APPLICATION_DETACH, application, true, record);
        });
}

VONDA_EXPORT int32_t VondaToolkitStopApplication(int32_t channel) {
    return TkApiGuarded("VondaToolkitStopApplication", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitStopApplication", true);
        return TkApiSetValueResult(channel, APPLICATION_STOP, 0, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitApplicationUpload(int32_t channel, const char* localFile,
                                                   const char* target) {
    return TkApiGuarded("VondaToolkitApplicationUpload", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitApplicationUpload", false);
        record.TraceExport("Channel:%d, From:%s, To:%s", int(channel), TkApiShown(localFile),
                           TkApiShown(target));
        if (missing(localFile, Form::Current) || missing(target, Form::Current))
            return TkApiFail(record, kPublicAccessViolation);
        // No value goes along with this upload, while the earlier
        // VondaToolkitUploadFirmwareToPodVonda sends a 0 with the same command.
        return sendLocalFile(channel, UPLOAD_APP, nullptr, localFile, target, Form::Current,
                             record);
    });
}

// The reboot flag is turned round before it is sent: 0 gives the value 1, as
// VondaToolkitUpdatePodVondaSoftwareDirect sends it, and any other value gives 0, as
// VondaToolkitUpdatePodVondaSoftware does.
VONDA_EXPORT int32_t VondaToolkitUpdateFirmware(int32_t channel, const char* package,
                                                int32_t reboot) {
    return TkApiGuarded("VondaToolkitUpdateFirmware", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitUpdateFirmware", false);
        record.TraceExport("Channel:%d, From:%s, Reboot:%d", int(channel), TkApiShown(package),
                           int(reboot));
        if (missing(package, Form::Current)) return TkApiFail(record, kPublicAccessViolation);
        // The server's value asks for the update without the wait for the restart.
        int32_t direct = reboot == 0 ? 1 : 0;
        // The null second argument means that no text accompanies the package, so sendLocalFile
        // sends a null in its place.
        return sendLocalFile(channel, UPDATE_MANUAL, &direct, package, nullptr, Form::Current,
                             record);
    });
}

VONDA_EXPORT int32_t VondaToolkitDownloadFileFromDevice(int32_t channel, const char* vciFile,
                                                        const char* localFile) {
    return TkApiGuarded("VondaToolkitDownloadFileFromDevice", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDownloadFileFromDevice", false);
        record.TraceExport("Channel:%d, From:%s, To:%s", int(channel), TkApiShown(vciFile),
                           TkApiShown(localFile));
        // Both names are tested before any path is built, so an empty local name is refused and
        // never resolved to an absolute path.
        if (missing(vciFile, Form::Current) || missing(localFile, Form::Current))
            return TkApiFail(record, kPublicAccessViolation);
        return download(channel, vciFile, localFile, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitDeleteFileOnDevice(int32_t channel, const char* vciFile) {
    return TkApiGuarded("VondaToolkitDeleteFileOnDevice", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeleteFileOnDevice", false);
        record.TraceExport("Channel:%d, File:%s", int(channel), TkApiShown(vciFile));
        // An empty name is stopped here, before a delete command could go out with it.
        if (missing(vciFile, Form::Current)) return TkApiFail(record, kPublicAccessViolation);
        return TkApiSetStringResult(channel, FILE_DELETE, vciFile, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitDeleteDirectoryOnDevice(int32_t channel, const char* folder) {
    return TkApiGuarded(
        "VondaToolkitDeleteDirectoryOnDevice", int32_t(kPublicServerException), [&] {
            C_ApiCall record("VondaToolkitDeleteDirectoryOnDevice", false);
            record.TraceExport("Channel:%d, Dir:%s", int(channel), TkApiShown(folder));
            // The same refusal protects the folder command: neither a null nor an empty folder
            // name leaves this export.
            if (missing(folder, Form::Current)) return TkApiFail(record, kPublicAccessViolation);
            return TkApiSetStringResult(channel, DIRECTORY_DELETE, folder, record);
        });
}

// The earlier uploads require a target that is not null but accept an empty one. The local file
// has to be readable, or the call ends with 603.
VONDA_EXPORT int32_t VondaToolkitUploadFirmwareToPodVonda(const char* localFile, const char* target,
                                                          int32_t channel) {
    return olderSend("VondaToolkitUploadFirmwareToPodVonda", channel, UPLOAD_APP, 0, localFile,
                     target);
}

// Only the command separates this from the firmware upload; the tests, the buffers and the value 0
// are the same.
VONDA_EXPORT int32_t VondaToolkitUploadArchiveToPodVonda(const char* localArchive,
                                                         const char* target, int32_t channel) {
    return olderSend("VondaToolkitUploadArchiveToPodVonda", channel, UPLOAD_ARCHIVE, 0,
                     localArchive, target);
}

// The text is required here, so a null one fails with kPublicAccessViolation even when the package
// is readable; VondaToolkitUpdateFirmware has no such argument.
VONDA_EXPORT int32_t VondaToolkitUpdatePodVondaSoftware(const char* package, const char* text,
                                                        int32_t channel) {
    return olderSend("VondaToolkitUpdatePodVondaSoftware", channel, UPDATE_MANUAL, 0, package,
                     text);
}

// The value 1 instead of 0 is the whole difference from VondaToolkitUpdatePodVondaSoftware, and it
// matches a reboot of 0 in VondaToolkitUpdateFirmware.
VONDA_EXPORT int32_t VondaToolkitUpdatePodVondaSoftwareDirect(const char* package, const char* text,
                                                              int32_t channel) {
    return olderSend("VondaToolkitUpdatePodVondaSoftwareDirect", channel, UPDATE_MANUAL, 1, package,
                     text);
}

VONDA_EXPORT int32_t VondaToolkitDownloadFileFromPodVonda(const char* vciFile,
                                                          const char* localFile, int32_t channel) {
    return TkApiGuarded("VondaToolkitDownloadFileFromPodVonda", int32_t(kPublicServerException),
                        [&] {
                            C_ApiCall record("VondaToolkitDownloadFileFromPodVonda", true);
                            // Form::Older lets empty names through, so they reach download,
                            // whereas the current form stops them.
                            if (missing(vciFile, Form::Older) || missing(localFile, Form::Older))
                                return TkApiFail(record, kPublicAccessViolation);
                            return download(channel, vciFile, localFile, record);
                        });
}

VONDA_EXPORT int32_t VondaToolkitDeleteFileFromPodVonda(const char* vciFile, int32_t channel) {
    return TkApiGuarded("VondaToolkitDeleteFileFromPodVonda", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeleteFileFromPodVonda", true);
        // The name is handed on as given, null and empty included; the current form refuses both
        // before this step.
        return TkApiSetStringResult(channel, FILE_DELETE, vciFile, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitDeleteDirectory(const char* folder, int32_t channel) {
    return TkApiGuarded("VondaToolkitDeleteDirectory", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeleteDirectory", true);
        return TkApiSetStringResult(channel, DIRECTORY_DELETE, folder, record);
    });
}

// Only the out pointer itself is tested. The text it points to is not cleared here first, so a
// caller should set it to null before the call and look at the result before using it.
VONDA_EXPORT int32_t VondaToolkitGetSpecialUpdateFiles(int32_t channel, char** files) {
    return TkApiGuarded("VondaToolkitGetSpecialUpdateFiles", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetSpecialUpdateFiles", true);
        if (!files) return TkApiFail(record, kPublicAccessViolation);
        TkApiGetString(channel, UPDATE_FILE_SPECIAL, files, record);
        return record.GetPublicResult();
    });
}

} // extern "C"
