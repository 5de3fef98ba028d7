// The record of the configure action: the logical number when it changes, and the LAN address
// as DHCP or as address, mask and gateway. Values that are no number or address are refused
// with one line before anything reaches the VCI.
#include "vxscriptlib/script_run.h"

#include "tkcommon/c_ip_config.h"

namespace script {
namespace {

constexpr const char* kDefaultMask = "255.255.255.0";
constexpr int kMaxNumber = 99;

bool digitsOnly(const char* t, int32_t from, int32_t to, int32_t maxDigits) {
    if (to <= from || to - from > maxDigits) return false;
    for (int32_t i = from; i < to; ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// Four decimal octets of 0 to 255, then optionally "/" and a prefix length of 1 to 32: the
// address parser would take any digits and dots and let an octet run into the next.
bool dottedAddress(const tk::C_String& text) {
    const char* t = text.GetData();
    const int32_t n = text.GetLength();
    int32_t at = 0;
    for (int octet = 0; octet < 4; ++octet) {
        int32_t end = at;
        while (end < n && t[end] >= '0' && t[end] <= '9')
            ++end;
        if (!digitsOnly(t, at, end, 3) || text.Mid(at, end - at).ToInt() > 255) return false;
        at = end;
        if (octet < 3) {
            if (at >= n || t[at] != '.') return false;
            ++at;
        }
    }
    if (at == n) return true;
    if (t[at] != '/' || !digitsOnly(t, at + 1, n, 2)) return false;
    const int prefix = text.Mid(at + 1).ToInt();
    return prefix >= 1 && prefix <= 32;
}

bool invalid(FILE* out, const char* what, const tk::C_String& text) {
    std::fprintf(out, "Error: Invalid %s '%s'\n", what, text.GetData());
    return false;
}

} // namespace

bool BuildConfigureRecord(const ScriptState& s, int32_t current, Vonda_DEVICE* record, FILE* out) {
    // Everything is checked before anything is put into the record.
    const bool newNumber = !s.number.IsEmpty() && s.number.ToInt() != current;
    // The VCI takes a number of two digits.
    if (!s.number.IsEmpty() && (!digitsOnly(s.number.GetData(), 0, s.number.GetLength(), 3) ||
                                s.number.ToInt() < 1 || s.number.ToInt() > kMaxNumber))
        return invalid(out, "logical number", s.number);
    tk::C_IpConfig address, gateway;
    if (!s.address.IsEmpty()) {
        address.SetAddress(s.address);
        if (!address.IsDhcp()) {
            if (!dottedAddress(s.address) || address.GetIpText().IsEmpty())
                return invalid(out, "IP address", s.address);
            if (!s.gateway.IsEmpty()) {
                gateway.SetAddress(s.gateway);
                if (!dottedAddress(s.gateway)) return invalid(out, "gateway", s.gateway);
            }
        }
    }
    // The record writes the number as the toolkit's text of it ("%02ld").
    if (newNumber) VondadevicePutValue(record, Vonda_DEV_LOGICAL_NUMBER, 0, s.number.ToInt());
    if (s.address.IsEmpty()) return true;
    if (address.IsDhcp()) {
        VondadevicePutValue(record, Vonda_DEV_LAN_DHCP, 0, 1);
        VondadevicePutValue(record, Vonda_DEV_LAN_AUTO, 0, 0);
        return true;
    }
    VondadevicePutText(record, Vonda_DEV_LAN_IP, 0, address.GetIpText().GetData());
    const tk::C_String mask =
        address.GetPrefixLength() > 0 ? address.GetMaskText() : tk::C_String(kDefaultMask);
    VondadevicePutText(record, Vonda_DEV_LAN_MASK, 0, mask.GetData());
    const tk::C_String gatewayText = gateway.GetIpText();
    if (!gatewayText.IsEmpty())
        VondadevicePutText(record, Vonda_DEV_LAN_GATEWAY, 0, gatewayText.GetData());
    return true;
}

} // namespace script
