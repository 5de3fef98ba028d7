/*
 * Brings a newly connected device up to date: it counts the waiting updates and then shows a
 * notice, installs special files or installs the automatic packages. Installing happens on a
 * worker thread while the calling thread pumps messages and watches a deadline. The two share one
 * context: the caller fills in channel and kind before the start, and the worker leaves its
 * outcome in the context's record before it sets done. After a timeout the caller reports that
 * instead and does not read the worker's record.
 */
#include "system_update.h"

#include "api_frame.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/timed_wait.h"
#include "tkcommon/tk_trace.h"
#include "tkcommon/user_thread.h"
#include "tkserver/server_commands.h"
#include "tkserver/toolkit_ui.h"
#include "vonda/vonda_toolkit.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace tk {
namespace {

enum UpdateText : int32_t {
    kTextBooting = 260,
    kTextInformation = 261,
    kTextFinished = 262,
    kTextImportant1 = 263,
    kTextImportant2 = 264,
    kTextImportant3 = 265,
    kTextImportant4 = 266,
    kTextImportant5 = 267
};

// Progress units per package. Two packages give a range of 60 * 5 = 300, with the packages at 60
// and 120 and the booting text at 180.
constexpr int32_t kStepWidth = 60;
// Only this brand gets special files installed; others are shown the notice.
constexpr int32_t kBrandSpecialUpdates = 2;
constexpr uint32_t kWorkerIntervalMs = 1000;
constexpr uint32_t kDoneWaitMs = 100;
constexpr uint32_t kFinishedPauseMs = 250;

// What the caller and its worker share; the worker keeps its share while it runs, so a worker
// that is given up never writes into freed memory.
struct TkSystemUpdateContext {
    int32_t channel = 0;
    int32_t special = 0;
    C_ApiCall record;
    plat::Event done{true};
    // Set when the caller gave the worker up: it then makes no further call.
    std::atomic<bool> givenUp{false};
};
using SharedContext = std::shared_ptr<TkSystemUpdateContext>;

std::string text(int32_t id) {
    C_String out;
    TkApiGetTranslation(id, "", out);
    return out.GetData();
}

// The text of `preferred` when the language file has it, else that of `fallback`.
std::string textTried(bool tryFirst, int32_t preferred, int32_t fallback) {
    C_String out;
    if (tryFirst && TkApiGetTranslation(preferred, "", out)) return out.GetData();
    return text(fallback);
}

// Only a notice: its texts and a countdown of TimeSpecialUpdate seconds.
void showNotice(int32_t count) {
    // A negative count selects the other pair of texts, each falling back to the usual one when it
    // has no translation.
    const bool negative = count < 0;
    TkProgressShow(true);
    TkProgressSetTitle(textTried(negative, kTextImportant4, kTextImportant1).c_str());
    TkProgressSetStatus(textTried(negative, kTextImportant5, kTextImportant2).c_str());
    CConfigurationBase* configuration = TkApiConfiguration();
    if (configuration && !configuration->infoUpdateLink.IsEmpty())
        TkProgressSetLink(text(kTextImportant3).c_str(), configuration->infoUpdateLink.GetData());
    const int32_t seconds = configuration ? configuration->values.timeSpecialUpdate : 0;
    // Longer countdowns move in coarser steps but keep their length: 20 seconds are 200 steps of
    // 100 ms, 45 are 180 steps of 250 ms, and 90 are 180 steps of 500 ms.
    const uint32_t stepMs = seconds < 30 ? 100 : seconds < 60 ? 250 : 500;
    const int32_t steps = seconds > 0 ? seconds * int32_t(1000 / stepMs) : 0;
    for (int32_t left = steps; left > 0; --left) {
        TkProgressSetPosition(left, 0, steps - 1);
        plat::pauseMs(stepMs);
    }
    TkProgressShow(false);
}

// Each early return after a failed call leaves the reason in c.record, which the caller takes over
// once done is set.
void installPackages(TkSystemUpdateContext& c) {
    int32_t n = 0;
    if (!TkApiGetValue(c.channel, UPDATE_COUNTAUTO, &n, c.record) || !c.record.Succeeded()) return;
    const int32_t high = kStepWidth * (n + 3);
    for (int32_t i = 0; i < n && !c.givenUp; ++i) {
        int32_t index = i;
        char name[kTkApiTextCap] = {};
        if (!TkApiDispatchValues(c.channel, UPDATE_PACKET, &index, nullptr, nullptr,
                                 TkApiInOut(name, sizeof name), TkApiIn(nullptr), TkApiIn(nullptr),
                                 c.record))
            return;
        // The caller may have given up during the dispatch, so the flag is tested again before an
        // install starts. It does not interrupt a call already under way.
        if (c.givenUp) return;
        TkProgressSetStatus(name);
        TkProgressSetPosition(kStepWidth * (i + 1), 0, high);
        if (!TkApiSetValue(c.channel, UPDATE_RUN, i, c.record) || !c.record.Succeeded()) return;
    }
    if (c.givenUp) return;
    TkProgressSetPosition(kStepWidth * (n + 1), 0, high);
    TkProgressSetStatus(text(kTextBooting).c_str());
    // Waits on the last package by its index, which is 1 when there are two.
    TkApiSetValue(c.channel, UPDATE_WAIT, n - 1, c.record);
}

void installSpecialFiles(TkSystemUpdateContext& c) {
    int32_t n = 0;
    TkApiGetValue(c.channel, UPDATE_COUNTSPECIAL, &n, c.record);
    char* list = nullptr;
    TkApiGetString(c.channel, UPDATE_FILE_SPECIAL, &list, c.record); // a failure gives no list
    if (n > 0 && list && *list) {
        std::vector<std::string> files;
        std::string current;
        // The loop also visits the closing zero, so the last name is stored without a trailing
        // semicolon. Empty parts are dropped: "a;;b" gives a and b.
        for (const char* p = list;; ++p) {
            if (*p == ';' || *p == '\0') {
                if (!current.empty()) files.push_back(current);
                current.clear();
                if (*p == '\0') break;
            } else {
                current += *p;
            }
        }
        const int32_t high = kStepWidth * (n + 3);
        for (size_t i = 0; i < files.size() && !c.givenUp; ++i) {
            TkProgressSetStatus(plat::baseName(files[i]).c_str());
            TkProgressSetPosition(kStepWidth * (int32_t(i) + 1), 0, high);
            const int32_t result = VondaToolkitUpdateFirmware(c.channel, files[i].c_str(), 1);
            // A result of 200 or more ends the run, and the remaining files are not tried. Lower
            // results are recorded and the next file follows.
            if (result > 199) {
                c.record.SetResult(kSystemUpdateSpecialFailed);
                break;
            }
            c.record.SetDllResult(uint32_t(result));
        }
    }
    // The list belongs to this function, also when it is empty or n is 0.
    if (list) VondaToolkitDeleteChar(list);
}

// Called by the thread object with a reason: the start sets up the toolkit for this thread, the
// user event 0 does the installing, and the exit undoes the setup. done is set after either
// install function returns, failed or not, so the caller need not wait for the deadline.
bool TkSystemUpdateWorker(void* data, void*, int32_t reason) {
    auto* share = static_cast<SharedContext*>(data);
    if (!share) return true;
    TkSystemUpdateContext& c = **share;
    switch (reason) {
    case kReasonStart:
        if (const auto setModule = TkTraceControl().setModule) setModule("vxmgr");
        VondaToolkitInitialiseToolkit();
        break;
    case kReasonExit:
        VondaToolkitUnInitialiseToolkit();
        delete share; // the worker's share of the context
        break;
    case 0:
        if (c.special == 0)
            installPackages(c);
        else
            installSpecialFiles(c);
        c.done.set();
        break;
    default:
        break;
    }
    return true;
}

} // namespace

