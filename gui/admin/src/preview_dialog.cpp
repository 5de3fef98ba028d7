/*
 * Shows a report in a text browser and prints it, either the file given in file_ or one picked
 * from a list of files that match pattern_. The first show runs OnInitDialog, which ends in
 * ShowContent; this decides between list and browser. Selecting a row makes pick store the path in
 * file_, and the next ShowContent then displays it. Which view is active is not kept in a flag but
 * read from the enabled state of the controls and the browser's position.
 */
#include "guiadmin/preview_dialog.h"

#include "guiadmin/page_base.h"
#include "guiadmin/report_render.h"
#include "guiadmin/toolkit_folders.h"
#include "guictl/dialog_texts.h"
#include "guictl/resources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextBrowser>

#include <algorithm>
#include <vector>

namespace gui {
namespace {

QString textOr(const char* key, const char* fallback) {
    QString out;
    GetText(kTextWindow, QString::fromLatin1(key), out, QString::fromLatin1(fallback));
    return out;
}

// The folder part of a pattern or path (before its last separator), empty without one.
QString folderOf(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut >= 0 ? path.left(cut) : QString();
}

} // namespace

CMmiPreviewDlg::CMmiPreviewDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Podlink Toolkit Preview"));
    resize(DialogRect(0, 0, kTemplateWidth, kTemplateHeight).size());
    icon_ = LoadIconResource(128);
    fileName_ = new QLineEdit(this);
    fileName_->setReadOnly(true);
    print_ = new QPushButton(QStringLiteral("Print"), this);
    exit_ = new QPushButton(QStringLiteral("Exit"), this);
    browser_ = new QTextBrowser(this);
    // A click on a link must not replace the report on show.
    browser_->setOpenLinks(false);
    browser_->setContextMenuPolicy(Qt::NoContextMenu);
    list_ = new CMmiListCtrl(this);
    list_->SetOwnerDraw(false);
    list_->SetShowSelectionAlways(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Browser and list are given the same place; ShowContent decides which of them is seen.
    const struct {
        QWidget* control;
        int32_t id;
        QRect place;
    } items[] = {{fileName_, kIdFileName, DialogRect(7, 7, 380, 12)},
                 {print_, kIdPrint, DialogRect(398, 5, 50, 15)},
                 {exit_, kIdExit, DialogRect(453, 5, 50, 15)},
                 {browser_, kIdBrowser, DialogRect(7, 25, 496, 268)},
                 {list_, kIdList, DialogRect(7, 25, 496, 268)}};
    for (const auto& item : items) {
        SetControlId(item.control, item.id);
        item.control->setGeometry(item.place);
    }
    print_->setDefault(true);
    exit_->setAutoDefault(false);
    connect(print_, &QPushButton::clicked, this, &CMmiPreviewDlg::OnPrint);
    connect(exit_, &QPushButton::clicked, this, &CMmiPreviewDlg::OnExit);
    // Selecting a row only notes the file, while a double click also opens it. The item is null
    // when the list loses its current row, for example on being emptied.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item) pick(list_->indexOfTopLevelItem(item), false);
    });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item) pick(list_->indexOfTopLevelItem(item), true);
    });
    // Filtering the whole application catches the right button on each child without a filter of
    // its own. The destructor takes the filter off again.
    qApp->installEventFilter(this);
}

CMmiPreviewDlg::~CMmiPreviewDlg() {
    qApp->removeEventFilter(this);
}

