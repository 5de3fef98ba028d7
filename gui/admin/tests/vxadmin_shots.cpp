// The administration program's pages and dialogs for people to look at:
//   vxadmin_shots information | checkin | select-number | remote | remote-edit | selfdiag |
//                 update | preview
// each prints "ready <window id>" once its window shows and stays until its standard input
// closes (or a minute has passed): scripts/screenshots.sh takes their pictures. The data is
// made up; the settings and texts are those of a private toolkit world.
#include "admin_fixture.h"
#include "guiadmin/checkin_page.h"
#include "guiadmin/device_info.h"
#include "guiadmin/information_page.h"
#include "guiadmin/preview_dialog.h"
#include "guiadmin/self_diagnosis_page.h"
#include "guiadmin/software_update_page.h"
#include "zip_fixture.h"
#include "guiadmin/remote_device_page.h"
#include "guiadmin/select_number_dialog.h"
#include "guictl/application.h"
#include "guictl/gui_configuration.h"
#include "platform/ini_file.h"
#include "vci_world.h"

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using gui::MmiInfoItems;

// The pairs are not in numeric order (110 follows 142, and 144 comes last). The list is built anew
// on each call, so a caller may change its copy freely. Item 102 repeats the serial number 123456
// and item 111 the hardware id 26 that main gives its pages.
MmiInfoItems deviceItems() {
    return {{101, "7"},
            {102, "123456"},
            {111, "26"},
            {103, "Available"},
            {104, "Access point"},
            {105, "Europe"},
            {106, "3 days ago"},
            {107, "Vehicle"},
            {108, "OK"},
            {109, "00AABBCCDDEE"},
            {120, "No"},
            {121, "10.0.0.20"},
            {122, "255.255.0.0"},
            {123, "10.0.0.1"},
            {124, "garage"},
            {131, "169.254.0.7"},
            {132, "255.255.0.0"},
            {133, "Wayfare"},
            {140, "No"},
            {141, "192.168.1.10"},
            {142, "255.255.255.0"},
            {110, "0011223344AA"},
            {143, "192.168.1.1"},
            {150, "Podlink Toolkit V12.0.4"},
            {151, "WORKSHOP-PC-3"},
            {152, "LAN, WLAN"},
            {153, "No"},
            {160, "HW7"},
            {170, "2.1.0"},
            {171, "5.4.2"},
            {172, "3.3.1"},
            {178, "9.1"},
            {179, "1.7"},
            {173, "0.9"},
            {174, "CARD9"},
            {175, "4.4"},
            {176, "2.2"},
            {177, "R15"},
            {144, "Fixed address"}};
}

struct Shot {
    std::unique_ptr<QWidget> window;
    std::function<void()> prepare; // runs once the window shows (a modal dialog's exec)
};

} // namespace

