/*
 * Hands the text members of a device data object in and out as BSTRs and traces the whole object.
 * A member has three states: no holder, a holder without text, and a holder with text. read and
 * write keep these states apart, and dump shows them. Strings are copied in both directions, and
 * write also frees the string it was given.
 */
#include "tkserver/device_data.h"

#include "tkcommon/c_string.h"
#include "tkcommon/tk_trace.h"

#include <cstdio>
#include <cstring>

namespace tk {
namespace {

// A byte dump shows at most this many bytes of a counted string (three characters each in a
// 512-character work buffer).
constexpr uint32_t kDumpBytes = 170;

// "xx " per byte of the length prefix, the characters and the terminator.
C_String byteDump(plat::BSTR text) {
    C_String out;
    if (!text) return out;
    // A BSTR points at its first character, and its byte length lies in the four bytes before it.
    // The dump starts there.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text) - 4;
    // Four bytes of length, two per character and two for the terminator: "AB" gives 4 + 4 + 2 =
    // 10. A text of 82 characters gives exactly 170 and is still shown in full.
    uint32_t n = 4 + plat::sysStringLen(text) * 2 + 2;
    if (n > kDumpBytes) n = kDumpBytes;
    // Room for two hex digits, the blank and the terminator.
    char hex[4];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        out.Append(hex);
    }
    return out;
}

} // namespace

// Without a holder the caller gets an empty string; with a holder but no text it gets null.
// Otherwise it gets a copy made by length, so null characters inside the text survive. The caller
// owns the string it receives and frees it. A null out is accepted and also answered with 0.
int32_t CDeviceData::read(const Text& member, plat::BSTR* out) {
    if (!out) return 0;
    if (!member)
        *out = plat::sysAllocString(u"");
    else
        *out = member->text
                   ? plat::sysAllocStringLen(member->text, plat::sysStringLen(member->text))
                   : nullptr;
    return 0;
}

// The member gets a new holder even for a null value, so a later read gives null instead of the
// empty string of a member that was never written. The copy has to be made before the argument is
// freed, and the caller must not use its string afterwards.
int32_t CDeviceData::write(Text& member, plat::BSTR value) {
    member = std::make_unique<CBstrHolder>();
    if (value) member->text = plat::sysAllocStringLen(value, plat::sysStringLen(value));
    // The writer takes the caller's string over.
    plat::sysFreeString(value);
    return 0;
}

int32_t CDeviceData::dump(const char16_t* title) {
    // The narrowed copy must live until the other overload returns, since only a pointer into it
    // is passed on. A null title becomes an empty one.
    const C_String narrow(title ? title : u"");
    return dump(narrow.GetData());
}

int32_t CDeviceData::dump(const char* title) {
    constexpr int kind = kTraceDebug4;
    TkTrace(kind, "CDeviceData::dump %s", title ? title : "");
    // The values are copies. The two flag words are cast to a signed type, so a set top bit is
    // traced as a negative number.
    const struct {
        const char* name;
        int32_t value;
    } numbers[] = {{"m_l_lastUsed", m_l_lastUsed},
                   {"m_s_partType", m_s_partType},
                   {"m_s_configState", m_s_configState},
                   {"m_s_workingState", m_s_workingState},
                   {"m_s_usedAccessMedia", m_s_usedAccessMedia},
                   {"m_s_lan_DHCP", m_s_lan_DHCP},
                   {"m_s_wlan_infra_DHCP", m_s_wlan_infra_DHCP},
                   {"m_dw_flags", int32_t(m_dw_flags)},
                   {"m_dw_wlan_flags", int32_t(m_dw_wlan_flags)}};
    for (const auto& n : numbers) {
        const C_String label = C_String(n.name) + ":";
        TkTrace(kind, "%-39s%d", label.GetData(), n.value);
    }
    // The entries refer to the members and do not copy them, so the holders stay with this object.
    // A member added here that holds a key or password needs true in the last column, or its text
    // ends up in the trace.
    const struct {
        const char* name;
        const Text& member;
        bool secret; // keys and passwords: never their text nor their bytes
    } texts[] = {
        {"m_bstr_connectedApplication", m_bstr_connectedApplication, false},
        {"m_bstr_connectedPodTester", m_bstr_connectedPodTester, false},
        {"m_bstr_serialNumber", m_bstr_serialNumber, false},
        {"m_bstr_logicalName", m_bstr_logicalName, false},
        {"m_bstr_wlan_region", m_bstr_wlan_region, false},
        {"m_bstr_wlan_infra_Address_ipAdress", m_bstr_wlan_infra_Address_ipAdress, false},
        {"m_bstr_wlan_infra_Address_subnetMask", m_bstr_wlan_infra_Address_subnetMask, false},
        {"m_bstr_wlan_macAddress", m_bstr_wlan_macAddress, false},
        {"m_bstr_wlan_infra_SSID", m_bstr_wlan_infra_SSID, false},
        {"m_bstr_wlan_infra_encoding", m_bstr_wlan_infra_encoding, false},
        {"m_bstr_wlan_infra_key", m_bstr_wlan_infra_key, true},
        {"m_bstr_wlan_infra_user_RADIUS", m_bstr_wlan_infra_user_RADIUS, false},
        {"m_bstr_wlan_infra_user_username", m_bstr_wlan_infra_user_username, false},
        {"m_bstr_wlan_infra_user_password", m_bstr_wlan_infra_user_password, true},
        {"m_bstr_wlan_adhoc_Address_ipAdress", m_bstr_wlan_adhoc_Address_ipAdress, false},
        {"m_bstr_wlan_adhoc_Address_subnetMask", m_bstr_wlan_adhoc_Address_subnetMask, false},
        {"m_bstr_wlan_macAddress", m_bstr_wlan_macAddress, false},
        {"m_bstr_wlan_adhoc_SSID", m_bstr_wlan_adhoc_SSID, false},
        {"m_bstr_wlan_adhoc_encoding", m_bstr_wlan_adhoc_encoding, false},
        {"m_bstr_wlan_adhoc_key", m_bstr_wlan_adhoc_key, true},
        {"m_bstr_lan_Address_ipAdress", m_bstr_lan_Address_ipAdress, false},
        {"m_bstr_lan_Address_subnetMask", m_bstr_lan_Address_subnetMask, false},
        {"m_bstr_lan_macAddress", m_bstr_lan_macAddress, false},
        {"m_bstr_lan_gateway", m_bstr_lan_gateway, false},
        {"m_bstr_pairing_name", m_bstr_pairing_name, false}};
    for (const auto& t : texts) {
        const C_String label = C_String(t.name) + ":";
        const CBstrHolder* holder = t.member.get();
        // "NULL" marks a missing holder. A secret member and a holder without text both show empty
        // brackets, so for a secret the trace tells only whether a holder exists.
        C_String text = holder ? C_String() : C_String("NULL");
        C_String bytes;
        if (holder && !t.secret && holder->text) {
            text = C_String(holder->text);
            bytes = byteDump(holder->text);
        }
        TkTrace(kind, "%-38saddr %p, (%s) %s", label.GetData(), static_cast<const void*>(holder),
                text.GetData(), bytes.GetData());
    }
    return 0;
}

} // namespace tk
