/*
 * Reads XML leniently into a flat list of nodes in document order and answers questions by walking
 * that list. Parser appends start, attribute, end and markup nodes, with names and values kept as
 * offsets into two text pools. There are no parent or child links: TkXmlFindPath and
 * TkXmlNextSibling work out the level by counting start and end nodes. Searches return a node
 * index or -1, and -1 may be fed into the next query.
 */
#include "tkcommon/tk_xml.h"

#include "tkcommon/utf8.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace tk {
namespace {

bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Reads the text once from p_ to end_. Each tag method begins just behind '<' and must leave p_
// past its '>' or at end_, or run would not advance.
class Parser {
  public:
    Parser(TkXmlDocument& doc, const char* text, size_t length)
        : doc_(doc), p_(text), end_(text + length) {}

    void run() {
        while (p_ < end_) {
            const char* lt = static_cast<const char*>(std::memchr(p_, '<', size_t(end_ - p_)));
            if (!lt) break;
            p_ = lt + 1;
            while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n'))
                ++p_;
            if (p_ >= end_) break;
            if (*p_ == '/')
                endTag();
            else if (*p_ == '!')
                markup(lt);
            else
                startTag();
        }
    }

  private:
    // Bytes below 32 other than the line feed are dropped; UTF-8 is folded once declared.
    int32_t storeValue(const char* from, const char* to) {
        // A tab or carriage return vanishes rather than becoming a blank: a, CR, LF, tab, b is
        // stored as a, LF, b.
        std::string s;
        for (const char* q = from; q < to; ++q)
            if (static_cast<unsigned char>(*q) >= 32 || *q == '\n') s += *q;
        if (doc_.isUtf8 && doc_.decodeUtf8) {
            std::string folded(s.size() + 1, '\0');
            folded.resize(size_t(TkUtf8ToLatin1(s.c_str(), folded.data())));
            s = folded;
        }
        return doc_.values.Add(s.c_str(), int32_t(s.size()), true);
    }

    void add(int32_t name, TkXmlKind kind, int32_t value) {
        doc_.nodes.push_back({name < 0 ? 0 : name, kind, value < 0 ? 0 : value});
    }

    const char* find(char c) const {
        const void* at = std::memchr(p_, c, size_t(end_ - p_));
        return at ? static_cast<const char*>(at) : end_;
    }

    void endTag() {
        const char* gt = find('>');
        const char* n = p_ + 1;
        const char* e = n;
        while (e < gt && !isBlank(*e))
            ++e;
        add(doc_.names.Add(n, int32_t(e - n), true), kXmlEnd, 0);
        p_ = gt < end_ ? gt + 1 : end_;
    }

    void markup(const char* lt) {
        // A comment must end in '-' and '>', a CDATA section in ']' and '>', so a lone '>' inside
        // does not end it. The text is stored whole, delimiters included, in a node of its own.
        const char after = p_ + 1 < end_ ? p_[1] : '\0';
        const char closing = after == '[' ? ']' : after;
        for (const char* q = p_ + 2; q < end_; ++q)
            if (*q == '>' && q[-1] == closing && q - 1 > p_ + 1) {
                add(0, kXmlMarkup, storeValue(lt, q + 1));
                p_ = q + 1;
                return;
            }
        // Where no such end is found, the text is skipped to the next '>' and adds no node.
        const char* gt = find('>');
        p_ = gt < end_ ? gt + 1 : end_;
    }

