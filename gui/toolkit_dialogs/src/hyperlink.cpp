/*
 * Turns a static text of a dialog into a link without subclassing it. Two kinds of child object
 * hold the state: one on the label with its target, which also filters the label's events, and one
 * on the dialog with the colour, background and font its links share. The filter paints the label
 * itself and opens the target on a left press. Both objects belong to their widget and go with it.
 */
#include "tkdialogs/hyperlink.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <optional>

namespace tkdlg {
namespace {

// The names the window properties had; the child objects carry them.
const QString kTargetName = QStringLiteral("href_dat");
const QString kLookName = QStringLiteral("href_dlg");

// On the dialog: how its links are drawn.
class CLinkLook : public QObject {
  public:
    explicit CLinkLook(QWidget* dialog) : QObject(dialog), face(gui::SysColor(gui::kColorBtnFace)) {
        setObjectName(kLookName);
    }
    gui::COLORREF colour = kLinkColour;
    QColor face;
    std::optional<QFont> font;
};

// Neither helper class declares a meta-object of its own, so the object name is what tells it from
// other children.
CLinkLook* lookOf(const QWidget* dialog) {
    return dialog ? dialog->findChild<CLinkLook*>(kLookName, Qt::FindDirectChildrenOnly) : nullptr;
}

// On the label: its target, and the label's drawing and press as a link.
class CLinkTarget : public QObject {
  public:
    CLinkTarget(QLabel* label, const QString& target) : QObject(label), target(target) {
        setObjectName(kTargetName);
        label->setCursor(Qt::PointingHandCursor);
        label->installEventFilter(this);
    }
    QString target;

  protected:
    // The look is searched on the label's direct parent; without one there the label keeps its
    // ordinary drawing and presses. A handled paint returns true, or the label would draw its own
    // text over the link.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* label = qobject_cast<QLabel*>(watched);
        CLinkLook* look = label ? lookOf(label->parentWidget()) : nullptr;
        if (!look) return false;
        if (event->type() == QEvent::Paint) {
            paint(*label, *look);
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The colour belongs to the dialog, so its other links take it too at their next
            // paint. It changes before the target is checked, hence even for one that opens
            // nothing.
            look->colour = kVisitedLinkColour;
            label->repaint();
            const QUrl url = QUrl::fromUserInput(target);
            if (url.isValid()) QDesktopServices::openUrl(url);
        }
        return false;
    }

  private:
    static void paint(QLabel& label, CLinkLook& look) {
        // Made at the first paint, from the font the label has by then, and kept: later font
        // changes on a label do not reach its link.
        if (!look.font) {
            QFont underlined = label.font();
            underlined.setUnderline(true);
            look.font = underlined;
        }
        QPainter painter(&label);
        painter.fillRect(label.rect(), look.face);
        painter.setFont(*look.font);
        painter.setPen(gui::FromColorRef(look.colour));
        gui::DrawWinText(painter, label.contentsRect(), label.text(), gui::kDtWordBreak);
    }
};

CLinkTarget* targetOf(const QWidget* control) {
    return control ? control->findChild<CLinkTarget*>(kTargetName, Qt::FindDirectChildrenOnly)
                   : nullptr;
}

} // namespace

// May be called again for the same label: only the target is replaced, so no second event filter
// is installed. False means the dialog has no label with this id.
bool TkSetHyperlink(QWidget* dialog, int32_t controlId, const QString& target) {
    auto* label = gui::FindControl<QLabel>(dialog, controlId);
    if (!label) return false;
    if (CLinkTarget* link = targetOf(label))
        link->target = target;
    else
        new CLinkTarget(label, target);
    if (!lookOf(dialog)) new CLinkLook(dialog);
    label->update();
    return true;
}

QString TkHyperlinkTarget(const QWidget* control) {
    const CLinkTarget* link = targetOf(control);
    return link ? link->target : QString();
}

} // namespace tkdlg
