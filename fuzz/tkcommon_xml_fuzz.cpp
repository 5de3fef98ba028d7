// Feeds arbitrary bytes to the toolkit's XML reader and walks the result the way the language
// file reader does: every record index it returns must lie inside the document.
#include "tkcommon/tk_xml.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool decode : {false, true}) {
        tk::TkXmlDocument* d =
            tk::TkXmlParse(reinterpret_cast<const char*>(data), size, false, decode);
        if (!d) continue;
        const auto count = int32_t(d->nodes.size());
        for (const char* path : {"Translation>Windows>Window", "a>b", "Translation"}) {
            for (int32_t e = tk::TkXmlFindPath(d, 0, path); e >= 0;
                 e = tk::TkXmlNextSibling(d, e)) {
                if (e >= count) abort();
                const int32_t a = tk::TkXmlGetAttribute(d, e, "id");
                if (a >= count) abort();
                (void)tk::TkXmlGetValue(d, a);
                (void)tk::TkXmlGetValue(d, e);
                if (tk::TkXmlFindPath(d, e, "Text") >= count) abort();
            }
        }
        tk::TkXmlFree(d);
    }
    return 0;
}
