// File transfer against simvci processes (uploads, downloads, listings, directories, extraction)
// and one upload read by Python's own base64 decoder.
#include "simvci_fixture.h"

#include "testkit/LogWait.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>

namespace podlink_test {
namespace {

// The standard fixes the output of mt19937, so the same size and seed give the same bytes on any
// machine. The bytes are arbitrary and may include zero and LF, which makes them unfit for
// fetch().
std::string pattern(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, 0);
    for (char& c : s)
        c = char(rng());
    return s;
}

// A zip archive written by Python's zipfile (deflated): entries "name=content", folders "name/".
bool pythonZip(const std::string& path, const std::vector<std::string>& entries) {
    // The script splits each entry at its first "=". "bin/" has none, so its content is empty and
    // the trailing slash makes it a folder.
    const char* script = "import sys,zipfile\n"
                         "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                         "for e in sys.argv[2:]:\n"
                         "  n,_,d=e.partition('=')\n"
                         "  z.writestr(n,d)\n"
                         "z.close()\n";
    std::vector<std::string> args = {"-c", script, path};
    args.insert(args.end(), entries.begin(), entries.end());
    testkit::CChildProcess python;
    // False covers a Python that does not start as well as one that fails; callers check it before
    // they use the archive.
    return python.start("/usr/bin/python3", args) && python.wait(30000) == 0;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class Files : public AgainstSimVci {
  protected:
    // Writes or overwrites a file in the test's folder and returns its path. The stream is a
    // temporary, so it is flushed and closed before the path is handed on.
    std::string local(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The bytes of a VCI file, by the library's buffer download.
    std::string fetch(VciHandle h, const char* vciPath, int32_t* result = nullptr) {
        char* buffer = reinterpret_cast<char*>(1);
        const int32_t r = vciFileDownloadBuffer(h, vciPath, &buffer);
        if (result) *result = r;
        if (!buffer) return "<none>";
        // The copy ends at the first zero byte, so this helper suits text content; binary content
        // is compared through a local file instead.
        std::string out(buffer);
        // The buffer belongs to the library and must go back through vciBufferFree, not free or
        // delete.
        vciBufferFree(buffer);
        return out;
    }
};

class RoundTrip : public Files, public ::testing::WithParamInterface<size_t> {};

// Sizes around the line and block edges come back byte for byte through a local file.
TEST_P(RoundTrip, UploadThenDownloadGivesTheSameBytes) {
    VciHandle h = connected();
    // The size is also the seed, so each size has content of its own.
    const std::string bytes = pattern(GetParam(), unsigned(GetParam()));
    ASSERT_EQ(vciFileUploadFile(h, local("in.bin", bytes).c_str(), "data.bin"), 0);
    EXPECT_EQ(vciDataGetResponseCode(h), 100);
    const std::string out = dir_ + "/out.bin";
    // The second copy goes into a folder and is fetched by an absolute path, which makes the
    // transfer change directory; the check of the working directory at the end depends on that.
    ASSERT_EQ(vciFileMkDir(h, "sub"), 0);
    ASSERT_EQ(vciFileUploadFile(h, local("in.bin", bytes).c_str(), "sub/copy.bin"), 0);
    ASSERT_EQ(vciFileDownloadFile(h, "/sub/copy.bin", out.c_str()), 0);
    EXPECT_EQ(testkit::readFile(out), bytes);
    char pwd[64];
    ASSERT_EQ(vciFilePwd(h, pwd, sizeof pwd), 0);
    EXPECT_STREQ(pwd, "/"); // the download went back to where it started
}

// 53, 54 and 55 lie around one edge: 54 bytes are 18 groups of three, or 72 base64 characters.
// 47790 is 885 times 54, and 47791 leaves a single byte over.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Values(1, 2, 53, 54, 55, 47790, 47791, 200000));

TEST_F(Files, EmptyFileUploadsButDownloadsNothing) {
    VciHandle h = connected();
    ASSERT_EQ(vciFileUploadFile(h, local("empty", "").c_str(), "empty.bin"), 0);
    char listing[128];
    ASSERT_EQ(vciFileList(h, "empty.bin", listing, sizeof listing), 0);
    // The listing proves that the upload created a file of size 0, so the failure below is not
    // that of a missing name.
    EXPECT_STREQ(listing, "1 -rw-r--r-- empty.bin 0");
    const std::string out = dir_ + "/never";
    // An older file is put at the target first. Only then does its absence afterwards show that
    // the failed download removed it, rather than that nothing was ever written.
    local("never", "old");
    EXPECT_EQ(vciFileDownloadFile(h, "empty.bin", out.c_str()), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 242);
    EXPECT_FALSE(exists(out));
}

// One failing call: args go to connected(), call does the work with the handle and the test's
// folder, and result and code are what the call and vciDataGetResponseCode must give.
struct FailCase {
    const char* name;
    std::vector<std::string> args;
    std::function<int32_t(VciHandle, const std::string& dir)> call;
    int result, code;
};

class FileFailures : public Files, public ::testing::WithParamInterface<FailCase> {};

// The code is read straight after the call, because it belongs to the handle's latest operation.
TEST_P(FileFailures, GiveTheirCode) {
    VciHandle h = connected(GetParam().args);
    EXPECT_EQ(GetParam().call(h, dir_), GetParam().result);
    EXPECT_EQ(vciDataGetResponseCode(h), GetParam().code);
}

// Most rows need no special arguments. The last row scripts the replies so that each folder
// appears to hold another folder d and every change of directory succeeds; nothing but the
// library's own depth limit can end that descent.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileFailures,
    ::testing::Values(
        FailCase{"MissingDirectory",
                 {},
                 [](VciHandle h, auto&) { return vciFileChDir(h, "nope"); },
                 -1,
                 314},
        FailCase{"NameWithMinus",
                 {},
                 [](VciHandle h, const std::string& d) {
                     // The source must be a file that can be read. A missing one would give 307,
                     // as in the next row, and hide the 203 for the minus in the name.
                     return vciFileUploadFile(h, (d + "/Podlink.ini").c_str(), "a-b");
                 },
                 -1,
                 203},
        FailCase{"LocalFileMissing",
                 {},
                 [](VciHandle h, const std::string& d) {
                     return vciFileUploadFile(h, (d + "/missing").c_str(), "x");
                 },
                 -1,
                 307},
        FailCase{"DownloadOfMissingFile",
                 {},
                 [](VciHandle h, const std::string& d) {
                     return vciFileDownloadFile(h, "/nothing.bin", (d + "/o").c_str());
                 },
                 -1,
                 242},
        FailCase{"SizeOf4GiB",
                 {"--reply", "FILE LIST big.bin=>100 1 -rw-r--r-- big.bin 4294967296"},
                 [](VciHandle h, auto&) {
                     // 4294967296 is 2 to the power of 32, one more than 32 unsigned bits can
                     // hold. The size comes from a scripted listing, so no file of that size is
                     // needed.
                     char* b = nullptr;
                     return vciFileDownloadBuffer(h, "big.bin", &b);
                 },
                 -1,
                 302},
        FailCase{"MalformedLineRefusedByTheVci",
                 {},
                 [](VciHandle h, auto&) {
                     // One line of the wrong length, sent as the file's last.
                     return vciDirectSendBuffer(h, "FILE UPLOAD bad.bin", "QUJ", 3, nullptr, 0);
                 },
                 -1,
                 241},
        FailCase{"ExtractCutsTheConnection",
                 {"--extract-drops", "on"},
                 [](VciHandle h, const std::string& d) {
                     // 8 and 9 are results the row does not expect, so a failed preparation shows
                     // up as a mismatch and tells which step went wrong.
                     if (!pythonZip(d + "/pkg.zip", {"VERSION.TXT=V13"})) return 8;
                     if (vciFileUploadFile(h, (d + "/pkg.zip").c_str(), "pkg.zip") != 0) return 9;
                     // A connection lost during extraction still counts as success: the result is
                     // 0, and code 185 tells it from an ordinary end.
                     return vciFileExtract(h, "pkg.zip");
                 },
                 0,
                 185},
        FailCase{"ExtractOfMissingPackage",
                 {},
                 [](VciHandle h, auto&) { return vciFileExtract(h, "none.zip"); },
                 -1,
                 242},
        FailCase{"EndlessTreeStopsAt32Levels",
                 {"--reply", "FILE CHDIR d=>100 ok", "--reply", "FILE CHDIR ..=>100 ok", "--reply",
                  "FILE LIST *=>100 0 drwxr-xr-x . 0\\n100 1 drwxr-xr-x d 0"},
                 [](VciHandle h, auto&) { return vciFileDeleteDirectory(h, "d"); },
                 -1,
                 301}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Files, VersionFileIsWrittenOnDemandAndLeavesTheRoot) {
    VciHandle h = connected();
    // The test starts in a subfolder so that the final position can be told apart: the download
    // ends in the root, not back in work.
    ASSERT_EQ(vciFileMkDir(h, "work"), 0);
    ASSERT_EQ(vciFileChDir(h, "work"), 0);
    int32_t r = -1;
    EXPECT_EQ(fetch(h, "/VERSION.TXT", &r), "simvci V12\n");
    EXPECT_EQ(r, 0);
    // The first change to the root comes before the download and the second after it. Waiting for
    // the second makes sure the log is complete before it is compared.
    ASSERT_TRUE(vci_->waitForCommand("FILE CHDIR /", 2));
    // The order shows the creation on demand: the first listing does not find the file, FILE
    // VERSION has it written, and the second listing finds it before the download starts.
    EXPECT_EQ(
        vci_->commandsUntil("FILE CHDIR /"),
        (std::vector<std::string>{"FILE MKDIR work", "FILE CHDIR work", "FILE CHDIR /",
                                  "FILE LIST VERSION.TXT", "FILE VERSION", "FILE LIST VERSION.TXT",
                                  "FILE DOWNLOAD VERSION.TXT", "FILE CHDIR /"}));
}

TEST_F(Files, ExtractUnpacksBesideTheArchive) {
    VciHandle h = connected();
    ASSERT_EQ(vciFileMkDir(h, "pkg"), 0);
    const std::string zip = dir_ + "/p.zip";
    // 3000 equal letters shrink a great deal when deflated, so a correct result shows that the
    // entry was really inflated and not just copied.
    ASSERT_TRUE(pythonZip(zip, {"VERSION.TXT=V13", "bin/", "bin/app=" + std::string(3000, 'a')}));
    ASSERT_EQ(vciFileUploadFile(h, zip.c_str(), "pkg/p.zip"), 0);
    EXPECT_EQ(vciFileExtract(h, "pkg/p.zip"), 0);
    EXPECT_EQ(fetch(h, "/pkg/VERSION.TXT"), "V13");
    EXPECT_EQ(fetch(h, "/pkg/bin/app"), std::string(3000, 'a'));

    // An archive that is none, or whose names lead out of its folder, unpacks nothing.
    const std::string bad = local("bad.zip", "PK not really");
    const std::string escaping = dir_ + "/e.zip";
    // The harmless name comes first on purpose. If names were checked one at a time while
    // unpacking, ok.txt would already be there when the bad one is met.
    ASSERT_TRUE(pythonZip(escaping, {"ok.txt=1", "../evil.txt=2"}));
    // Both archives are uploaded under the same name, the second over the first. 250 is the code
    // for content that is no archive, 244 for a name that leaves the folder.
    for (const auto& [archive, code] : {std::pair{bad, 250}, std::pair{escaping, 244}}) {
        ASSERT_EQ(vciFileUploadFile(h, archive.c_str(), "pkg/x.zip"), 0);
        EXPECT_EQ(vciFileExtract(h, "pkg/x.zip"), -1) << archive;
        EXPECT_EQ(vciDataGetResponseCode(h), code) << archive;
    }
    // Unpacked in pkg, "../evil.txt" would land in the root, so that is where it is looked for. r
    // starts at 0 so that -1 must come from the call.
    int32_t r = 0;
    fetch(h, "/evil.txt", &r);
    EXPECT_EQ(r, -1);
    fetch(h, "/pkg/ok.txt", &r);
    EXPECT_EQ(r, -1);
}

TEST_F(Files, DeleteDirectoryRemovesTheTree) {
    VciHandle h = connected();
    // Taken before anything is created, so that the same figure at the end proves the space of all
    // files and folders was given back.
    int64_t before = 0;
    ASSERT_EQ(vciFileGetSpace(h, &before), 0);
    // Parents come before their children, since each call makes one level. top/c stays empty, so
    // the deletion meets both empty and filled folders.
    for (const char* d : {"top", "top/a", "top/a/b", "top/c"})
        ASSERT_EQ(vciFileMkDir(h, d), 0);
    const std::string f = local("f", "x");
    for (const char* n : {"top/one", "top/a/two", "top/a/b/three"})
        ASSERT_EQ(vciFileUploadFile(h, f.c_str(), n), 0);
    ASSERT_EQ(vciFileDelete(h, "top/one"), 0); // a file by path, from the root
    // The same path a second time fails, which shows that the first call really removed the file.
    EXPECT_EQ(vciFileDelete(h, "top/one"), -1);
    EXPECT_EQ(vciDataGetResponseCode(h), 242);
    EXPECT_EQ(vciFileDeleteDirectory(h, "top"), 0);
    char listing[256];
    // A null name lists the current directory, here the root.
    ASSERT_EQ(vciFileList(h, nullptr, listing, sizeof listing), 0);
    // The VCI's own folders stay.
    EXPECT_STREQ(
        listing,
        "0 drwxr-xr-x . 0\n0 drwxr-xr-x .. 0\n1 drwxr-xr-x _system 0\n2 drwxr-xr-x data 0");
    int64_t space = 0;
    EXPECT_EQ(vciFileGetSpace(h, &space), 0);
    EXPECT_EQ(space, before);
}

// The receiving end of one upload, written here so that the lines can be handed to Python
// exactly as they came: a command server on a free loopback address that answers every line
// but the file's with 100 and keeps the upload's lines.
class UploadCapture {
  public:
    UploadCapture() {
        std::mt19937 rng(std::random_device{}());
        for (int i = 0; i < 200 && fd_ < 0; ++i) {
            const uint32_t a = 0x7F000000u | (uint32_t(rng() % 200 + 20) << 16) |
                               (uint32_t(rng() % 256) << 8) | uint32_t(rng() % 250 + 2);
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(4349);
            sa.sin_addr.s_addr = htonl(a);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
                ::listen(fd, 1) == 0) {
                fd_ = fd;
                char text[INET_ADDRSTRLEN];
                address_ = inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
            } else {
                ::close(fd);
            }
        }
        // Started last, when the socket and address are settled. Without a socket, serve() returns
        // at once and join() does not wait.
        thread_ = std::thread([this] { serve(); });
    }
    ~UploadCapture() {
        // The thread uses fd_ in accept, so it must have ended before the socket is closed.
        join();
        if (fd_ >= 0) ::close(fd_);
    }
    // lines_ has no lock, so join() must come before lines() is read. It returns once the client
    // has connected and then sent CONN CLOSE or hung up. A second call does nothing, so the
    // destructor can repeat it.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& address() const { return address_; }
    const std::string& lines() const { return lines_; }

  private:
    void serve() {
        if (fd_ < 0) return;
        const int c = ::accept(fd_, nullptr, nullptr);
        const std::string welcome = "100 LAN 07 123456 available V12 40\n";
        (void)!::send(c, welcome.data(), welcome.size(), MSG_NOSIGNAL);
        std::string in;
        bool uploading = false;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, size_t(n));
            for (size_t lf; (lf = in.find('\n')) != std::string::npos;) {
                const std::string line = in.substr(0, lf);
                in.erase(0, lf + 1);
                if (uploading) {
                    lines_ += line + "\n";
                    // A leading "-" means that more lines follow, and such a line gets no answer.
                    // With "-AAAA", "-BBBB", "CC" all three are kept, but just "CC" ends the
                    // upload and is answered with 100.
                    if (!line.empty() && line[0] == '-') continue;
                    uploading = false;
                } else if (line.rfind("FILE UPLOAD ", 0) == 0) {
                    // The command itself gets no answer either; the single reply comes after the
                    // file's last line.
                    uploading = true;
                    continue;
                }
                (void)!::send(c, "100 OK\n", 7, MSG_NOSIGNAL);
                if (line == "CONN CLOSE") {
                    ::close(c);
                    return;
                }
            }
        }
        ::close(c);
    }
    int fd_ = -1;
    std::string address_;
    std::string lines_;
    std::thread thread_;
};

