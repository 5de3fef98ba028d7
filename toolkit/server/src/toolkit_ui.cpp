#include "tkserver/toolkit_ui.h"

#include "platform/timed_wait.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/outside_library.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace tk {
namespace {

// Null means that the headless interface serves. Whoever installs an interface must keep it alive
// until it is withdrawn.
std::atomic<ToolkitUi*> installed{nullptr};
std::atomic<UiTextSource> textSource{nullptr};

std::string text(int32_t id) {
    const UiTextSource source = textSource.load();
    return source ? source(id) : std::string();
}

std::string orEmpty(const char* s) {
    return s ? s : "";
}

// The plugin stays loaded once it gave an interface: that interface lives in it.
std::mutex g_pluginLock;
// Set together with g_pluginUi under g_pluginLock, and only once the plugin has given an
// interface.
void* g_plugin = nullptr;
ToolkitUi* g_pluginUi = nullptr;

// RTLD_NOLOAD only asks whether the library is already in the process. A hit still adds a
// reference, which dlclose gives back.
bool qtWidgetsLoaded() {
    void* qt = dlopen(kQtWidgetsLibrary, RTLD_LAZY | RTLD_NOLOAD);
    if (!qt) return false;
    dlclose(qt);
    return true;
}

// Withdraws the interface only if it is still the installed one, so a successor is not removed. It
// takes no lock and can therefore run while g_pluginLock is held.
void releaseUi(ToolkitUi* ui) {
    ToolkitUi* expected = ui;
    installed.compare_exchange_strong(expected, nullptr);
}

// Before a window opens: in a Qt widget program the plugin's windows, unless an interface is
// installed already. A plugin that answers null (no QApplication) is let go again.
void offerPluginUi() {
    if (installed.load()) return;
    std::lock_guard<std::mutex> g(g_pluginLock);
    // Asked again under the lock, because another thread may have installed an interface since the
    // first look.
    if (installed.load() || !qtWidgetsLoaded()) return;
    void* plugin = g_plugin ? g_plugin : TkLoadOutsideLibrary(kToolkitUiPlugin);
    if (!plugin) return;
    const auto entry = reinterpret_cast<ToolkitUiEntry>(dlsym(plugin, kToolkitUiEntry));
    ToolkitUi* ui = entry ? entry(&releaseUi) : nullptr;
    if (!ui) {
        // Only a handle loaded in this call is closed. The remembered one stays, since g_pluginUi
        // lives in it.
        if (plugin != g_plugin) dlclose(plugin);
        return;
    }
    g_plugin = plugin;
    g_pluginUi = ui;
    ToolkitUi* none = nullptr;
    // The exchange succeeds only on null, so an interface set through TkSetToolkitUi in the
    // meantime wins.
    if (installed.compare_exchange_strong(none, ui))
        TkTrace(kTraceInformation, "The library's windows are those of %s", kToolkitUiPlugin);
}

} // namespace

// Blocks the caller for the whole countdown, kQuestionCountdown ticks of kQuestionTickMs each.
int32_t CHeadlessUi::AskRemoteConnect(const RemoteQuestionTexts&) {
    // Nobody answers: the countdown runs out and the connection goes ahead.
    for (int32_t left = kQuestionCountdown; left >= 1; --left)
        plat::pauseMs(kQuestionTickMs);
    return 1;
}

void CHeadlessUi::ProgressShow(bool show, const std::string& caption) {
    std::lock_guard<std::mutex> g(lock_);
    // Showing an open display again changes nothing, not even the caption. A real change clears
    // all earlier texts and positions.
    if (show == progress_.open) return;
    progress_ = ProgressState{};
    progress_.open = show;
    if (show) progress_.caption = caption;
}

void CHeadlessUi::ProgressSetTitle(const std::string& t) {
    std::lock_guard<std::mutex> g(lock_);
    if (progress_.open) progress_.title = t;
}

void CHeadlessUi::ProgressSetStatus(const std::string& t) {
    std::lock_guard<std::mutex> g(lock_);
    if (progress_.open) progress_.status = t;
}

void CHeadlessUi::ProgressSetLink(const std::string& t, const std::string& target) {
    std::lock_guard<std::mutex> g(lock_);
    if (!progress_.open) return;
    if (!target.empty()) progress_.linkTarget = target;
    // The target stands in for a missing text. If both are empty, the line shown before stays.
    const std::string& line = t.empty() ? target : t;
    if (line.empty()) return;
    progress_.line = line;
    progress_.lineVisible = true;
}

void CHeadlessUi::ProgressSetPosition(int32_t position, int32_t low, int32_t high) {
    std::lock_guard<std::mutex> g(lock_);
    if (!progress_.open) return;
    progress_.low = low;
    progress_.high = high;
    progress_.position = position;
}

ProgressState CHeadlessUi::Progress() const {
    std::lock_guard<std::mutex> g(lock_);
    return progress_;
}

CHeadlessUi& TkHeadlessUi() {
    static CHeadlessUi ui;
    return ui;
}

void TkSetToolkitUi(ToolkitUi* ui) {
    installed = ui;
}

ToolkitUi& TkToolkitUi() {
    ToolkitUi* ui = installed.load();
    return ui ? *ui : TkHeadlessUi();
}

void TkSetUiTextSource(UiTextSource source) {
    textSource = source;
}

int32_t TkApiAskRemoteConnect() {
    RemoteQuestionTexts texts{text(kUiTextWarningCaption), text(kUiTextRemoteConnect),
                              text(kUiTextDoYouWantToContinue), text(kUiTextButtonOk),
                              text(kUiTextButtonCancel)};
    // Has to come before TkToolkitUi is asked, or the question would go to the headless interface
    // even though the plugin could show it.
    offerPluginUi();
    TkTrace(kTraceInformation, "Remote device question '%s': '%s' '%s' [%s] [%s]",
            texts.caption.c_str(), texts.firstLine.c_str(), texts.secondLine.c_str(),
            texts.ok.c_str(), texts.cancel.c_str());
    const int32_t answer = TkToolkitUi().AskRemoteConnect(texts) ? 1 : 0;
    TkTrace(kTraceInformation, "Remote device question answered %d", int(answer));
    return answer;
}

void TkProgressShow(bool show) {
    if (show) offerPluginUi();
    TkToolkitUi().ProgressShow(show, show ? text(kUiTextUpdateCaption) : std::string());
}

void TkProgressSetTitle(const char* t) {
    TkToolkitUi().ProgressSetTitle(orEmpty(t));
}

void TkProgressSetStatus(const char* t) {
    TkToolkitUi().ProgressSetStatus(orEmpty(t));
}

void TkProgressSetLink(const char* t, const char* target) {
    TkToolkitUi().ProgressSetLink(orEmpty(t), orEmpty(target));
}

void TkProgressSetPosition(int32_t position, int32_t low, int32_t high) {
    TkToolkitUi().ProgressSetPosition(position, low, high);
}

void TkPumpMessages() {
    TkToolkitUi().PumpMessages();
}

// Tells the plugin to drop its interface, then withdraws it here. The library stays loaded and
// g_plugin stays set, so a later window can ask the same plugin again.
void TkLetGoOfPluginUi() {
    std::lock_guard<std::mutex> g(g_pluginLock);
    if (!g_plugin) return;
    if (const auto entry = reinterpret_cast<ToolkitUiEntry>(dlsym(g_plugin, kToolkitUiEntry)))
        entry(nullptr);
    releaseUi(g_pluginUi);
}

} // namespace tk
