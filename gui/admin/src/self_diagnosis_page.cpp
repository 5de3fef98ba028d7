/*
 * Offers the self-test packages that fit the current device and shows the progress, log and result
 * of a run. LoadPackages reads the package files, SetDevice chooses the filter that decides which
 * of them are listed, and packageOfRow leads from a list row back to its package. The page does
 * not run tests itself: it asks its owner to start, supplies the choice through
 * GetSelectedPackage, and is told of the run through SetProgress and ReportResult. For an
 * unattended run SetUnattended preselects a package, and the result also goes to a report file.
 */
#include "guiadmin/self_diagnosis_page.h"

#include "guiadmin/device_entry.h"

#include "guiadmin/selftest_report.h"
#include "guiadmin/toolkit_folders.h"
#include "guictl/dialog_texts.h"
#include "guictl/resources.h"
#include "guictl/tk_text.h"
#include "tkcommon/tk_trace.h"
#include "vonda/vonda_toolkit.h"

#include <QFileInfo>
#include <QGroupBox>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace gui {
namespace {

QString enumText(const char* name, int32_t value) {
    QString out;
    GetEnumText(QString::fromLatin1(name), value, out);
    return out;
}

// The picture of a device kind in the device buttons' image list.
bool writeAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        // write may take only part of the data, so the loop moves on by what was taken. An
        // interrupted call is repeated, and any other failure or a count of 0 ends with false. An
        // empty text succeeds without a call.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

CMmiSelfDiagnosisPage::CMmiSelfDiagnosisPage(QWidget* parent)
    : CMmiPageBase(parent, kTemplateWidth, kTemplateHeight) {
    const auto group = [this](int32_t id, QRect place) {
        auto* g = new QGroupBox(this);
        SetControlId(g, id);
        g->setGeometry(place);
        return g;
    };
    group(kIdDeviceGroup, DialogRect(0, 0, 110, 112));
    group(kIdProgressGroup, DialogRect(0, 115, 110, 30));
    group(kIdPackageGroup, DialogRect(115, 0, 230, 78));
    group(kIdDescriptionGroup, DialogRect(115, 81, 230, 64));
    group(kIdLogGroup, DialogRect(0, 148, 345, 77));
    const auto label = [this](int32_t id, QRect place) {
        auto* l = new QLabel(this);
        SetControlId(l, id);
        l->setGeometry(place);
        return l;
    };
    label(kIdNameLabel, DialogRect(6, 11, 98, 8));
    label(kIdPowerLabel, DialogRect(6, 60, 98, 8));
    name_ = new CTkDevice(this);
    SetControlId(name_, kIdName);
    name_->setGeometry(DialogRect(6, 20, 98, 36));
    power_ = new CTkDevice(this);
    SetControlId(power_, kIdPower);
    power_->setGeometry(DialogRect(6, 69, 98, 36));
    progress_ = new QProgressBar(this);
    SetControlId(progress_, kIdProgress);
    progress_->setGeometry(DialogRect(6, 126, 98, 12));
    progress_->setTextVisible(false);
    list_ = new QListWidget(this);
    SetControlId(list_, kIdList);
    list_->setGeometry(DialogRect(121, 10, 218, 62));
    // Sorting moves rows as items are added, so the order of insertion says nothing about the
    // final row. FillPackageList therefore looks the rows up by name afterwards.
    list_->setSortingEnabled(true);
    description_ = new QPlainTextEdit(this);
    SetControlId(description_, kIdDescription);
    description_->setGeometry(DialogRect(121, 91, 218, 48));
    description_->setReadOnly(true);
    log_ = new QPlainTextEdit(this);
    SetControlId(log_, kIdLog);
    log_->setGeometry(DialogRect(6, 158, 333, 61));
    log_->setReadOnly(true);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    message_ = label(kIdMessage, DialogRect(10, 10, 325, 40));
    message_->setWordWrap(true);
    connect(list_, &QListWidget::currentRowChanged, this, [this] { ShowDescription(); });
    // A double click acts like the start command, but is ignored while the page has no owner.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] {
        if (owner_) owner_->PostCommand(kIdStart);
    });

    // OnInitDialog
    SetLanguageFont(this);
    message_->hide();
    const struct {
        int32_t id;
        const char* key;
    } texts[] = {{kIdMessage, "General/NoDeviceAvailable"},
                 {kIdDeviceGroup, "SelfDiagnosis/Group_DiagnosisMultiplexer"},
                 {kIdNameLabel, "General/Static_Name"},
                 {kIdPowerLabel, "General/Static_PowerSupply"},
                 {kIdProgressGroup, "SelfDiagnosis/Group_Progress"},
                 {kIdPackageGroup, "SelfDiagnosis/Group_DiagnosisPackages"},
                 {kIdLogGroup, "SelfDiagnosis/Group_Logging"},
                 {kIdDescriptionGroup, "Start/Button_Information"}};
    for (const auto& t : texts)
        SetControlText(FindControl(this, t.id), WindowText(t.key));
    progress_->setRange(0, kProgressEnd);
    progress_->setValue(0);
    name_->SetImageList(LoadImageList({131, 137, 135, 136, 138, 139}, QSize(32, 32)));
    power_->SetImageList(LoadImageList({131, 143, 144}, QSize(32, 32)));
    // Stays disabled until a device with a number of 0 or more is set.
    list_->setEnabled(false);
}

