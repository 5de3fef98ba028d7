// What the report list keeps apart from its painting: the row style records that put images
// and a coloured badge into chosen columns, and the cells' tool-tip texts.
#pragma once
#include "guictl/mapping.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace gui {

struct MmiRowStyle {
    uint32_t userValue = 0; // the caller's own value; the list does not read it
    int32_t columnA = 0;    // column that shows image A
    int32_t imageA = 0;     // index in the small image list
    int32_t columnB = 0;    // column that shows the badge and image B
    int32_t imageB = 0;
    int32_t columnC = 0; // column that shows image C
    int32_t imageC = 0;
    uint32_t textFormat = 0;      // DrawText flags OR-ed into every cell of the row
    COLORREF badgeTextColour = 0; // text colour inside the badge
    COLORREF badgeBackColour = 0; // fill colour of the badge
};
// A member-wise initialised record is all zero, as the records growth adds; these are the
// defaults a caller starts from: no columns, no images, single line, black on black.
void InitRowStyle(MmiRowStyle& style);

// The records by row. A write on a list with more rows than records first grows the array to
// the row count (new records zero, old ones kept); a write outside the records is ignored.
class MmiRowStyles {
  public:
    void Set(int32_t row, const MmiRowStyle& style, int32_t rowCount);
    void Clear();
    // Null for a row without a record.
    const MmiRowStyle* Find(int32_t row) const;
    int32_t Count() const { return int32_t(records_.size()); }
    bool Empty() const { return records_.empty(); }

  private:
    std::vector<MmiRowStyle> records_;
};

// The cells' tool-tip texts under the decimal text of row × 100 + column (so keys are unique
// only below 100 columns: (0, 100) and (1, 0) share one). A missing text reads as empty.
class MmiCellTexts {
  public:
    static QString Key(int32_t row, int32_t column);
    void Set(int32_t row, int32_t column, const QString& text);
    QString Get(int32_t row, int32_t column) const;
    bool Has(int32_t row, int32_t column) const;
    // The texts of one row in columns 0 .. columns - 1.
    void RemoveRow(int32_t row, int32_t columns);
    void Clear() { texts_.clear(); }
    int32_t Count() const { return int32_t(texts_.size()); }

  private:
    QHash<QString, QString> texts_;
};

} // namespace gui
