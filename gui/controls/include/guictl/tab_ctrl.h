// The administration dialog's page tabs. Each tab carries its page (a child widget, not owned);
// selecting a tab hides the other pages and places the selected one over the display area.
// Themed, the control paints itself: the program style draws the pane and each tab as a top
// tab into an image, mirrored and transposed for tabs at the bottom or the sides, and the
// selected tab gets a yellow face. Unthemed the style paints it as a plain tab bar.
#pragma once
#include "guictl/resources.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QStyle;
class QToolButton;

namespace gui {

// The theme stand-in's switch: whether a theme is active (true unless switched off).
bool IsThemeActive();
void SetThemeActive(bool active);

class CMmiTabCtrl : public QWidget {
    Q_OBJECT

  public:
    // Window style bits that choose where the tabs stand.
    enum TabStyle : uint32_t { kTabBottom = 0x0002, kTabVertical = 0x0080 };
    enum Orientation : int32_t { kTop = 0, kBottom = 1, kLeft = 2, kRight = 3 };
    // Flags of one themed part.
    enum PartFlags : uint32_t {
        kPartPane = 0x1,
        kPartSelected = 0x2,
        kPartHot = 0x4,
        kPartMirrored = 0x8,
        kPartVertical = 0x10
    };
    // The theme's parts and tab states.
    static constexpr int32_t kThemePane = 9, kThemeTab = 1;
    static constexpr int32_t kStateNormal = 1, kStateHot = 2, kStateSelected = 3;
    static constexpr QRgb kSelectedFace = 0xFFF0F000; // RGB(240, 240, 0)

    explicit CMmiTabCtrl(QWidget* parent = nullptr);
    ~CMmiTabCtrl() override;

    // Appends a tab; the new index.
    int32_t AddTab(const QString& text, QWidget* page, int32_t image = -1);
    // Selects and shows the tab; nothing for an index out of range.
    void SelectTab(int32_t index);
    // Hides the other tabs' pages; shows the tab's page over the display area (and gives it
    // the focus) or hides it.
    void ShowTab(int32_t index, bool show);
    QWidget* GetTabWindow(int32_t index) const; // null out of range
    int32_t GetTabCount() const { return int32_t(tabs_.size()); }
    int32_t GetCurSel() const { return current_; }
    int32_t CurrentPage() const { return currentPage_; }
    QString GetTabText(int32_t index) const;
    int32_t GetTabImage(int32_t index) const;
    void SetImageList(const MmiImageList& images);

    void SetTabStyle(uint32_t style);
    uint32_t GetTabStyle() const { return style_; }
    int32_t GetOrientation() const;
    void SetThemedPainting(bool on);
    bool IsThemed() const;

    // Geometry: the tabs' item rectangles, the display area and the themed pane.
    QRect ItemRect(int32_t index) const;
    QRect DisplayRect() const;
    QRect PaneRect() const;
    QRect PageRect() const;
    // The tab under the mouse, -1 for none.
    int32_t HotTab() const;
    // Top and bottom tabs wider than the control: the first tab shown, and the arrow pair at
    // the strip's right end that scrolls the tabs (shown only while they do not fit). The
    // selected tab is scrolled into view.
    int32_t FirstVisibleTab() const { return first_; }
    bool TabsOverflow() const;
    QToolButton* ScrollArrow(bool right) const { return right ? arrowRight_ : arrowLeft_; }

    // One part of the themed painting: the tab (-1 the pane), where it goes and its flags.
    struct PaintStep {
        int32_t tab;
        QRect rect;
        uint32_t flags;
    };
    std::vector<PaintStep> PlanPaint() const;
    // A part as it is copied to the control: drawn as a top tab (or pane) by the theme into an
    // image of its size, mirrored and transposed as its flags say, with its content.
    QImage RenderThemedPart(int32_t tab, const QRect& rect, uint32_t flags) const;
    // The theme's drawing of one part into an image, as DrawThemeBackground does it.
    void DrawThemeBackground(QImage& image, int32_t part, int32_t state, const QRect& rect) const;

  signals:
    void SelChanged(int32_t index);
    void Clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Tab {
        QString text;
        int32_t image = -1;
        QPointer<QWidget> page;
    };
    int32_t tabAt(const QPoint& point) const;
    QSize itemSize(int32_t index) const;
    int32_t stripThickness() const;
    void changeSelection(int32_t index);
    void placeCurrentPage();
    void positionChanged(bool showFlag);
    void drawTabContent(QPainter& painter, int32_t tab, const QRect& item, uint32_t flags) const;
    void paintUnthemed(QPainter& painter);
    int32_t scrollOffset() const;
    int32_t arrowsLeft() const;
    void scrollBy(int32_t step);
    void ensureVisible(int32_t index);
    void placeArrows();

    std::vector<Tab> tabs_;
    MmiImageList images_;
    uint32_t style_ = 0;
    bool themedPainting_ = true;
    int32_t current_ = -1;
    int32_t currentPage_ = -1;
    int32_t pressed_ = -1;
    QPoint mouse_{-1, -1};
    bool mouseInside_ = false;
    std::unique_ptr<QStyle> theme_; // the theme handle, opened once per control
    int32_t first_ = 0;
    QToolButton* arrowLeft_ = nullptr;
    QToolButton* arrowRight_ = nullptr;
};

} // namespace gui
