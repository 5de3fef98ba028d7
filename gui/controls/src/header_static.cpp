/*
 * Paints a dialog's header band, a gradient strip with a title above a grey area with a caption,
 * and places two animated pictures on it. CreatePictures builds the logo and the activity picture;
 * StartAnimation and StopAnimation then switch the second one by enabling or disabling it.
 * Painting goes through PaintBand, which draws background and texts into an image that paintEvent
 * copies to the widget.
 */
#include "guictl/header_static.h"

#include "guictl/gradient.h"

#include <QFontDatabase>
#include <QPainter>

namespace gui {
namespace {

const QColor kBandGrey(236, 236, 236);
const QColor kEdgeDark(212, 212, 212);
const QColor kEdgeLight(241, 241, 241);

// The system's caption font with the band's size, weight and face.
LogFont bandFont(int32_t points, int32_t dpi) {
    // Height, weight and face are replaced; the remaining attributes stay those of the system
    // font. 18 points at 96 dpi give a height of -24.
    LogFont font = ToLogFont(QFontDatabase::systemFont(QFontDatabase::TitleFont), dpi);
    font.height = -MulDiv(points, dpi, 72);
    font.weight = 400;
    font.faceName = QStringLiteral("ARIAL");
    return font;
}

} // namespace

// The gradient setting is read once here, so a later change of it does not affect an existing
// band.
CMmiHeaderStatic::CMmiHeaderStatic(QWidget* parent)
    : QWidget(parent), gradientEntry_(GradientEntryAvailable()) {
    const int32_t dpi = LogicalDpiY();
    titleFont_ = bandFont(26, dpi);
    captionFont_ = bandFont(18, dpi);
}

CMmiHeaderStatic::~CMmiHeaderStatic() {
    StopAnimation();
    // Both pictures are also Qt children of this widget; deleting them here takes them off its
    // child list, so Qt does not delete them a second time.
    delete activity_;
    delete logo_;
}

bool CMmiHeaderStatic::CreatePictures(int32_t logoResource, int32_t animationResource) {
    logo_ = new CMmiAnimatedPicture(this);
    SetControlId(logo_, kLogoId);
    // A provisional size, replaced below once the GIF is loaded and its real size is known.
    logo_->setGeometry(0, 0, 100, 10);
    logo_->show();
    activity_ = new CMmiAnimatedPicture(this);
    SetControlId(activity_, kActivityId);
    activity_->setGeometry(0, 0, 100, 10);
    activity_->setEnabled(false); // stopped and hidden until the program works
    logo_->SetParentBackground(true);
    activity_->SetParentBackground(true);
    logo_->LoadResource(logoResource, "GIF");
    activity_->LoadResource(animationResource, "GIF");
    const QSize logo = logo_->GetSize();
    // Positions come from the band's size at this moment, so it should have its final size before
    // the call. With a width of 800, a strip of 60 and a logo of 100 x 40, the logo lands at (686,
    // 10).
    logo_->setGeometry(width() - logo.width() - 14, (stripHeight_ - logo.height()) / 2,
                       logo.width(), logo.height());
    const QSize activity = activity_->GetSize();
    // Centred in the area below the strip: a band 100 high with a strip of 60 puts a picture 20
    // high at y 70.
    activity_->setGeometry(width() - activity.width() - 14,
                           stripHeight_ + (height() - stripHeight_ - activity.height()) / 2,
                           activity.width(), activity.height());
    activity_->SetFixedDelay(kActivityDelayMs);
    return true;
}

void CMmiHeaderStatic::StartAnimation() {
    if (activity_) activity_->setEnabled(true);
}

void CMmiHeaderStatic::StopAnimation() {
    if (activity_) activity_->setEnabled(false);
}

void CMmiHeaderStatic::SetTitle(const QString& text) {
    title_ = text;
    update();
}

void CMmiHeaderStatic::SetCaption(const QString& text) {
    caption_ = text;
    update();
}

bool CMmiHeaderStatic::SetIcon(const QIcon& icon, uint32_t flags, bool owned) {
    icon_ = icon;
    iconFlags_ = flags;
    iconOwned_ = owned;
    const QList<QSize> sizes = icon.availableSizes();
    iconSize_ = sizes.isEmpty() ? QSize() : sizes.first();
    if (icon.isNull()) return false;
    update();
    return true;
}

void CMmiHeaderStatic::paintBackground(QPainter& p, const QRect& rect) const {
    const int32_t x = rect.left(), y = rect.top();
    const int32_t right = rect.left() + rect.width(), bottom = rect.top() + rect.height();
    p.fillRect(rect, kBandGrey);
    // The edge lines take the last two rows, the dark one lowest: rows 79 and 78 in a band 80
    // high.
    p.fillRect(QRect(x, bottom - 1, right + 1 - x, 1), kEdgeDark);
    p.fillRect(QRect(x, bottom - 2, right + 1 - x, 1), kEdgeLight);
    const QRect strip(x, y, right - x, stripHeight_);
    if (gradientEntry_)
        GradientFill(p, strip, stripStart_, stripEnd_, GradientDirection::Horizontal);
    else
        FillGradientColumns(p, strip, stripStart_, stripEnd_);
}

void CMmiHeaderStatic::paintTexts(QPainter& p, const QRect& rect) const {
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    const QPoint title(rect.left() + titleOffset_.x(), rect.top() + titleOffset_.y());
    p.setFont(ToQFont(titleFont_));
    p.setPen(titleColour_);
    p.drawText(QRect(title, QSize(rect.width(), rect.height())), flags, title_);
    // The caption's x counts from the title and its y from the strip's lower edge: with a strip of
    // 60, a title offset of (10, 5) and a caption offset of (4, 3) it starts at (14, 63).
    const QPoint caption(title.x() + captionOffset_.x(),
                         rect.top() + stripHeight_ + captionOffset_.y());
    p.setFont(ToQFont(captionFont_));
    p.setPen(captionColour_);
    p.drawText(QRect(caption, QSize(rect.width(), rect.height())), flags, caption_);
}

QImage CMmiHeaderStatic::PaintBand(const QSize& size) const {
    QImage band(size, QImage::Format_RGB32);
    // An empty size gives a null image, on which no painter could begin.
    if (band.isNull()) return band;
    QPainter p(&band);
    const QRect rect(QPoint(0, 0), size);
    // The background covers the whole band, so the texts must follow it.
    paintBackground(p, rect);
    paintTexts(p, rect);
    return band;
}

void CMmiHeaderStatic::paintEvent(QPaintEvent*) {
    const QImage band = PaintBand(size());
    QPainter p(this);
    p.drawImage(QPoint(0, 0), band);
}

} // namespace gui
