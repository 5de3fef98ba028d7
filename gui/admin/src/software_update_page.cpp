/*
 * Shows a page on which the user picks a software update package for one device and follows the
 * progress. LoadPackages collects the packages of two toolkit folders in packages_, and SetDevice
 * filters them by the device's hardware id into the list. Each list item carries an index into
 * packages_ or a marker for the special update, which GetSelectedPackage turns back into a path or
 * the marker's number. SetProgress disables the page while an update runs, and GetProgress takes
 * an enabled page as idle.
 */
#include "guiadmin/software_update_page.h"

#include "guiadmin/device_entry.h"

#include "guiadmin/toolkit_folders.h"
#include "guictl/dialog_texts.h"
#include "guictl/resources.h"

#include <QGroupBox>

#include <algorithm>

namespace gui {
CMmiSoftwareUpdatePage::CMmiSoftwareUpdatePage(QWidget* parent)
    : CMmiPageBase(parent, kTemplateWidth, kTemplateHeight) {
    // The boxes are created before the controls inside them, because Qt stacks later siblings
    // above earlier ones; the other way round they would lie on top of the list.
    const auto group = [this](int32_t id, QRect place) {
        auto* g = new QGroupBox(this);
        SetControlId(g, id);
        g->setGeometry(place);
    };
    group(kIdDeviceGroup, DialogRect(0, 0, 110, 70));
    group(kIdPackageGroup, DialogRect(115, 0, 230, 190));
    group(kIdProgressGroup, DialogRect(0, 193, 345, 32));
    auto* name = new QLabel(this);
    SetControlId(name, kIdNameLabel);
    name->setGeometry(DialogRect(6, 11, 98, 8));
    device_ = new CTkDevice(this);
    SetControlId(device_, kIdDevice);
    device_->setGeometry(DialogRect(6, 21, 98, 42));
    list_ = new QListWidget(this);
    SetControlId(list_, kIdList);
    list_->setGeometry(DialogRect(121, 10, 218, 174));
    // Sorting makes a row differ from the order of adding, so a row is no index into packages_;
    // the items carry that index as user data.
    list_->setSortingEnabled(true);
    progress_ = new QProgressBar(this);
    SetControlId(progress_, kIdProgress);
    progress_->setGeometry(DialogRect(6, 205, 333, 12));
    progress_->setTextVisible(false);
    message_ = new QLabel(this);
    SetControlId(message_, kIdMessage);
    message_->setGeometry(DialogRect(10, 10, 325, 40));
    message_->setWordWrap(true);

    // OnInitDialog
    SetLanguageFont(this);
    // The controls are found by their ids, so this has to come after all of them are created and
    // numbered.
    const struct {
        int32_t id;
        const char* key;
    } texts[] = {{kIdMessage, "General/NoDeviceAvailable"},
                 {kIdDeviceGroup, "SoftwareUpdate/Group_DiagnosisMultiplexer"},
                 {kIdNameLabel, "General/Static_Name"},
                 {kIdProgressGroup, "SelfDiagnosis/Group_Progress"},
                 {kIdPackageGroup, "SoftwareUpdate/Group_SoftwareUpdatePackages"}};
    for (const auto& t : texts)
        SetControlText(FindControl(this, t.id), WindowText(t.key));
    message_->hide();
    progress_->setRange(0, kProgressEnd);
    progress_->setValue(0);
    device_->SetImageList(LoadImageList({131, 137, 135, 136, 138, 139}, QSize(32, 32)));
}

void CMmiSoftwareUpdatePage::LoadPackages() {
    // List items hold positions in packages_, so a rebuild makes them stale until the list is
    // filled again below.
    packages_.clear();
    // The position in this array becomes folderKind: 0 for packages listed by name, 1 for those
    // that make the special update available.
    const QString folders[2] = {ToolkitDirectory(6), ToolkitDirectory(7)};
    for (int32_t kind = 0; kind < 2; ++kind)
        for (const QString& file : FilesOfFolder(folders[kind])) {
            UpdatePackage p;
            p.path = JoinPath(folders[kind], file);
            p.name = file;
            p.folderKind = kind;
            p.hardwareIds = UpdateHardwareIdList(UpdateHardwareIdText(p.path));
            packages_.push_back(p);
        }
    if (filter_ > 0) FillPackageList(filter_);
}

// Besides hardwareId this reads entry_, which must already describe the same device. An id below 1
// just empties the list.
void CMmiSoftwareUpdatePage::FillPackageList(int32_t hardwareId) {
    if (hardwareId < 1) {
        list_->clear();
        return;
    }
    // The text is copied before clear() deletes the item; it serves to restore the selection at
    // the end.
    const QString remembered = list_->currentItem() ? list_->currentItem()->text() : QString();
    list_->clear();
    if (packages_.empty()) return;
    const bool specialFits =
        std::any_of(packages_.begin(), packages_.end(), [&](const UpdatePackage& p) {
            return p.folderKind == 1 && p.Matches(hardwareId);
        });
    // A special-update value below 1 (-1: not yet compared) counts as none.
    const int32_t special = std::max(entry_.field47, 0);
    // Packages are listed by name unless a package of kind 1 fits and the device has a special
    // value above 0.
    if (!specialFits || special == 0) {
        progress_->setRange(0, kProgressEnd);
        for (size_t i = 0; i < packages_.size(); ++i) {
            if (packages_[i].folderKind != 0 || !packages_[i].Matches(hardwareId)) continue;
            auto* item = new QListWidgetItem(packages_[i].name);
            item->setData(Qt::UserRole, int32_t(i));
            list_->addItem(item);
        }
    } else if (entry_.serialNumber >= 1000 && entry_.serialNumber < 1000000 && special < 100) {
        // A single entry stands for the special update. With a serial number outside 1000 to
        // 999999, or a special value of 100 or more, neither branch runs and the list stays empty.
        QString text;
        GetWindowText(QStringLiteral("Start/Button_SoftwareUpdate"), text);
        if (text.isEmpty()) text = QStringLiteral("Podlink Software Update");
        auto* item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, kSpecialEntry);
        list_->addItem(item);
        // A special value of 3 makes the bar end at 3 * kProgressEnd; the branch above sets it
        // back to one kProgressEnd.
        progress_->setRange(0, kProgressEnd * special);
    }
    if (list_->count() == 0) return;
    // The first row is selected when the remembered text is no longer in the list.
    int32_t select = 0;
    for (int32_t row = 0; row < list_->count(); ++row)
        if (!remembered.isEmpty() &&
            list_->item(row)->text().compare(remembered, Qt::CaseInsensitive) == 0) {
            select = row;
            break;
        }
    list_->setCurrentRow(select);
}

