// Private-profile INI files as the Windows profile calls read and write them: section and key
// names compared without regard to case, the first occurrence of each wins, values trimmed and
// freed of one pair of surrounding quotes. Rewrites change only the lines concerned, replace the
// file atomically and run under a cross-process lock, so readers never see half a file.
// Settings files that have a line parser of their own keep their own rules; this is the
// behaviour of the system's profile functions.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// One INI text, kept line by line so that comments, order and spelling survive a rewrite.
class IniFile {
  public:
    static IniFile parse(const std::string& text);
    // A missing or unreadable file gives an empty IniFile.
    static IniFile load(const std::string& path);

    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    // Replaces the value of the first occurrence, else appends the key to the first section of
    // that name, else appends the section.
    void set(const std::string& section, const std::string& key, const std::string& value);
    bool removeKey(const std::string& section, const std::string& key);
    // Removes the first section of that name with all its lines.
    bool removeSection(const std::string& section);

    std::vector<std::string> sectionNames() const;
    // The keys of the first section of that name, first occurrences only, in file order.
    std::vector<std::string> keys(const std::string& section) const;

    std::string text() const;

  private:
    struct Span {
        size_t header; // line index of the section header
        size_t end;    // one past its last line
    };
    std::optional<Span> findSection(const std::string& section) const;
    std::optional<size_t> findKey(const Span& span, const std::string& key) const;

    std::vector<std::string> lines_;
    std::string eol_ = "\n";
};

// GetPrivateProfileString: the value, or `fallback` when the section or key is absent.
std::string profileString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& fallback);
// GetPrivateProfileInt: an optional sign and decimal digits ("0x" for hexadecimal) up to the
// first other character; a value without digits is 0; an absent or empty value is `fallback`.
int32_t profileInt(const std::string& path, const std::string& section, const std::string& key,
                   int32_t fallback);
// The whole-number rule of profileInt applied to one text.
int32_t profileIntOf(const std::string& text, int32_t fallback);

// WritePrivateProfileString: a null value removes the key, a null key removes the section.
// Creates the file when missing. False when the file cannot be replaced or the lock not taken.
bool writeProfileString(const std::string& path, const char* section, const char* key,
                        const char* value);
// Writes a whole IniFile in one atomic replacement under the same lock as writeProfileString:
// for callers that change many keys at once.
bool saveIniFile(const std::string& path, const IniFile& file);

} // namespace plat
