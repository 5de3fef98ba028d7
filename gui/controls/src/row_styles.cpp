/*
 * Holds what a table shows beyond its plain cells: row styles lie in an array indexed by row, cell
 * texts in a map that has entries just for the cells set.
 */
#include "guictl/row_styles.h"

namespace gui {

void InitRowStyle(MmiRowStyle& style) {
    style.userValue = 0;
    style.columnA = style.imageA = -1;
    style.columnB = style.imageB = -1;
    style.columnC = style.imageC = -1;
    style.textFormat = kDtSingleLine;
    style.badgeTextColour = 0;
    style.badgeBackColour = 0;
}

void MmiRowStyles::Set(int32_t row, const MmiRowStyle& style, int32_t rowCount) {
    // The array grows but does not shrink here; a row past its end is then ignored.
    if (rowCount > Count()) records_.resize(size_t(rowCount)); // zero-filled, old ones kept
    if (row >= 0 && row < Count()) records_[size_t(row)] = style;
}

void MmiRowStyles::Clear() {
    records_.clear();
    records_.shrink_to_fit();
}

// The pointer goes stale once Set enlarges the array or Clear empties it.
const MmiRowStyle* MmiRowStyles::Find(int32_t row) const {
    return row >= 0 && row < Count() ? &records_[size_t(row)] : nullptr;
}

// Row 3, column 7 gives "307". Columns must stay within 0 to 99, as column 100 of row 3 would
// share "400" with row 4.
QString MmiCellTexts::Key(int32_t row, int32_t column) {
    // In 64 bits: a far row number gives a far key instead of an overflow.
    return QString::number(int64_t(row) * 100 + column);
}

void MmiCellTexts::Set(int32_t row, int32_t column, const QString& text) {
    texts_.insert(Key(row, column), text);
}

QString MmiCellTexts::Get(int32_t row, int32_t column) const {
    return texts_.value(Key(row, column));
}

bool MmiCellTexts::Has(int32_t row, int32_t column) const {
    return texts_.contains(Key(row, column));
}

void MmiCellTexts::RemoveRow(int32_t row, int32_t columns) {
    for (int32_t column = 0; column < columns; ++column)
        texts_.remove(Key(row, column));
}

} // namespace gui
