// The shipped toolkit library in programs of their own, each connecting a simvci process that
// it knows only as a remote device: in a QApplication program the question is the dialogs
// plugin's, and its answer decides what reaches the VCI; in a QCoreApplication program, or where
// the plugin is missing beside the library, the plugin is not mapped and the headless question
// goes ahead after its countdown. The question's texts are the language file's either way.
// The library itself links no Qt.
#include "discovery_ports.h"
#include "simvci_process.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSerial = 345678;
constexpr int kPeerMs = 90000;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text of an id in the project's English language file.
std::string englishText(const std::string& id) {
    const std::string file = readAll(GUI_LANGUAGE_FILE);
    const std::string open = "<Text id=\"" + id + "\">";
    const size_t at = file.find(open);
    if (at == std::string::npos) return "";
    const size_t from = at + open.size();
    return file.substr(from, file.find("</Text>", from) - from);
}

// The question as the language file words it: caption|first|second|OK|Cancel.
std::string englishQuestion() {
    return englishText("Message_ToolkitWarning") + "|" + englishText("Message_RemoteConnect") +
           "|" + englishText("Message_DoYouWantToContinue") + "|" + englishText("Button_OK") + "|" +
           englishText("Button_Cancel");
}

// One program's toolkit world (settings with tracing, logs, runtime folder, discovery on ports
// of its own), its remote VCI and the program itself.
class Peer {
  public:
    Peer(const std::string& mode, const std::string& library, const std::string& answer)
        : vci_(8, kSerial, "", {"--conn-state", "on"}) {
        for (const char* f : {"run", "logs", "updates", "Corvid Marrow", "Corvid Marrow/Toolkit"})
            ::mkdir(data_.file(f).c_str(), 0700);
        std::ofstream(data_.file("Corvid Marrow/Toolkit/toolkit.ini"))
            << "[COMServer Settings]\nDoTracing=1\nTraceNoTraceWin=1\nZipLogFiles=0\n"
            << "PingTime=0\nLoadPools=0\nMulticastTime=120\nMulticast_LAN=1\n"
            << "Multicast_WLAN=1\nBroadcast_LAN=1\nBroadcast_WLAN=1\nDeviceLanguage=en\n"
            << "[Toolkit]\nToolkitLanguage=en\n[Directory]\nLogfiles=" << data_.file("logs")
            << "/\nDevicePool=" << data_.file("toolkit_devices.ini")
            << "\nUpdateAuto=" << data_.file("updates")
            << "\nUpdateManual=" << data_.file("updates")
            << "\nUpdateSpecial=" << data_.file("updates")
            << "\n[SysMon]\nSysLogServer=FILE\nSysLogPath=" << data_.file("logs") << "\n"
            << ports_.sections();
        if (vci_.address().empty()) return;
        const std::map<std::string, std::string> env = {
            {"VCI_PROGRAMDATA", data_.path()},
            {"VCI_RUNTIME_DIR", data_.file("run")},
            {"VCI_GLOBAL_RUNTIME_DIR", data_.file("run")},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"QT_FONT_DPI", "96"},
            {"FONTCONFIG_FILE", GUI_FONTS_CONF},
            {"LANG", "C"}};
        started_ =
            peer_.start(ROAD_PEER, {mode, library, vci_.address(), std::to_string(kSerial), answer},
                        env, data_.file("peer.out"));
    }
    bool started() const { return started_; }
    // Waits for the program's end; its exit status.
    int finish() { return peer_.wait(kPeerMs); }
    // The value of the program's line that starts with `key`, "" without one.
    std::string line(const std::string& key) const {
        std::istringstream out(readAll(data_.file("peer.out")));
        for (std::string l; std::getline(out, l);)
            if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
        return "";
    }
    std::string output() const { return readAll(data_.file("peer.out")); }
    // Every trace file of the program's toolkit.
    std::string trace() const {
        std::string all;
        for (const auto& e : fs::recursive_directory_iterator(data_.file("logs")))
            if (e.is_regular_file() && e.path().extension() == ".log") all += readAll(e.path());
        return all;
    }
    // The lines the VCI received that start so.
    size_t received(const std::string& start) {
        size_t n = 0;
        for (const auto& c : vci_.commands())
            n += c.line.rfind(start, 0) == 0;
        return n;
    }

  private:
    testkit::CTempDir data_{"tkdlgroad_"};
    servertest::DiscoveryPorts ports_;
    servertest::SimVciProcess vci_;
    testkit::CChildProcess peer_;
    bool started_ = false;
};

