// The select-number dialog's list of numbered badges: each entry an image and its number with
// two digits on a rounded badge in the entry's colours; the selected entry on the lists'
// yellow gradient.
#pragma once
#include "guictl/mapping.h"
#include "guictl/resources.h"

#include <QListWidget>

#include <cstdint>

namespace gui {

// An entry's record, kept by the list from its insertion to its deletion.
struct MmiNumberItem {
    COLORREF textColour = 0;
    COLORREF backColour = 0;
    int32_t number = 0; // shown with two digits
    int32_t taken = 0;  // 1 when another VCI uses the number; kept for the dialog
};

class CMmiNumberListCtrl : public QListWidget {
    Q_OBJECT

  public:
    explicit CMmiNumberListCtrl(QWidget* parent = nullptr);

    // An entry with its text and image; with a record the badge shows the record's number.
    // The new entry's row, -1 for a negative row.
    int32_t InsertNumberItem(int32_t row, const QString& text, int32_t image,
                             const MmiNumberItem* record);
    bool GetNumberItem(int32_t row, MmiNumberItem& record) const;
    bool HasNumberItem(int32_t row) const;
    int32_t GetItemImage(int32_t row) const;
    bool SetItemSelected(int32_t row);
    int32_t GetSelectedRow() const;
    bool DeleteItem(int32_t row);
    void DeleteAllItems() { clear(); }

    // The normal image list; the entries' images come from it.
    void SetImageList(const MmiImageList& images);
    const MmiImageList& GetImageList() const { return images_; }
    bool EnableCoolScrollbars(int32_t bar, int32_t style, int32_t width, int32_t length);
    bool UsesGradientEntry() const { return gradientEntry_; }

    // Where an entry's parts go and its painting, as the entry delegate uses them.
    struct EntryPlan {
        QRect bounds;
        bool selected = false;
        QRect image; // empty without an image list
        QRect text;
        QString content;
        QColor textColour;
        QColor badgeColour;
        bool focus = false;
    };
    EntryPlan PlanEntry(int32_t row, const QRect& bounds, bool selected) const;
    void DrawEntry(QPainter& painter, int32_t row, const QRect& bounds, bool selected) const;
    QSize EntrySize(int32_t row) const;

  private:
    MmiImageList images_;
    bool gradientEntry_;
};

} // namespace gui

Q_DECLARE_METATYPE(gui::MmiNumberItem)