void CMmiSoftwareUpdatePage::SetDevice(const CMmiDeviceEntry& entry) {
    // Stored first, because FillPackageList takes the special value and the serial number from
    // entry_.
    entry_ = entry;
    // The 0 for an Osprey empties the list and also keeps a later LoadPackages from filling it.
    const int32_t filter = entry.partType != Vonda_PART_OSPREY ? entry.hardwareId : 0;
    FillPackageList(filter);
    filter_ = filter;
    // A logical number 7 is shown as "07"; a negative one gives no caption.
    const QString caption = entry.partType == Vonda_PART_OSPREY ? QStringLiteral("Osprey")
                            : entry.logicalNumber >= 0
                                ? QString::asprintf("%02d", int(entry.logicalNumber))
                                : QString();
    device_->SetDevice(caption, entry.statusText, pictureOf(entry.partType, entry.hardwareId),
                       entry.textColour, entry.backColour, entry.logicalNumber, entry.serialNumber);
}

void CMmiSoftwareUpdatePage::ClearDevice() {
    list_->clear();
    // With the filter at 0, LoadPackages can run without a device and leave the list empty.
    filter_ = 0;
    device_->SetDevice(QString(), QString(), -1, 0, 0, CTkDevice::kResetKind, 0);
    entry_ = CMmiDeviceEntry{};
}

void CMmiSoftwareUpdatePage::EnablePage(bool on) {
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w == message_) continue;
        w->setVisible(on);
        w->setEnabled(on);
    }
    message_->setVisible(!on);
    // Has to follow the loop, which enables device_ along with the other controls.
    device_->setEnabled(false);
}

// The serial may be written even when the result is false, so both outputs count only after true.
bool CMmiSoftwareUpdatePage::GetSelectedPackage(QString& path, int32_t& serial) {
    if (!owner_) return false;
    const int32_t row = list_->currentRow();
    if (row < 0 || row > kMostEntries || !list_->item(row)) return false;
    serial = device_->GetNumber();
    if (serial < 1) return false;
    const int32_t value = list_->item(row)->data(Qt::UserRole).toInt();
    if (value == kSpecialEntry) {
        path = QString::number(kSpecialEntry);
        return true;
    }
    if (value < 0 || size_t(value) >= packages_.size()) return false;
    path = packages_[size_t(value)].path;
    return true;
}

// A position of 0 or more locks the page and moves the bar; a negative one ends the run, clears
// the bar and unlocks the page.
void CMmiSoftwareUpdatePage::SetProgress(int32_t position) {
    if (position >= 0) {
        if (isEnabled()) setEnabled(false);
        // QProgressBar ignores a value above its maximum, so without the limit an overshoot would
        // leave the bar where it was.
        progress_->setValue(std::min(position, progress_->maximum()));
    } else {
        progress_->setValue(0);
        setEnabled(true);
    }
}

int32_t CMmiSoftwareUpdatePage::GetProgress() const {
    return isEnabled() ? -1 : progress_->value();
}

} // namespace gui
