// The texts of the GUIs' windows: lookups in the language file of the program's configuration
// object by keys "window name/item name" or by enumeration name and value, the colours of a
// number text, the translation of a dialog's items from a table, and the language's font face
// for a dialog. Without a configuration object every lookup misses.
#pragma once
#include "guictl/mapping.h"

#include <QString>
#include <QWidget>

#include <cstdint>

namespace gui {

// Categories of the language table: 1 toolkit texts, 2 window texts, 3 enumeration texts,
// 4 WLAN regions. A key missing from the category named is looked up in the others.
enum TextCategory : int32_t {
    kTextToolkit = 1,
    kTextWindow = 2,
    kTextEnumeration = 3,
    kTextWlanRegion = 4
};

// A null key empties `out` and gives false. Otherwise `out` is the text, or the key's part
// after its last '/' when the language file lacks it (the default only when that part is empty);
// true when the language file has the key.
bool GetText(int32_t category, const QString& key, QString& out,
             const QString& defaultText = QString());
// GetText in category 3 without a default.
bool GetWindowText(const QString& key, QString& out);
// GetWindowText of a Latin-1 key: the text alone.
inline QString WindowText(const char* key) {
    QString out;
    GetWindowText(QString::fromLatin1(key), out);
    return out;
}
// The language text of an enumeration value ("name=value" without one); a null name empties
// `out`. The length of `out`.
int32_t GetEnumText(const QString& enumName, int32_t value, QString& out);
// The colours of the first configured colour range that holds the text (case-blind text
// comparison); black on white without one. Always true.
bool GetColorRange(const QString& text, COLORREF& textColour, COLORREF& backColour);

struct ItemText {
    int32_t controlId;
    const char* key;
};
// Each existing control of the table gets the text of its key (category 2) when it is not empty;
// with onlyWhenChanged only when it differs from the control's text. True.
bool TranslateItems(QWidget* dialog, int32_t count, const ItemText* table, bool onlyWhenChanged);

// A language text used as a format with one number: the number's decimal text takes the place
// of the first "%d" or "%s"; every other '%' stays as written, so a translated text with other
// conversions, or with more than one, is shown as it stands instead of being run as a format.
QString InsertNumber(const QString& format, int64_t number);
// The same with a text in the place of the first "%d" or "%s".
QString InsertText(const QString& format, const QString& text);

// The setting UseLanguageFont of [Toolkit] (0 without a configuration).
int32_t UseLanguageFont();
// With the setting on, gives the dialog and its direct children (at most 1,000 windows) their
// fonts with the face of the configured language; the children's children keep theirs. The
// number of windows changed.
int32_t SetLanguageFont(QWidget* dialog);

} // namespace gui