// Reads the packages afresh, which makes pointers from packageOfRow invalid. Keep none across this
// call.
void CMmiSelfDiagnosisPage::LoadPackages() {
    packages_.clear();
    folder_ = ToolkitDirectory(4);
    for (const QString& file : FilesOfFolder(folder_)) {
        SelftestPackage p;
        ReadSelftestPackage(JoinPath(folder_, file), p);
        // A name of fewer than two characters is replaced by the file name, so the entry can still
        // be recognised in the list.
        if (p.name.size() < 2) p.name = file;
        packages_.push_back(p);
    }
    // A filter of -1 means that no device has been chosen. The list is then filled by the first
    // SetDevice that brings another filter.
    if (filter_ != -1) FillPackageList(filter_);
}

// Lists the packages for one hardware id and records in each package the row it landed on. The
// previously selected text is selected again if it is still listed, otherwise the first row.
void CMmiSelfDiagnosisPage::FillPackageList(int32_t filter) {
    const QString remembered = list_->currentItem() ? list_->currentItem()->text() : QString();
    description_->clear();
    list_->clear();
    list_->setEnabled(number_ >= 0);
    if (filter == 0) list_->addItem(QString::fromLatin1(kVetraEntry));
    // Filter 36 also lists the packages made for hardware id 25.
    for (const SelftestPackage& p : packages_)
        if (p.hardwareId == filter || (filter == 36 && p.hardwareId == 25)) list_->addItem(p.name);
    // Runs after all items are in, when sorting has settled the rows. Names are compared without
    // case and the first matching row is taken. A package with no matching row keeps -1.
    for (SelftestPackage& p : packages_) {
        p.listIndex = -1;
        for (int32_t row = 0; row < list_->count(); ++row)
            if (list_->item(row)->text().compare(p.name, Qt::CaseInsensitive) == 0) {
                p.listIndex = row;
                break;
            }
    }
    int32_t select = list_->count() > 0 ? 0 : -1;
    for (int32_t row = 0; row < list_->count(); ++row)
        if (!remembered.isEmpty() &&
            list_->item(row)->text().compare(remembered, Qt::CaseInsensitive) == 0) {
            select = row;
            break;
        }
    // Must follow the assignment of listIndex, because the row change calls ShowDescription, which
    // finds the package by that index. An empty list gets -1.
    list_->setCurrentRow(select);
}

// Returns null for no selection, for rows from kMostEntries on, and for rows that belong to no
// package. The pointer leads into packages_ and lasts until that is rebuilt.
const SelftestPackage* CMmiSelfDiagnosisPage::packageOfRow(int32_t row) const {
    if (row < 0 || row >= kMostEntries) return nullptr;
    for (const SelftestPackage& p : packages_)
        if (p.listIndex == row) return &p;
    return nullptr;
}

void CMmiSelfDiagnosisPage::ShowDescription() {
    description_->clear();
    if (number_ >= 0) {
        if (const SelftestPackage* p = packageOfRow(list_->currentRow()))
            description_->setPlainText(p->description);
    } else {
        description_->setPlainText(QString::fromLatin1(kVetraEntry));
    }
}

