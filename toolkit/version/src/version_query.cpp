// Both exports run one query: init, one call, release. The component's UTF-16 text is converted
// to the ANSI code page; a text that does not fit leaves the buffer empty.
#include "vxverload/vxverload.h"

#include "platform/codepage.h"
#include "outside/pod_version_api.h"

namespace {

enum QueryKind : int32_t { kLanguage = 1, kHardwareId = 2 };

constexpr int32_t kMaxUnits = 255;

int32_t versionQuery(char* buffer, int32_t size, int32_t kind) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    init();
    const char16_t* text = nullptr;
    if (kind == kLanguage)
        text = getLanguageISO();
    else if (kind == kHardwareId)
        text = getLicenseHardwareId();
    int32_t n = 0;
    if (text) {
        while (n < kMaxUnits && text[n])
            ++n;
        if (n >= size || n >= kMaxUnits) n = 0; // too long for the buffer or for 255 units
    }
    for (int32_t i = 0; i < n; ++i)
        buffer[i] = plat::utf16ToCp1252(text[i]);
    buffer[n] = 0;
    release();
    return n;
}

} // namespace

extern "C" int32_t VersionGetLanguage(char* buffer, int32_t size) {
    const int32_t n = versionQuery(buffer, size, kLanguage);
    for (int32_t i = 0; i < n; ++i)
        if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] = char(buffer[i] - 'A' + 'a');
    return n;
}

extern "C" int32_t VersionGetLicenseHardwareId(char* buffer, int32_t size) {
    return versionQuery(buffer, size, kHardwareId);
}
