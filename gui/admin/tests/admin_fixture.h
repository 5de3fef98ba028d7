// What the tests of the administration program's pages share: the real toolkit library's world
// of the selection program's tests (settings, language file, simvci VCIs on loopback), the
// program's configuration object read from it, a stand-in owner of the pages, the UTC clock
// under the test's hand, device records, and answers to the modal dialogs the pages run.
#pragma once
#include "guiadmin/page_owner.h"
#include "modal_answer.h"
#include "guiadmin/utc_clock.h"
#include "guictl/application.h"
#include "guictl/gui_configuration.h"
#include "toolkit_calls.h"
#include "vci_world.h"
#include "vonda/vonda_toolkit.h"

#include "platform/ini_file.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace admintest {

using programtest::VciWorld;

// The toolkit's folders of the world (self-test logs and packages, manual and special update
// packages), below its application-data folder.
inline std::string folder(const char* name) {
    return VciWorld::get().file(name) + "/";
}
constexpr const char* kSelftestLogs = "selftest_logs";
constexpr const char* kSelftestPackages = "selftest_packages";
constexpr const char* kUpdateManual = "update_manual";
constexpr const char* kUpdateSpecial = "update_special";
constexpr const char* kLogs = "logs";

// toolkit.ini of the world (its [COMServer Settings] lines and further whole sections, the
// world's folders in [Directory]) and no pool file, then the program's configuration object
// read from it.
inline void loadSettings(const std::string& comServer = "", const std::string& sections = "") {
    VciWorld& world = VciWorld::get();
    world.settings(comServer, sections);
    // The toolkit keeps the VCIs it knew, remote ones too, in its pool file: each test starts
    // without the last one's.
    ::unlink(world.file("toolkit_devices.ini").c_str());
    const std::string ini = world.file("Corvid Marrow/Toolkit/toolkit.ini");
    const std::pair<const char*, const char*> folders[] = {{"Logfiles", kLogs},
                                                           {"SelfdiagLog", kSelftestLogs},
                                                           {"SelfdiagPackage", kSelftestPackages},
                                                           {"UpdateManual", kUpdateManual},
                                                           {"UpdateSpecial", kUpdateSpecial}};
    for (const auto& [key, name] : folders) {
        ::mkdir(folder(name).c_str(), 0700);
        plat::writeProfileString(ini, "Directory", key, folder(name).c_str());
    }
    gui::LoadConfiguration(gui::ToolkitModuleFolder().c_str());
}

// Empties one of the world's folders.
inline void clearFolder(const char* name) {
    if (DIR* d = ::opendir(folder(name).c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ::unlink((folder(name) + e->d_name).c_str());
        ::closedir(d);
    }
}
inline std::vector<std::string> filesIn(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The toolkit registered for a test, as the main dialog holds it.
class HeldToolkit {
  public:
    HeldToolkit() : held_(VondaToolkitInitialiseToolkit() == 0) {}
    ~HeldToolkit() { release(); }
    HeldToolkit(const HeldToolkit&) = delete;
    HeldToolkit& operator=(const HeldToolkit&) = delete;
    bool held() const { return held_; }
    void release() {
        if (held_) VondaToolkitUnInitialiseToolkit();
        held_ = false;
    }

  private:
    bool held_;
};

class OwnerStandIn : public gui::IMmiPageOwner {
  public:
    std::vector<int32_t> GetUsedNumbers() override { return numbers; }
    int32_t GetSelectedSerial() override { return selectedSerial; }
    void PostCommand(int32_t id) override { posted.push_back(id); }
    std::vector<int32_t> numbers;
    int32_t selectedSerial = -1;
    std::vector<int32_t> posted;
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

} // namespace admintest