// Takes over a new device, refills the list if its filter changed, and updates the name and power
// displays.
void CMmiSelfDiagnosisPage::SetDevice(int32_t partType, int32_t hardwareId, int32_t number,
                                      int32_t serial, const QString& subtitle, COLORREF textColour,
                                      COLORREF backColour, int32_t powerState) {
    // An Osprey part uses filter 0 whatever its hardware id, and that filter adds the kVetraEntry
    // row.
    const int32_t filter = partType != Vonda_PART_OSPREY ? hardwareId : 0;
    // Set before the refill, since FillPackageList enables the list by number_.
    number_ = number;
    // With an unchanged filter the list and its selection are left as they are, so repeated calls
    // for the same kind of device do not disturb the user.
    if (filter != filter_) FillPackageList(filter);
    filter_ = filter;
    serial_ = serial;
    list_->setEnabled(number >= 0);
    ShowDescription();
    // Osprey parts show their name, others a two-digit number such as "07", and a negative number
    // leaves the caption empty.
    const QString caption = partType == Vonda_PART_OSPREY ? QStringLiteral("Osprey")
                            : number >= 0                 ? QString::asprintf("%02d", int(number))
                                                          : QString();
    name_->SetDevice(caption, subtitle, pictureOf(partType, hardwareId), textColour, backColour,
                     number, serial);
    const QString powerText = powerState == 1   ? enumText("PowerSupply", 0)
                              : powerState == 2 ? enumText("PowerSupply", 1)
                                                : enumText("DisplayState", 4);
    // powerState doubles as the index into the power image list: 0 is resource 131, 1 is 143 and 2
    // is 144.
    power_->SetDevice(powerText, QString(), powerState, CTkDevice::kKeepColour,
                      CTkDevice::kKeepColour, 0, 0);
}

// Switches between the controls and the message that no device is available. Only direct children
// are touched, as the inner parts of the controls follow their parents.
void CMmiSelfDiagnosisPage::EnablePage(bool on) {
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w == message_) continue;
        w->setVisible(on);
        w->setEnabled(on);
    }
    message_->setVisible(!on);
    if (!on) return;
    // The loop has just enabled everything. These two only display the device, and the list again
    // depends on having a number.
    name_->setEnabled(false);
    power_->setEnabled(false);
    list_->setEnabled(number_ >= 0);
    ShowDescription();
}

// Gives the owner what it needs to start a test. False means that there is no owner or no package
// for the selected row, in which case path is left unchanged.
bool CMmiSelfDiagnosisPage::GetSelectedPackage(QString& path, int32_t& serial, bool& adapter,
                                               bool& interaction, int32_t& medium,
                                               int32_t& hardwareId) {
    adapter = interaction = false;
    medium = hardwareId = 0;
    if (!owner_) return false;
    // With a report file the serial comes from the last SetDevice, otherwise from the owner's
    // current selection.
    serial = HasReportFile() ? serial_ : owner_->GetSelectedSerial();
    // Having no valid serial still counts as success: serial becomes -1, path becomes "." and the
    // package values stay false or 0.
    if (serial < 1) {
        serial = -1;
        path = QStringLiteral(".");
        return true;
    }
    const SelftestPackage* p = packageOfRow(list_->currentRow());
    if (!p) return false;
    description_->setPlainText(p->description);
    path = JoinPath(folder_, p->fileName);
    adapter = p->adapter;
    interaction = p->interaction;
    medium = p->medium;
    hardwareId = p->hardwareId;
    return true;
}

// The page's enabled state serves as the mark of a running test. A first call with 0 logs the
// start and disables the page, one with 30 only moves the bar, and one with -1 resets the bar,
// logs the end and enables the page again.
void CMmiSelfDiagnosisPage::SetProgress(int32_t position) {
    if (position >= 0) {
        if (isEnabled()) {
            AppendLog(WindowText("SelfDiagnosis/Log_StartedSelftest"));
            setEnabled(false);
        }
        // QProgressBar ignores values outside its range, so without the limit a position that is
        // too large would leave the bar where it was.
        progress_->setValue(std::min(position, progress_->maximum()));
    } else {
        progress_->setValue(0);
        if (!isEnabled()) {
            AppendLog(WindowText("SelfDiagnosis/Log_SelftestFinished"));
            setEnabled(true);
        }
    }
}

// Gives -1 when no test is running, which is also the value that ends a run in SetProgress.
int32_t CMmiSelfDiagnosisPage::GetProgress() const {
    return isEnabled() ? -1 : progress_->value();
}

