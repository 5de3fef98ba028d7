// The library's two windows, the question before a connection to a remote device and the
// progress window of the automatic update, behind one interface. Without a desktop the library
// runs headless: the question waits out its countdown (75 pauses of 200 ms, plat::pauseMs)
// and goes ahead, and the progress window is a record of what it would show. A test installs
// its own; a Qt widget program gets the windows of the dialogs plugin beside the library (the
// library itself links no Qt), asked for at each call that opens a window until it has them.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

namespace tk {

// Message ids of the dialogs' texts in the language file.
enum UiText : int32_t {
    kUiTextUpdateCaption = 256,
    kUiTextButtonOk = 257,
    kUiTextButtonCancel = 258,
    kUiTextWarningCaption = 272,
    kUiTextRemoteConnect = 273,
    kUiTextDoYouWantToContinue = 274,
};

struct RemoteQuestionTexts {
    std::string caption, firstLine, secondLine, ok, cancel;
};

constexpr int32_t kQuestionCountdown = 75;
constexpr uint32_t kQuestionTickMs = 200;

class ToolkitUi {
  public:
    virtual ~ToolkitUi() = default;
    // 1 for OK or a countdown that ran out, 0 for Cancel.
    virtual int32_t AskRemoteConnect(const RemoteQuestionTexts& texts) = 0;
    // Opens (unless open) or closes the progress window; its caption text comes along.
    virtual void ProgressShow(bool show, const std::string& caption) = 0;
    virtual void ProgressSetTitle(const std::string& text) = 0;
    virtual void ProgressSetStatus(const std::string& text) = 0;
    // The line below the bar: the text, or the target itself when the text is empty; a target
    // makes the line a link.
    virtual void ProgressSetLink(const std::string& text, const std::string& target) = 0;
    virtual void ProgressSetPosition(int32_t position, int32_t low, int32_t high) = 0;
    // Runs what waits for the calling thread, without waiting for more.
    virtual void PumpMessages() {}
};

// The dialogs plugin: a library of this name in the toolkit library's own folder whose C entry
// of this name answers the interface of the running Qt widget application, or null. `release`
// takes the interface out again when it goes (only while it is the one installed); a null
// `release` tells the plugin that the library goes, and it answers null.
using ToolkitUiRelease = void (*)(ToolkitUi* ui);
using ToolkitUiEntry = ToolkitUi* (*)(ToolkitUiRelease release);
constexpr const char* kToolkitUiPlugin = "vxmgr_qt.so";
constexpr const char* kToolkitUiEntry = "TkQtToolkitUi";
// The Qt widget library as the loader names it; the plugin is looked for only while it is loaded.
constexpr const char* kQtWidgetsLibrary = "libQt6Widgets.so.6";

// What the progress window shows.
struct ProgressState {
    bool open = false;
    std::string caption, title, status, line, linkTarget;
    bool lineVisible = false;
    int32_t position = 0, low = 0, high = 100;
};

// The interface without a desktop.
class CHeadlessUi : public ToolkitUi {
  public:
    int32_t AskRemoteConnect(const RemoteQuestionTexts& texts) override;
    void ProgressShow(bool show, const std::string& caption) override;
    void ProgressSetTitle(const std::string& text) override;
    void ProgressSetStatus(const std::string& text) override;
    void ProgressSetLink(const std::string& text, const std::string& target) override;
    void ProgressSetPosition(int32_t position, int32_t low, int32_t high) override;
    ProgressState Progress() const;

  private:
    mutable std::mutex lock_;
    ProgressState progress_;
};

// Installs the process's interface; null returns to the headless one. The interface must
// outlive its installation. An installed interface is never replaced by the plugin's.
void TkSetToolkitUi(ToolkitUi* ui);
ToolkitUi& TkToolkitUi();
// The headless interface of the process (what it shows while no other is installed).
CHeadlessUi& TkHeadlessUi();

// The texts by message id; without a source (the language file not bound) every text is empty.
using UiTextSource = std::string (*)(int32_t messageId);
void TkSetUiTextSource(UiTextSource source);

// The operations the library calls, on the installed interface with the language file's texts.
int32_t TkApiAskRemoteConnect();
void TkProgressShow(bool show);
void TkProgressSetTitle(const char* text);
void TkProgressSetStatus(const char* text);
void TkProgressSetLink(const char* text, const char* target);
void TkProgressSetPosition(int32_t position, int32_t low, int32_t high);
// What waits for the calling thread on the installed interface: nothing without a desktop.
void TkPumpMessages();
// As the library is unloaded: the plugin (which stays, its windows bound to the application)
// calls nothing of it any more.
void TkLetGoOfPluginUi();

} // namespace tk
