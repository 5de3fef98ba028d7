#include "tkcommon/module_version.h"

#include "platform/module_version.h"

namespace tk {

uint32_t TkGetModuleVersionNumber(const void* module) {
    const auto v = plat::moduleVersionOf(module);
    if (!v) return 0;
    return ((v->productMs >> 16) & 0xFFu) << 24 | (v->productMs & 0xFFu) << 16 |
           ((v->productLs >> 16) & 0xFFu) << 8 | (v->productLs & 0xFFu);
}

} // namespace tk
