/*
 * Shows remote devices in a four-column list and lets the user add, change and delete them through
 * a modal edit dialog. LoadRemoteDevices fills the list from the configuration, and from then on
 * the list itself is the working copy that the other methods read. Adding, changing and deleting
 * follow one order: send the rows to the toolkit with 0, alter the list, then send the rows again
 * with 1. The dialog keeps its texts in an array, which SetData fills, the first show copies into
 * the edit boxes, and accept reads back for GetData.
 */
#include "guiadmin/remote_device_page.h"

#include "guictl/cool_scrollbar.h"
#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"
#include "guictl/resources.h"
#include "guictl/tk_text.h"
#include "vonda/vonda_toolkit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <vector>

namespace gui {
namespace {

// Keeps at most buffer - 1 characters, leaving the last place of a buffer of that size for the
// terminator: a buffer of 10 keeps 9. The buffer must be at least 1, because QString::left returns
// the whole text for a negative count.
QString cut(const QString& text, int32_t buffer) {
    return text.left(buffer - 1);
}

} // namespace

CMmiRemoteDeviceEditDlg::CMmiRemoteDeviceEditDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Edit Data"));
    setFixedSize(DialogRect(0, 0, 236, 124).size());
    icon_ = LoadIconResource(128);
    const struct {
        int32_t id;
        const char* text; // a label's, or null for an edit box
        QRect place;
    } items[] = {{kIdPrompt, "Please edit remote device data", DialogRect(7, 7, 222, 10)},
                 {kIdSerialLabel, "Serial", DialogRect(7, 24, 60, 10)},
                 {kIdSerial, nullptr, DialogRect(70, 22, 80, 13)},
                 {kIdNumberLabel, "Logical number", DialogRect(7, 41, 60, 10)},
                 {kIdNumber, nullptr, DialogRect(70, 39, 80, 13)},
                 {kIdAddressLabel, "IP-Address", DialogRect(7, 58, 60, 10)},
                 {kIdAddress, nullptr, DialogRect(70, 56, 80, 13)},
                 {kIdInfoLabel, "Information", DialogRect(7, 75, 60, 10)},
                 {kIdInfo, nullptr, DialogRect(70, 73, 159, 13)}};
    for (const auto& item : items) {
        QWidget* control;
        if (item.text) {
            control = new QLabel(QString::fromLatin1(item.text), this);
        } else {
            auto* edit = new QLineEdit(this);
            // Same limit as the cut in GetData, so nothing the user could type is lost there. It
            // also shortens longer texts that showEvent puts into the box.
            edit->setMaxLength(kBufferChars - 1);
            control = edit;
        }
        SetControlId(control, item.id);
        control->setGeometry(item.place);
    }
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    SetControlId(cancel, kIdCancel);
    SetControlId(ok, kIdOk);
    cancel->setGeometry(DialogRect(125, 100, 50, 14));
    ok->setGeometry(DialogRect(179, 100, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CMmiRemoteDeviceEditDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CMmiRemoteDeviceEditDlg::reject);
}

QLineEdit* CMmiRemoteDeviceEditDlg::Edit(int32_t id) const {
    return FindControl<QLineEdit>(this, id);
}

// Only stores the texts. Call it before the first show, since showEvent copies them into the edit
// boxes just once.
void CMmiRemoteDeviceEditDlg::SetData(const QString& serial, const QString& number,
                                      const QString& address, const QString& information) {
    texts_ = {serial, number, address, information};
}

// Reads the stored texts, not the edit boxes, so typed text appears here only after accept has
// run. After a cancel it would still give what SetData stored.
void CMmiRemoteDeviceEditDlg::GetData(QString& serial, QString& number, QString& address,
                                      QString& information) const {
    serial = cut(texts_[0], kBufferChars);
    number = cut(texts_[1], kBufferChars);
    address = cut(texts_[2], kBufferChars);
    information = cut(texts_[3], kBufferChars);
}

void CMmiRemoteDeviceEditDlg::showEvent(QShowEvent* event) {
    // A dialog can be shown more than once. The flag stops a later show from overwriting what the
    // user has typed.
    if (!initialised_) {
        initialised_ = true;
        SetLanguageFont(this);
        setWindowIcon(icon_);
        const int32_t ids[] = {kIdSerial, kIdNumber, kIdAddress, kIdInfo};
        for (size_t i = 0; i < 4; ++i)
            Edit(ids[i])->setText(texts_[i]);
    }
    QDialog::showEvent(event);
}

// Copies the boxes into texts_ before closing, so GetData has the new values once exec returns.
// The order of the ids must match the order of texts in SetData and GetData.
void CMmiRemoteDeviceEditDlg::accept() {
    const int32_t ids[] = {kIdSerial, kIdNumber, kIdAddress, kIdInfo};
    for (size_t i = 0; i < 4; ++i)
        texts_[i] = Edit(ids[i])->text();
    QDialog::accept();
}

void CMmiRemoteDeviceEditDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), PageBackground());
}

