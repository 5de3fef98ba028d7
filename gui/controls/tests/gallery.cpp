// Shows one of the controls' windows for people to look at (scripts/screenshots.sh takes its
// picture): guictl_gallery <picture>. When the window is ready it prints "ready <window id>"
// and stays until its standard input closes (or a minute has passed).
//
// Pictures: header - the main dialogs' header band with the English texts, mid-animation.
#include "guictl/application.h"
#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"
#include "guictl/header_static.h"
#include "guictl/mapping.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// A window and the test that says it shows what it should.
struct Picture {
    std::unique_ptr<QWidget> window;
    std::function<bool()> ready;
};

Picture header() {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("header"));
    auto* band = new gui::CMmiHeaderStatic(window.get());
    band->setGeometry(gui::DialogRect(0, 0, 490, 45));
    window->setFixedSize(band->size());
    QString text;
    gui::GetText(gui::kTextWindow, QStringLiteral("General/Title_PodlinkToolkit"), text);
    band->SetTitle(text);
    gui::GetText(gui::kTextWindow, QStringLiteral("General/Menu_Administration"), text);
    band->SetCaption(text);
    band->CreatePictures(152, 153);
    band->StartAnimation();
    // Ready once the animation has moved past its first frame.
    return {std::move(window), [band] { return band->ActivityPicture()->CurrentFrame() >= 2; }};
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = gui::ToolkitModuleFolder();
    gui::PrepareProgramEnvironment(folder);
    QApplication application(argc, argv);
    gui::SetUpApplication(application);
    gui::StartProgram(folder);
    if (argc != 2 || std::strcmp(argv[1], "header") != 0) {
        std::fprintf(stderr, "usage: guictl_gallery header\n");
        return 2;
    }
    Picture picture = header();
    picture.window->move(0, 0);
    picture.window->show();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!picture.ready()) return;
        poll.stop();
        std::printf("ready 0x%llx\n", static_cast<unsigned long long>(picture.window->winId()));
        std::fflush(stdout);
    });
    poll.start(20);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) application.quit();
    });
    QTimer::singleShot(60000, &application, &QApplication::quit);
    const int result = application.exec();
    gui::ReleaseConfiguration();
    return result;
}