void CMmiPreviewDlg::showEvent(QShowEvent* event) {
    // The columns are inserted in OnInitDialog, so it must not run again when the dialog is shown
    // once more.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

bool CMmiPreviewDlg::OnInitDialog() {
    SetLanguageFont(this);
    QString text;
    if (GetText(kTextWindow, QStringLiteral("General/Button_Print"), text)) print_->setText(text);
    if (GetText(kTextWindow, QStringLiteral("General/Button_OK"), text)) exit_->setText(text);
    setWindowIcon(icon_);
    // Noted before ShowContent can move the browser away; ShowsBrowser compares against it.
    browserPlace_ = browser_->geometry();

    // The first four columns take 3, 1, 1 and 1 units and the last takes what remains, rounding
    // included: a width of 1003 gives a unit of 125 and a last column of 253.
    const int32_t unit = width() / 8;
    list_->SetExtendedStyle(CMmiListCtrl::kExFullRowSelect | CMmiListCtrl::kExGridLines);
    list_->InsertColumn(0, textOr("General/Static_File", "File"), CMmiListCtrl::kFormatLeft,
                        3 * unit);
    list_->InsertColumn(1, textOr("General/Device_Multiplexer", "Device"),
                        CMmiListCtrl::kFormatLeft, unit);
    list_->InsertColumn(2, textOr("General/Static_Name", "Number"), CMmiListCtrl::kFormatLeft,
                        unit);
    list_->InsertColumn(3, textOr("General/Heading_Serialnumber", "Serial"),
                        CMmiListCtrl::kFormatLeft, unit);
    list_->InsertColumn(4, textOr("General/Static_Date", "Date"), CMmiListCtrl::kFormatLeft,
                        width() - 6 * unit);
    if (!file_.isEmpty()) {
        const qsizetype cut =
            std::max(file_.lastIndexOf(QLatin1Char('/')), file_.lastIndexOf(QLatin1Char('\\')));
        fileName_->setText(cut >= 0 ? file_.mid(cut + 1) : QString());
    }
    ShowContent();
    return true;
}

// Splits a report's file name into its parts by fixed positions and returns a sort key that grows
// with date and time. 0 means the name has neither known form, and ShowContent leaves such files
// out.
uint32_t CMmiPreviewDlg::ParseReportFileName(const QString& name, QString& device, QString& number,
                                             QString& serial, QString& dateTime) {
    device.clear();
    number.clear();
    serial.clear();
    dateTime.clear();
    uint32_t key = 0;
    if (name.size() == kNetworkNameChars &&
        name.startsWith(QLatin1String("Podlink_"), Qt::CaseInsensitive)) {
        device = name.left(7);
        serial = name.mid(8, 6);
        number = name.mid(15, 2);
        dateTime = name.mid(18, 15);
        // The top bit lifts network reports above serial-port ones in the descending list, as long
        // as the date part stays below 2147483648.
        key = 0x80000000u;
    } else if (name.size() == kSerialPortNameChars &&
               name.startsWith(QLatin1String("Osprey_"), Qt::CaseInsensitive)) {
        device = QStringLiteral("Osprey");
        dateTime = name.mid(7, 15);
    } else {
        return 0;
    }
    const auto pair = [&](int32_t at) { return uint32_t(dateTime.mid(at, 2).toUInt()); };
    // Months count as 31 days and years as 372, which leaves gaps but keeps the order. For
    // 20240315_101530 the day number is 24 * 372 + 3 * 31 + 15 = 9036 and the time 36930 seconds,
    // together 780747330. Characters that are no number count as 0.
    key += pair(9) * 3600u + pair(11) * 60u + pair(13) +
           (pair(2) * 372u + pair(4) * 31u + pair(6)) * 86400u;
    return key;
}

// The position is compared because ShowContent puts the browser aside by moving it off the screen,
// not by hiding it.
bool CMmiPreviewDlg::ShowsBrowser() const {
    return browser_->isEnabled() && browser_->geometry() == browserPlace_;
}

void CMmiPreviewDlg::ShowContent() {
    // A file takes precedence over a pattern. With neither, the list is put away and nothing is
    // loaded.
    if (!file_.isEmpty() || pattern_.isEmpty()) {
        list_->setEnabled(false);
        list_->hide();
        if (!file_.isEmpty()) {
            browser_->setEnabled(true);
            browser_->setGeometry(browserPlace_);
            browser_->show();
            const RenderedReport page = RenderReport(file_);
            QString folder = folderOf(file_);
            folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
            // Lets relative references in the report be found in its own folder.
            browser_->setSearchPaths({folder});
            if (page.ok)
                browser_->setHtml(page.html);
            else
                browser_->setPlainText(page.error);
        }
        return;
    }
    // Stays off until a row is picked; with an empty list it is not turned on again here.
    print_->setEnabled(false);
    list_->DeleteAllItems();
    const QString folder = folderOf(pattern_);
    // The extra 1 steps over the separator. A pattern without a folder is used whole.
    const QString wildcard = pattern_.mid(folder.isEmpty() ? 0 : folder.size() + 1);
    struct Row {
        QString name, device, number, serial, dateTime;
        uint32_t key;
    };
    std::vector<Row> rows;
    for (const QString& name : FilesOfFolder(folder, wildcard)) {
        Row r;
        r.name = name;
        r.key = ParseReportFileName(name, r.device, r.number, r.serial, r.dateTime);
        if (r.key != 0) rows.push_back(r);
    }
    // Newest first within each kind of report; files with equal keys keep the order in which
    // FilesOfFolder gave them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.key > b.key; });
    for (const Row& r : rows) {
        const int32_t row = list_->InsertItem(list_->GetItemCount(), r.name);
        list_->SetItemText(row, 1, r.device);
        list_->SetItemText(row, 2, r.number);
        list_->SetItemText(row, 3, r.serial);
        list_->SetItemText(row, 4, r.dateTime);
        list_->topLevelItem(row)->setData(0, Qt::UserRole, r.key);
    }
    list_->setEnabled(true);
    list_->show();
    if (!rows.empty()) {
        // Making the row current fires currentItemChanged, so pick fills in the file name and
        // enables Print without a click.
        list_->setCurrentItem(list_->topLevelItem(0));
        list_->EnsureVisible(0);
    }
    list_->setFocus();
    browser_->setEnabled(false);
    browser_->move(-5000, -5000);
}

// Notes the row's file as the one to show. The list stays in view unless show is set, but from now
// on ShowContent takes its browser branch. A row of -1, meaning the item was not found, is
// ignored.
void CMmiPreviewDlg::pick(int32_t row, bool show) {
    if (row < 0 || row >= list_->GetItemCount()) return;
    const QString name = list_->GetItemText(row, 0).left(kLongestName);
    fileName_->setText(name);
    file_ = JoinPath(folderOf(pattern_), name);
    print_->setEnabled(true);
    if (show) ShowContent();
}

// The button has two meanings: while the list is active it opens the picked report, and only a
// further press, with the browser in view, prints.
void CMmiPreviewDlg::OnPrint() {
    if (list_->isEnabled()) {
        ShowContent();
        return;
    }
    if (!ShowsBrowser()) return;
    QPrintDialog dialog(&Printer(), this);
    if (dialog.exec() == QDialog::Accepted) PrintTo(Printer());
}

// Created at first use and then kept, so settings from the print dialog are still there for the
// next print.
QPrinter& CMmiPreviewDlg::Printer() {
    if (!printer_) printer_ = std::make_unique<QPrinter>();
    return *printer_;
}

bool CMmiPreviewDlg::PrintTo(QPrinter& printer) const {
    if (!ShowsBrowser()) return false;
    browser_->print(&printer);
    return true;
}

// The way out of the dialog, since closeEvent refuses to close and keyPressEvent swallows Escape.
void CMmiPreviewDlg::OnExit() {
    list_->DeleteAllItems();
    done(QDialog::Accepted);
}

void CMmiPreviewDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
}

void CMmiPreviewDlg::keyPressEvent(QKeyEvent* event) {
    // Enter would press the default button and Escape cancel: neither does anything here.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CMmiPreviewDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), PageBackground());
}

bool CMmiPreviewDlg::eventFilter(QObject* watched, QEvent* event) {
    // The right button does nothing anywhere in the dialog: no context menu.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::RightButton) break;
        [[fallthrough]];
    case QEvent::ContextMenu:
        // The filter sees events of the whole application, so only this dialog and its children
        // are affected. isAncestorOf requires the same window, which leaves the right button
        // working in the print dialog.
        if (auto* w = qobject_cast<QWidget*>(watched); w && (w == this || isAncestorOf(w)))
            return true;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace gui
