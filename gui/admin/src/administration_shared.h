// What the administration dialog shares with its device-list and worker threads, and the events
// by which the threads reach the GUI thread. A thread that did not end within its stop wait
// keeps its share, so nothing here goes while it still runs; it reaches the dialog only through
// `receiver`, which the dialog clears before it goes.
#pragma once
#include "guiadmin/administration_dlg.h"
#include "tkcommon/c_mutex.h"
#include "vonda/vonda_toolkit.h"

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace gui {

// The dialog's posted messages.
const QEvent::Type& AdminCommandEventType();
const QEvent::Type& AdminMessageEventType();
const QEvent::Type& AdminCallEventType();

// A command with its two parameters; both 0 is the refresh request of the list thread.
struct AdminCommandEvent : QEvent {
    AdminCommandEvent(int32_t w, int32_t l)
        : QEvent(AdminCommandEventType()), wParam(w), lParam(l) {}
    int32_t wParam, lParam;
};
// A failure a thread found: the message kind and its code, shown on the GUI thread.
struct AdminMessageEvent : QEvent {
    AdminMessageEvent(int32_t k, int32_t c) : QEvent(AdminMessageEventType()), kind(k), code(c) {}
    int32_t kind, code;
};
// Work for the GUI thread (the pages' progress of a running action).
struct AdminCallEvent : QEvent {
    explicit AdminCallEvent(std::function<void(CMmiAdministrationDlg&)> f)
        : QEvent(AdminCallEventType()), call(std::move(f)) {}
    std::function<void(CMmiAdministrationDlg&)> call;
};

struct RecordFree {
    void operator()(Vonda_DEVICE* d) const {
        VondadeviceClear(d);
        delete d;
    }
};
using OwnedRecord = std::unique_ptr<Vonda_DEVICE, RecordFree>;

struct CMmiAdministrationDlg::Shared {
    tk::C_Mutex listLock{"ToolkitAdministrationDlg", true};
    MmiDeviceEntries pending; // under listLock
    int32_t channel = 1;      // fixed before the first thread starts

    std::mutex receiverLock;
    QObject* receiver = nullptr;
    // The event is made under the lock, which the GUI thread takes before it looks at an event
    // (CMmiAdministrationDlg::event): its bytes then pass in an order every race checker sees,
    // Qt's own queue not being built for them.
    template <class MakeEvent> void post(MakeEvent make) {
        std::lock_guard<std::mutex> g(receiverLock);
        if (receiver) QCoreApplication::postEvent(receiver, make());
    }
    void onGui(std::function<void(CMmiAdministrationDlg&)> call) {
        post([&call] { return new AdminCallEvent(std::move(call)); });
    }

    // The worker's action, set by the GUI thread before the worker starts.
    struct Action {
        int32_t page = 0;
        bool factoryReset = false;
        int32_t serial = 0;
        std::string packageFile;
        OwnedRecord record; // the configuration, built on the GUI thread
    } action;
    // What the worker gives back; the GUI thread reads it once `workerRunning` is clear.
    struct Outcome {
        int32_t result = 0;
        std::string reportFile;
        std::vector<std::pair<int32_t, int32_t>> messages; // kinds 2 and 8, in order
        bool selfTestReported = false;
        bool networkVci = false;
        std::string logFile;
        int32_t values[4] = {0, 0, 0, 0};
    } outcome;
    std::atomic<bool> workerRunning{false};
};

// The list thread's and the worker's user functions.
bool AdminListThreadProc(void* userData, void* parameter, int32_t reason);
bool AdminWorkerProc(void* userData, void* parameter, int32_t reason);
// The background half of the list: reads the toolkit's list into the pending entries. Failures
// are shown at once by `dialog`, or posted to the dialog when it is null (the list thread).
int32_t ReadAdminDeviceList(CMmiAdministrationDlg::Shared& shared, CMmiAdministrationDlg* dialog);

} // namespace gui
