// The self-diagnosis page: the self-test packages that fit the selected VCI, the chosen
// package's description, the progress of a running test and a log of the runs. The test itself
// runs on the main dialog's worker thread; the page hands out the selected package, takes the
// progress, writes the log lines and, for an unattended run, the plain-text report.
#pragma once
#include "guiadmin/page_base.h"
#include "guiadmin/page_owner.h"
#include "guiadmin/selftest_package.h"
#include "guictl/device_button.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <cstdint>

namespace gui {

class CMmiSelfDiagnosisPage : public CMmiPageBase {
    Q_OBJECT

  public:
    enum ControlId : int32_t {
        kIdMessage = 1001,
        kIdDeviceGroup = 1002,
        kIdPackageGroup = 1003,
        kIdDescriptionGroup = 1004,
        kIdProgressGroup = 1005,
        kIdLogGroup = 1006,
        kIdNameLabel = 1007,
        kIdPowerLabel = 1008,
        kIdProgress = 1009,
        kIdPower = 1010,
        kIdStart = 1011, // the main dialog's Start button
        kIdList = 1018,
        kIdDescription = 1019,
        kIdLog = 1020,
        kIdName = 1023
    };
    static constexpr int32_t kTemplateWidth = 345, kTemplateHeight = 225;
    static constexpr int32_t kProgressEnd = 120;
    // Entries of the list that can name a package.
    static constexpr int32_t kMostEntries = 1000;
    static constexpr const char* kVetraEntry = "Vetra+";

    explicit CMmiSelfDiagnosisPage(QWidget* parent = nullptr);

    void SetOwner(IMmiPageOwner* owner) { owner_ = owner; }
    void LoadPackages();
    void SetDevice(int32_t partType, int32_t hardwareId, int32_t number, int32_t serial,
                   const QString& subtitle, COLORREF textColour, COLORREF backColour,
                   int32_t powerState);
    void EnablePage(bool on);
    bool GetSelectedPackage(QString& path, int32_t& serial, bool& adapter, bool& interaction,
                            int32_t& medium, int32_t& hardwareId);
    void SetProgress(int32_t position);
    int32_t GetProgress() const;
    void ReportResult(bool networkVci, const QString& logFile, int32_t toolkitResult,
                      int32_t testResult, int32_t errors, int32_t warnings);
    void SetUnattended(const QString& reportFile, bool adapter, bool interaction,
                       int32_t runStatus);
    bool HasReportFile() const { return !reportFile_.isEmpty(); }
    // The self-diagnosis log folder of the toolkit; empty on failure.
    bool GetLogFolder(QString& folder) const;
    // The last self-test log's name, forgotten as it is handed out.
    void TakeLastLogFile(QString& name);
    void AppendLog(const QString& line);

    // What the page shows and keeps, for the main dialog and the tests.
    QListWidget* List() const { return list_; }
    QProgressBar* Progress() const { return progress_; }
    QPlainTextEdit* Description() const { return description_; }
    QPlainTextEdit* Log() const { return log_; }
    CTkDevice* NameButton() const { return name_; }
    CTkDevice* PowerButton() const { return power_; }
    QLabel* Message() const { return message_; }
    const SelftestPackages& Packages() const { return packages_; }
    const QString& PackageFolder() const { return folder_; }
    int32_t Filter() const { return filter_; }

  protected:
    void focusInEvent(QFocusEvent* event) override;

  private:
    void FillPackageList(int32_t filter);
    void ShowDescription();
    const SelftestPackage* packageOfRow(int32_t row) const;
    void writeReport(bool networkVci, const QString& logFile, int32_t toolkitResult,
                     int32_t testResult, int32_t errors, int32_t warnings);

    IMmiPageOwner* owner_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QListWidget* list_ = nullptr;
    CTkDevice* name_ = nullptr;
    CTkDevice* power_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QLabel* message_ = nullptr;
    QString folder_;
    QString lastLog_;
    QString reportFile_;
    int32_t number_ = 0;
    int32_t filter_ = -1;
    bool adapter_ = false;
    bool interaction_ = false;
    int32_t runStatus_ = 0;
    int32_t serial_ = 0;
    SelftestPackages packages_;
};

} // namespace gui
