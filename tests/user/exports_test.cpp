// Each shipped library exports what its public header declares, and nothing else: the dynamic
// symbols the library defines (nm -D --defined-only) against the functions the header declares,
// read from the header as the compiler preprocesses it.
#include "testkit/ChildProcess.h"
#include "testkit/LogWait.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

struct ExportRow {
    const char* library; // the file as it ships
    const char* header;  // its public header, below <include root>/<folder>/
};

std::ostream& operator<<(std::ostream& os, const ExportRow& r) {
    return os << r.library;
}

// ---- the header's side -------------------------------------------------------------------

// The header preprocessed as C++, only the text that comes from this project's own files (the
// header and the project headers it includes; system headers drop out by their line markers).
std::string projectText(const std::string& header) {
    const std::string folder = header.substr(0, header.rfind('/'));
    const std::string root = folder.substr(0, folder.rfind('/'));
    const std::string out = testkit::runForOutput(
        {VDIAG_CXX, "-E", "-w", "-x", "c++", "-std=c++17", "-I", root, header});
    std::string text;
    bool own = false;
    for (const std::string& line : testkit::splitLines(out)) {
        if (line.rfind("# ", 0) == 0) {
            const size_t q = line.find('"');
            const std::string file = q == std::string::npos ? "" : line.substr(q + 1);
            own = file.rfind(VDIAG_SOURCE_DIR, 0) == 0;
            continue;
        }
        if (own) text += line + "\n";
    }
    return text;
}

std::vector<std::string> tokens(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalnum(c) || c == '_') {
            size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                ++j;
            out.push_back(s.substr(i, j - i));
            i = j;
        } else if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < s.size() && s[j] != char(c))
                j += s[j] == '\\' ? 2 : 1;
            out.push_back(s.substr(i, j + 1 - i));
            i = j + 1;
        } else if (s.compare(i, 2, "::") == 0) {
            out.emplace_back("::");
            i += 2;
        } else {
            out.emplace_back(1, char(c));
            ++i;
        }
    }
    return out;
}

bool isIdentifier(const std::string& t) {
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
}

bool has(const std::vector<std::string>& v, const std::string& t) {
    for (const std::string& x : v)
        if (x == t) return true;
    return false;
}

// The names a header declares for export: functions at namespace scope (not static, not
// inline), the members an exported class defines out of line (not pure, not hidden) and the
// virtual table of an exported class with virtual members. Class members come as "C::name".
class CDeclarations {
  public:
    explicit CDeclarations(const std::string& text) : t_(tokens(text)) { scope("", false, false); }
    const std::set<std::string>& names() const { return names_; }

  private:
    // Skips a balanced group from the opening token at i_; i_ ends after the closing one.
    void skipGroup() {
        const std::string open = t_[i_];
        const std::string close = open == "{" ? "}" : open == "(" ? ")" : "]";
        int depth = 0;
        for (; i_ < t_.size(); ++i_) {
            if (t_[i_] == open) ++depth;
            if (t_[i_] == close && --depth == 0) {
                ++i_;
                return;
            }
        }
    }
    void skipTo(const std::string& end) {
        while (i_ < t_.size() && t_[i_] != end) {
            if (t_[i_] == "(" || t_[i_] == "{" || t_[i_] == "[")
                skipGroup();
            else
                ++i_;
        }
        ++i_;
    }

    // One scope up to its closing brace (or the end of the text at the top).
    void scope(const std::string& prefix, bool inClass, bool exported) {
        std::vector<std::string> stmt;
        while (i_ < t_.size()) {
            const std::string& t = t_[i_];
            if (t == "}") {
                ++i_;
                return;
            }
            if (inClass && stmt.empty() && (t == "public" || t == "private" || t == "protected")) {
                i_ += 2; // the label and its colon
                continue;
            }
            if (t == "(" || t == "[") {
                const size_t from = i_;
                skipGroup();
                stmt.insert(stmt.end(), t_.begin() + long(from), t_.begin() + long(i_));
                continue;
            }
            if (t == ";") {
                ++i_;
                declaration(stmt, prefix, inClass, exported);
                stmt.clear();
                continue;
            }
            if (t == "{") {
                opening(stmt, prefix);
                stmt.clear();
                continue;
            }
            stmt.push_back(t);
            ++i_;
        }
    }

    // A statement that opens a brace at i_: a linkage block, a namespace, a class, or a body
    // or initialiser that exports nothing.
    void opening(const std::vector<std::string>& stmt, const std::string& prefix) {
        if (stmt.size() == 2 && stmt[0] == "extern") {
            ++i_;
            scope(prefix, false, false);
            return;
        }
        if (!stmt.empty() && stmt[0] == "namespace") {
            ++i_;
            scope(prefix + (stmt.size() > 1 ? stmt.back() + "::" : ""), false, false);
            return;
        }
        const std::vector<std::string> plain = withoutAttributes(stmt);
        if (!plain.empty() && (plain[0] == "class" || plain[0] == "struct") && !has(plain, "(")) {
            const std::string name = className(plain);
            const bool exported = has(stmt, "\"default\"");
            const bool outer = virtual_;
            virtual_ = false;
            ++i_;
            scope(prefix + name + "::", true, exported);
            if (exported && virtual_) names_.insert("vtable for " + prefix + name);
            virtual_ = outer;
            skipTo(";");
            return;
        }
        // typedef struct {...} T; enum {...}; an inline body; an initialiser.
        if (has(stmt, "virtual")) virtual_ = true;
        const bool declarator = has(stmt, "=") || has(stmt, "typedef") || has(stmt, "enum") ||
                                has(stmt, "struct") || has(stmt, "union");
        skipGroup();
        if (declarator) skipTo(";");
    }

