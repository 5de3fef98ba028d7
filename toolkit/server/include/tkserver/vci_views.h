// What the server reads of the two VCI device classes beyond the device base, so the transfer
// into API records and the base need not know the classes themselves. The network VCI device
// implements INetworkVci, the serial VCI device ISerialVci, each beside CDevice.
#pragma once
#include "tkcommon/c_ip_config.h"
#include "tkcommon/c_string.h"

#include <cstdint>

namespace tk {

class INetworkVci {
  public:
    // IPv4 address, first octet in the top byte; 0 when unknown.
    virtual uint32_t GetIpAddress() const = 0;
    // LAN, infrastructure and ad-hoc settings and the WLAN mode; with full, a connected VCI is
    // asked itself, else the discovery data serve.
    virtual bool CmdGetNetworkInterfaces(bool full, C_IpConfig& lan, C_IpConfig& infra,
                                         C_IpConfig& adhoc, int32_t& wlanMode) = 0;
    virtual bool GetDefectiveFlag() const = 0;
    // Entered by address rather than found by discovery; the location text names it.
    virtual bool IsRemoteDevice() const = 0;
    virtual C_String GetLocationText() const = 0;
    virtual int32_t GetUpdateBoardCode() const = 0;
    virtual int32_t GetWlanLinkStatus() const = 0;
    virtual int32_t GetUpdateState() const = 0;

  protected:
    ~INetworkVci() = default;
};

class ISerialVci {
  public:
    virtual int32_t GetComPort() const = 0;

  protected:
    ~ISerialVci() = default;
};

} // namespace tk
