// A two-column property sheet grouped into collapsible categories: each row is a category
// heading or an item with a label and a value, the value a text or a live control (edit, combo
// box, address field, push button) that the list places over the value cell of its row.
// Categories can carry a check box that enables the items under them; a 20-pixel gutter at the
// left holds two boxes that collapse and expand all categories at once.
//
// The value controls are the page's: it makes them children of the list's viewport (the list
// moves them there otherwise), and the list shows, moves, enables and hides them after each
// layout and scroll. What they report reaches the page as ControlCommand.
#pragma once
#include "guictl/property_items.h"

#include <QListWidget>

#include <cstdint>

namespace gui {

class CMmiPropertyList : public QListWidget {
    Q_OBJECT

  public:
    static constexpr int32_t kGutterWidth = 20;
    static constexpr int32_t kLabelIndent = 40;
    static constexpr int32_t kPushButtonWidth = 40;
    static constexpr int32_t kCheckBoxId = 1786;
    static constexpr int32_t kControlParkX = -200, kControlParkY = -200;
    // The codes ControlCommand carries (those of the Windows notifications).
    enum Command : int32_t {
        kCmdClicked = 0,          // a button was pressed
        kCmdSelectionChanged = 1, // a combo box took another entry
        kCmdSetFocus = 0x100,     // a control took the focus
        kCmdChanged = 0x300       // an edit's text was changed by the user
    };

    explicit CMmiPropertyList(QWidget* parent = nullptr);
    ~CMmiPropertyList() override;

    // The index of the new entry, or -1 when the item array cannot grow.
    int32_t AddCategory(const QString& text, bool expanded);
    int32_t AddTextItem(const QString& label, const QString& value);
    // The control gets the list's font and loses its frame.
    int32_t AddControlItem(const QString& label, QWidget* control);
    int32_t SetCategoryExpanded(int32_t index, bool expanded);
    // -1 for a category, an item with a control or an index out of range.
    int32_t SetValueText(int32_t index, const QString& text);
    // Turns check-box mode on and gives the category its (hidden) check box in that state; the
    // items under it are enabled as it is ticked. False for an index out of range.
    bool SetCategoryCheck(int32_t index, bool checked);
    bool IsItemOn(int32_t index) const;
    void ResetContent();
    bool EnableCoolScrollbars(int32_t bar, int32_t style, int32_t width, int32_t length);

    // The gutter boxes' and the category boxes' actions.
    void ExpandAll(bool expand);
    void ToggleCategory(int32_t row, bool climb);

    // Every row as high as the list proposes (the information page), or rows measured by their
    // controls (the default).
    void SetFixedRowHeights(bool fixed);

    const MmiPropertyItemList& Items() const { return items_; }
    int32_t ItemOfRow(int32_t row) const;   // -1 without that row
    int32_t RowOfItem(int32_t index) const; // -1 when the item has no row
    QCheckBox* CheckBox(int32_t index) const;
    bool IsCheckBoxMode() const { return checkBoxMode_; }
    int32_t BaseRowHeight() const { return baseRowHeight_; }
    int32_t TopRowCache() const { return topRowCache_; }
    // Row rectangles in viewport coordinates, and the column edges of a row.
    QRect RowRect(int32_t row) const;
    int32_t LabelEdge(const QRect& row) const;
    int32_t ValueEdge(const QRect& row) const;
    int32_t TextEdge(const QRect& row) const;
    // Where a row's control and check box belong (empty without one).
    QRect ControlTarget(int32_t row) const;
    QRect CheckBoxTarget(int32_t row) const;

    // The height a row asks for, and the painting of one row, as the row delegate uses them.
    int32_t MeasureRow(int32_t row) const;
    void DrawRow(QPainter& painter, const QRect& rowRect, int32_t row, bool selected) const;
    // Places the controls and check boxes of all rows (after layouts and scrolls).
    void PlaceControls();

  signals:
    // A value control's command, passed on to the page: its id, the command code, the control.
    void ControlCommand(int32_t id, int32_t code, QWidget* control);

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void rebuild();
    bool handleKey(const QKeyEvent& key);
    void onControlCommand(QWidget* control, int32_t code);
    void onCheckBoxCommand(QCheckBox* box);
    void selectRow(int32_t row);
    int32_t selectedRow() const;
    bool isPushButton(const QWidget* control) const;
    void invalidateControls();

    MmiPropertyItemList items_;
    int32_t topRowCache_ = -1;
    mutable int32_t baseRowHeight_ = 0;
    bool checkBoxMode_ = false;
    bool fixedRows_ = false;
    bool painting_ = false;
    bool placePending_ = false;
    QStyle* checkBoxStyle_ = nullptr; // the check boxes' style, shared by them
    uint64_t lastPress_ = 0;          // when the last single press came, to know double clicks
    QPoint lastPressAt_;
};

} // namespace gui
