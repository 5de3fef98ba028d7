// The secret of the drive-control access check is a board setting: "Secret" in section
// [DriveControl] of /etc/pdufw.ini (under VCI_ROOT), 32 hexadecimal digits. Without a valid one
// the shipped value stays. The value is never traced.
#include "dgrctrlx.h"

#include "pdu_engine.h"

#include "platform/ini_file.h"

#include <cstdlib>
#include <string>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void DGRCTRLX_vLoadSecret() {
    const char* root = getenv("VCI_ROOT");
    std::string path = std::string(root ? root : "") + "/etc/pdufw.ini";
    std::string text = plat::profileString(path, "DriveControl", "Secret", "");
    DGRCTRLX_vSetSecret(nullptr);
    if (text.empty()) return;
    uint8_t secret[DGRCTRLX_SECRET_SIZE];
    bool valid = text.size() == 2 * DGRCTRLX_SECRET_SIZE;
    for (size_t i = 0; valid && i < DGRCTRLX_SECRET_SIZE; ++i) {
        int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        valid = hi >= 0 && lo >= 0;
        secret[i] = uint8_t((hi << 4) | (lo & 0x0F));
    }
    if (!valid) {
        PDU_PutUserMsg_INFO(0, "DriveControl Secret setting invalid, shipped value used");
        return;
    }
    DGRCTRLX_vSetSecret(secret);
}
