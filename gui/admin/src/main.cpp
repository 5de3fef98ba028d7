// vxadmin: the toolkit's administration program. It lies beside the toolkit library, which it
// finds there, and shows the administration dialog: the VCIs, their information, check-in,
// self-diagnosis, software update and remote devices.
#include "guiadmin/administration_app.h"
#include "guiadmin/administration_dlg.h"
#include "guictl/application.h"
#include "platform/options.h"
#include "platform/stop_signals.h"
#include "tkcommon/vxtrace_binding.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const OPT_tOption kOptions[] = {
    {"/CONFIG", nullptr, "opens the check-in page (also /CON)"},
    {"/SELFDIAG", nullptr, "opens the self-diagnosis page (also /SEL)"},
    {"/UPDATE", nullptr, "opens the software-update page (also /UPD)"},
    {"/DSELF:FILE", nullptr,
     "runs the self-diagnosis of the VCI selected on the automatic\n"
     "selection channel unattended and writes its report to FILE (a blank,\n"
     "':' or '=' before it; the rest of the command line, blanks included);\n"
     "without a FILE the report goes to the standard output; the program ends"},
};
const OPT_tUsage kUsage = {
    "vxadmin",
    "[/CONFIG | /SELFDIAG | /UPDATE | /DSELF:FILE]",
    "The toolkit's administration program: the VCIs, their information, check-in,\n"
    "self-diagnosis, software update and remote devices.",
    kOptions,
    OPT_COUNT(kOptions),
    "Options are found anywhere in the arguments, without regard to case, the first of\n"
    "/CONFIG, /UPDATE, /SELFDIAG, /DSELF winning. Only one vxadmin runs at a time: a second\n"
    "one ends at once. The toolkit library (vxmgr.so) comes from the program's folder; the\n"
    "settings are the toolkit's (toolkit.ini, [MMI_Administration] UpdateInterval,\n"
    "RemoteVciDialog, RemoteVciAllowConfig; [COMServer Settings] AutoSelectChannel,\n"
    "DisableLANSettings), the texts its language files. SIGTERM and SIGINT close the\n"
    "dialog as its Close button does (a waiting question is answered Cancel, a running\n"
    "action finishes first).\n"
    "Exit codes: 0.\n"};

// Read end first, write end second. It is global because a signal handler receives no pointer to
// the dialog.
int g_stopPipe[2] = {-1, -1};

// Does nothing but write a byte, since write is among the few calls allowed in a signal handler.
// The result may be ignored: a full pipe already holds a wake-up.
void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

// Runs the dialog until it ends and returns its result. argc is a reference because QApplication
// keeps referring to it for as long as it lives.
int runDialog(int& argc, char** argv, int32_t page, const std::string& commandLine) {
    const std::string folder = gui::ToolkitModuleFolder();
    gui::PrepareProgramEnvironment(folder);
    QApplication application(argc, argv);
    gui::SetUpApplication(application);
    gui::CMmiAdministrationDlg dialog;
    dialog.SetStartPage(page);
    dialog.SetCommandLine(commandLine);
    // Declared after the dialog and so destroyed before it: the notifier cannot call into a dialog
    // that is gone.
    std::unique_ptr<QSocketNotifier> stop;
    // If no pipe can be made, the dialog still runs, only without the stop handlers.
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        stop = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(stop.get(), &QSocketNotifier::activated, &dialog, [&dialog] {
            char bytes[16];
            // Empties the pipe, as the notifier would otherwise fire again at once. The
            // non-blocking read ends the loop when nothing is left, and several signals merge into
            // one request.
            while (::read(g_stopPipe[0], bytes, sizeof bytes) > 0) {
            }
            dialog.RequestEnd();
        });
        // Installed last, when the pipe is open and the notifier connected, so the handler has a
        // valid descriptor to write to.
        plat::installStopSignals(onStopSignal);
    }
    return dialog.exec();
}

} // namespace

int main(int argc, char** argv) {
    // Help is given only when it is the sole argument; next to others it goes on to the program
    // like the rest.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        OPT_vPrintUsage(&kUsage, stdout);
        return OPT_EXIT_HELP;
    }
    tk::TkBindTraceLibrary();
    // The callback holds argc and argv by reference, which is sound because program lives within
    // main.
    gui::CMmiAdministrationApp program([&](int32_t page, const std::string& commandLine) {
        return runDialog(argc, argv, page, commandLine);
    });
    program.InitInstance(gui::JoinAdminArguments(argc, argv));
    // The exit code is taken from ExitInstance; what InitInstance returns is not used.
    return program.ExitInstance();
}
