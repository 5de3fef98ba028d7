#include "tkcommon/admin_token.h"

#include "platform/clock.h"

namespace tk {
namespace {

// Shared by the programs that make tokens and the library that checks them.
constexpr uint16_t kTokenMask = 0x5A3C;

uint16_t highHalfOf(uint16_t low) {
    return uint16_t(~low ^ kTokenMask);
}

} // namespace

uint32_t TkCreateAdminToken() {
    const uint16_t low = uint16_t(plat::monoMs() / 4);
    return uint32_t(highHalfOf(low)) << 16 | low;
}

bool TkCheckAdminToken(uint32_t token) {
    return uint16_t(token >> 16) == highHalfOf(uint16_t(token & 0xFFFF));
}

} // namespace tk