// The order carries the function: settings, packages and remote devices are written first, then
// the configuration is loaded, and only then is the one requested page built and filled from them.
// Returns 2 for a wrong argument, otherwise the event loop's result.
int main(int argc, char** argv) {
    // With no argument, or more than one, the name stays empty, matches no picture and ends in the
    // usage text.
    const std::string picture = argc == 2 ? argv[1] : "";
    const std::string pictures[] = {"information", "checkin",  "select-number", "remote",
                                    "remote-edit", "selfdiag", "update",        "preview"};
    // Checked before anything is set up. It also lets the last else of the chain below stand for
    // "remote-edit" alone.
    if (std::find(std::begin(pictures), std::end(pictures), picture) == std::end(pictures)) {
        std::fprintf(stderr, "usage: vxadmin_shots information|checkin|select-number|remote|"
                             "remote-edit|selfdiag|update|preview\n");
        return 2;
    }
    programtest::VciWorld& world = programtest::VciWorld::get();
    // A range is first and last number, then the text colour and the background colour. The device
    // number 7 lies in 01 to 09 and so gets white on 30,110,200, the same colours the pages are
    // handed directly below; 12 and 21 of the remote devices lie in 10 to 40.
    admintest::loadSettings("DisableLANSettings=0\n",
                            "[Toolkit]\nColorRanges=2\nColorRange1=01,09,255,255,255,30,110,200\n"
                            "ColorRange2=10,40,0,0,0,250,200,60\n");
    // Writes a zip with a single member. The folder and the file name are joined without a
    // separator, so the folder text has to end in one. The packages name hardware id 26, that of
    // the device shown, as well as others such as 25 and 61.
    const auto package = [](const char* folder, const char* name, const std::string& ini,
                            const char* member = "selftest.ini") {
        ziptest::writeZip(admintest::folder(folder) + name, {{member, ini}});
    };
    package(admintest::kSelftestPackages, "lan.zip",
            "[general]\nhwid=26\ndescription=LAN interface and cable test\n");
    package(admintest::kSelftestPackages, "wlan.zip",
            "[general]\nhwid=26\nnetwork=yes\ndescription=WLAN card test with the access "
            "point of the workshop\n");
    package(admintest::kSelftestPackages, "adapter.zip",
            "[general]\nhwid=25\ndescription=Test adapter: all pins\n[test_1]\n"
            "connectmode=TESTADAPTER\n");
    package(admintest::kUpdateManual, "podlink_v12_4.zip", "[appl]\nHWID=26,36\n", "update.ini");
    package(admintest::kUpdateManual, "podlink_v12_3.zip", "[appl]\nHWID=26\n", "update.ini");
    package(admintest::kUpdateManual, "bench_only.zip", "[appl]\nHWID=61\n", "update.ini");
    const std::string pool = world.file("toolkit_devices.ini");
    // Max equals the number of DeviceN entries that follow; change them together. Each entry is
    // serial number, device number, address and name, split by slashes.
    plat::writeProfileString(pool, "RemoteDevices", "Max", "3");
    plat::writeProfileString(pool, "RemoteDevices", "Device1", "123456/07/10.20.30.40/Workshop 2");
    plat::writeProfileString(pool, "RemoteDevices", "Device2", "234567/12/10.20.30.41/Test bench");
    plat::writeProfileString(pool, "RemoteDevices", "Device3", "345678/21/172.16.0.9/Branch");

    const std::string folder = gui::ToolkitModuleFolder();
    // Has to stay ahead of the QApplication, because the fonts file is chosen through the
    // environment.
    gui::PrepareProgramEnvironment(folder);
    QApplication application(argc, argv);
    gui::SetUpApplication(application);
    // Without a configuration the text lookups miss and fall back to the last part of their keys,
    // so this precedes the building of any page.
    gui::LoadConfiguration(folder.c_str());
    admintest::HeldToolkit toolkit; // the pages ask it for their folders

    // Used by the self-diagnosis and update pages; the check-in page repeats the same values as
    // literals, so a change here belongs there too.
    gui::CMmiDeviceEntry vci;
    vci.partType = 1;
    vci.hardwareId = 26;
    vci.logicalNumber = 7;
    vci.serialNumber = 123456;
    vci.statusText = QStringLiteral("Available");
    vci.nameText = QStringLiteral("Workshop 2");
    vci.textColour = gui::Rgb(255, 255, 255);
    vci.backColour = gui::Rgb(30, 110, 200);
    vci.powerState = 2;
    std::unique_ptr<QWidget> window;
    if (picture == "information") {
        auto page = std::make_unique<gui::CMmiInformationPage>();
        page->SetDeviceInfo(deviceItems());
        page->EnablePage(true);
        page->List()->SetCategoryExpanded(9, true); // the infrastructure settings
        window = std::move(page);
    } else if (picture == "checkin") {
        auto page = std::make_unique<gui::CMmiCheckinPage>();
        page->SetDevice(1, 26, 7, 123456, QStringLiteral("Available"), gui::Rgb(255, 255, 255),
                        gui::Rgb(30, 110, 200));
        page->BuildRows(false, 1);
        page->SetDeviceInfo(deviceItems());
        page->ShowList(true);
        window = std::move(page);
    } else if (picture == "select-number") {
        auto dialog = std::make_unique<gui::CMmiSelectNumberDlg>();
        // The 7 set next is not among these numbers in use.
        dialog->SetNumbersInUse({3, 5, 12});
        dialog->SetNumber(7);
        dialog->SetHardwareId(26);
        window = std::move(dialog);
    } else if (picture == "remote") {
        auto page = std::make_unique<gui::CMmiRemoteDevicePage>();
        page->LoadRemoteDevices();
        window = std::move(page);
    } else if (picture == "selfdiag") {
        // Mid-run: the second package running, the log of an earlier run above it.
        auto page = std::make_unique<gui::CMmiSelfDiagnosisPage>();
        page->LoadPackages();
        page->SetDevice(vci.partType, vci.hardwareId, vci.logicalNumber, vci.serialNumber,
                        vci.nameText, vci.textColour, vci.backColour, vci.powerState);
        page->EnablePage(true);
        page->List()->setCurrentRow(1);
        page->ReportResult(true, QStringLiteral("Podlink_123456_07_20261217_112233.xml"), 0, 1, 0,
                           0);
        page->SetProgress(0);
        page->SetProgress(67);
        window = std::move(page);
    } else if (picture == "update") {
        auto page = std::make_unique<gui::CMmiSoftwareUpdatePage>();
        page->LoadPackages();
        page->SetDevice(vci);
        page->EnablePage(true);
        window = std::move(page);
    } else if (picture == "preview") {
        gui::CMmiDeviceInfo node(123456);
        gui::MmiInfoItems items;
        // The temporary list lives until the loop ends, so the references into it stay valid.
        for (const auto& [number, text] : deviceItems())
            items.push_back({number, text});
        node.SetItems(items);
        // deviceItems() has no item 125, so its text has to be set before the report is written.
        node.SetItemText(125, QStringLiteral("WPA2"));
        const std::string report = world.file("configuration.xml");
        node.WriteConfigurationXml(QString::fromStdString(report));
        gui::CMmiDeviceInfo::WriteStylesheet(QString::fromStdString(report));
        auto dialog = std::make_unique<gui::CMmiPreviewDlg>();
        // Comes after both writes, so the report is on disk when the dialog is given its path.
        dialog->SetFile(QString::fromStdString(report));
        window = std::move(dialog);
    } else {
        auto dialog = std::make_unique<gui::CMmiRemoteDeviceEditDlg>();
        // The same four values as the entry Device1 above.
        dialog->SetData(QStringLiteral("123456"), QStringLiteral("07"),
                        QStringLiteral("10.20.30.40"), QStringLiteral("Workshop 2"));
        window = std::move(dialog);
    }
    // Dialogs are shown rather than run with exec(), which would block here before the timer and
    // the input watch exist.
    window->show();

    bool printed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (printed || !window->isVisible()) return;
        printed = true;
        poll.stop();
        // repaint() paints at once, where update() would only queue it, so the content is drawn
        // before the line that announces the window.
        window->repaint();
        std::printf("ready 0x%llx\n", static_cast<unsigned long long>(window->winId()));
        // Output to a pipe is buffered in full; unflushed, the line would reach the reader only at
        // exit.
        std::fflush(stdout);
    });
    poll.start(50);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        // What arrives is read and dropped. A closed input also counts as readable and gives 0,
        // which ends the program, as does a read error.
        char buffer[64];
        // exit(), not quit(): a page refuses the close that quit() asks of every window.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) QCoreApplication::exit(0);
    });
    // Counts from here, not from the ready line, and gives the same exit code 0 as a closed input.
    QTimer::singleShot(60000, &application, [] { QCoreApplication::exit(0); });
    const int result = application.exec();
    // Destroyed by hand, since the window would otherwise live until main returns and outlast the
    // toolkit and the configuration released next.
    window.reset();
    toolkit.release();
    gui::ReleaseConfiguration();
    return result;
}
