// A static text of a dialog made a link: the label keeps its target, the dialog the look of its
// links (their colour, blue until one is clicked, then purple; an underlined copy of the
// label's font, made when a link is first drawn; the button-face colour behind them). Both are
// child objects of their widgets and go with them. Over the label the cursor is a hand; a left
// press turns the dialog's links purple, redraws the label, opens the target
// (QUrl::fromUserInput, QDesktopServices::openUrl) and goes on to the label as before.
#pragma once
#include "guictl/mapping.h"

#include <QString>
#include <QWidget>

#include <cstdint>

namespace tkdlg {

constexpr gui::COLORREF kLinkColour = gui::Rgb(0, 0, 255);
constexpr gui::COLORREF kVisitedLinkColour = gui::Rgb(224, 0, 224);

// Makes the dialog's static text `controlId` (a QLabel) a link to `target`, or gives a link
// a new target. False without such a control.
bool TkSetHyperlink(QWidget* dialog, int32_t controlId, const QString& target);
// The target of a link; empty for a control that is none.
QString TkHyperlinkTarget(const QWidget* control);

} // namespace tkdlg
