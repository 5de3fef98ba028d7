// The self-contained description of one device that travels between the server and the API:
// 49 properties behind an interface of 100 operations, a reader at each even slot and its
// writer at the odd slot after it, then the two dumps. Whoever creates an object destroys it;
// it holds no reference to the device and takes no lock.
#pragma once
#include "platform/bstr.h"

#include <cstdint>
#include <memory>

namespace tk {

// Each property in slot order: kind, operation name, member.
#define TK_DEVICE_DATA_PROPERTIES(X)                                                               \
    X(Text, LogicalName, m_bstr_logicalName)                                                       \
    X(Short, UsedAccessMedia, m_s_usedAccessMedia)                                                 \
    X(Text, SerialNumber, m_bstr_serialNumber)                                                     \
    X(Short, WorkingState, m_s_workingState)                                                       \
    X(Short, ConfigState, m_s_configState)                                                         \
    X(Short, PartType, m_s_partType)                                                               \
    X(Short, WlanLinkStatus, m_s_wlanLinkStatus)                                                   \
    X(Short, BoardCode, m_s_boardCode)                                                             \
    X(Short, HwVersion, m_s_hwVersion)                                                             \
    X(Text, ConnectedPodTester, m_bstr_connectedPodTester)                                         \
    X(Text, ConnectedApplication, m_bstr_connectedApplication)                                     \
    X(Long, LastUsed, m_l_lastUsed)                                                                \
    X(Long, UpdateState, m_l_updateState)                                                          \
    X(Short, WlanInfraDhcp, m_s_wlan_infra_DHCP)                                                   \
    X(Text, WlanInfraIpAddress, m_bstr_wlan_infra_Address_ipAdress)                                \
    X(Text, WlanInfraSubnetMask, m_bstr_wlan_infra_Address_subnetMask)                             \
    X(Text, WlanInfraGateway, m_bstr_wlan_infra_gateway)                                           \
    X(Text, WlanMacAddress, m_bstr_wlan_macAddress)                                                \
    X(Text, WlanInfraSsid, m_bstr_wlan_infra_SSID)                                                 \
    X(Text, WlanInfraEncoding, m_bstr_wlan_infra_encoding)                                         \
    X(Text, WlanInfraKey, m_bstr_wlan_infra_key)                                                   \
    X(Text, WlanInfraText1, m_bstr_wlan_infra_text1)                                               \
    X(Text, WlanInfraText2, m_bstr_wlan_infra_text2)                                               \
    X(Text, WlanAdhocIpAddress, m_bstr_wlan_adhoc_Address_ipAdress)                                \
    X(Text, WlanAdhocSubnetMask, m_bstr_wlan_adhoc_Address_subnetMask)                             \
    X(Text, WlanAdhocSsid, m_bstr_wlan_adhoc_SSID)                                                 \
    X(Text, WlanAdhocEncoding, m_bstr_wlan_adhoc_encoding)                                         \
    X(Text, WlanAdhocKey, m_bstr_wlan_adhoc_key)                                                   \
    X(Text, WlanAdhocText1, m_bstr_wlan_adhoc_text1)                                               \
    X(Text, WlanAdhocText2, m_bstr_wlan_adhoc_text2)                                               \
    X(Short, LanDhcp, m_s_lan_DHCP)                                                                \
    X(Short, LanAuto, m_s_lan_AUTO)                                                                \
    X(Text, LanIpAddress, m_bstr_lan_Address_ipAdress)                                             \
    X(Text, LanSubnetMask, m_bstr_lan_Address_subnetMask)                                          \
    X(Text, LanMacAddress, m_bstr_lan_macAddress)                                                  \
    X(Text, LanGateway, m_bstr_lan_gateway)                                                        \
    X(Short, WlanInfraUserValue, m_s_wlan_infra_user_value)                                        \
    X(Text, WlanInfraUserRadius, m_bstr_wlan_infra_user_RADIUS)                                    \
    X(Text, WlanInfraUserName, m_bstr_wlan_infra_user_username)                                    \
    X(Text, WlanInfraUserPassword, m_bstr_wlan_infra_user_password)                                \
    X(Dword, Flags, m_dw_flags)                                                                    \
    X(Dword, WlanFlags, m_dw_wlan_flags)                                                           \
    X(Text, WlanRegion, m_bstr_wlan_region)                                                        \
    X(Text, PairingName, m_bstr_pairing_name)                                                      \
    X(Long, LanReserved, m_l_lan_reserved)                                                         \
    X(Text, Text1, m_bstr_text1)                                                                   \
    X(Text, Text2, m_bstr_text2)                                                                   \
    X(Text, Text3, m_bstr_text3)                                                                   \
    X(Text, Text4, m_bstr_text4)

// Argument types of the readers (Out) and writers (In) per kind. A text writer takes the
// caller's string over; a text reader hands out a new string the caller releases.
using TextOut = plat::BSTR*;
using TextIn = plat::BSTR;
using ShortOut = int16_t*;
using ShortIn = int16_t;
using LongOut = int32_t*;
using LongIn = int32_t;
using DwordOut = uint32_t*;
using DwordIn = uint32_t;

class IDeviceData {
  public:
// The kind is pasted in front of Out and In to pick the argument types above, so Short gives
// ShortOut and ShortIn. The member argument is unused here, because the interface has no data.
#define TK_DEVICE_DATA_SLOTS(kind, name, member)                                                   \
    virtual int32_t Get##name(kind##Out out) = 0;                                                  \
    virtual int32_t Put##name(kind##In value) = 0;
    TK_DEVICE_DATA_PROPERTIES(TK_DEVICE_DATA_SLOTS)
#undef TK_DEVICE_DATA_SLOTS
    virtual int32_t dump(const char16_t* title) = 0;
    // The overloads differ only in the character type, so a literal nullptr as title is ambiguous
    // and has to be cast.
    virtual int32_t dump(const char* title) = 0;
    // After the 100 slots, so they keep their places.
    virtual ~IDeviceData() = default;
};

// The one owner of one string; may hold none.
struct CBstrHolder {
    // Null means no string. Copying a holder would leave two owners of one string and free it
    // twice, which is why the texts below keep their holder behind a unique_ptr.
    plat::BSTR text = nullptr;
    ~CBstrHolder() { plat::sysFreeString(text); }
};

// Plain storage behind the interface: the table generates both operations of each property, and
// the member's type decides which read or write overload they reach. An object can be destroyed
// through an IDeviceData pointer, since the interface's destructor is virtual.
class CDeviceData : public IDeviceData {
  public:
    // Has to be spelled out, because the deleted copy constructor below suppresses the implicit
    // one. A new object has 0 in its numbers and no holder in its texts.
    CDeviceData() = default;
    // Each text has one owner, so an object is handed on by pointer. This rules out moving as
    // well: no move constructor is generated, and std::move would select this deleted one.
    CDeviceData(const CDeviceData&) = delete;
    CDeviceData& operator=(const CDeviceData&) = delete;

// X(Short, PartType, m_s_partType) becomes GetPartType(int16_t*) and PutPartType(int16_t), which
// call read and write with T = int16_t. Kind and member type must agree exactly: a Short line
// naming an int32_t member does not compile, as T would be deduced in two ways.
#define TK_DEVICE_DATA_OVERRIDES(kind, name, member)                                               \
    int32_t Get##name(kind##Out out) override {                                                    \
        return read(member, out);                                                                  \
    }                                                                                              \
    int32_t Put##name(kind##In value) override {                                                   \
        return write(member, value);                                                               \
    }
    // A new table line produces the slots and these overrides, but its member still has to be
    // declared by hand below.
    TK_DEVICE_DATA_PROPERTIES(TK_DEVICE_DATA_OVERRIDES)
