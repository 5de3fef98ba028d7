// What the tests of the administration program's pages share: the real toolkit library's world
// of the selection program's tests (settings, language file, simvci VCIs on loopback), the
// program's configuration object read from it, a stand-in owner of the pages, the UTC clock
// under the test's hand, device records, and answers to the modal dialogs the pages run.
#pragma once
#include "guiadmin/page_owner.h"
#include "guiadmin/utc_clock.h"
#include "guictl/application.h"
#include "guictl/gui_configuration.h"
#include "toolkit_calls.h"
#include "vci_world.h"
#include "vonda/vonda_toolkit.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace admintest {

using programtest::VciWorld;

// toolkit.ini of the world (its [COMServer Settings] lines and further whole sections), then
// the program's configuration object read from it.
inline void loadSettings(const std::string& comServer = "", const std::string& sections = "") {
    VciWorld::get().settings(comServer, sections);
    gui::LoadConfiguration(gui::ToolkitModuleFolder().c_str());
}

class OwnerStandIn : public gui::IMmiPageOwner {
  public:
    std::vector<int32_t> GetUsedNumbers() override { return numbers; }
    std::vector<int32_t> numbers;
};

// The seconds of the UTC day as the test sets them.
class DrivenUtc {
  public:
    explicit DrivenUtc(uint32_t seconds) {
        now_ = seconds;
        gui::SetUtcSecondsSource([] { return now_.load(); });
    }
    ~DrivenUtc() { gui::SetUtcSecondsSource(nullptr); }
    DrivenUtc(const DrivenUtc&) = delete;
    DrivenUtc& operator=(const DrivenUtc&) = delete;
    void set(uint32_t seconds) { now_ = seconds; }

  private:
    static inline std::atomic<uint32_t> now_{0};
};

struct RecordDeleter {
    void operator()(Vonda_DEVICE* d) const { VondadeviceFree(d); }
};
using Record = std::unique_ptr<Vonda_DEVICE, RecordDeleter>;
inline Record newRecord() {
    Record r(VondadeviceNew());
    VondadeviceInit(r.get());
    return r;
}
inline std::string text(Vonda_DEVICE* r, int32_t field) {
    std::vector<char> buffer(8192, '\0');
    VondadeviceGetText(r, field, 0, buffer.data(), int32_t(buffer.size()));
    return buffer.data();
}
// The field's value, or "absent" (892) as -892.
inline int32_t value(Vonda_DEVICE* r, int32_t field) {
    int32_t v = 0;
    const int32_t result = VondadeviceGetValue(r, field, 0, &v);
    return result == VONDA_OK ? v : -result;
}

// Answers the next modal dialog of type T (once it shows) with `answer`, from the event loop
// that its exec() runs.
template <class T> class ModalAnswer {
  public:
    explicit ModalAnswer(std::function<void(T&)> answer) : answer_(std::move(answer)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            poll_.stop();
            answered_ = true;
            answer_(*dialog);
        });
        poll_.start(5);
    }
    bool answered() const { return answered_; }

  private:
    std::function<void(T&)> answer_;
    QTimer poll_;
    bool answered_ = false;
};

} // namespace admintest