// Special updates come first: a negative count, or a positive one for another brand, only shows
// the notice. With no specials the automatic count decides, and below 1 nothing is shown or
// started.
int32_t toolkitSystemUpdate(int32_t channel, int32_t, C_ApiCall& record) {
    auto context = std::make_shared<TkSystemUpdateContext>();
    context->channel = channel;
    int32_t specials = 0;
    if (TkApiGetValue(channel, UPDATE_COUNTSPECIAL, &specials, record) && record.Succeeded() &&
        specials != 0) {
        int32_t brand = 0;
        VondaToolkitDeviceGetBrand(channel, &brand);
        if (specials < 1 || brand != kBrandSpecialUpdates) {
            showNotice(specials);
            return record.GetPublicResult();
        }
        context->special = 1;
    }
    int32_t count = specials;
    if (!context->special &&
        (!TkApiGetValue(channel, UPDATE_COUNTAUTO, &count, record) || !record.Succeeded()))
        return record.GetPublicResult();
    if (count < 1) return record.GetPublicResult();

    TkProgressShow(true);
    TkProgressSetTitle(text(kTextInformation).c_str());
    TkProgressSetStatus("");

    CUserThread worker(TkSystemUpdateWorker, "toolkitSystemUpdate", kWorkerIntervalMs, 2, 1);
    // The worker gets its own shared pointer on the heap and deletes it on exit, so the context
    // can outlive this function.
    auto* share = new (std::nothrow) SharedContext(context);
    bool givenUp = false;
    if (share && worker.ThreadStart(share, nullptr)) {
        // One package's time is added on top: three packages may take four times
        // kSystemUpdatePerPackageMs.
        const uint64_t deadline = plat::monoMs() + uint64_t(count + 1) * kSystemUpdatePerPackageMs;
        worker.SetUserEvent(0);
        while (!context->done.wait(0)) {
            if (plat::monoMs() > deadline) {
                context->givenUp = true;
                worker.ThreadTerminate();
                givenUp = true;
                break;
            }
            // The short wait paces the loop and sets how often messages are pumped, so the
            // progress window stays responsive.
            if (context->done.wait(kDoneWaitMs)) break;
            TkPumpMessages();
        }
    }
    worker.ThreadStop();

    TkProgressSetStatus(text(kTextFinished).c_str());
    TkProgressSetPosition(count, 0, count);
    plat::pauseMs(kFinishedPauseMs);
    TkProgressShow(false);

    // After a timeout the worker may still be writing to its record, so only the timeout code is
    // used.
    if (givenUp)
        record.SetResult(kSystemUpdateTimedOut);
    else
        record.SetHResult(context->record.GetHResult());
    return record.GetPublicResult();
}

} // namespace tk
