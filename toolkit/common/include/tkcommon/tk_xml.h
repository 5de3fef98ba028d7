// The small XML reader of the language and description files. It keeps the file as a flat
// list of records (element start, element end, raw other markup, attributes behind their
// element's start) and reads malformed markup as far as its rules allow, without errors.
// Entity references are not decoded and end tags are not matched against their start tags.
#pragma once
#include "tkcommon/text_pool.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tk {

enum TkXmlKind : uint8_t { kXmlEnd = 0, kXmlStart = 1, kXmlMarkup = 2, kXmlAttribute = 3 };

struct TkXmlNode {
    int32_t name; // offset in the names pool
    TkXmlKind kind;
    int32_t value; // offset in the values pool
};

struct TkXmlDocument {
    C_TextBuffer names;
    C_TextBuffer values;
    std::vector<TkXmlNode> nodes;
    bool isUtf8 = false;
    uint32_t size = 0;
    bool caseSensitiveNames = false;
    bool decodeUtf8 = false;
};

// Null when the file cannot be opened or read.
TkXmlDocument* TkXmlLoadFile(const char* path, bool caseSensitiveNames, bool decodeUtf8);
// The same over text in memory.
TkXmlDocument* TkXmlParse(const char* text, size_t length, bool caseSensitiveNames,
                          bool decodeUtf8);
void TkXmlFree(TkXmlDocument* document);
// path: element names joined by '>'; from start (0: the document) the first element matching
// it at successive depths; -1 when none.
int32_t TkXmlFindPath(const TkXmlDocument* document, int32_t start, const char* path);
int32_t TkXmlNextSibling(const TkXmlDocument* document, int32_t index);
int32_t TkXmlGetAttribute(const TkXmlDocument* document, int32_t element, const char* name);
// The text of an element or the value of an attribute; the empty text when none.
const char* TkXmlGetValue(const TkXmlDocument* document, int32_t index);
const char* TkXmlGetName(const TkXmlDocument* document, int32_t index);

} // namespace tk
