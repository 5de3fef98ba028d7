/*
 * Fetches the program's texts from the shared configuration and puts them, and the language's
 * font, on dialogs. GetText is the central path: it converts the key, searches the language table
 * through lookUp and converts the result back; TranslateItems runs it over a table of controls.
 * Without a configuration the functions still give usable results, such as the key's last part or
 * black on white. SetLanguageFont changes a dialog and its direct children, and pins the font of
 * the level below first.
 */
#include "guictl/dialog_texts.h"

#include "guictl/gui_configuration.h"
#include "guictl/language_font.h"
#include "guictl/tk_text.h"

namespace gui {
namespace {

constexpr int32_t kMaxFontWindows = 1000;

// "Dialog/Main/Title" gives "Title"; a key without a slash comes back whole.
QString lastPart(const QString& key) {
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? key.mid(slash + 1) : key;
}

// The language table's entry of the key in `category`, else in the other categories in turn.
bool lookUp(tk::CConfigurationBase& configuration, int32_t category, const tk::C_String& key,
            tk::C_String& out) {
    if (configuration.GetTranslation(category, key, out, "")) return true;
    // A category outside the known range gets no search in the others.
    if (category < kTextToolkit || category > kTextWlanRegion) return false;
    // The further lookups write to their own string, because a failed one would otherwise
    // overwrite what the first left in out.
    tk::C_String other;
    for (int32_t c = kTextToolkit; c <= kTextWlanRegion; ++c)
        if (c != category && configuration.GetTranslation(c, key, other, "")) {
            out = other;
            return true;
        }
    return false; // out keeps the key's last part from the first lookup
}

void giveFace(QWidget* window, const QString& face) {
    LogFont description = ToLogFont(window->font(), LogicalDpiY(window));
    description.faceName = face;
    window->setFont(ToQFont(description));
}

// Qt hands a parent's font down to every child that has none of its own; a window below the
// dialog's direct children keeps the face it shows now.
void keepFace(QWidget* window) {
    // Setting the family to its present value looks idle, but it marks the family as the widget's
    // own, and Qt then stops replacing it with the parent's.
    QFont own = window->font();
    own.setFamily(own.family());
    window->setFont(own);
}

} // namespace

bool GetText(int32_t category, const QString& key, QString& out, const QString& defaultText) {
    if (key.isNull()) {
        out.clear();
        return false;
    }
    bool found = false;
    if (tk::CConfigurationBase* configuration = GetConfiguration()) {
        tk::C_String text;
        found = lookUp(*configuration, category, ToCString(key), text);
        out = ToQString(text);
    } else {
        out = lastPart(key);
    }
    // The default steps in for an empty result, not for a failed lookup as such: a missing key
    // that still yields its last part keeps that part, and the return value stays false.
    if (out.isEmpty() && !defaultText.isEmpty()) out = defaultText;
    return found;
}

bool GetWindowText(const QString& key, QString& out) {
    return GetText(kTextEnumeration, key, out);
}

// Returns the length of the text. Without a configuration, "State" and 3 give "State=3" and 7.
int32_t GetEnumText(const QString& enumName, int32_t value, QString& out) {
    if (enumName.isNull()) {
        out.clear();
        return 0;
    }
    if (tk::CConfigurationBase* configuration = GetConfiguration()) {
        tk::C_String text;
        configuration->GetEnumSection(text, ToCString(enumName), value);
        out = ToQString(text);
    } else {
        out = enumName + QLatin1Char('=') + QString::number(value);
    }
    return int32_t(out.size());
}

bool GetColorRange(const QString& text, COLORREF& textColour, COLORREF& backColour) {
    textColour = 0;
    backColour = 0xFFFFFF;
    if (tk::CConfigurationBase* configuration = GetConfiguration()) {
        uint32_t t = 0, b = 0xFFFFFF;
        configuration->GetColorRange(ToCString(text), t, b);
        textColour = t;
        backColour = b;
    }
    return true;
}

bool TranslateItems(QWidget* dialog, int32_t count, const ItemText* table, bool onlyWhenChanged) {
    if (!dialog || count < 1 || !table) return true;
    for (int32_t i = 0; i < count; ++i) {
        QWidget* control = FindControl(dialog, table[i].controlId);
        // Missing controls, null keys and empty texts are passed over, so those controls keep the
        // text they have; the result is true even then.
        if (!control || !table[i].key) continue;
        QString text;
        GetText(kTextWindow, ToQString(table[i].key), text);
        if (text.isEmpty()) continue;
        if (onlyWhenChanged && ControlText(control) == text) continue;
        SetControlText(control, text);
    }
    return true;
}

QString InsertNumber(const QString& format, int64_t number) {
    return InsertText(format, QString::number(number));
}

// Replaces the first %d or %s and leaves later ones for another call: "%d of %d" with 3 gives "3
// of %d". A format without a placeholder comes back unchanged.
QString InsertText(const QString& format, const QString& text) {
    for (qsizetype i = 0; i + 1 < format.size(); ++i) {
        const QChar next = format.at(i + 1);
        if (format.at(i) == QLatin1Char('%') &&
            (next == QLatin1Char('d') || next == QLatin1Char('s'))) {
            QString out = format;
            return out.replace(i, 2, text);
        }
    }
    return format;
}

int32_t UseLanguageFont() {
    const tk::CConfigurationBase* configuration = GetConfiguration();
    // Zero also stands for a missing configuration, so SetLanguageFont leaves before it reads the
    // language setting.
    return configuration ? configuration->values.useLanguageFont : 0;
}

int32_t SetLanguageFont(QWidget* dialog) {
    if (!dialog || UseLanguageFont() == 0) return 0;
    CMmiLanguageFont languageFont;
    languageFont.SetLanguage(ToQString(GetConfiguration()->settingsData.language));
    const QString face = languageFont.GetFaceName();
    if (face.size() < 2) return 0;

    QList<QWidget*> windows{dialog};
    for (QObject* child : dialog->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) windows.append(w);
    // The limit includes the dialog itself, which is first in the list, as does the count
    // returned.
    if (windows.size() > kMaxFontWindows) windows.resize(kMaxFontWindows);
    // This must run before any face is given: afterwards the grandchildren would already have
    // inherited the new face, and keepFace would pin that one. Index 0 is skipped because the
    // dialog's own children are to change.
    for (int32_t i = 1; i < int32_t(windows.size()); ++i)
        for (QObject* grandChild : windows[i]->children())
            if (auto* w = qobject_cast<QWidget*>(grandChild); w && !w->isWindow()) keepFace(w);
    for (QWidget* w : windows)
        giveFace(w, face);
    return int32_t(windows.size());
}

} // namespace gui