TEST_F(Files, PythonDecodesA1MiBUploadToTheSameBytes) {
    // 1048576 bytes are 349525 groups of three and one byte over, so the last line also has to
    // carry correct padding.
    const std::string bytes = pattern(1 << 20, 7);
    const std::string source = local("big.bin", bytes);
    UploadCapture peer;
    ASSERT_FALSE(peer.address().empty());
    VciHandle h = handleFor(peer.address());
    ASSERT_EQ(vciSystemCheckConnectionCount(h, 1), 0);
    ASSERT_EQ(vciFileUploadFile(h, source.c_str(), "big.bin"), 0);
    // CONN CLOSE is what ends the server's thread; without it the join below would keep waiting.
    EXPECT_EQ(vciConnClose(h), 0);
    peer.join();
    const std::string lines = dir_ + "/lines.txt";
    // The text ends with LF, so splitting it leaves an empty last piece, which the script drops.
    // validate=True makes the decoder reject foreign characters instead of skipping them.
    std::ofstream(lines, std::ios::binary) << peer.lines();
    // Every line but the last begins with "-"; the rest of each line is strict base64.
    const char* script = "import base64,sys\n"
                         "ls=open(sys.argv[1]).read().split('\\n')[:-1]\n"
                         "ok=all(l[0]=='-' for l in ls[:-1]) and ls[-1][:1]!='-'\n"
                         "d=b''.join(base64.b64decode(l.lstrip('-'),validate=True) for l in ls)\n"
                         "sys.exit(0 if ok and d==open(sys.argv[2],'rb').read() else 1)\n";
    testkit::CChildProcess python;
    ASSERT_TRUE(python.start("/usr/bin/python3", {"-c", script, lines, source}));
    EXPECT_EQ(python.wait(30000), 0);
}

} // namespace
} // namespace podlink_test
