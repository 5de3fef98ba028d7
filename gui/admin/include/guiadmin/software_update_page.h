// The software-update page: the update packages that fit the selected VCI (or, for VCIs that
// need it, the one special-update entry) and the progress of an update, which the main
// dialog's worker thread runs.
#pragma once
#include "guiadmin/device_entry.h"
#include "guiadmin/page_base.h"
#include "guiadmin/page_owner.h"
#include "guiadmin/update_package.h"
#include "guictl/device_button.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>

#include <cstdint>

namespace gui {

// Page state lives in a copied device entry, a package vector and the filter, with the controls as
// plain child pointers that start null.
class CMmiSoftwareUpdatePage : public CMmiPageBase {
    Q_OBJECT

  public:
    // Numbers such as 1001, 1009 and 1018 are also ids of the self-diagnosis page, so an id names
    // a control only together with its page.
    enum ControlId : int32_t {
        kIdMessage = 1001,
        kIdDeviceGroup = 1002,
        kIdPackageGroup = 1003,
        kIdProgressGroup = 1005,
        kIdNameLabel = 1007,
        kIdProgress = 1009,
        kIdList = 1018,
        kIdDevice = 1023
    };
    static constexpr int32_t kTemplateWidth = 345, kTemplateHeight = 225;
    static constexpr int32_t kProgressEnd = 180;
    // Lies above kMostEntries, so it cannot be taken for one of up to 1000 package entries.
    static constexpr int32_t kSpecialEntry = 9999;
    static constexpr int32_t kMostEntries = 1000;

    explicit CMmiSoftwareUpdatePage(QWidget* parent = nullptr);

    // The owner is not owned; the main dialog passes itself in CreatePages, right after
    // constructing the page.
    void SetOwner(IMmiPageOwner* owner) { owner_ = owner; }
    void LoadPackages();
    void SetDevice(const CMmiDeviceEntry& entry);
    void ClearDevice();
    void EnablePage(bool on);
    bool GetSelectedPackage(QString& path, int32_t& serial);
    void SetProgress(int32_t position);
    int32_t GetProgress() const;

    QListWidget* List() const { return list_; }
    QProgressBar* Progress() const { return progress_; }
    CTkDevice* DeviceButton() const { return device_; }
    QLabel* Message() const { return message_; }
    // Refers to the page's own vector, so elements must not be kept across a reload.
    const UpdatePackages& Packages() const { return packages_; }
    int32_t Filter() const { return filter_; }

  private:
    void FillPackageList(int32_t hardwareId);

    IMmiPageOwner* owner_ = nullptr;
    CTkDevice* device_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* message_ = nullptr;
    CMmiDeviceEntry entry_;
    int32_t filter_ = -1;
    UpdatePackages packages_;
};

} // namespace gui
