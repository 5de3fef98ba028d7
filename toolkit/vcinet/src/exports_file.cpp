// The FILE commands: uploads as base64 lines, downloads sized from the VCI's listing, the VCI's
// directories, and extraction of an uploaded package (which may restart the VCI).
#include "podlink/podlink.h"

#include "export_frame.h"
#include "settings.h"
#include "trace.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "vcicmd/Base64.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <poll.h>
#include <string>
#include <vector>

using namespace podlink;

namespace {

// Moves files between the local disk or memory and the VCI, and manages the directories there.
// FILE commands act on the connection's current directory, so a call that gets a path splits it,
// asks where it stands, changes over, does its work and goes back, keeping the work's result code
// across the way back. Downloads list the file first, size their buffers from that and accept only
// data that decodes to the listed length. An upload writes straight to the socket and reads one
// reply at the end. Deleting a tree is built from the exported calls themselves.
constexpr int kUploadMutexWaitMs = 85000;
constexpr int kUploadReplyMs = 80000;
constexpr int kExtractMutexWaitMs = 301000;
constexpr int kExtractReplyMs = 300000;
constexpr int kDirReply = 256;
// The download buffers follow the size the VCI lists; a size that would need more than this is
// refused before anything is allocated.
constexpr uint64_t kMaxDownloadRoom = 256ull << 20;
// Depths 0 to 31 are worked on and depth 32 is refused, so at most 32 nested levels are entered.
constexpr int kMaxTreeDepth = 32;
constexpr int kTreeListing = 8192;

struct VciPath {
    std::string directory; // empty: none
    std::string file;
};

VciPath splitPath(const std::string& path, bool backslashToo) {
    // "x/y/z" splits into "x/y" and "z", and "/z" into "/" and "z", so that the root is not
    // mistaken for the empty directory that means none. A path ending in a slash has an empty file
    // part. With backslashToo set, the last of either slash decides.
    const size_t at = path.find_last_of(backslashToo ? "/\\" : "/");
    if (at == std::string::npos) return {"", path};
    return {at == 0 ? path.substr(0, 1) : path.substr(0, at), path.substr(at + 1)};
}

// The last field of a listing's first line, as a number.
long long listedSize(const char* listing) {
    std::string line(listing, strcspn(listing, "\n"));
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    // Trailing blanks are gone by now, so the last blank stands before the last field: "x y 1234 "
    // gives 1234. A line without blanks is read whole, and text that is no number gives 0, which
    // downloadBytes reports as 242.
    const size_t blank = line.find_last_of(' ');
    return std::strtoll(line.c_str() + (blank == std::string::npos ? 0 : blank + 1), nullptr, 10);
}

// Base64 lines as the VCI sends a file: alphabet, padding and line ends only.
bool isBase64Text(std::string_view text) {
    for (const char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=' &&
            c != '\n' && c != '\r')
            return false;
    return true;
}

// A free space as the VCI states it: decimal digits only (blanks around them allowed).
bool readSpace(const char* text, int64_t& out) {
    while (*text == ' ')
        ++text;
    // Tested first because strtoll would accept a sign: "-5" and "+5" fail here.
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    while (*end == ' ')
        ++end;
    // "123 " is accepted, while "12MB" and a number too large for the type are not. out is written
    // only on success, so a caller's earlier value survives a failure.
    if (errno == ERANGE || *end != 0) return false;
    out = v;
    return true;
}

// The room for the decoded bytes of a listed size, or 0 when it is above the cap.
uint64_t downloadRoom(long long size) {
    // Sizes must be positive here, which the caller checks. The room is generous: a listed 1000
    // gives 4000, then 4000 + 55 + 1 = 4056, and 300000 gives 1300000 + 18055 + 1 = 1318056. The
    // added 72nd part allows for line ends in the encoded text.
    uint64_t n = uint64_t(size) < 250000 ? 4 * uint64_t(size) : uint64_t(size) + 1000000;
    n = n + n / 72 + 1;
    return 2 * n + 2 > kMaxDownloadRoom ? 0 : n;
}

// FILE CHDIR with a missing directory reported as 314.
void changeDirectory(VciConnection& rec, const std::string& dir) {
    sendCommand(rec, nullptr, 0, "FILE CHDIR %s", dir.c_str());
    if (rec.code == 242) rec.code = 314;
}

// Into the directory of a VCI path, remembering where the connection stood; false when the
// directory is missing (314).
bool enterDirectory(VciConnection& rec, const std::string& dir, std::string& back) {
    char pwd[kDirReply];
    // PWD must be asked before the change, or the way back would be lost. Its own code is
    // overwritten by CHDIR, so the result speaks only of the directory change. Going back is the
    // caller's task.
    sendCommand(rec, pwd, sizeof pwd, "FILE PWD");
    back = pwd;
    changeDirectory(rec, dir);
    return isSuccess(rec.code);
}

// Lists, sizes and downloads `file` of the current directory; the decoded bytes or nothing.
// rec.code tells why.
std::vector<uint8_t> downloadBytes(VciConnection& rec, const std::string& file, bool versionFile) {
    char listing[kDirReply];
    sendCommand(rec, listing, sizeof listing, "FILE LIST %s", file.c_str());
    if (versionFile && rec.code == 242) {
        // FILE VERSION makes the VCI write its version file.
        sendCommand(rec, nullptr, 0, "FILE VERSION");
        // The second listing overwrites the code of FILE VERSION, so it alone decides whether the
        // file is there. Only one such attempt is made.
        sendCommand(rec, listing, sizeof listing, "FILE LIST %s", file.c_str());
    }
    if (!isSuccess(rec.code)) return {};
    const long long size = listedSize(listing);
    // An empty file, or a listing without a readable size, ends with 242, the code this function
    // also gets for a file that is not found.
    if (size <= 0) {
        rec.code = 242;
        return {};
    }
    const uint64_t n = downloadRoom(size);
    if (n == 0) {
        rec.code = 302;
        return {};
    }
    std::vector<char> reply;
    std::vector<uint8_t> bytes;
    try {
        // For a listed 1000 bytes this makes 8114 characters for the reply and 4057 bytes for the
        // result. Base64 of 1000 bytes is 1336 characters plus line ends, so a VCI that sends
        // somewhat more than listed still fits and is caught by the length comparison.
        reply.resize(2 * n + 2);
        bytes.resize(n + 1);
    } catch (const std::bad_alloc&) {
        rec.code = 302;
        return {};
    }
    sendCommand(rec, reply.data(), int(2 * n), "FILE DOWNLOAD %s", file.c_str());
    if (!isSuccess(rec.code)) return {};
    const std::string_view text(reply.data(), size_t(rec.replyLength));
    const size_t got = isBase64Text(text) ? vcicmd::base64Decode(text, bytes.data(), n) : 0;
    if (!isBase64Text(text) || got != uint64_t(size)) {
        // Not the file that was listed: nothing of it is kept.
        tracef(&rec, kTraceError, "FILE DOWNLOAD %s: %zu bytes decoded for a listed size of %lld%s",
               file.c_str(), got, size, isBase64Text(text) ? "" : " (reply is not base64)");
        rec.code = 303;
        return {};
    }
    // Shrinks from the roomy buffer to the decoded length, so callers can use size() as the file's
    // size.
    bytes.resize(got);
    return bytes;
}

// The upload itself, on an open connection.
void upload(VciConnection& rec, std::ifstream& in, const char* vciName) {
    long sleep = settingNumber("SEND SLEEP");
    // A pause outside 0 to 1000 ms falls back to 10. A setting of 0 is valid and sends the blocks
    // without pauses.
    if (sleep < 0 || sleep > 1000) sleep = 10;
    std::vector<uint8_t> block;
    std::string lines;
    try {
        block.resize(vcicmd::kUploadBlockBytes);
        // 54 bytes of input become 72 base64 characters; 74 leaves two more per line, and the 80
        // is extra. Reserving here lets the loop reuse one string, and a shortage of memory shows
        // before the first byte is sent.
        lines.reserve(vcicmd::kUploadBlockBytes / 54 * 74 + 80);
    } catch (const std::bad_alloc&) {
        rec.code = 302;
        return;
    }
    // Raised for the whole transfer and 5000 ms longer than the wait for the final reply. Each
    // later way out of this function must set it back to 0, as the error exits do.
    rec.mutexWaitMs = kUploadMutexWaitMs;
    const std::string head = std::string("FILE UPLOAD ") + vciName + "\n";
    if (!socketSend(rec, head.data(), head.size(), kTraceSend)) {
        rec.code = 308;
        rec.mutexWaitMs = 0;
        return;
    }
    plat::pauseMs(250);
    for (bool last = false; !last;) {
        in.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size()));
        const size_t got = size_t(in.gcount());
        // Peeking after the read tells whether this block was the last, even when the file length
        // is an exact multiple of the block size. An empty file still passes through the loop
        // once, with 0 bytes and last set.
        last = in.peek() == std::char_traits<char>::eof();
        lines.clear();
        vcicmd::appendUploadLines(lines, block.data(), got, last);
        // The VCI may refuse the file before it is all sent: its reply ends the sending.
        pollfd p{rec.socket, POLLIN, 0};
        // A timeout of 0 only looks and does not wait. The block just prepared is then dropped,
        // and baseReceive below picks up the early reply as the result of the upload.
        if (::poll(&p, 1, 0) > 0) break;
        if (!socketSend(rec, lines.data(), lines.size(), kTraceSendBuffer)) {
            debugDatagram(rec, "VCI: DLL-error send: %ld", long(errno));
            rec.code = 308;
            rec.mutexWaitMs = 0;
            return;
        }
        if (sleep > 0) plat::pauseMs(uint32_t(sleep));
    }
    // The only reply read for the upload, whether the file went out whole or the VCI answered
    // early.
    baseReceive(rec, nullptr, 0, kUploadReplyMs);
    if (rec.code >= 300)
        debugDatagram(rec, "VCI vciBaseReceive: WSAGetLastError %ld, ErrorCode: %d", long(errno),
                      rec.code);
    rec.mutexWaitMs = 0;
}