CMmiRemoteDevicePage::CMmiRemoteDevicePage(QWidget* parent)
    : CMmiPageBase(parent, kTemplateWidth, kTemplateHeight) {
    list_ = new CMmiListCtrl(this);
    SetControlId(list_, kIdList);
    list_->setGeometry(DialogRect(0, 0, 345, 162));
    list_->SetOwnerDraw(false);
    list_->SetShowSelectionAlways(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    message_ = new QLabel(this);
    SetControlId(message_, kIdMessage);
    message_->setGeometry(DialogRect(10, 10, 325, 40));
    const struct {
        int32_t id;
        const char* text;
        int32_t x;
    } buttons[] = {{kIdNew, "New", 0}, {kIdChange, "Change", 60}, {kIdDelete, "Delete", 120}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        SetControlId(button, b.id);
        button->setGeometry(DialogRect(b.x, 168, 55, 16));
        // Inside a dialog, push buttons are auto-default, and Enter could press one of them. This
        // turns that off.
        button->setAutoDefault(false);
    }
    // No list row has the number -1, so EditRemoteDevice starts with empty texts and appends a
    // row.
    connect(FindControl<QPushButton>(this, kIdNew), &QPushButton::clicked, this,
            [this] { EditRemoteDevice(-1); });
    connect(FindControl<QPushButton>(this, kIdChange), &QPushButton::clicked, this,
            [this] { EditRemoteDevice(list_->GetSelectedRow()); });
    connect(FindControl<QPushButton>(this, kIdDelete), &QPushButton::clicked, this,
            &CMmiRemoteDevicePage::OnDelete);
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this] { EditRemoteDevice(list_->GetSelectedRow()); });

    // OnInitDialog
    SetLanguageFont(this);
    QString text;
    GetWindowText(QStringLiteral("General/NoDeviceAvailable"), text);
    message_->setText(text);
    message_->hide();
    list_->InsertColumn(0, QStringLiteral("Serial"), CMmiListCtrl::kFormatLeft, 80);
    list_->InsertColumn(1, QStringLiteral("Nr"), CMmiListCtrl::kFormatLeft, 80);
    list_->InsertColumn(2, QStringLiteral("IP-Address"), CMmiListCtrl::kFormatLeft, 120);
    list_->InsertColumn(3, QStringLiteral("Info"), CMmiListCtrl::kFormatLeft, 160);
    list_->SetExtendedStyle(CMmiListCtrl::kExFullRowSelect | CMmiListCtrl::kExGridLines);
    EnableCoolScrollbars(list_, kSbVertical, kCsbHotTracked, 2 * SystemScrollBarWidth(),
                         MulDiv(SystemScrollArrowHeight(), 3, 2));
}