    void startTag() {
        // The '?' stays part of the name, so an XML declaration is stored as "?xml".
        const bool instruction = *p_ == '?';
        const char* gt = find('>');
        const char* tagEnd = gt;
        while (tagEnd > p_ && isBlank(tagEnd[-1]))
            --tagEnd;
        bool empty = instruction;
        if (tagEnd > p_ && (tagEnd[-1] == '/' || (instruction && tagEnd[-1] == '?'))) {
            empty = true;
            --tagEnd;
        }
        const char* n = p_;
        while (n < tagEnd && !isBlank(*n))
            ++n;
        const int32_t name = doc_.names.Add(p_, int32_t(n - p_), true);
        // The index is kept, not a reference, because adding attributes may move the nodes; the
        // element text is filled in later through it.
        const size_t startIndex = doc_.nodes.size();
        add(name, kXmlStart, 0);
        attributes(n, tagEnd);
        // Only a tag that is the very first node can declare UTF-8. This runs before any element
        // text is stored, so folding covers what follows, but not this tag's own attribute values.
        if (startIndex == 0) declaration();
        p_ = gt < end_ ? gt + 1 : end_;
        if (empty) {
            add(name, kXmlEnd, 0);
            return;
        }
        // Only text up to the next '<' belongs to the element: if it holds x, a child and then y,
        // x is kept and y is passed over.
        const char* next = find('<');
        bool blank = true;
        for (const char* q = p_; q < next; ++q)
            if (!isBlank(*q) || *q == 0) blank = false;
        if (!blank) doc_.nodes[startIndex].value = storeValue(p_, next);
    }

    void attributes(const char* q, const char* tagEnd) {
        while (q < tagEnd) {
            while (q < tagEnd && isBlank(*q))
                ++q;
            if (q >= tagEnd) break;
            const char* n = q;
            while (q < tagEnd && *q != '=' && !isBlank(*q))
                ++q;
            const int32_t name = doc_.names.Add(n, int32_t(q - n), true);
            // look runs ahead so that q stays behind a name without '=', and the next word is read
            // as a new attribute. In checked size = "10", checked gets no value and size gets 10.
            const char* look = q;
            while (look < tagEnd && isBlank(*look))
                ++look;
            if (look >= tagEnd || *look != '=') {
                add(name, kXmlAttribute, 0);
                continue;
            }
            q = look + 1;
            while (q < tagEnd && isBlank(*q))
                ++q;
            const char* v = q;
            const char* vEnd;
            if (q < tagEnd && (*q == '"' || *q == '\'')) {
                const char quote = *q;
                v = q + 1;
                vEnd = v;
                while (vEnd < tagEnd && *vEnd != quote)
                    ++vEnd;
                q = vEnd < tagEnd ? vEnd + 1 : tagEnd;
            } else {
                vEnd = v;
                while (vEnd < tagEnd && *vEnd != ' ')
                    ++vEnd;
                q = vEnd;
            }
            add(name, kXmlAttribute, storeValue(v, vEnd));
        }
    }

    // The first element's attributes say whether the document is UTF-8.
    void declaration() {
        for (size_t i = 1; i < doc_.nodes.size(); ++i)
            if (doc_.nodes[i].kind == kXmlAttribute &&
                C_String(doc_.values.GetText(doc_.nodes[i].value)).CompareNoCase("UTF-8") == 0)
                doc_.isUtf8 = true;
    }

    TkXmlDocument& doc_;
    const char* p_;
    const char* end_;
};

bool nameMatches(const TkXmlDocument* d, const TkXmlNode& node, const char* name, size_t n) {
    // name need not end after n bytes, as the "a" in "a>b" does not. Comparing lengths first keeps
    // "ab" from matching "abc".
    const char* own = d->names.GetText(node.name);
    if (std::strlen(own) != n) return false;
    return d->caseSensitiveNames
               ? std::strncmp(own, name, n) == 0
               : C_String(own).Left(int32_t(n)).CompareNoCase(C_String(name).Left(int32_t(n))) == 0;
}

bool validIndex(const TkXmlDocument* d, int32_t i) {
    return d && i >= 0 && size_t(i) < d->nodes.size();
}

} // namespace

