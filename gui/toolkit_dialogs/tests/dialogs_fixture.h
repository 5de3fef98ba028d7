// What the tests of the toolkit's windows share: a toolkit folder of their own with the
// project's English language file (texts left out where a test says so), bound as the source
// of the windows' texts the way the toolkit library binds its language file; the opening of
// links caught for every scheme they use; the timers driven by hand; and a driver that acts on
// the question from inside its own event loop.
#pragma once
#include "guictl/gui_configuration.h"
#include "guictl/mapping.h"
#include "guictl/tk_text.h"
#include "testkit/TempDir.h"
#include "tkdialogs/remote_question.h"
#include "tkserver/toolkit_ui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest/QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace dialogstest {

constexpr int kWaitMs = 10000;

// The texts of the English file by message id, empty where it lacks one.
inline std::string languageText(int32_t id) {
    tk::CConfigurationBase* configuration = gui::GetConfiguration();
    tk::C_String text;
    return configuration && configuration->GetTranslation(id, "", text, "")
               ? std::string(text.GetData())
               : std::string();
}

// Every link the windows open, in place of the desktop's opening.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kSchemes[] = {"http", "https", "file", "ftp", "mailto"};
    UrlCatcher() {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlCatcher() override {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    std::vector<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// One timeout of a window's timer, as its interval running out gives it.
inline void tick(const QTimer& timer, int times = 1) {
    for (int i = 0; i < times; ++i)
        QMetaObject::invokeMethod(const_cast<QTimer*>(&timer), "timeout", Qt::DirectConnection);
}

// The question on the screen, if one is.
inline tkdlg::CRemoteQuestion* openQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* q = qobject_cast<tkdlg::CRemoteQuestion*>(w); q && q->isVisible()) return q;
    return nullptr;
}

// Acts on the question as soon as it shows: a modal question runs its own event loop, so
// whatever answers it has to come from inside that loop.
class QuestionDriver {
  public:
    explicit QuestionDriver(std::function<void(tkdlg::CRemoteQuestion&)> act)
        : act_(std::move(act)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            tkdlg::CRemoteQuestion* q = openQuestion();
            if (!q) return;
            poll_.stop();
            thread_ = q->thread();
            acted_ = true;
            act_(*q);
        });
        poll_.start(1);
    }
    bool acted() const { return acted_; }
    // The thread the question lived on.
    QThread* thread() const { return thread_; }

  private:
    std::function<void(tkdlg::CRemoteQuestion&)> act_;
    QTimer poll_;
    bool acted_ = false;
    QThread* thread_ = nullptr;
};

class DialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VCI_PROGRAMDATA", data_.path().c_str(), 1);
        loadLanguage({});
        tk::TkSetUiTextSource(&languageText);
    }
    void TearDown() override {
        tk::TkSetToolkitUi(nullptr);
        tk::TkSetUiTextSource(nullptr);
        gui::ReleaseConfiguration();
        unsetenv("VCI_PROGRAMDATA");
        // What the windows let go of goes now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The English file without the lines of these text ids.
    void loadLanguage(const std::vector<std::string>& without) {
        namespace fs = std::filesystem;
        fs::create_directories(folder_.file("language"));
        std::ofstream(folder_.file("toolkit.ini")) << "[Toolkit]\nToolkitLanguage=en\n";
        std::ifstream in(GUI_LANGUAGE_FILE, std::ios::binary);
        std::ofstream out(folder_.file("language/mmien.xml"), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            bool keep = true;
            for (const std::string& id : without)
                keep = keep && line.find("id=\"" + id + "\"") == std::string::npos;
            if (keep) out << line << '\n';
        }
        out.close();
        ASSERT_NE(gui::LoadConfiguration(folder_.path().c_str()), nullptr);
    }
    static QString text(int32_t id) { return gui::ToQString(languageText(id).c_str()); }

    testkit::CTempDir folder_{"tkdlg_"};
    testkit::CTempDir data_{"tkdlgdata_"};
    UrlCatcher urls_;
};

} // namespace dialogstest
