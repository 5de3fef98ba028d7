// The token the administration programs pass to the toolkit API to switch it into
// administration mode: 16 bits that change from call to call and 16 bits derived from them.
#pragma once
#include <cstdint>

namespace tk {

uint32_t TkCreateAdminToken();
// True when the high half matches the one derived from the low half.
bool TkCheckAdminToken(uint32_t token);

} // namespace tk