// Rebuilds the list from the configuration's table. Without a configuration the table stays empty,
// so the list is cleared and rows_ becomes 0.
void CMmiRemoteDevicePage::LoadRemoteDevices() {
    std::vector<tk::C_String> table;
    if (tk::CConfigurationBase* c = GetConfiguration()) c->LoadRemoteDevices(table);
    list_->DeleteAllItems();
    int32_t count = 0;
    for (const tk::C_String& entry : table) {
        if (entry.GetLength() < kShortestEntry) continue;
        // An entry holds its fields separated by slashes: "12345/7/host/lab" fills columns 0 to 3
        // in that order. Missing fields leave their cells unset, and anything after the fourth
        // field is dropped.
        const QStringList fields = ToQString(entry).split(QLatin1Char('/'));
        const int32_t row = list_->InsertItem(count, fields.value(0));
        // count grows only for rows really inserted, so it stays the right position for the next
        // entry and the right value for rows_.
        if (row < 0) continue;
        for (int32_t column = 1; column <= 3 && column < fields.size(); ++column)
            list_->SetItemText(row, column, fields.at(column));
        ++count;
    }
    rows_ = count;
    if (rows_ > 0) list_->setCurrentItem(list_->topLevelItem(0));
    // The table goes back to the configuration only now, after the loop has read its entries.
    if (tk::CConfigurationBase* c = GetConfiguration()) c->FreeRemoteDevices(table);
    list_->setFocus();
}

// Gives the text of a cell up to its first null character, and at most kCellChars - 1 characters
// of that. Both the toolkit calls and the edit dialog get their texts through here.
QString CMmiRemoteDevicePage::cell(int32_t row, int32_t column) const {
    QString text = list_->GetItemText(row, column);
    const qsizetype zero = text.indexOf(QChar(u'\0'));
    if (zero >= 0) text.truncate(zero);
    return cut(text, kCellChars);
}

// Sends each row of the list to the toolkit, passing activate through unchanged. Serial and number
// travel as one text, so "12345" and "7" become "12345/7". The toolkit is initialised and
// uninitialised around the loop, and an empty list makes no device call.
void CMmiRemoteDevicePage::ApplyRemoteDevices(int32_t activate) {
    VondaToolkitInitialiseToolkit();
    for (int32_t row = 0; row < list_->GetItemCount(); ++row) {
        const tk::C_String first = ToCString(cell(row, 0) + QLatin1Char('/') + cell(row, 1));
        const tk::C_String address = ToCString(cell(row, 2));
        const tk::C_String information = ToCString(cell(row, 3));
        VondaToolkitSetRemoteDevice(first, address, information, activate);
    }
    VondaToolkitUnInitialiseToolkit();
}

// Edits the given row, or appends a new one when row lies outside the list. A cancelled dialog
// returns false before the list or the toolkit is touched.
bool CMmiRemoteDevicePage::EditRemoteDevice(int32_t row) {
    CMmiRemoteDeviceEditDlg dialog(this);
    const bool existing = row >= 0 && row < list_->GetItemCount();
    if (existing)
        dialog.SetData(cell(row, 0), cell(row, 1), cell(row, 2), cell(row, 3));
    else
        dialog.SetData(QString(), QString(), QString(), QString());
    if (dialog.exec() != QDialog::Accepted) return false;
    QString texts[4];
    dialog.GetData(texts[0], texts[1], texts[2], texts[3]);
    // Must run before the list changes: the rows are sent from the list, and the old texts are
    // gone once it is altered.
    ApplyRemoteDevices(0);
    int32_t edited = row;
    if (!existing) {
        edited = list_->InsertItem(list_->GetItemCount(), texts[0]);
        ++rows_;
    } else {
        list_->SetItemText(edited, 0, texts[0]);
    }
    for (int32_t column = 1; column <= 3; ++column)
        list_->SetItemText(edited, column, texts[column]);
    ApplyRemoteDevices(1);
    list_->setCurrentItem(list_->topLevelItem(edited));
    list_->setFocus();
    return true;
}

void CMmiRemoteDevicePage::OnDelete() {
    const int32_t row = list_->GetSelectedRow();
    if (row < 0) return;
    // The row to be deleted is still in the list here, so it is part of the pass with 0 and
    // missing from the pass with 1.
    ApplyRemoteDevices(0);
    list_->DeleteItem(row);
    --rows_;
    ApplyRemoteDevices(1);
    // Selects the row above the deleted one: deleting row 3 selects row 2. After deleting row 0 no
    // row is chosen here.
    if (row > 0) {
        list_->setCurrentItem(list_->topLevelItem(row - 1));
    }
}

} // namespace gui
