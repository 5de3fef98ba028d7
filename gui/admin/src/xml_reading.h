// How the administration program reads XML files with libxml2: no network, no DTD, entities
// left as references (never loaded, never expanded), white space kept, and the parser's
// complaints kept out of the program's output; a document freed by its owner.
#pragma once
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace gui {

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

} // namespace gui