// Malformed text is no failure: what could be read is returned, and null means that memory ran out
// or another exception was thrown. The caller owns the document and releases it with TkXmlFree.
TkXmlDocument* TkXmlParse(const char* text, size_t length, bool caseSensitiveNames,
                          bool decodeUtf8) {
    auto doc = std::unique_ptr<TkXmlDocument>(new (std::nothrow) TkXmlDocument());
    if (!doc) return nullptr;
    doc->caseSensitiveNames = caseSensitiveNames;
    doc->decodeUtf8 = decodeUtf8;
    doc->size = uint32_t(length);
    try {
        doc->nodes.reserve(4096);
        Parser(*doc, text ? text : "", text ? length : 0).run();
    } catch (...) {
        return nullptr;
    }
    return doc.release();
}

TkXmlDocument* TkXmlLoadFile(const char* path, bool caseSensitiveNames, bool decodeUtf8) {
    if (!path) return nullptr;
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return nullptr;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return nullptr;
    return TkXmlParse(text.data(), text.size(), caseSensitiveNames, decodeUtf8);
}

void TkXmlFree(TkXmlDocument* document) {
    delete document;
}

int32_t TkXmlFindPath(const TkXmlDocument* d, int32_t start, const char* path) {
    if (!d || !path || start < 0) return -1;
    std::vector<std::pair<const char*, size_t>> names;
    for (const char* p = path;;) {
        const char* gt = std::strchr(p, '>');
        const size_t n = gt ? size_t(gt - p) : std::strlen(p);
        names.emplace_back(p, n);
        if (!gt) break;
        p = gt + 1;
    }
    size_t k = 0;
    long depth = 0, level = 1;
    // For start 0 the loop includes node 0, so depth 1 is an outermost element; otherwise it
    // begins behind start, so depth 1 is first reached by a child. Path a>b needs a at depth 1 and
    // then b at depth 2.
    for (size_t i = start == 0 ? 0 : size_t(start) + 1; i < d->nodes.size(); ++i) {
        const TkXmlNode& node = d->nodes[i];
        if (node.kind == kXmlEnd) {
            --depth;
        } else if (node.kind == kXmlStart) {
            ++depth;
            if (depth == level && nameMatches(d, node, names[k].first, names[k].second)) {
                if (++k == names.size()) return int32_t(i);
                ++level;
            }
        }
    }
    return -1;
}

int32_t TkXmlNextSibling(const TkXmlDocument* d, int32_t index) {
    if (!validIndex(d, index) || d->nodes[size_t(index)].kind != kXmlStart) return -1;
    const char* name = d->names.GetText(d->nodes[size_t(index)].name);
    // The walk begins inside the element: its own end brings depth to 0, where a sibling may
    // start, and the parent's end brings it to -1 and stops the search.
    long depth = 1;
    for (size_t i = size_t(index) + 1; i < d->nodes.size(); ++i) {
        const TkXmlNode& node = d->nodes[i];
        if (node.kind == kXmlEnd) {
            if (--depth < 0) return -1;
        } else if (node.kind == kXmlStart) {
            if (depth == 0 && nameMatches(d, node, name, std::strlen(name))) return int32_t(i);
            ++depth;
        }
    }
    return -1;
}

int32_t TkXmlGetAttribute(const TkXmlDocument* d, int32_t element, const char* name) {
    if (!validIndex(d, element) || !name) return -1;
    for (size_t i = size_t(element) + 1; i < d->nodes.size(); ++i) {
        const TkXmlNode& node = d->nodes[i];
        // Attributes follow their start node directly, so the next start or end node closes the
        // list; of two equal names the first is found.
        if (node.kind == kXmlStart || node.kind == kXmlEnd) return -1;
        if (node.kind == kXmlAttribute && nameMatches(d, node, name, std::strlen(name)))
            return int32_t(i);
    }
    return -1;
}

const char* TkXmlGetValue(const TkXmlDocument* d, int32_t index) {
    // An index of -1 or a null document gives an empty text, so the result of a failed search can
    // be passed in directly.
    if (!validIndex(d, index)) return "";
    return d->values.GetText(d->nodes[size_t(index)].value);
}

const char* TkXmlGetName(const TkXmlDocument* d, int32_t index) {
    if (!validIndex(d, index)) return "";
    return d->names.GetText(d->nodes[size_t(index)].name);
}

} // namespace tk
