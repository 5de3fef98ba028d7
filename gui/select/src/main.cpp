// vxselect: chooses the VCI that serves a diagnosis channel, at once from its command line
// ("/SELECT") or in the selection dialog. It lies beside the toolkit library, which starts it
// from its own folder.
#include "guictl/application.h"
#include "guiselect/command_line.h"
#include "guiselect/selection_app.h"
#include "guiselect/selection_dialog.h"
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

// Used only to print the help; ParseSelectionCommandLine finds the options by itself, so a change
// there needs one here.
const OPT_tOption kOptions[] = {
    {"/CHANNEL N", nullptr,
     "the diagnosis channel, 1 to 17 (else AutoSelectChannel of the\n"
     "toolkit's settings); also -CHANNEL, with any one character\n"
     "between name and number (\"/CHANNEL:3\", \"/channel=3\")"},
    {"/SELECT N", nullptr,
     "selects the VCI numbered N (below 1000) or with serial number N\n"
     "(from 1000 to 999998) on the channel without a window, and ends;\n"
     "any other N opens the dialog"},
};
const OPT_tUsage kUsage = {
    "vxselect",
    "[/CHANNEL N] [/SELECT N]",
    "Selects the VCI of a diagnosis channel: in the selection dialog, or at once with /SELECT.",
    kOptions,
    OPT_COUNT(kOptions),
    "Options are found anywhere in the arguments, without regard to case; other text is\n"
    "ignored. Only one vxselect runs at a time: a second one ends at once.\n"
    "The toolkit library (vxmgr.so) comes from the program's folder; the settings are the\n"
    "toolkit's (toolkit.ini, [MMI_Selection] UpdateInterval, ShowDefaultPodlink,\n"
    "ShowAvailableOnly, StatusSymbol; [COMServer Settings] AutoSelectChannel), the texts its\n"
    "language files. SIGTERM and SIGINT close the dialog as its Close button does.\n"
    "Exit codes: 0.\n"};

// Read end first, write end second. It is global because a signal handler is given nothing but the
// signal's number.
int g_stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    // write may be called within a signal handler, Qt's functions may not. A full pipe makes the
    // write fail, which loses nothing: the bytes already there wake the notifier.
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

int runDialog(int& argc, char** argv) {
    const std::string folder = gui::ToolkitModuleFolder();
    gui::PrepareProgramEnvironment(folder);
    QApplication application(argc, argv);
    gui::SetUpApplication(application);
    gui::CMmiSelectionDlg dialog;
    // Declared after the dialog and so destroyed before it, which keeps the notifier from calling
    // into a dialog that is gone.
    std::unique_ptr<QSocketNotifier> stop;
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        stop = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(stop.get(), &QSocketNotifier::activated, &dialog, [&dialog] {
            char bytes[16];
            // Emptied to the last byte, since the notifier fires again as long as something is
            // readable; the pipe does not block, so the loop ends when it is empty.
            while (::read(g_stopPipe[0], bytes, sizeof bytes) > 0) {
            }
            dialog.RequestEnd();
        });
        // The handler goes in only once the pipe exists, as it writes to it.
        plat::installStopSignals(onStopSignal);
    }
    return dialog.exec();
}

} // namespace

int main(int argc, char** argv) {
    // Help is recognised only as the single argument.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        OPT_vPrintUsage(&kUsage, stdout);
        return OPT_EXIT_HELP;
    }
    tk::TkBindTraceLibrary();
    gui::CMmiSelectionApp program([&] { return runDialog(argc, argv); });
    program.InitInstance(gui::JoinArguments(argc, argv));
    return program.ExitInstance();
}
