// The galleries' side of scripts/screenshots.sh: once the window shows what it should, its id
// goes out as "ready <window id>", and the program runs until its standard input closes (or a
// minute has passed), so the script can take the picture first.
#pragma once
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace gallery {

// The application's exit code.
inline int RunForPicture(QApplication& application, QWidget& window, std::function<bool()> ready) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!ready()) return;
        poll.stop();
        std::printf("ready 0x%llx\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    poll.start(20);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) application.quit();
    });
    QTimer::singleShot(60000, &application, &QApplication::quit);
    return application.exec();
}

} // namespace gallery
