// The selection dialog for people to look at, over simvci VCIs in a private toolkit world:
//   vxselect_shots list   - three VCIs (01 available and selected, 02 in use, 03 reserved)
//   vxselect_shots panel  - two VCIs numbered 05: the duplicate-number warning's panel
// print "ready <window id>" once the dialog shows it and stay until their standard input closes
// (or a minute has passed): scripts/screenshots.sh takes their pictures.
//   vxselect_shots demo [--for SECONDS] [vxselect arguments]
// runs the program vxselect over the three VCIs of "list" and ends with it; with --for it is
// closed (SIGTERM, as its Close button) after that many seconds. scripts/demo-gui.sh uses it.
#include "guictl/application.h"
#include "guiselect/selection_dialog.h"
#include "testkit/ChildProcess.h"
#include "vci_world.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using programtest::Vci;
using programtest::VciWorld;

std::vector<std::unique_ptr<Vci>> threeVcis() {
    std::vector<std::unique_ptr<Vci>> vcis;
    vcis.push_back(std::make_unique<Vci>(1, 104711));
    vcis.push_back(std::make_unique<Vci>(2, 208150, "busy_autorun"));
    vcis.push_back(std::make_unique<Vci>(3, 301337, "reserved"));
    return vcis;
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
    VciWorld::get().settings();
    std::printf("vxselect over three simulated VCIs: 01 available, 02 in use, 03 reserved\n");
    std::fflush(stdout);
    testkit::CChildProcess program;
    if (!program.start(VXSELECT_PATH, args)) {
        std::fprintf(stderr, "vxselect_shots: cannot start %s\n", VXSELECT_PATH);
        return 1;
    }
    if (seconds <= 0) return program.wait(24 * 3600 * 1000);
    const int status = program.wait(seconds * 1000);
    if (status >= 0) return status;
    std::printf("closing vxselect after %d s\n", seconds);
    return program.stop(SIGTERM, 30000);
}

} // namespace

int main(int argc, char** argv) {
    const std::string picture = argc >= 2 ? argv[1] : "";
    if (picture == "demo") return demo(argc, argv);
    if (argc != 2 || (picture != "list" && picture != "panel")) {
        std::fprintf(stderr, "usage: vxselect_shots list|panel|demo [--for SECONDS] [args]\n");
        return 2;
    }
    std::vector<std::unique_ptr<Vci>> vcis;
    if (picture == "list") {
        vcis = threeVcis();
    } else {
        vcis.push_back(std::make_unique<Vci>(5, 500105));
        vcis.push_back(std::make_unique<Vci>(5, 500217));
    }
    VciWorld::get().settings();
    const std::string folder = gui::ToolkitModuleFolder();
    gui::PrepareProgramEnvironment(folder);
    QApplication application(argc, argv);
    gui::SetUpApplication(application);
    if (picture == "list") {
        // The VCI the channel has already: the dialog marks it.
        VondaToolkitInitialiseToolkit();
        VondaToolkitSelectDevice(1, "104711", 1);
    }
    gui::CMmiSelectionDlg dialog;
    dialog.show();

    bool printed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool ready = picture == "list"
                               ? dialog.RefreshRunning() && dialog.List()->GetItemCount() == 3 &&
                                     dialog.List()->GetSelectedRow() == 0
                               : dialog.PanelWaiting();
        if (!ready || printed) return;
        printed = true;
        poll.stop();
        dialog.repaint();
        std::printf("ready 0x%llx\n", static_cast<unsigned long long>(dialog.winId()));
        std::fflush(stdout);
    });
    poll.start(20);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) dialog.RequestEnd();
    });
    QTimer::singleShot(60000, &dialog, &gui::CMmiSelectionDlg::RequestEnd);
    QObject::connect(&dialog, &QDialog::finished, &application, &QApplication::quit);
    const int result = application.exec();
    if (picture == "list") VondaToolkitUnInitialiseToolkit();
    return result;
}
