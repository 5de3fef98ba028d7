// Shows one of the toolkit's own windows for people to look at (scripts/screenshots.sh takes
// its picture): toolkit_dialogs_gallery question|progress. When the window is ready it prints
// "ready <window id>" and stays until its standard input closes (or a minute has passed).
//
// question - the remote-device question with the English texts, its countdown a few seconds on;
// progress - the progress window of an automatic update, its bar part way, with the link line.
#include "guictl/application.h"
#include "guictl/gui_configuration.h"
#include "tkdialogs/progress_window.h"
#include "tkdialogs/qt_toolkit_ui.h"
#include "tkdialogs/remote_question.h"

#include "picture_run.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// The language file's text of a message id, as the toolkit library gives it to its windows.
std::string text(int32_t id) {
    tk::C_String out;
    tk::CConfigurationBase* configuration = gui::GetConfiguration();
    return configuration && configuration->GetTranslation(id, "", out, "") ? out.GetData() : "";
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = gui::ToolkitModuleFolder();
    gui::PrepareProgramEnvironment(folder);
    QApplication application(argc, argv);
    gui::SetUpApplication(application);
    gui::StartProgram(folder);
    const bool question = argc == 2 && std::strcmp(argv[1], "question") == 0;
    if (!question && !(argc == 2 && std::strcmp(argv[1], "progress") == 0)) {
        std::fprintf(stderr, "usage: toolkit_dialogs_gallery question|progress\n");
        return 2;
    }

    std::unique_ptr<QWidget> shown;
    tkdlg::CQtToolkitUi ui;
    if (question) {
        auto dialog = std::make_unique<tkdlg::CRemoteQuestion>(
            tk::RemoteQuestionTexts{text(tk::kUiTextWarningCaption), text(tk::kUiTextRemoteConnect),
                                    text(tk::kUiTextDoYouWantToContinue), text(tk::kUiTextButtonOk),
                                    text(tk::kUiTextButtonCancel)});
        // Four seconds on: twenty ticks of its countdown.
        for (int i = 0; i < 20; ++i)
            QMetaObject::invokeMethod(const_cast<QTimer*>(&dialog->Timer()), "timeout");
        dialog->move(0, 0);
        dialog->show();
        shown = std::move(dialog);
    } else {
        ui.Attach();
        ui.ProgressShow(true, text(tk::kUiTextUpdateCaption));
        ui.ProgressSetTitle("Update of VCI 07 (serial number 123456)");
        ui.ProgressSetStatus("Copying update package 3 of 8: engine.tar");
        ui.ProgressSetPosition(3, 0, 8);
        ui.ProgressSetLink("", "https://example.invalid/vci/release-notes");
        ui.ProgressWindow()->move(0, 0);
    }
    QWidget* window = shown ? shown.get() : ui.ProgressWindow();

    const int result =
        gallery::RunForPicture(application, *window, [window] { return window->isVisible(); });
    gui::ReleaseConfiguration();
    return result;
}