TEST(DialogsRoad, AQApplicationProgramAsksInTheQtQuestionAndItsAnswerDecides) {
    Peer declining("widgets", VXMGR_LIBRARY, "cancel");
    Peer accepting("widgets", VXMGR_LIBRARY, "ok");
    ASSERT_TRUE(declining.started());
    ASSERT_TRUE(accepting.started());
    EXPECT_EQ(declining.finish(), 0) << declining.output();
    EXPECT_EQ(accepting.finish(), 0) << accepting.output();

    for (Peer* peer : {&declining, &accepting}) {
        EXPECT_EQ(peer->line("question"), englishQuestion() + "|1") << peer->output();
        EXPECT_EQ(peer->line("plugin"), "1");
        EXPECT_NE(peer->trace().find("The library's windows are those of vxmgr_qt.so"),
                  std::string::npos);
        // The library went before the application's quit; the plugin saw the quit without it.
        EXPECT_EQ(peer->line("toolkit-mapped"), "0") << peer->output();
    }
    EXPECT_EQ(declining.line("result"), "533");
    EXPECT_EQ(declining.received("CONN ATTACH"), 0u);
    EXPECT_EQ(accepting.line("result"), "0");
    EXPECT_EQ(accepting.received("CONN ATTACH"), 1u);
}

TEST(DialogsRoad, WithoutAQApplicationOrWithoutThePluginTheHeadlessQuestionGoesAhead) {
    // A toolkit installation of its own: the build's libraries and language files, no plugin.
    testkit::CTempDir install("tkdlgnoplugin_");
    const fs::path built = fs::path(VXMGR_LIBRARY).parent_path();
    for (const auto& e : fs::directory_iterator(built))
        if (e.path().filename() != fs::path(PLUGIN_LIBRARY).filename())
            fs::create_symlink(e.path(), install.file(e.path().filename().string()));

    Peer core("core", VXMGR_LIBRARY, "ok");
    Peer withoutPlugin("widgets", install.file("vxmgr.so"), "ok");
    ASSERT_TRUE(core.started());
    ASSERT_TRUE(withoutPlugin.started());
    EXPECT_EQ(core.finish(), 0) << core.output();
    EXPECT_EQ(withoutPlugin.finish(), 0) << withoutPlugin.output();

    const std::vector<std::string> english = {
        englishText("Message_ToolkitWarning"), englishText("Message_RemoteConnect"),
        englishText("Message_DoYouWantToContinue"), englishText("Button_OK"),
        englishText("Button_Cancel")};
    const std::string asked = "Remote device question '" + english[0] + "': '" + english[1] +
                              "' '" + english[2] + "' [" + english[3] + "] [" + english[4] + "]";
    for (Peer* peer : {&core, &withoutPlugin}) {
        EXPECT_EQ(peer->line("question"), "") << peer->output();
        EXPECT_EQ(peer->line("plugin"), "0");
        EXPECT_EQ(peer->line("result"), "0");
        EXPECT_EQ(peer->received("CONN ATTACH"), 1u);
        const std::string trace = peer->trace();
        EXPECT_NE(trace.find(asked), std::string::npos) << trace;
        EXPECT_NE(trace.find("Remote device question answered 1"), std::string::npos);
        EXPECT_EQ(trace.find("The library's windows are those of"), std::string::npos);
    }
}

TEST(DialogsRoad, TheToolkitLibraryLinksNoQtAndThePluginLinksTheWidgets) {
    auto needed = [](const std::string& library) {
        const std::string out = testkit::runForOutput({"/usr/bin/readelf", "-d", library});
        std::vector<std::string> names;
        const std::regex entry(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
        for (std::sregex_iterator i(out.begin(), out.end(), entry), end; i != end; ++i)
            names.push_back((*i)[1]);
        return names;
    };
    const std::vector<std::string> toolkit = needed(VXMGR_LIBRARY);
    ASSERT_FALSE(toolkit.empty());
    EXPECT_NE(std::find(toolkit.begin(), toolkit.end(), "Podlink.so"), toolkit.end());
    for (const std::string& name : toolkit)
        EXPECT_EQ(name.find("Qt"), std::string::npos) << name;
    const std::vector<std::string> plugin = needed(PLUGIN_LIBRARY);
    EXPECT_NE(std::find(plugin.begin(), plugin.end(), "libQt6Widgets.so.6"), plugin.end());
}

} // namespace
