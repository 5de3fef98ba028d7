// The administration dialog's device list: the list thread reads the toolkit's list into the
// pending entries, the GUI thread shows the entries the current page may show, and selecting a
// row tells every page which VCI is meant.
#include "administration_shared.h"
#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"

#include <algorithm>
#include <thread>

namespace gui {
namespace {

// These two results of VondaToolkitGetDeviceList do not count as failures in ReadAdminDeviceList:
// the records are still read.
constexpr int32_t kDuplicateNumber = 930;
constexpr int32_t kDuplicateAddress = 931;

// Gives a value outside 2 to 60 the default instead of clamping it, so 61 yields
// kDefaultUpdateSeconds and not 60. Without a configuration, 0 takes the same way.
int32_t updateSeconds() {
    const tk::CConfigurationBase* c = GetConfiguration();
    const int32_t seconds = c ? c->values.adminUpdateInterval : 0;
    return seconds < 2 || seconds > 60 ? CMmiAdministrationDlg::kDefaultUpdateSeconds : seconds;
}

// The list's image of an entry by its status class.
int32_t imageOf(const CMmiDeviceEntry& e) {
    // Any class but 6 is itself the image index. Class 6 is split further by part type and then by
    // hardware id.
    if (e.statusClass != 6) return e.statusClass;
    if (e.partType == Vonda_PART_UNIDENTIFIED) return 8;
    if (e.partType == Vonda_PART_ZEPHRA) return 10;
    return e.hardwareId == 36 ? 9 : 3;
}

} // namespace

// Fills s.pending under the list lock and returns the number of entries, or 0 if the lock was not
// obtained, in which case pending keeps its old content. The list thread passes no dialog, so its
// messages are posted as events; getListOfDevices passes the dialog and reports them directly.
int32_t ReadAdminDeviceList(CMmiAdministrationDlg::Shared& s, CMmiAdministrationDlg* dialog) {
    if (!s.listLock.Lock(CMmiAdministrationDlg::kListLockWaitMs,
                         "CMmiAdministrationDlg::getListOfDevices"))
        return 0;
    std::vector<std::pair<int32_t, int32_t>> failures;
    // Every return after the lock was taken must go through here. The lock is given back before
    // any failure is reported, because handling a message may stop the list thread, which may
    // itself be waiting for the lock.
    const auto finish = [&](int32_t count) {
        s.listLock.UnLock();
        for (const auto& [kind, code] : failures)
            if (dialog)
                dialog->OnToolkitMessage(kind, code, true);
            else
                s.post([&] { return new AdminMessageEvent(kind, code); });
        return count;
    };
    // Cleared before the toolkit is asked, so a failed or empty reading leaves no stale entries
    // behind.
    s.pending.clear();
    Vonda_DEVICE** records = nullptr;
    const int32_t listed = VondaToolkitGetDeviceList(0, &records);
    if (listed != 0 && listed != kDuplicateNumber && listed != kDuplicateAddress) {
        failures.emplace_back(CMmiAdministrationDlg::kMsgDeviceList, listed);
        VondadeviceDeleteArray(&records);
        return finish(0);
    }
    if (!records || !records[0]) {
        VondadeviceDeleteArray(&records);
        return finish(0);
    }
    // The record array ends with a null pointer, which is also why records[0] is tested above
    // before the list counts as filled.
    for (Vonda_DEVICE** p = records; *p; ++p) {
        CMmiDeviceEntry e;
        e.SetFromRecord(*p);
        s.pending.push_back(e);
    }
    VondadeviceDeleteArray(&records);

    Vonda_DEVICE* selected = nullptr;
    const int32_t found = VondaToolkitDeviceGetSelected(s.channel, &selected);
    if (found == 0 && selected) {
        const int32_t partType = RecordValue(selected, Vonda_DEV_PART_TYPE);
        const int32_t serial = RecordValue(selected, Vonda_DEV_SERIAL_NUMBER);
        const int32_t flags = RecordValue(selected, Vonda_DEV_FLAGS);
        // Only the first match is marked. An entry matches by serial number, or by both being of
        // the Osprey part type, whatever their serial numbers are.
        for (CMmiDeviceEntry& e : s.pending)
            if (e.serialNumber == serial ||
                (partType == Vonda_PART_OSPREY && e.partType == Vonda_PART_OSPREY)) {
                // The mark is 2 if the record carries the automatic selection flag and 1
                // otherwise; showListOfDevices accepts both as a preselection.
                e.selectedMark = flags & kEntryFlagAutoSelection ? 2 : 1;
                break;
            }
    } else if (found != 0 && found != 530 && found != 531) {
        // Results 530 and 531 pass silently and simply leave all entries unmarked. Others are
        // reported, but the list that was read is kept.
        failures.emplace_back(CMmiAdministrationDlg::kMsgSelectedDevice, found);
    }
    if (selected) VondadeviceFree(selected);
    // Sorted while the lock is still held, since showListOfDevices compares old and new entries
    // position by position. The stable sort keeps the toolkit's order among entries that compare
    // equal.
    std::stable_sort(s.pending.begin(), s.pending.end(),
                     [](const CMmiDeviceEntry& a, const CMmiDeviceEntry& b) {
                         return CompareEntries(a, b) < 0;
                     });
    return finish(int32_t(s.pending.size()));
}

// Runs on the list thread and is called once per reason. The thread_local variables carry the
// share and the registration from the start call through the readings to the exit call.
bool AdminListThreadProc(void*, void* parameter, int32_t reason) {
    // The thread's share and registration, for as long as it runs.
    thread_local std::shared_ptr<CMmiAdministrationDlg::Shared> shared;
    thread_local bool registered = false;
    switch (reason) {
    case tk::kReasonStart: {
        // The parameter is a heap-allocated shared_ptr that this call takes over: it is moved out
        // and the holder deleted. The share thus lives until the exit call even if the dialog has
        // dropped its own reference.
        auto* handed = static_cast<std::shared_ptr<CMmiAdministrationDlg::Shared>*>(parameter);
        shared = std::move(*handed);
        delete handed;
        registered = VondaToolkitInitialiseToolkit() == 0;
        break;
    }
    case tk::kReasonExit:
        // Undone only if the start call succeeded, so that registrations and releases stay paired.
        if (registered) VondaToolkitUnInitialiseToolkit();
        registered = false;
        shared.reset();
        break;
    case 0:
        if (shared && registered) {
            ReadAdminDeviceList(*shared, nullptr);
            // Posted after every reading, even a failed one. The GUI objects themselves are not
            // touched from this thread.
            shared->post([] { return new AdminCommandEvent(0, 0); });
        }
        break;
    default:
        break;
    }
    return true;
}

int32_t CMmiAdministrationDlg::getListOfDevices() {
    return ReadAdminDeviceList(*shared_, this);
}

bool CMmiAdministrationDlg::StartThreadVciList() {
    // A running thread is stopped first so that there is never a second one. Passing false keeps
    // the dialog's own toolkit registration.
    if (listThread_) StopThreadVciList(false);
    auto thread = std::make_unique<tk::CUserThread>(&AdminListThreadProc,
                                                    "CMmiAdministrationDlg::StartThreadVciList",
                                                    kListThreadIntervalMs, 2, 1);
    auto* share = new std::shared_ptr<Shared>(shared_);
    if (!thread->ThreadStart(nullptr, share)) return false; // a late start still takes `share`
    listThread_ = std::move(thread);
    // The timer takes milliseconds, so 5 seconds become 5000.
    refreshTimer_.start(updateSeconds() * 1000);
    return true;
}

// Returns whether a thread was there to stop. With release set it also gives back the toolkit
// registration, but only if this dialog made it; clearing initialisedHere_ keeps a second call
// from releasing it twice.
bool CMmiAdministrationDlg::StopThreadVciList(bool release) {
    refreshTimer_.stop();
    watchTimer_.stop();
    const bool running = bool(listThread_);
    if (listThread_) {
        listThread_->ThreadStop();
        listThread_.reset();
    }
    if (release && initialisedHere_) {
        VondaToolkitUnInitialiseToolkit();
        initialisedHere_ = false;
    }
    return running;
}

// Only signals the list thread, so the GUI thread does not wait for the toolkit here.
void CMmiAdministrationDlg::OnRefreshTimer() {
    if (listThread_) listThread_->SetUserEvent(0);
}

// The row is checked against shown_ because callers use it as an index into that vector; -1 means
// no usable selection.
int32_t CMmiAdministrationDlg::GetSelectedIndex() const {
    const int32_t row = list_->GetSelectedRow();
    return row >= 0 && row < int32_t(shown_.size()) ? row : -1;
}

int32_t CMmiAdministrationDlg::GetSelectedSerial() {
    const int32_t row = GetSelectedIndex();
    return row >= 0 ? shown_[size_t(row)].serialNumber : -1;
}

// Covers only the entries shown on the current page. Negative numbers are left out, 0 is included
// and duplicates are kept.
std::vector<int32_t> CMmiAdministrationDlg::GetUsedNumbers() {
    std::vector<int32_t> numbers;
    for (const CMmiDeviceEntry& e : shown_)
        if (e.logicalNumber >= 0) numbers.push_back(e.logicalNumber);
    return numbers;
}

// Two lines, with the status text in the second. Number 3 gives "03" in the first line, followed
// by " / " and the medium if the address is not 0; an Osprey entry shows "D" instead.
QString CMmiAdministrationDlg::ListRowText(const CMmiDeviceEntry& e) const {
    if (e.partType == Vonda_PART_OSPREY) return QStringLiteral("D\n") + e.statusText;
    QString text = QString::asprintf("%02d", int(e.logicalNumber));
    if (e.address != 0) {
        QString medium;
        if (e.medium == kMediumCable)
            medium = WindowText("General/Cable");
        else
            GetEnumText(QStringLiteral("VCIAccessMediumType"), 1, medium);
        text += QStringLiteral(" / ") + medium;
    }
    return text + QLatin1Char('\n') + e.statusText;
}

void CMmiAdministrationDlg::SetListRow(int32_t row, const CMmiDeviceEntry& e) {
    list_->SetItemText(row, 0, ListRowText(e));
    MmiRowStyle style;
    InitRowStyle(style);
    style.columnA = style.columnC = -1;
    style.userValue = uint32_t(e.available);
    QString badge;
    if (e.partType == Vonda_PART_OSPREY) {
        badge = QStringLiteral("Osprey");
        style.imageB = 4;
    } else if (e.logicalNumber >= 0) {
        // Number 7 gives the badge "07". An entry with a negative number that is not an Osprey
        // gets neither badge nor image, and columnB becomes -1 below.
        badge = QString::asprintf("%02d", int(e.logicalNumber));
        style.imageB = imageOf(e);
    }
    if (!badge.isEmpty()) {
        style.columnB = 0;
        COLORREF text = 0, back = 0;
        GetColorRange(badge, text, back);
        style.badgeTextColour = text;
        style.badgeBackColour = back;
    } else {
        style.columnB = -1;
    }
    list_->SetRowStyle(row, style);
}

// Takes the pending entries over into shown_ and the list widget. Returns the number of rows after
// a rebuild, and 0 if the lock was not obtained or the rows were left as they are.
int32_t CMmiAdministrationDlg::showListOfDevices() {
    const int32_t rowCount = list_->GetItemCount();
    if (!LockList("CMmiAdministrationDlg::showListOfDevices")) return 0;
    // Must be read before shown_ is replaced, because the selected row is looked up in the old
    // entries.
    const int32_t rememberedSerial = GetSelectedSerial();
    const MmiDeviceEntries& pending = shared_->pending;
    // The warnings are shown once the lock is given back: the panel stops the list thread,
    // which may wait for the lock.
    std::vector<std::pair<int32_t, int32_t>> warnings;
    // Starts as already warned if the member flag was cleared by an earlier pass, so each kind of
    // duplicate is reported once until its flag is set again.
    bool numberWarned = !warnDuplicateNumber_, addressWarned = !warnDuplicateAddress_;
    for (size_t i = 0; i < pending.size(); ++i)
        for (size_t j = i + 1; j < pending.size(); ++j) {
            const CMmiDeviceEntry &a = pending[i], &b = pending[j];
            if (!a.available || !b.available) continue;
            // Numbers below 1 may repeat: among available entries numbered 0, 0, 4, 4 only the 4
            // is reported. Address 0 is exempt in the same way below.
            if (!numberWarned && a.logicalNumber >= 1 && a.logicalNumber == b.logicalNumber) {
                warnings.emplace_back(kMsgDuplicateNumber, a.logicalNumber);
                numberWarned = true;
                warnDuplicateNumber_ = false;
            }
            if (!addressWarned && a.address != 0 && a.address == b.address) {
                warnings.emplace_back(kMsgDuplicateAddress, 0);
                addressWarned = true;
                warnDuplicateAddress_ = false;
            }
        }
    const auto finish = [&](int32_t result) {
        UnlockList();
        for (const auto& [kind, code] : warnings)
            OnToolkitMessage(kind, code, true);
        return result;
    };

    MmiDeviceEntries visible;
    for (const CMmiDeviceEntry& e : pending)
        if (e.IsShownOnPage(currentPage_)) visible.push_back(e);
    // Decides whether the existing rows can stay. The size test against shown_ also keeps the
    // index in the following loop within range.
    bool same = !pending.empty() && !shown_.empty() && int32_t(visible.size()) == rowCount &&
                visible.size() <= shown_.size();
    for (size_t i = 0; same && i < visible.size(); ++i)
        same = CompareEntries(shown_[i], visible[i]) <= 0;
    if (same) {
        shown_ = visible;
        int32_t row = -1;
        for (size_t i = 0; i < shown_.size(); ++i)
            if (shown_[i].serialNumber == rememberedSerial) row = int32_t(i);
        // The lock is given back before OnSelectDevice, which can wait in a local loop while
        // device information is read; holding it would block the list thread for that time.
        const int32_t result = finish(0);
        if (currentPage_ == kPageSoftwareUpdate)
            OnSelectDevice(row, false);
        else
            UpdateButtons(-1);
        return result;
    }
    shown_ = visible;
    if (pending.empty() && rowCount == 0) {
        const int32_t result = finish(0);
        OnSelectDevice(-1, false);
        return result;
    }

    const int32_t count = int32_t(shown_.size());
    list_->setUpdatesEnabled(false);
    // Makes OnItemChanged ignore the selection changes caused below; the pages are told once at
    // the end instead.
    selectingByProgram_ = true;
    list_->clearSelection();
    list_->ClearRowStyles();
    // Rows are reused and only the difference is added or removed at the end: from 3 rows to 5
    // entries, two are inserted. SetListRow then rewrites every row.
    while (list_->GetItemCount() < count)
        list_->InsertItem(list_->GetItemCount(), QString());
    while (list_->GetItemCount() > count)
        list_->DeleteItem(list_->GetItemCount() - 1);
    int32_t serial = rememberedSerial;
    bool byMark = false;
    for (int32_t row = 0; row < count; ++row) {
        const CMmiDeviceEntry& e = shown_[size_t(row)];
        // The toolkit's mark counts only if no row was selected before, and the first marked entry
        // wins.
        if (serial == -1 && (e.selectedMark == 1 || e.selectedMark == 2)) {
            serial = e.serialNumber;
            byMark = true;
        }
        SetListRow(row, e);
    }
    if (list_->GetColumnWidth(0) != list_->viewport()->width() - 1)
        list_->SetColumnWidth(0, list_->viewport()->width() - 1);
    list_->setUpdatesEnabled(true);
    // Stays -1 if the wanted serial number is no longer shown; OnSelectDevice then clears the
    // pages.
    int32_t row = -1;
    for (int32_t i = 0; i < count; ++i)
        if (shown_[size_t(i)].serialNumber == serial) {
            row = i;
            break;
        }
    if (row >= 0) {
        list_->setCurrentItem(list_->topLevelItem(row));
        list_->EnsureVisible(row);
    }
    selectingByProgram_ = false;
    const int32_t result = finish(count);
    const bool markCounts = currentPage_ == kPageSelfDiagnosis ||
                            currentPage_ == kPageSoftwareUpdate ||
                            currentPage_ == kPageRemoteDevices;
    OnSelectDevice(row, byMark && markCounts);
    return result;
}

void CMmiAdministrationDlg::OnItemChanged() {
    if (selectingByProgram_) return;
    const int32_t row = list_->GetSelectedRow();
    // Losing the selection does not clear the pages.
    if (row < 0) return;
    OnSelectDevice(row, true);
    UpdateButtons(row);
}

void CMmiAdministrationDlg::OnTabChange() {
    // Set before the list is shown, as the page decides which entries are visible.
    currentPage_ = tab_->GetCurSel();
    showListOfDevices();
}

// Passes the entry of the row to the pages, or empties them if the row is out of range. With
// refresh set, the information page also has the device read if its cached data needs it.
void CMmiAdministrationDlg::OnSelectDevice(int32_t row, bool refresh) {
    const int32_t count = int32_t(shown_.size());
    if (row < 0 || row >= count) {
        selectedRow_ = -1;
        checkin_->SetDevice(-1, 0, -2, 0, QString(), 0, 0);
        selfDiagnosis_->SetDevice(-1, 0, -2, 0, QString(), 0, 0, 0);
        update_->ClearDevice();
        information_->BuildRows(false, true, false);
        checkin_->HideControls(false);
    } else {
        selectedRow_ = row;
        if ((currentPage_ == kPageInformation && refresh) || currentPage_ == kPageCheckin ||
            currentPage_ == kPageSoftwareUpdate)
            RefreshInformation(row);
        if (row >= int32_t(shown_.size())) return; // the list changed meanwhile
        // Taken as a copy after RefreshInformation, whose local loop may have let shown_ be
        // replaced.
        const CMmiDeviceEntry e = shown_[size_t(row)];
        checkin_->SetDevice(e.partType, e.hardwareId, e.logicalNumber, e.serialNumber, e.statusText,
                            e.textColour, e.backColour);
        update_->SetDevice(e);
        selfDiagnosis_->SetDevice(e.partType, e.hardwareId, e.logicalNumber, e.serialNumber,
                                  e.nameText, e.textColour, e.backColour, e.powerState);
        // Find may also return the cache's own head node, which does not stand for a device and is
        // treated like no result.
        if (const CMmiDeviceInfo* node = cache_.Find(e.serialNumber); node && node != &cache_) {
            information_->SetDeviceInfo(node->GetItems());
            checkin_->BuildRows(false, e.partType);
            checkin_->SetDeviceInfo(node->GetItems());
        } else if (currentPage_ != kPageInformation && currentPage_ != kPageCheckin) {
            information_->BuildRows(false, true, false);
            checkin_->HideControls(false);
            checkin_->BuildRows(false, e.partType);
        }
    }
    // Depends on the list having entries, not on one being selected: with three entries and row -1
    // the pages stay enabled.
    const bool any = count > 0;
    information_->EnablePage(any);
    checkin_->ShowList(any);
    update_->EnablePage(any);
    selfDiagnosis_->EnablePage(any);
    for (QWidget* page : {static_cast<QWidget*>(information_), static_cast<QWidget*>(checkin_),
                          static_cast<QWidget*>(update_), static_cast<QWidget*>(selfDiagnosis_)})
        page->setEnabled(any);
    UpdateButtons(-1);
}

void CMmiAdministrationDlg::RefreshInformation(int32_t row) {
    if (row < 0 || row >= int32_t(shown_.size())) return;
    // A copy, because the fill thread uses it while the local loop may replace shown_.
    const CMmiDeviceEntry entry = shown_[size_t(row)];
    if (!entry.NeedsRefresh(&cache_)) return;
    const bool available = entry.available != 0;
    if (available) {
        EnableControls(false, false, 0);
        header_->StartAnimation();
    }
    // The fill talks to the VCI; the GUI thread waits in a local loop meanwhile, so the window
    // stays drawn. The cache is not touched by anything else until the fill has ended.
    std::atomic<bool> done{false};
    int32_t result = 0;
    std::thread fill([&] {
        // The fill thread registers with the toolkit for itself, as the list thread does, and
        // releases only what it obtained.
        const bool registered = VondaToolkitInitialiseToolkit() == 0;
        result = entry.FillInformation(&cache_);
        if (registered) VondaToolkitUnInitialiseToolkit();
        // Set last, so that result is already written when the waiting loop sees it.
        done = true;
    });
    WaitLocally([&] { return done.load(); });
    // Needed before the function returns: the thread refers to local variables, and destroying a
    // std::thread that is still joinable ends the program.
    fill.join();
    if (available) {
        header_->StopAnimation();
        EnableControls(true, false, 0);
    }
    OnToolkitMessage(kMsgSelectedDevice, result, true);
}

} // namespace gui