int32_t deleteTree(VciHandle handle, const char* dir, int depth);

} // namespace

extern "C" {

PODLINK_API int32_t vciFileUploadFile(VciHandle handle, const char* localPath,
                                      const char* vciName) {
    return runExport(handle, "vciFileUploadFile", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s %s", shown(localPath), shown(vciName));
        // lineSafe is asked here because upload puts the name into a raw line for socketSend,
        // without passing through sendCommand.
        if (!localPath || !*localPath || !vciName || !*vciName || !lineSafe(vciName))
            return refuseArguments(call);
        // A name containing '-' ends with 203 before the local file is opened or the VCI is
        // contacted.
        if (std::strchr(vciName, '-')) {
            rec.code = 203;
            return commEnd(call);
        }
        std::ifstream in(localPath, std::ios::binary);
        if (!in) {
            rec.code = 307;
            return commEnd(call);
        }
        if (commBegin(call, false)) upload(rec, in, vciName);
        return commEnd(call);
    });
}

PODLINK_API int32_t vciFileDownload(VciHandle handle, const char* vciName, char* buffer,
                                    int32_t size) {
    return runExport(handle, "vciFileDownload", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s %d", shown(vciName), int(size));
        // Reset before the argument check, so a refused call or a failed connection does not leave
        // the length of an earlier download behind. The reply goes to the caller's buffer as
        // received, without the decoding done by the other two downloads.
        rec.keptLength = 0;
        if (!vciName || !*vciName) return refuseArguments(call);
        if (commBegin(call, false)) {
            sendCommand(rec, buffer, size, "FILE DOWNLOAD %s", vciName);
            rec.keptLength = rec.replyLength;
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciFileDownloadFile(VciHandle handle, const char* vciPath,
                                        const char* localPath) {
    return runExport(handle, "vciFileDownloadFile", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s %s", shown(vciPath), shown(localPath));
        if (!vciPath || !*vciPath || !localPath || !*localPath) return refuseArguments(call);
        // The target is replaced at the start: an older file of that name is gone even if the
        // download fails later. Creating the new one before commBegin reports an unwritable path
        // as 312 without any traffic.
        std::remove(localPath);
        std::FILE* out = std::fopen(localPath, "wb");
        if (!out) {
            tracef(&rec, kTraceSocket, "Can't create output file %s", localPath);
            rec.code = 312;
            return commEnd(call);
        }
        size_t written = 0, wanted = 0;
        if (commBegin(call, false)) {
            // Stands in for the result of a directory step when the path has no directory part, so
            // that the success test below lets the download go ahead.
            rec.code = 100;
            const VciPath p = splitPath(vciPath, false);
            std::string back;
            // If the change failed the connection still stands where it was, so back is emptied
            // and no return command is sent.
            if (!p.directory.empty() && !enterDirectory(rec, p.directory, back)) back.clear();
            if (isSuccess(rec.code)) {
                const std::vector<uint8_t> bytes = downloadBytes(rec, p.file, false);
                wanted = bytes.size();
                if (!bytes.empty()) written = std::fwrite(bytes.data(), 1, bytes.size(), out);
            }
            if (!back.empty()) {
                // The way back overwrites rec.code. The caller has to see the result of the
                // download, so it is kept and restored.
                const int32_t code = rec.code;
                sendCommand(rec, nullptr, 0, "FILE CHDIR %s", back.c_str());
                rec.code = code;
            }
        }
        // A file is kept only whole: a failed write leaves nothing under the target name.
        const bool closed = std::fclose(out) == 0;
        // Covers a refused connection, a failed download and a short write alike. 312 is set only
        // when bytes had arrived and the disk was the problem; otherwise the code from the VCI
        // stays. The check of fclose matters because buffered data may fail to reach the disk only
        // then.
        if (written == 0 || written != wanted || !closed) {
            if (wanted > 0) rec.code = 312;
            std::remove(localPath);
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciFileDownloadBuffer(VciHandle handle, const char* vciPath, char** buffer) {
    // Cleared outside the body, so the caller finds null after each failure, including refused
    // arguments.
    if (buffer) *buffer = nullptr;
    return runExport(handle, "vciFileDownloadBuffer", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(vciPath));
        if (!buffer || !vciPath || !*vciPath) return refuseArguments(call);
        if (commBegin(call, false)) {
            rec.code = 100;
            const VciPath p = splitPath(vciPath, false);
            // The name is compared exactly, capitals included. For this file the current directory
            // is not remembered: the connection is sent to "/" afterwards, even if the path named
            // no directory.
            const bool versionFile = p.file == "VERSION.TXT";
            std::string back;
            if (!p.directory.empty()) {
                if (versionFile)
                    changeDirectory(rec, p.directory);
                else
                    enterDirectory(rec, p.directory, back);
            }
            std::vector<uint8_t> bytes;
            if (isSuccess(rec.code)) bytes = downloadBytes(rec, p.file, versionFile);
            const int32_t code = rec.code;
            if (versionFile)
                sendCommand(rec, nullptr, 0, "FILE CHDIR /");
            else if (!back.empty())
                sendCommand(rec, nullptr, 0, "FILE CHDIR %s", back.c_str());
            rec.code = code;
            if (!bytes.empty()) {
                // The caller owns this block and gives it back through vciBufferFree, so malloc
                // here and free there must stay a pair. The extra byte holds a terminating zero
                // that is not part of the file.
                char* out = static_cast<char*>(std::malloc(bytes.size() + 1));
                if (!out) {
                    rec.code = 302;
                } else {
                    std::memcpy(out, bytes.data(), bytes.size());
                    out[bytes.size()] = 0;
                    *buffer = out;
                }
            }
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciBufferFree(void* buffer) {
    std::free(buffer);
    return 0;
}

PODLINK_API int32_t vciFileExtract(VciHandle handle, const char* vciName) {
    const int32_t r = runExport(handle, "vciFileExtract", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(vciName));
        if (!vciName || !*vciName) return refuseArguments(call);
        if (commBegin(call, false)) {
            // longWait and the mutex wait belong to this one command and are both taken back right
            // after it. The mutex wait is 1000 ms longer than the reply wait.
            rec.longWait = 1;
            rec.mutexWaitMs = kExtractMutexWaitMs;
            sendCommandRetry(rec, kExtractReplyMs, nullptr, 0, "FILE EXTRACT %s", vciName);
            rec.mutexWaitMs = 0;
            rec.longWait = 0;
        }
        return commEnd(call);
    });
    // The return value alone does not tell why the command failed, so the second runExport looks
    // at the code that the first one left in the record.
    if (r == 0) return r;
    // A VCI that installs the package restarts: no reply or a cut connection is its success.
    return runExport(handle, "vciFileExtract", [&](Call& call, VciConnection& rec) {
        // Other codes return the first result unchanged. Only 303 and 308 become 185, which lets a
        // caller tell a restarting VCI from an extraction that simply finished.
        if (rec.code != 303 && rec.code != 308) return r;
        rec.code = 185;
        return commEnd(call);
    });
}

PODLINK_API int32_t vciFileVerify(VciHandle handle, const char* vciName) {
    return runExport(handle, "vciFileVerify", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(vciName));
        if (!vciName || !*vciName) return refuseArguments(call);
        if (commBegin(call, false)) sendCommand(rec, nullptr, 0, "FILE VERIFY %s", vciName);
        return commEnd(call);
    });
}

PODLINK_API int32_t vciFileDelete(VciHandle handle, const char* vciPath) {
    return runExport(handle, "vciFileDelete", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(vciPath));
        if (!vciPath || !*vciPath) return refuseArguments(call);
        if (!commBegin(call, false)) return commEnd(call);
        // Unlike the downloads, this accepts both kinds of slash.
        const VciPath p = splitPath(vciPath, true);
        std::string back;
        // Leaving here matters: sending FILE DELETE after a failed change would remove a file of
        // the same name from the wrong directory. The caller gets the code of the change, 314 for
        // a missing directory.
        if (!p.directory.empty() && !enterDirectory(rec, p.directory, back)) return commEnd(call);
        sendCommand(rec, nullptr, 0, "FILE DELETE %s", p.file.c_str());
        if (!p.directory.empty() && !back.empty()) {
            const int32_t code = rec.code;
            sendCommand(rec, nullptr, 0, "FILE CHDIR %s", back.c_str());
            rec.code = code;
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciFileList(VciHandle handle, const char* dir, char* buffer, int32_t size) {
    return runExport(handle, "vciFileList", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s %d", shown(dir), int(size));
        if (!buffer || size < 20) return refuseArguments(call);
        if (commBegin(call, false)) {
            if (dir && *dir)
                sendCommand(rec, buffer, size, "FILE LIST %s", dir);
            else
                sendCommand(rec, buffer, size, "FILE LIST");
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciFileGetSpace(VciHandle handle, int64_t* space) {
    return runExport(handle, "vciFileGetSpace", [&](Call& call, VciConnection& rec) {
        traceEntry(rec);
        if (!space) return refuseArguments(call);
        *space = 0;
        char reply[32];
        // readSpace runs only after the command returned 0, so reply holds an answer by then. If
        // the text is rejected, *space keeps its 0 and the code becomes 303.
        if (commBegin(call, false) && sendCommand(rec, reply, sizeof reply, "FILE GETSPACE") == 0 &&
            !readSpace(reply, *space)) {
            // A negative or unreadable space is no answer to the question.
            tracef(&rec, kTraceError, "FILE GETSPACE: '%s' is no free space", reply);
            rec.code = 303;
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciFileVersion(VciHandle handle, const char* name) {
    return runExport(handle, "vciFileVersion", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(name));
        if (commBegin(call, false)) {
            if (name && *name)
                sendCommand(rec, nullptr, 0, "FILE VERSION %s", name);
            else
                sendCommand(rec, nullptr, 0, "FILE VERSION");
        }
        return commEnd(call);
    });
}

PODLINK_API int32_t vciFileMkDir(VciHandle handle, const char* dir) {
    return setTextExport(handle, "vciFileMkDir", dir, "FILE MKDIR %s");
}

PODLINK_API int32_t vciFileRmDir(VciHandle handle, const char* dir) {
    return setTextExport(handle, "vciFileRmDir", dir, "FILE RMDIR %s");
}

PODLINK_API int32_t vciFileChDir(VciHandle handle, const char* dir) {
    return runExport(handle, "vciFileChDir", [&](Call& call, VciConnection& rec) {
        traceEntry(rec, "%s", shown(dir));
        if (!dir) return refuseArguments(call);
        // Uses the shared helper, so a directory that is not there is reported as 314 here too.
        // The change lasts: later FILE commands on this connection work from the new directory.
        if (commBegin(call, false)) changeDirectory(rec, dir);
        return commEnd(call);
    });
}

PODLINK_API int32_t vciFilePwd(VciHandle handle, char* buffer, int32_t size) {
    return getTextExport(handle, "vciFilePwd", buffer, size, 1, false, "FILE PWD");
}

PODLINK_API int32_t vciFileDeleteDirectory(VciHandle handle, const char* dir) {
    // The walk allocates memory outside runExport, so it has its own guard, with -1 as the value
    // to return.
    return guarded(int32_t(-1), [&] { return deleteTree(handle, dir, 0); });
}

} // extern "C"

namespace {

// The directory lines of a listing: mode beginning with 'd', name neither "." nor "..".
std::vector<std::string> subdirectories(const char* listing) {
    std::vector<std::string> out;
    const char* p = listing;
    // Each pass takes one line and moves p behind its line feed, or to the final zero when there
    // is none, so the loop ends with the text.
    while (*p) {
        const char* end = std::strchr(p, '\n');
        std::string line(p, end ? size_t(end - p) : std::strlen(p));
        p = end ? end + 1 : p + line.size();
        // In "1 drwx my dir 0" the second field starts with 'd', and the name is what lies between
        // that field and the last blank: "my dir". Taking the whole stretch keeps blanks inside
        // names. Lines with too few fields are skipped.
        const size_t a = line.find(' ');
        if (a == std::string::npos) continue;
        const size_t m = line.find_first_not_of(' ', a);
        if (m == std::string::npos || line[m] != 'd') continue;
        const size_t n = line.find(' ', m);
        const size_t last = line.find_last_of(' ');
        if (n == std::string::npos || last <= n) continue;
        std::string name = line.substr(n + 1, last - n - 1);
        while (!name.empty() && name.front() == ' ')
            name.erase(0, 1);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        // "." and ".." must not be returned, or deleteTree would descend into the same directory
        // again or climb out of the tree.
        if (!name.empty() && name != "." && name != "..") out.push_back(name);
    }
    return out;
}

// Puts a code into the connection record and sends nothing, so that vciDataGetResponseCode can
// report a refusal decided on this side.
void setCode(VciHandle handle, int32_t code) {
    runExport(handle, "vciFileDeleteDirectory", [&](Call& call, VciConnection& rec) {
        rec.code = code;
        return commEnd(call);
    });
}

// Depth-limited: a VCI that lists a directory inside itself endlessly must not exhaust the
// stack; a tree deeper than the limit is refused with 301.
int32_t deleteTree(VciHandle handle, const char* dir, int depth) {
    if (!dir || !*dir || depth >= kMaxTreeDepth) {
        setCode(handle, 301);
        return -1;
    }
    // If this fails, the connection has not moved and nothing may be deleted, because "*" below
    // acts on the current directory.
    int32_t r = vciFileChDir(handle, dir);
    if (r != 0) return r;
    bool tooDeep = false;
    // Files go first and subdirectories after them, each by the same steps one level down. The
    // directory itself can be removed only once it is empty.
    if (vciFileDelete(handle, "*") == 0) {
        std::vector<char> listing(kTreeListing, 0);
        if (vciFileList(handle, "*", listing.data(), kTreeListing) == 0)
            for (const std::string& sub : subdirectories(listing.data()))
                if (deleteTree(handle, sub.c_str(), depth + 1) != 0) {
                    // Read at once, because the CHDIR below overwrites the code. The first failing
                    // subdirectory ends the loop.
                    tooDeep = vciDataGetResponseCode(handle) == 301;
                    break;
                }
    }
    // Each level goes back up before it returns, so the parent can continue with its own names.
    r = vciFileChDir(handle, "..");
    if (r != 0) return r;
    if (tooDeep) {
        // The CHDIR just replaced the 301, so it is set again. That is how each level above
        // recognises the refusal and the outermost caller gets to see it.
        setCode(handle, 301);
        return -1;
    }
    // The connection now stands in the parent, so only the last part of the path is valid: for
    // "a/b" the name to remove is "b".
    const VciPath p = splitPath(dir, true);
    return vciFileRmDir(handle, p.file.empty() ? dir : p.file.c_str());
}

} // namespace
