// A program over the shipped toolkit library that connects a remote VCI and tells how it was
// asked: toolkit_dialogs_road_peer widgets|core <vxmgr.so> <VCI address> <serial> ok|cancel
// runs a QApplication (widgets) or a QCoreApplication (core), loads the library, and on a
// worker thread initialises it, enters the VCI as a remote device, selects it on channel 2
// and connects it. A question that shows is answered by its OK or Cancel button. It prints
//   question <caption>|<first line>|<second line>|<OK>|<Cancel>|<1 on the GUI thread>
//   result <the connect's code>
//   plugin <1 when the dialogs plugin is mapped into the process>
//   toolkit-mapped <1 when vxmgr.so is still mapped after it was let go>
// and ends when the worker is done (after two minutes at the latest): the library is let go
// first, then the application quits, so the plugin's windows see the quit without it.
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

bool mapped(const char* name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

QString controlText(QWidget* dialog, const char* id) {
    QWidget* w = dialog->findChild<QWidget*>(QString::fromLatin1(id), Qt::FindDirectChildrenOnly);
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
    return QStringLiteral("<none>");
}

// The question: a dialog with the bar 1001 and the buttons 1 and 2.
QDialog* openQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() &&
            dialog->findChild<QProgressBar*>(QStringLiteral("1001"), Qt::FindDirectChildrenOnly))
            return dialog;
    }
    return nullptr;
}

template <class F> F resolve(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: toolkit_dialogs_road_peer widgets|core <vxmgr.so> "
                             "<address> <serial> ok|cancel\n");
        return 2;
    }
    const bool widgets = std::strcmp(argv[1], "widgets") == 0;
    const std::string address = argv[3], serial = argv[4];
    const bool ok = std::strcmp(argv[5], "ok") == 0;
    std::unique_ptr<QCoreApplication> application;
    if (widgets)
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);

    void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    using Plain = int32_t (*)();
    using Remote = int32_t (*)(const char*, const char*, const char*, int32_t);
    using Select = int32_t (*)(int32_t, const char*, int32_t);
    using Connect = int32_t (*)(int32_t, const char*);
    using Channel = int32_t (*)(int32_t);
    const auto initialise = resolve<Plain>(library, "VondaToolkitInitialiseToolkit");
    const auto uninitialise = resolve<Plain>(library, "VondaToolkitUnInitialiseToolkit");
    const auto setRemote = resolve<Remote>(library, "VondaToolkitSetRemoteDevice");
    const auto select = resolve<Select>(library, "VondaToolkitSelectDevice");
    const auto connect = resolve<Connect>(library, "VondaToolkitConnect");
    const auto disconnect = resolve<Channel>(library, "VondaToolkitDisconnect");
    if (!initialise || !uninitialise || !setRemote || !select || !connect || !disconnect) return 4;

    if (widgets) {
        auto* poll = new QTimer(application.get());
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            QDialog* question = openQuestion();
            if (!question) return;
            poll->stop();
            std::printf("question %s|%s|%s|%s|%s|%d\n", qPrintable(question->windowTitle()),
                        qPrintable(controlText(question, "1002")),
                        qPrintable(controlText(question, "1003")),
                        qPrintable(controlText(question, "1")),
                        qPrintable(controlText(question, "2")),
                        question->thread() == application->thread() ? 1 : 0);
            std::fflush(stdout);
            auto* button = question->findChild<QPushButton*>(QString::fromLatin1(ok ? "1" : "2"),
                                                             Qt::FindDirectChildrenOnly);
            if (button) button->click();
        });
        poll->start(1);
    }

    std::atomic<bool> done{false};
    std::thread worker([&] {
        int32_t result = initialise();
        if (result == 0) result = setRemote(serial.c_str(), address.c_str(), "Workshop", 1);
        if (result == 0) result = select(2, serial.c_str(), 1);
        if (result == 0) {
            result = connect(2, "App");
            if (result == 0) disconnect(2);
        }
        std::printf("result %d\nplugin %d\n", int(result), mapped("/vxmgr_qt.so") ? 1 : 0);
        std::fflush(stdout);
        uninitialise();
        done = true;
    });
    QTimer finish;
    QObject::connect(&finish, &QTimer::timeout, [&] {
        if (!done) return;
        finish.stop();
        worker.join();
        dlclose(library);
        std::printf("toolkit-mapped %d\n", mapped("/vxmgr.so") ? 1 : 0);
        std::fflush(stdout);
        application->quit();
    });
    finish.start(1);
    QTimer::singleShot(120000, application.get(), &QCoreApplication::quit);
    const int status = application->exec();
    if (worker.joinable()) worker.join();
    return status;
}