    static std::vector<std::string> withoutAttributes(const std::vector<std::string>& stmt) {
        std::vector<std::string> plain;
        for (size_t k = 0; k < stmt.size(); ++k) {
            if (stmt[k] != "__attribute__") {
                plain.push_back(stmt[k]);
                continue;
            }
            int depth = 0;
            for (++k; k < stmt.size(); ++k) {
                if (stmt[k] == "(") ++depth;
                if (stmt[k] == ")" && --depth == 0) break;
            }
        }
        return plain;
    }

    // The class's name: the last name before its base list.
    static std::string className(const std::vector<std::string>& plain) {
        std::string name;
        for (size_t k = 1; k < plain.size() && plain[k] != ":"; ++k)
            if (isIdentifier(plain[k]) && plain[k] != "final") name = plain[k];
        return name;
    }

    void declaration(const std::vector<std::string>& stmt, const std::string& prefix, bool inClass,
                     bool exported) {
        if (stmt.empty()) return;
        if (has(stmt, "virtual")) virtual_ = true;
        static const char* const kNotExported[] = {
            "typedef", "using",  "static_assert", "_Static_assert", "template",
            "friend",  "static", "inline",        "constexpr",      "enum"};
        for (const char* k : kNotExported)
            if (has(stmt, k)) return;
        if (has(stmt, "\"hidden\"")) return;
        if (inClass && !exported) return;
        // Without attributes, the first name before an argument list is the function's.
        const std::vector<std::string> plain = withoutAttributes(stmt);
        const size_t n = plain.size();
        if (n >= 2 && plain[n - 2] == "=") return; // pure, deleted or defaulted
        for (size_t k = 0; k + 1 < n; ++k) {
            if (plain[k] == "operator") {
                std::string name = "operator";
                for (size_t m = k + 1; m < n && plain[m] != "("; ++m)
                    name += plain[m];
                names_.insert(prefix + name);
                return;
            }
            if (isIdentifier(plain[k]) && plain[k + 1] == "(" && plain[k] != "__attribute__") {
                names_.insert(prefix + plain[k]);
                return;
            }
        }
        // A variable the header declares extern.
        if (!inClass && plain[0] == "extern" && isIdentifier(plain.back()))
            names_.insert(prefix + plain.back());
    }

    std::vector<std::string> t_;
    size_t i_ = 0;
    bool virtual_ = false;
    std::set<std::string> names_;
};

// ---- the library's side ------------------------------------------------------------------

// The defined dynamic symbols, demangled, each without its argument list ("C::f", "trace",
// "vtable for C").
std::set<std::string> exportedNames(const std::string& library) {
    std::set<std::string> names;
    const std::string out =
        testkit::runForOutput({VDIAG_NM, "-D", "--defined-only", "-C", library});
    for (const std::string& line : testkit::splitLines(out)) {
        // "<address> <type> <name>"
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        if (b == std::string::npos) continue;
        std::string name = line.substr(b + 1);
        const size_t paren = name.find('(');
        if (paren != std::string::npos) name.resize(paren);
        names.insert(name);
    }
    return names;
}

std::string listed(const std::set<std::string>& names) {
    std::string s;
    for (const std::string& n : names)
        s += "\n  " + n;
    return s.empty() ? " none" : s;
}

class Exports : public ::testing::TestWithParam<ExportRow> {};

TEST_P(Exports, AreTheFunctionsItsHeaderDeclares) {
    const ExportRow& row = GetParam();
    const std::string text = projectText(row.header);
    ASSERT_FALSE(text.empty()) << "cannot preprocess " << row.header;
    const std::set<std::string> declared = CDeclarations(text).names();
    const std::set<std::string> exported = exportedNames(row.library);
    ASSERT_FALSE(exported.empty()) << "nm lists nothing for " << row.library;
    std::set<std::string> missing, extra;
    for (const std::string& n : declared)
        if (!exported.count(n)) missing.insert(n);
    for (const std::string& n : exported)
        if (!declared.count(n)) extra.insert(n);
    EXPECT_TRUE(missing.empty() && extra.empty())
        << row.library << "\ndeclared by " << row.header << ", not exported:" << listed(missing)
        << "\nexported, not declared:" << listed(extra);
}

const ExportRow kRows[] = {
#include "exports_rows.inc"
};

INSTANTIATE_TEST_SUITE_P(Deliverables, Exports, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ExportRow>& info) {
                             std::string name = info.param.library;
                             name = name.substr(name.rfind('/') + 1);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
