/*
 * Replaces and releases system strings held by a record: the old string is freed first, and
 * cleared pointers become null.
 */
#include "tkcommon/information_data.h"

#include "tkcommon/c_string.h"

namespace tk {

int32_t CInformationData::put(plat::BSTR& s, const char* text) {
    plat::sysFreeString(s);
    s = C_String(text).AllocSysString();
    return 0;
}

void CInformationData::Clear() {
    plat::sysFreeString(text1_);
    plat::sysFreeString(text2_);
    text1_ = text2_ = nullptr;
    number1_ = number2_ = number3_ = 0;
}

} // namespace tk
