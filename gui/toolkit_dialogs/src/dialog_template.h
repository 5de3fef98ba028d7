// What the toolkit's two dialog templates share: the size in dialog units, the templates'
// font ("MS Sans Serif", 8 points) and their static texts, placed through the one mapping of
// dialog units and named by their ids.
#pragma once
#include "guictl/mapping.h"
#include "guictl/tk_text.h"

#include <QDialog>
#include <QLabel>

#include <string>

namespace tkdlg {

inline void StartTemplate(QDialog& dialog, int32_t width, int32_t height) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(gui::MulDiv(8, gui::LogicalDpiY(&dialog), 72));
    dialog.setFont(font);
    dialog.setFixedSize(gui::DialogUnitsToPixelsX(width), gui::DialogUnitsToPixelsY(height));
}

// A left-aligned static text that wraps its words, showing its text as it stands.
inline QLabel* AddStatic(QDialog& dialog, int32_t id, const char* placeholder, const QRect& at) {
    auto* label = new QLabel(QString::fromLatin1(placeholder), &dialog);
    gui::SetControlId(label, id);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(at);
    return label;
}

// A text of the toolkit (Windows-1252) as the window shows it.
inline QString WindowText(const std::string& text) {
    return gui::ToQString(text.c_str());
}

} // namespace tkdlg