#undef TK_DEVICE_DATA_OVERRIDES
    int32_t dump(const char16_t* title) override;
    int32_t dump(const char* title) override;

  private:
    using Text = std::unique_ptr<CBstrHolder>;
    // For the number kinds. The result is 0 even when out is null and nothing was delivered, so 0
    // does not prove that a value arrived.
    template <class T> static int32_t read(T member, T* out) {
        if (out) *out = member;
        return 0;
    }
    // Stores without a range check. A wider argument is already narrowed at the Put call: 70000
    // given to a Short writer arrives as 4464.
    template <class T> static int32_t write(T& member, T value) {
        member = value;
        return 0;
    }
    // The text members land here because the template cannot deduce one T from a unique_ptr and a
    // BSTR. The holder comes by reference, as a unique_ptr cannot be copied.
    static int32_t read(const Text& member, plat::BSTR* out);
    // The string must come from the BSTR allocator, never from a literal or a local buffer, since
    // the holder releases it with sysFreeString.
    static int32_t write(Text& member, plat::BSTR value);

    // Declaration order of the original object.
    uint32_t m_dw_flags = 0;
    // Members are tied to operations by name in the table, so this order has no bearing on the
    // slots. A 0 may equally be a written value or one nobody set.
    int16_t m_s_partType = 0, m_s_boardCode = 0, m_s_hwVersion = 0, m_s_configState = 0;
    int16_t m_s_workingState = 0, m_s_usedAccessMedia = 0, m_s_wlanLinkStatus = 0;
    // Both are signed, unlike the uint32_t of CDevice::GetLastUseTime. The update state starts at
    // 0 here, whereas CDevice_Podlink starts its own at -1.
    int32_t m_l_lastUsed = 0, m_l_updateState = 0;
    // A text can be empty in two ways, with no holder at all or with a holder whose text is null;
    // code that touches these members has to allow for both.
    Text m_bstr_connectedApplication, m_bstr_connectedPodTester, m_bstr_serialNumber;
    Text m_bstr_logicalName, m_bstr_pairing_name;
    // Separate from the WLAN texts: GetText1 reads m_bstr_text1, GetWlanInfraText1 reads
    // m_bstr_wlan_infra_text1.
    Text m_bstr_text1, m_bstr_text2, m_bstr_text3, m_bstr_text4;

    int32_t m_l_lan_reserved = 0;
    // Independent values: writing either one leaves the other and the addresses below as they
    // were.
    int16_t m_s_lan_DHCP = 0, m_s_lan_AUTO = 0;
    Text m_bstr_lan_Address_ipAdress, m_bstr_lan_Address_subnetMask, m_bstr_lan_macAddress;
    Text m_bstr_lan_gateway;

    // Like m_dw_flags, this word is replaced as a whole by its writer; to change one bit, read the
    // word, alter it and write it back.
    uint32_t m_dw_wlan_flags = 0;
    Text m_bstr_wlan_region, m_bstr_wlan_macAddress;

    int16_t m_s_wlan_infra_DHCP = 0;
    Text m_bstr_wlan_infra_Address_ipAdress, m_bstr_wlan_infra_Address_subnetMask;
    Text m_bstr_wlan_infra_gateway, m_bstr_wlan_infra_SSID, m_bstr_wlan_infra_encoding;
    Text m_bstr_wlan_infra_key, m_bstr_wlan_infra_text1, m_bstr_wlan_infra_text2;

    int16_t m_s_wlan_infra_user_value = 0;
    Text m_bstr_wlan_infra_user_RADIUS, m_bstr_wlan_infra_user_username;
    Text m_bstr_wlan_infra_user_password;

    // Unlike the infrastructure block, the ad hoc one has no DHCP value and no gateway.
    Text m_bstr_wlan_adhoc_Address_ipAdress, m_bstr_wlan_adhoc_Address_subnetMask;
    Text m_bstr_wlan_adhoc_SSID, m_bstr_wlan_adhoc_encoding, m_bstr_wlan_adhoc_key;
    Text m_bstr_wlan_adhoc_text1, m_bstr_wlan_adhoc_text2;
};

} // namespace tk
