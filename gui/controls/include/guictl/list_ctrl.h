// The programs' report list. Owner-drawn, every row can carry a style record that puts images
// and a coloured rounded badge into chosen columns; rows alternate between two colours, the
// selected row is painted with a yellow vertical gradient (in a single-column list in the
// highlight colour with the row's content cut to a notched ribbon), cells can carry tool-tip
// texts, and the scroll bars can be widened. Not owner-drawn it keeps only the alternating
// colours on black text and the row and cell operations.
#pragma once
#include "guictl/header_ctrl.h"
#include "guictl/resources.h"
#include "guictl/row_styles.h"

#include <QTreeWidget>

#include <cstdint>
#include <vector>

namespace gui {

class CMmiListCtrl : public QTreeWidget {
    Q_OBJECT

  public:
    enum ColumnFormat : int32_t { kFormatLeft = 0, kFormatRight = 1, kFormatCenter = 2 };
    enum ExtendedStyle : uint32_t { kExGridLines = 0x1, kExFullRowSelect = 0x20 };
    // Hit-test flags of a point, as the list view reports them.
    enum HitFlags : uint16_t {
        kHitNowhere = 0x1,
        kHitOnItemIcon = 0x2,
        kHitOnItemLabel = 0x4,
        kHitToRight = 0x20
    };
    static constexpr uint16_t kDefaultHitMask = kHitOnItemLabel;
    static constexpr int32_t kToolTipChars = 79; // an 80-character buffer with its terminator
    static constexpr COLORREF kDefaultEvenColour = Rgb(240, 247, 249);
    static constexpr COLORREF kDefaultOddColour = Rgb(229, 232, 239);

    explicit CMmiListCtrl(QWidget* parent = nullptr);

    // Columns and rows as the list view has them. Out-of-range rows and columns answer -1,
    // false or an empty text and change nothing.
    int32_t InsertColumn(int32_t column, const QString& heading, int32_t format, int32_t width);
    bool DeleteColumn(int32_t column);
    int32_t GetColumnCount() const { return columnCount(); }
    int32_t GetColumnWidth(int32_t column) const;
    bool SetColumnWidth(int32_t column, int32_t width);
    int32_t GetColumnFormat(int32_t column) const;
    int32_t InsertItem(int32_t row, const QString& text, int32_t image = -1);
    int32_t GetItemCount() const { return topLevelItemCount(); }
    bool SetItemText(int32_t row, int32_t column, const QString& text);
    QString GetItemText(int32_t row, int32_t column) const;
    bool SetItemImage(int32_t row, int32_t image);
    int32_t GetItemImage(int32_t row) const;
    bool SetItemSelected(int32_t row, bool selected);
    int32_t GetSelectedRow() const; // the first selected row, -1 without one
    bool EnsureVisible(int32_t row);

    // Owner-drawn rows (the device lists) or the plain list with its row colours.
    void SetOwnerDraw(bool ownerDraw);
    bool IsOwnerDraw() const { return ownerDraw_; }
    void SetExtendedStyle(uint32_t style);
    uint32_t GetExtendedStyle() const { return extendedStyle_; }
    // The selection shows also while the list has no focus.
    void SetShowSelectionAlways(bool always);
    void SetImageList(const MmiImageList& images);
    const MmiImageList& GetImageList() const { return images_; }
    // 0: as high as the font or the small images need, 2 pixels more.
    void SetRowHeight(int32_t height);
    int32_t RowHeight() const;

    void SetRowColors(COLORREF even, COLORREF odd);
    QColor EvenColour() const { return FromColorRef(even_); }
    QColor OddColour() const { return FromColorRef(odd_); }
    void SetRowStyle(int32_t row, const MmiRowStyle& style);
    void ClearRowStyles();
    const MmiRowStyles& RowStyles() const { return styles_; }
    bool EnableCoolScrollbars(int32_t bar, int32_t style, int32_t width, int32_t length);
    // Puts the owner-drawn header in place of the list's own (with the font, when given).
    void SubclassHeader(const QFont* font);
    CMmiHeaderCtrl* Header() const { return ownHeader_; }
    uint16_t SetToolTipHitMask(uint16_t mask);
    uint16_t ToolTipHitMask() const { return hitMask_; }

    virtual void DeleteAllCellTexts();
    virtual int32_t SetCellText(int32_t row, int32_t column, const QString& text);
    virtual QString GetCellText(int32_t row, int32_t column) const;
    virtual bool DeleteAllItems();
    // Removes the row's cell texts too; the texts of later rows keep their keys.
    virtual bool DeleteItem(int32_t row);
    const MmiCellTexts& CellTexts() const { return cellTexts_; }

    struct HitTest {
        int32_t row = -1;
        int32_t column = -1;
        uint16_t flags = kHitNowhere;
    };
    // A point in viewport coordinates.
    HitTest SubItemHitTest(const QPoint& point) const;
    // The tool's identifier row × 100 + column when the point's hit flags share a bit with the
    // mask (its rectangle the whole client area), else -1.
    int64_t OnToolHitTest(const QPoint& point, QRect* toolRect = nullptr) const;
    struct ToolTipRequest {
        int64_t identifier = 0;
        bool fromListWindow = false; // the tool is the list window itself
        QPoint cursor;               // viewport coordinates
        QString text;                // filled with the cell's text
    };
    // Fills the text of the cell under the cursor; never handles the request, so it also goes
    // on to the parent.
    virtual bool OnToolTipText(ToolTipRequest& request);

    // Where one row's parts go, as DrawItem paints them.
    struct CellPlan {
        QRect column; // the column's rectangle
        bool badge = false;
        QRect badgeRect;
        int32_t image = -1; // the index drawn (above 0), 0 or -2 for space only, -1 none
        QRect imageSpace;   // the space kept for it
        QRect text;         // the text rectangle
        uint32_t textFlags = 0;
        QString content;
    };
    struct RowPlan {
        QRect bounds;
        QRect highlight;
        bool highlighted = false;
        bool narrow = false;
        bool focus = false;
        std::vector<CellPlan> cells;
    };
    RowPlan PlanRow(int32_t row) const;
    void DrawItem(QPainter& painter, int32_t row) const;
    bool UsesGradientEntry() const { return gradientEntry_; }

  protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    QRect rowBounds(int32_t row) const;
    QRect columnRect(int32_t column, const QRect& bounds) const;

    MmiCellTexts cellTexts_;
    uint16_t hitMask_ = kDefaultHitMask;
    COLORREF even_ = kDefaultEvenColour;
    COLORREF odd_ = kDefaultOddColour;
    CMmiHeaderCtrl* ownHeader_ = nullptr;
    MmiRowStyles styles_;
    MmiImageList images_;
    bool gradientEntry_;
    bool ownerDraw_ = true;
    bool showSelectionAlways_ = false;
    uint32_t extendedStyle_ = 0;
    int32_t rowHeight_ = 0;
};

} // namespace gui
