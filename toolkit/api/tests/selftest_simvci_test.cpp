// A self-test end to end: the package goes to the VCI and its application starts, the progress
// comes from the VCI's progress port until the end, and the report of the VCI's log lies beside
// its stylesheet, where the Debian XML tools read it.
#include "simvci_connect_fixture.h"
#include "testkit/LogWait.h"
#include "zip_fixture.h"

#include <dirent.h>

namespace {

using namespace simvcitest;

class Selftest : public ConnectFixture {
  protected:
    // The reports folder holds what this run writes only (the world lives for the program).
    void SetUp() override {
        ConnectFixture::SetUp();
        for (const std::string& name : filesIn(files().file("selfdiag")))
            std::remove(files().file("selfdiag/" + name).c_str());
    }
    // Pauses of `ms` this thread made so far.
    static size_t ownPauses(uint64_t ms) {
        size_t n = 0;
        for (const Pause& p : pauses())
            n += p.thread == std::this_thread::get_id() && p.ms == ms;
        return n;
    }
    static std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> out;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Runs a program to its end; its exit status, its output in `output`.
    static int run(const std::vector<std::string>& argv, std::string& output) {
        testkit::CChildProcess child;
        const std::string log = files().file("tool.log");
        if (!child.start(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), {}, log))
            return -1;
        const int status = child.wait(30000);
        output = testkit::readFile(log);
        return status;
    }
};

TEST_F(Selftest, ThePackageRunsOnTheVciAndItsReportLiesBesideItsStylesheet) {
    const std::string package = files().file("selftest.zip");
    ASSERT_TRUE(ziptest::writeZip(
        package, {{"selftest.ini", "[general]\napplication=selfDiag\nnetwork=yes\n"}}));
    // The progress port: 10, then a steady 100 that one query reads 41 times, then 60, the end.
    std::string answers = "PS=10";
    for (int i = 0; i < 41; ++i)
        answers += ",PS=100";
    answers += ",PS=60,END";
    Vci vci({"--selftest-port", "4002", "--selftest", answers});
    start(vci);
    ASSERT_EQ(VondaToolkitConnect(kChannel, "App"), 0);

    int32_t value = -1, progress = -1;
    ASSERT_EQ(VondaToolkitExecuteSelftest(package.c_str(), &value, kChannel), 0);
    EXPECT_EQ(VondaToolkitGetSelftestProgress(kChannel, &progress), 0);
    EXPECT_EQ(progress, 10);
    const size_t before = ownPauses(100);
    EXPECT_EQ(VondaToolkitGetSelftestProgress(kChannel, &progress), 0);
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(ownPauses(100) - before, 40u);
    EXPECT_EQ(VondaToolkitGetSelftestProgress(kChannel, &progress), 0);
    EXPECT_EQ(progress, 60);
    // The end: the VCI's log is fetched and the report written; the test passed.
    EXPECT_EQ(VondaToolkitGetSelftestProgress(kChannel, &progress), 1);
    EXPECT_EQ(progress, 101);

    const std::vector<std::string> lines = vci.commandsUntil("FILE DOWNLOAD LOGFILE.001");
    const auto start = std::find(lines.begin(), lines.end(), "UTASK START selfDiag");
    ASSERT_NE(start, lines.end());
    const auto stop = std::find(start, lines.end(), "UTASK STOP");
    ASSERT_NE(stop, lines.end());
    EXPECT_NE(std::find(stop, lines.end(), "FILE DOWNLOAD LOGFILE.001"), lines.end());
    // With network analysis wanted, the VCI analysed its network.
    const std::vector<std::string> all = vci.commandsUntil("ANALYSE NETWORK 3");
    EXPECT_NE(std::find(all.begin(), all.end(), "ANALYSE NETWORK 3"), all.end());

    char* path = nullptr;
    ASSERT_EQ(VondaToolkitGetLogfile(kChannel, &path), 0);
    ASSERT_NE(path, nullptr);
    const std::string report = path;
    VondaToolkitDeleteChar(path);
    const std::vector<std::string> written = filesIn(files().file("selfdiag"));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1], "selfdiag_logfile.xsl");
    EXPECT_EQ(written[0].rfind("Podlink_123456_07_", 0), 0u) << written[0];
    EXPECT_EQ(written[0].size(), std::string("Podlink_123456_07_20261217_120000.xml").size());
    EXPECT_EQ(report, files().file("selfdiag/" + written[0]));
    const std::string xml = testkit::readFile(report);
    // The VCI's texts come escaped.
    EXPECT_NE(xml.find("<LogMessage>link &lt;up&gt; &amp; stable</LogMessage>"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<SerialNumber>123456</SerialNumber>"), std::string::npos);
    EXPECT_NE(xml.find("<FileNetwork>"), std::string::npos);

    std::string output;
    EXPECT_EQ(run({"/usr/bin/xmllint", "--noout", report}, output), 0) << output;
    const std::string html = files().file("report.html");
    ASSERT_EQ(run({"/usr/bin/xsltproc", "--nonet", "-o", html,
                   files().file("selfdiag/selfdiag_logfile.xsl"), report},
                  output),
              0)
        << output;
    const std::string page = testkit::readFile(html);
    EXPECT_NE(page.find("<td>WLAN card test</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("link &lt;up&gt; &amp; stable"), std::string::npos);
    EXPECT_EQ(VondaToolkitDisconnect(kChannel), 0);
}

} // namespace
