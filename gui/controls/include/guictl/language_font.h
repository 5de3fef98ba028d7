// The font face that suits the user's language, the dialogs' few fonts at a size that follows
// the screen resolution, and the colours of the programs' scheme. A value class: no window, no
// resources; the fonts it makes belong to the caller.
#pragma once
#include "guictl/mapping.h"

#include <QFont>
#include <QString>

#include <cstdint>

class QPaintDevice;

namespace gui {

class CMmiLanguageFont {
  public:
    static constexpr int32_t kLanguageCount = 17;
    static constexpr int32_t kStyleCount = 21;
    static constexpr int32_t kColourCount = 12;

    // The index of the first language whose code equals `code` exactly; 1 ("de") when none does.
    void SetLanguage(const QString& code);
    int32_t GetLanguageIndex() const { return language_; }
    void SetScheme(uint8_t scheme) { scheme_ = scheme; }
    uint8_t GetScheme() const { return scheme_; }

    // The primary face of a language, or its alternative; empty outside 0..16.
    static QString GetFaceName(int32_t languageIndex, bool alternative = false);
    QString GetFaceName(bool alternative = false) const {
        return GetFaceName(language_, alternative);
    }

    // False outside 0..20. The font's height follows the dpi of `device` (the screen's without).
    bool GetFontStyle(int32_t style, LogFont* font, COLORREF* colour,
                      const QPaintDevice* device = nullptr) const;
    // Kind 1: style 14, kind 2: style 18, any other: style 13.
    bool CreateFont(QFont& font, const QPaintDevice* device, int32_t kind,
                    LogFont* used = nullptr) const;

    // 0 for an index outside 0..11; brightness 30 or 70 picks that column, anything else 100.
    static COLORREF GetColor(int32_t index, int32_t brightness = 100);
    // 100: colour 1, 101: colour 10, 102: colour 0 (brightness 100); any other id 0.
    static COLORREF GetStandardColor(int32_t id);

  private:
    int32_t language_ = 1;
    uint8_t scheme_ = 1;
};

} // namespace gui
