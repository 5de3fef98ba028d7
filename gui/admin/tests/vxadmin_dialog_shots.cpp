// The administration dialog for people to look at, over simvci VCIs in a private toolkit world:
//   vxadmin_dialog_shots main      - three VCIs (01 available, chosen, its information read;
//                                    02 in use; 03 reserved) on the information page
//   vxadmin_dialog_shots panel     - two VCIs numbered 05: the duplicate-number warning's panel
//   vxadmin_dialog_shots selftest  - a self-test running on VCI 07, its progress at 67 %
// print "ready <window id>" once the dialog shows it and stay until their standard input closes
// (or a minute has passed): scripts/screenshots.sh takes their pictures.
//   vxadmin_dialog_shots demo [--for SECONDS] [vxadmin arguments]
// runs the program vxadmin over the three VCIs of "main" (01 runs self-tests, its packages and
// update packages are there) and ends with it; with --for it is closed (SIGTERM, as its Close
// button) after that many seconds. scripts/demo-gui.sh uses it.
#include "admin_fixture.h"
#include "guiadmin/administration_dlg.h"
#include "guiadmin/device_entry.h"
#include "guiadmin/self_diagnosis_page.h"
#include "testkit/ChildProcess.h"
#include "zip_fixture.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using gui::CMmiAdministrationDlg;
using programtest::Vci;

// The self-test VCI's options: its progress answers in turn (the last repeats); its software
// versions.
std::vector<std::string> selfTestOptions(const char* progress = "PS=30,PS=67,END") {
    return {"--conn-state",
            "on",
            "--selftest-port",
            "4002",
            "--selftest",
            progress,
            "--selftest-task",
            "selfDiag",
            "--file",
            "/_system/update/VERSION.TXT=>UBOOT:SYS:2.1.0\\nBOOTIMAGE:SYS:5.4.2\\n"
            "CSD:SYS:3.3.1\\nRELEASE:SYS:R15\\n"};
}

std::vector<std::unique_ptr<Vci>> threeVcis() {
    std::vector<std::unique_ptr<Vci>> vcis;
    vcis.push_back(std::make_unique<Vci>(1, 104711, "available", selfTestOptions()));
    vcis.push_back(std::make_unique<Vci>(2, 208150, "busy_autorun"));
    vcis.push_back(std::make_unique<Vci>(3, 301337, "reserved"));
    return vcis;
}

// The world's self-test and update packages.
void writePackages() {
    const auto package = [](const char* folder, const char* name, const std::string& ini,
                            const char* member = "selftest.ini") {
        ziptest::writeZip(admintest::folder(folder) + name, {{member, ini}});
    };
    admintest::clearFolder(admintest::kSelftestPackages);
    package(admintest::kSelftestPackages, "lan.zip",
            "[general]\napplication=selfDiag\ndescription=LAN interface and cable test\n");
    package(admintest::kSelftestPackages, "quick.zip",
            "[general]\napplication=selfDiag\ndescription=Quick check of the VCI\n");
    package(admintest::kUpdateManual, "podlink_v12_4.zip", "[appl]\nPROVIDES=12.4.0\nHWID=99999\n",
            "update.ini");
}

int demo(int argc, char** argv) {
    int seconds = 0;
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--for") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else
            args.push_back(argv[i]);
    }
    const auto vcis = threeVcis();
    admintest::loadSettings("", "[MMI_Administration]\nRemoteVciDialog=1\n");
    writePackages();
    std::printf("vxadmin over three simulated VCIs: 01 available (it runs self-tests), 02 in "
                "use, 03 reserved\n");
    std::fflush(stdout);
    testkit::CChildProcess program;
    if (!program.start(VXADMIN_PATH, args, programtest::VciWorld::get().environment())) {
        std::fprintf(stderr, "vxadmin_dialog_shots: cannot start %s\n", VXADMIN_PATH);
        return 1;
    }
    if (seconds <= 0) return program.wait(24 * 3600 * 1000);
    const int status = program.wait(seconds * 1000);
    if (status >= 0) return status;
    std::printf("closing vxadmin after %d s\n", seconds);
    return program.stop(SIGTERM, 60000);
}

bool buttonOn(CMmiAdministrationDlg& dialog, int32_t id) {
    auto* b = gui::FindControl<QPushButton>(&dialog, id);
    return b && b->isEnabled() && b->isVisibleTo(&dialog);
}

} // namespace

int main(int argc, char** argv) {
    const std::string picture = argc >= 2 ? argv[1] : "";
    if (picture == "demo") return demo(argc, argv);
    if (argc != 2 || (picture != "main" && picture != "panel" && picture != "selftest")) {
        std::fprintf(stderr, "usage: vxadmin_dialog_shots main|panel|selftest|demo [--for SECONDS] "
                             "[args]\n");
        return 2;
    }
    std::vector<std::unique_ptr<Vci>> vcis;
    if (picture == "main") {
        vcis = threeVcis();
    } else if (picture == "panel") {
        vcis.push_back(std::make_unique<Vci>(5, 500105));
        vcis.push_back(std::make_unique<Vci>(5, 500217));
    } else {
        // It runs until the VCI goes.
        vcis.push_back(
            std::make_unique<Vci>(7, 123456, "available", selfTestOptions("PS=30,PS=67")));
    }
    const std::string folder = gui::ToolkitModuleFolder();
    gui::PrepareProgramEnvironment(folder);
    QApplication application(argc, argv);
    gui::SetUpApplication(application);
    admintest::loadSettings();
    writePackages();
    CMmiAdministrationDlg dialog;
    dialog.SetStartPage(picture == "selftest" ? gui::kPageSelfDiagnosis : 0);
    dialog.show();

    bool printed = false, started = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (printed) return;
        bool ready = false;
        if (picture == "panel") {
            ready = dialog.PanelActive(); // the start-up's list warns already
        } else if (!dialog.StartupDone()) {
            return;
        } else if (dialog.List()->GetItemCount() != int32_t(vcis.size())) {
            dialog.OnRefreshTimer();
        } else if (dialog.List()->GetSelectedRow() != 0) {
            // Chosen as the user does: its information is read.
            dialog.List()->setCurrentItem(dialog.List()->topLevelItem(0));
        } else if (picture == "main") {
            ready = buttonOn(dialog, CMmiAdministrationDlg::kIdPrint);
        } else if (!started) {
            if (buttonOn(dialog, CMmiAdministrationDlg::kIdStart)) {
                started = true;
                dialog.OnButtonStart();
            }
        } else {
            ready = dialog.SelfDiagnosisPage()->GetProgress() == 67;
        }
        if (!ready) return;
        printed = true;
        poll.stop();
        dialog.repaint();
        std::printf("ready 0x%llx\n", static_cast<unsigned long long>(dialog.winId()));
        std::fflush(stdout);
    });
    poll.start(50);
    // The end: a running self-test ends once its VCI has gone, the dialog then ends.
    const auto end = [&] {
        vcis.clear();
        dialog.RequestEnd();
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            end();
        }
    });
    QTimer::singleShot(60000, &dialog, end);
    QObject::connect(&dialog, &QDialog::finished, &application, &QApplication::quit);
    const int result = application.exec();
    return result;
}
