/*
 * Joins four line edits with dots between them into one input for an IPv4 address, held as a
 * 32-bit number with the first field in the highest byte. A third digit or a typed dot moves the
 * focus to the next field. GetAddress also counts the filled fields, and IsBlank and
 * IsPartlyFilled rest on that count.
 */
#include "guiadmin/ip_address_ctrl.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace gui {

CMmiIpAddressCtrl::CMmiIpAddressCtrl(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 0, 1, 0);
    layout->setSpacing(0);
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setBackgroundRole(QPalette::Base);
            layout->addWidget(dot);
        }
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(new QIntValidator(0, 255, field));
        field->installEventFilter(this);
        // textEdited comes from the user's typing and not from setText, so SetAddress neither
        // moves the focus nor emits addressEdited.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            if (text.size() == 3 && i + 1 < fields_.size()) {
                fields_[i + 1]->setFocus();
                fields_[i + 1]->selectAll();
            }
            emit addressEdited();
        });
        layout->addWidget(field, 1);
        fields_[i] = field;
    }
    setFocusProxy(fields_[0]);
}

void CMmiIpAddressCtrl::SetAddress(uint32_t address) {
    // For 0xC0A80001 the shifts 24, 16, 8 and 0 give 192, 168, 0 and 1.
    for (size_t i = 0; i < fields_.size(); ++i)
        fields_[i]->setText(QString::number((address >> (8 * (3 - i))) & 0xFF));
}

void CMmiIpAddressCtrl::ClearAddress() {
    for (QLineEdit* f : fields_)
        f->clear();
}

// Returns how many fields hold a number; the others count as 0 in the address. With 10, blank,
// blank, 1 it returns 2 and sets 0x0A000001.
int32_t CMmiIpAddressCtrl::GetAddress(uint32_t& address) const {
    int32_t filled = 0;
    address = 0;
    for (QLineEdit* f : fields_) {
        const QString text = f->text().trimmed();
        bool number = false;
        uint32_t value = text.toUInt(&number);
        if (number) {
            ++filled;
            // Capped so that a larger value cannot spill into the byte of the field before it.
            if (value > 255) value = 255;
        } else {
            value = 0;
        }
        address = address << 8 | value;
    }
    return filled;
}

bool CMmiIpAddressCtrl::IsBlank() const {
    uint32_t a = 0;
    return GetAddress(a) == 0;
}

bool CMmiIpAddressCtrl::IsPartlyFilled() const {
    uint32_t a = 0;
    const int32_t filled = GetAddress(a);
    return filled >= 1 && filled <= 3;
}

bool CMmiIpAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        for (size_t i = 0; i + 1 < fields_.size(); ++i)
            if (watched == fields_[i] && key->text() == QLatin1String(".")) {
                fields_[i + 1]->setFocus();
                fields_[i + 1]->selectAll();
                return true;
            }
    }
    return QFrame::eventFilter(watched, event);
}

void CMmiIpAddressCtrl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        for (QLineEdit* f : fields_)
            f->setFont(font());
    QFrame::changeEvent(event);
}

} // namespace gui
