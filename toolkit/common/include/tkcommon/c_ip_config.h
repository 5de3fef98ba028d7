// The network settings of one interface as settings files, users and VCIs write them:
// "DHCP", "AUTO", "DHCP=" or "AUTO=" with an address, or a dotted address with an optional
// "/prefix". Addresses are held with the first octet in the top byte.
#pragma once
#include "tkcommon/c_string.h"

namespace tk {

class C_IpConfig {
  public:
    C_IpConfig() { Clear(); }
    void Clear();

    void SetAddress(const char* text);
    void SetAddress(const C_String& text) { SetAddress(text.GetData()); }
    // Leading one bits of a dotted mask; a text of other characters counts as 0.
    void SetMask(const char* text);
    void SetGateway(const char* text);
    void SetGateway(uint32_t address) { gateway_ = address; }
    void SetIp(uint32_t address) { address_ = address; }
    void SetPrefixLength(int32_t n) { prefixLength_ = n; }
    void SetDhcp(bool on) { dhcp_ = on; }
    void SetAuto(bool on) { auto_ = on; }
    void SetSsid(const char* text) { ssid_ = text; }
    // Stores the hexadecimal digits of the text's bytes.
    void SetKeyText(const char* text);
    void SetKeyHex(const char* hex) { key_ = hex; }
    void SetMac(const char* text);
    void SetValue1(int32_t v) { value1_ = v; }
    void SetValue2(int32_t v) { value2_ = v; }
    void SetExtra(const char* text) { extra_ = text; }

    int32_t GetValue1() const { return value1_; }
    int32_t GetValue2() const { return value2_; }
    C_String GetIpText() const;
    C_String GetIpWithPrefix() const;
    C_String GetMaskText() const;
    C_String GetGatewayText() const;
    const C_String& GetMac() const { return mac_; }
    const C_String& GetSsid() const { return ssid_; }
    C_String GetKey() const;
    const C_String& GetKeyHex() const { return key_; }
    const C_String& GetExtra() const { return extra_; }
    bool IsDhcp() const { return dhcp_; }
    bool IsAuto() const { return auto_; }
    uint32_t GetIp() const { return address_; }
    uint32_t GetGateway() const { return gateway_; }
    uint32_t GetMask() const;
    int32_t GetPrefixLength() const { return prefixLength_; }

  private:
    bool dhcp_ = false;
    bool auto_ = false;
    uint32_t address_ = 0;
    int32_t prefixLength_ = 0;
    uint32_t gateway_ = 0;
    C_String ssid_, key_, mac_, extra_;
    int32_t value1_ = 0, value2_ = 0;
};

} // namespace tk
