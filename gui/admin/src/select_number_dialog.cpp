/*
 * Lets the user pick a device number from a coloured list. The first show fills the list with the
 * numbers from 1 up to the configured maximum, marks those already in use, and preselects a row.
 * Accepting stores the number of the selected row in number_, which also decides the preselection,
 * so it, inUse_ and hardwareId_ must be set before the dialog is first shown.
 */
#include "guiadmin/select_number_dialog.h"

#include "guiadmin/page_base.h"
#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"
#include "guictl/resources.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace gui {

CMmiSelectNumberDlg::CMmiSelectNumberDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Select Number"));
    setFixedSize(DialogRect(0, 0, 250, 200).size());
    icon_ = LoadIconResource(128);
    prompt_ = new QLabel(QStringLiteral("Please select a number:"), this);
    list_ = new CMmiNumberListCtrl(this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    const struct {
        QWidget* control;
        int32_t id;
        QRect place;
    } items[] = {{prompt_, kIdPrompt, DialogRect(7, 7, 236, 14)},
                 {list_, kIdList, DialogRect(7, 24, 236, 148)},
                 {cancel_, kIdCancel, DialogRect(139, 179, 50, 14)},
                 {ok_, kIdOk, DialogRect(193, 179, 50, 14)}};
    for (const auto& item : items) {
        SetControlId(item.control, item.id);
        item.control->setGeometry(item.place);
    }
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &CMmiSelectNumberDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CMmiSelectNumberDlg::reject);
}

// Gives an index into the image list loaded in OnInitDialog. Index 3, for 26 and 38, is resource
// 136 there, index 4 is 138, and the default 2 is 135.
int32_t CMmiSelectNumberDlg::PictureOf(int32_t hardwareId) {
    switch (hardwareId) {
    case 26:
    case 38:
        return 3;
    case 36:
        return 4;
    default:
        return 2;
    }
}

void CMmiSelectNumberDlg::showEvent(QShowEvent* event) {
    // Fills the list on the first show only. A repeat would insert all numbers a second time.
    if (!initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

bool CMmiSelectNumberDlg::OnInitDialog() {
    SetLanguageFont(this);
    setWindowIcon(icon_);
    list_->SetImageList(LoadImageList({131, 137, 135, 136, 138, 139}, QSize(32, 32)));

    LogFont font;
    // A negative height means character height in pixels rather than cell height. At 96 dpi, 12
    // points would give -16.
    font.height = -MulDiv(kFontPoints, LogicalDpiY(), 72);
    font.weight = 700;
    font.pitchAndFamily = 0x20;
    font.faceName = QStringLiteral("Arial");
    list_->setFont(ToQFont(font));
    CMmiPageBase::SetUpScrollbars(list_);

    const tk::CConfigurationBase* c = GetConfiguration();
    // Without a configuration 40 numbers are offered. A maximum of 0 or less leaves the list
    // empty.
    const int32_t last = std::clamp(c ? int32_t(c->values.maxDeviceNumber) : 40, 0, kMostNumbers);
    const int32_t picture = PictureOf(hardwareId_);
    int32_t current = -1, firstFree = -1;
    for (int32_t n = 1; n <= last; ++n) {
        MmiNumberItem item;
        item.number = n;
        item.taken = std::find(inUse_.begin(), inUse_.end(), n) != inUse_.end() ? 1 : 0;
        if (item.taken) {
            item.textColour = ToColorRef(SysColor(kColorBtnText));
            item.backColour = ToColorRef(SysColor(kColorGrayText));
        } else {
            GetColorRange(QString::asprintf("%02d", int(n)), item.textColour, item.backColour);
        }
        // Number 7 goes in at position 6 with the text "07000000".
        const int32_t row =
            list_->InsertNumberItem(n - 1, QString::asprintf("%02d000000", int(n)), picture, &item);
        if (n == number_) current = row;
        if (!item.taken && firstFree < 0) firstFree = row;
    }
    // The current number wins even if it is taken, then the first free one. With 1 and 2 in use
    // and no current number, the row of 3 is chosen. If neither exists, nothing is selected.
    const int32_t preselected = current >= 0 ? current : firstFree;
    if (preselected >= 0) {
        list_->SetItemSelected(preselected);
        list_->scrollToItem(list_->item(preselected));
    }

    const struct {
        int32_t id;
        const char* key;
    } texts[] = {{kIdPrompt, "Pod-VondaName/Static_Select"},
                 {kIdCancel, "General/Button_Cancel"},
                 {kIdOk, "General/Button_OK"}};
    for (const auto& t : texts) {
        QString text;
        // When no text is found for a key, the control keeps the English text from the
        // constructor.
        if (GetText(kTextWindow, QString::fromLatin1(t.key), text))
            SetControlText(FindControl(this, t.id), text);
    }
    list_->setFocus();
    return false;
}

// Reads the number before the list is emptied, since the item is gone afterwards. Without a
// selected row number_ keeps its old value.
void CMmiSelectNumberDlg::accept() {
    MmiNumberItem item;
    const int32_t row = list_->GetSelectedRow();
    if (row >= 0 && list_->GetNumberItem(row, item)) number_ = item.number;
    list_->DeleteAllItems();
    QDialog::accept();
}

void CMmiSelectNumberDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), PageBackground());
}

} // namespace gui
