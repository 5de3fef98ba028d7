/*
 * Holds network settings, taken in as text and given back as text or numbers. Addresses are kept
 * as 32-bit values with 0 for none, the mask as its prefix length, and the key as hex digits.
 * SetAddress sets the prefix length too when its text carries one, so it and SetMask write the
 * same field.
 */
#include "tkcommon/c_ip_config.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace tk {
namespace {

bool digitsAndDots(const char* text, bool slashToo = false) {
    for (const char* p = text; *p; ++p) {
        const bool ok = (*p >= '0' && *p <= '9') || *p == '.' || (slashToo && *p == '/');
        if (!ok) return false;
    }
    return true;
}

C_String dotted(uint32_t a) {
    C_String s;
    if (a != 0) s.FormatIpAddress(a);
    return s;
}

} // namespace

void C_IpConfig::Clear() {
    dhcp_ = auto_ = false;
    address_ = gateway_ = 0;
    prefixLength_ = 0;
    value1_ = value2_ = 0;
    ssid_.Empty();
    key_.Empty();
    mac_.Empty();
    extra_.Empty();
}

void C_IpConfig::SetAddress(const char* text) {
    address_ = 0;
    if (!text) return;
    const C_String s(text);
    const char* rest = text;
    if (s.GetLength() == 4 && s.CompareNoCase("DHCP") == 0) {
        dhcp_ = true;
        auto_ = false;
        return;
    }
    if (s.GetLength() == 4 && s.CompareNoCase("AUTO") == 0) {
        auto_ = true;
        dhcp_ = false;
        return;
    }
    if (s.GetLength() >= 5 && s.Left(5).CompareNoCase("DHCP=") == 0) {
        dhcp_ = true;
        auto_ = false;
        rest = text + 5;
    } else if (s.GetLength() >= 5 && s.Left(5).CompareNoCase("AUTO=") == 0) {
        auto_ = true;
        dhcp_ = false;
        rest = text + 5;
    }
    if (!digitsAndDots(rest, true)) return;
    C_String value(rest);
    if (value.Count(".") != 3) return;
    const int32_t slash = value.Find("/");
    if (slash >= 0) {
        prefixLength_ = std::atoi(value.GetData() + slash + 1);
        value.Truncate(slash);
    }
    address_ = value.ToIpAddress(false);
}

void C_IpConfig::SetMask(const char* text) {
    uint32_t mask = 0;
    if (text && digitsAndDots(text)) mask = C_String(text).ToIpAddress(false);
    int32_t n = 0;
    while (n < 32 && (mask & (0x80000000u >> n)))
        ++n;
    prefixLength_ = n;
}

void C_IpConfig::SetGateway(const char* text) {
    gateway_ = text && digitsAndDots(text) ? C_String(text).ToIpAddress(false) : 0;
}

void C_IpConfig::SetKeyText(const char* text) {
    key_ = text;
    key_.ToHex();
}

// Keeps hex digits and skips separators; missing digits stay 0, so "00:1a:2b" gives
// "001A2B000000".
void C_IpConfig::SetMac(const char* text) {
    C_String mac("000000000000");
    int32_t at = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        char c = *p;
        if (c >= 'a' && c <= 'f') c = char(c - 32);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) continue;
        mac.SetAt(at++, c);
    }
    bool allZero = true;
    for (int32_t i = 0; i < mac.GetLength(); ++i)
        if (mac.GetData()[i] != '0') allZero = false;
    mac_ = allZero ? C_String() : mac;
}

C_String C_IpConfig::GetIpText() const {
    return dotted(address_);
}

C_String C_IpConfig::GetIpWithPrefix() const {
    C_String s = GetIpText();
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "/%02d", int(prefixLength_));
    s.Append(suffix);
    return s;
}

uint32_t C_IpConfig::GetMask() const {
    // The prefix length may come unchecked from atoi, hence the limits: 24 gives 0xFFFFFF00, 40
    // counts as 32.
    const int32_t n = prefixLength_ < 0 ? 0 : (prefixLength_ > 32 ? 32 : prefixLength_);
    return n == 0 ? 0 : uint32_t(0xFFFFFFFFull << (32 - n));
}

C_String C_IpConfig::GetMaskText() const {
    return dotted(GetMask());
}

C_String C_IpConfig::GetGatewayText() const {
    return dotted(gateway_);
}

C_String C_IpConfig::GetKey() const {
    C_String s = key_;
    s.FromHex();
    return s;
}

} // namespace tk
