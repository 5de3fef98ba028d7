// The last internal result code of each thread of the process, behind the API call that
// returns the last internal error. Entries are never removed.
#pragma once
#include <cstdint>

namespace tk {

class C_ThreadErrorMap {
  public:
    static void Set(int32_t code);
    // -1 for a thread that never stored a code.
    static int32_t Get();
};

} // namespace tk