void CMmiSelfDiagnosisPage::AppendLog(const QString& line) {
    log_->appendPlainText(line);
}

// Logs the outcome of a run. The summary of errors and warnings appears only with networkVci,
// while the log file's name is shown whenever there is one.
void CMmiSelfDiagnosisPage::ReportResult(bool networkVci, const QString& logFile,
                                         int32_t toolkitResult, int32_t testResult, int32_t errors,
                                         int32_t warnings) {
    if (networkVci) {
        if (errors < 1 && warnings < 1)
            AppendLog(WindowText("SelfDiagnosis/Message_SelftestProducedNoErrors"));
        else // the language text as a format, its first two conversions filled safely
            AppendLog(InsertNumber(
                InsertNumber(WindowText("SelfDiagnosis/Message_SelftestProducedErrors"), errors),
                warnings));
    }
    if (!logFile.isEmpty())
        AppendLog(
            WindowText("SelfDiagnosis/Log_NameOfLogFileIs") + QLatin1Char(' ') +
            QFileInfo(QString(logFile).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName());
    // Keeps the full path, though the log shows only the file name. TakeLastLogFile hands it out.
    lastLog_ = logFile;
    if (HasReportFile())
        writeReport(networkVci, logFile, toolkitResult, testResult, errors, warnings);
}

void CMmiSelfDiagnosisPage::writeReport(bool networkVci, const QString& logFile,
                                        int32_t toolkitResult, int32_t testResult, int32_t errors,
                                        int32_t warnings) {
    std::string text;
    // Without a log file the report consists of the header alone.
    if (!logFile.isEmpty()) BuildSelftestReport(logFile, text);
    const std::string bytes = SelftestReportHeader(runStatus_, serial_, number_, networkVci,
                                                   toolkitResult, testResult, errors, warnings) +
                              text;
    QString local = reportFile_;
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QByteArray path = QFile::encodeName(local);
    // An existing report is emptied first, so nothing of an older, longer one remains at the end.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        tk::TkTrace(tk::kTraceError, "The self-diagnosis report '%s' cannot be written (%d)",
                    path.constData(), errno);
        return;
    }
    const bool written = writeAll(fd, bytes);
    // close stands first so that it runs even after a failed write. It can itself report a late
    // write error, which counts as a cut report too.
    if (::close(fd) != 0 || !written)
        tk::TkTrace(tk::kTraceError, "The self-diagnosis report '%s' was cut short",
                    path.constData());
}

// Stores the settings of an unattended run and selects the package for it. A runStatus of 0 only
// stores, and -1 keeps the present selection unless the filter is 0, which takes row 0. The rows
// must already be filled, because the choice goes by listIndex.
void CMmiSelfDiagnosisPage::SetUnattended(const QString& reportFile, bool adapter, bool interaction,
                                          int32_t runStatus) {
    reportFile_ = reportFile;
    adapter_ = adapter;
    interaction_ = interaction;
    runStatus_ = runStatus;
    if (runStatus == 0) return;
    int32_t row = -1;
    if (filter_ == 0) {
        row = 0;
    } else if (runStatus != -1) {
        // Network packages are tried first and the others only if none fits. In each round the
        // lowest row wins: network packages in rows 4 and 2 give row 2, even if another kind
        // stands in row 0.
        for (const bool network : {true, false}) {
            for (const SelftestPackage& p : packages_) {
                if (p.listIndex < 0 || p.network != network) continue;
                // Only for filter 25 must a package also match the wanted adapter and interaction
                // settings.
                if (filter_ == 25 && (p.adapter != adapter_ || p.interaction != interaction_))
                    continue;
                if (row < 0 || p.listIndex < row) row = p.listIndex;
            }
            if (row >= 0) break;
        }
    }
    if (row >= 0 && row < list_->count()) list_->setCurrentRow(row);
}

bool CMmiSelfDiagnosisPage::GetLogFolder(QString& folder) const {
    folder = ToolkitDirectory(3);
    return !folder.isEmpty();
}

// Hands the path out once. A second call before the next result gives an empty name.
void CMmiSelfDiagnosisPage::TakeLastLogFile(QString& name) {
    name = lastLog_;
    lastLog_.clear();
}

void CMmiSelfDiagnosisPage::focusInEvent(QFocusEvent* event) {
    CMmiPageBase::focusInEvent(event);
    ShowDescription();
}

} // namespace gui
