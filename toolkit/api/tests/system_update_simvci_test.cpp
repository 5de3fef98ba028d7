// The automatic software update of a connect, end to end: an update package waits for the
// VCI's VERSION.TXT; the VCI restarts to install it (its extract cuts the connection) and is
// searched and attached again.
#include "simvci_connect_fixture.h"
#include "zip_fixture.h"

namespace {

using namespace simvcitest;

class ConnectUpdate : public ConnectFixture {};

TEST_F(ConnectUpdate, APackageForTheVciIsInstalledWhileItRestartsAndIsAttachedAgain) {
    ASSERT_TRUE(
        ziptest::writeZip(files().file("auto/appl_2.1.0.zip"),
                          {{"update.ini", "[appl]\nMODE=AUTO\nPROVIDES=2.1.0\nHWID=99999\n"},
                           {"appl.bin", std::string(3000, 'a')}}));
    Vci vci({"--extract-drops", "on", "--voltage", "VIB=8000", "--file",
             "/_system/update/VERSION.TXT=>appl:x:2:0:9\\n"});
    start(vci);

    EXPECT_EQ(VondaToolkitConnect(kChannel, "App"), 0);
    int32_t connected = 0;
    EXPECT_EQ(VondaToolkitIsChannelConnected(kChannel, &connected), 0);
    EXPECT_EQ(connected, 1);

    // The window: its title, the package, the VCI's restart, the end.
    EXPECT_EQ(ui_.events(), (std::vector<std::string>{
                                "show", "title:" + text(261), "status:", "status:appl_2.1.0.zip",
                                "pos:60/0-240", "pos:120/0-240", "status:" + text(260),
                                "status:" + text(262), "pos:1/0-1", "hide"}));
    // The language is the connect's last command.
    const std::vector<std::string> lines = vci.commandsUntil("SYSTEM SETLANGUAGE en");
    auto at = [&](const std::string& line, std::vector<std::string>::const_iterator from) {
        return std::find(from, lines.end(), line);
    };
    // The package went into the update folder; the VCI writes its VERSION.TXT anew.
    const auto upload = at("FILE UPLOAD update.zip", lines.begin());
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    ASSERT_NE(upload, lines.end()) << all;
    ASSERT_GE(upload - lines.begin(), 1);
    EXPECT_EQ(*(upload - 1), "FILE CHDIR /_system/update");
    ASSERT_GE(lines.end() - upload, 3);
    EXPECT_EQ(*(upload + 1), "FILE DELETE VERSION.TXT");
    EXPECT_EQ(*(upload + 2), "FILE EXTRACT update.zip");
    // Its extract cut the connection: after 20 s it is searched by its serial number and
    // attached again on a new connection, with its cast mode restored.
    EXPECT_TRUE(vci.waitForRequests(" " + std::to_string(kSerial), 1));
    const std::vector<Vci::Command> commands = vci.commands();
    const auto extract = std::find_if(commands.begin(), commands.end(), [](const Vci::Command& c) {
        return c.line == "FILE EXTRACT update.zip";
    });
    ASSERT_NE(extract, commands.end());
    const auto attach = std::find_if(extract, commands.end(), [](const Vci::Command& c) {
        return c.line.rfind("CONN ATTACH ", 0) == 0;
    });
    ASSERT_NE(attach, commands.end());
    EXPECT_NE(attach->connection, extract->connection);
    EXPECT_NE(std::find_if(attach, commands.end(),
                           [](const Vci::Command& c) {
                               return c.line.rfind("SYSTEM SETCASTMODE ", 0) == 0;
                           }),
              commands.end());
    // The first wait of a second or more was the 20 s for the installation.
    std::vector<uint64_t> waits;
    for (const Pause& p : pauses())
        if (p.ms >= 1000) waits.push_back(p.ms);
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), 20000u);
    EXPECT_EQ(VondaToolkitDisconnect(kChannel), 0);
}

} // namespace
