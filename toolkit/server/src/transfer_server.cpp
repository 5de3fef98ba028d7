/*
 * Turns server-side devices and info items into newly allocated data objects that are read through
 * IDeviceData and IInformationData. For a device, SERVER2COM first stores what depends on its
 * kind, network or serial, then the values common to all, and collects the flag word on the way to
 * write it once. The list overloads call the single-object ones and build pointer arrays with a
 * null entry at the end. Each overload returns 0 in every case, so the caller has to check the out
 * pointer to see whether an object was made.
 */
#include "tkserver/transfer_server.h"

#include "tkcommon/c_ip_config.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/device.h"
#include "tkserver/vci_views.h"

#include <cstdlib>
#include <new>

namespace tk {
namespace {

// Device flags of the records.
constexpr uint32_t kFlagRegistered = 0x00000001;
constexpr uint32_t kFlagConnected = 0x00000002;
constexpr uint32_t kFlagBattery = 0x00000004;
constexpr uint32_t kFlagSupplied = 0x00000008;
constexpr uint32_t kFlagDefective = 0x00000010;
constexpr uint32_t kFlagExternal = 0x00000020;
constexpr uint32_t kFlagEthernet = 0x00000040;
constexpr uint32_t kFlagRemote = 0x00000100;
constexpr uint32_t kFlagHwVersion = 0x00001000;
constexpr uint32_t kFlagSelected = 0x00010000;
constexpr uint32_t kFlagChannelMark = 0x00020000;

plat::BSTR bstr(const C_String& text) {
    return text.AllocSysString();
}

// The low bits hold the mode and the high bits tell which configurations have a subnet mask. Mode
// 1 with only an infra mask gives 0x02000001; a mode other than 1 or 2 sets no low bit.
uint32_t wlanFlags(int32_t mode, const C_IpConfig& infra, const C_IpConfig& adhoc) {
    uint32_t flags = 0;
    if (mode == 1) flags |= 0x00000001;
    if (mode == 2) flags |= 0x00000002;
    if (!adhoc.GetMaskText().IsEmpty()) flags |= 0x01000000;
    if (!infra.GetMaskText().IsEmpty()) flags |= 0x02000000;
    return flags;
}

// Battery and external are compared as whole values, while 8 is tested as a bit and so also
// matches combined values. Bit 8 contributes 0x08 and 0x40, together 0x48; external contributes
// 0x28.
uint32_t powerFlags(int32_t source) {
    uint32_t flags = 0;
    if (source == kPowerBattery) flags |= kFlagBattery;
    if (source & 8) flags |= kFlagSupplied | kFlagEthernet;
    if (source == kPowerExternal) flags |= kFlagSupplied | kFlagExternal;
    return flags;
}

// Carries the address and prefix length back to SERVER2COM, which uses them only for its trace.
struct NetworkSummary {
    uint32_t address = 0;
    int32_t prefixLength = 0;
};

// Stores the network part of the record and sets flags to the bits that only a network device can
// supply.
NetworkSummary storeNetwork(CDevice& device, INetworkVci& net, bool fullQuery, IDeviceData& d,
                            uint32_t& flags) {
    NetworkSummary summary;
    summary.address = net.GetIpAddress();
    C_IpConfig lan, infra, adhoc;
    int32_t mode = 0;
    // A VCI that does not answer still has its discovery data.
    if (!net.CmdGetNetworkInterfaces(fullQuery, lan, infra, adhoc, mode) && fullQuery)
        net.CmdGetNetworkInterfaces(false, lan, infra, adhoc, mode);
    // Read after the fallback query, so it belongs to the same data as the LAN fields below.
    summary.prefixLength = lan.GetPrefixLength();

    d.PutLanDhcp(lan.IsDhcp() ? 1 : 0);
    d.PutLanAuto(lan.IsAuto() ? 1 : 0);
    d.PutLanIpAddress(bstr(lan.GetIpText()));
    d.PutLanSubnetMask(bstr(lan.GetMaskText()));
    d.PutLanMacAddress(bstr(lan.GetMac()));
    d.PutLanGateway(bstr(lan.GetGatewayText()));
    d.PutWlanInfraDhcp(infra.IsDhcp() ? 1 : 0);
    d.PutWlanInfraIpAddress(bstr(infra.GetIpText()));
    d.PutWlanInfraSubnetMask(bstr(infra.GetMaskText()));
    d.PutWlanInfraGateway(bstr(infra.GetGatewayText()));
    d.PutWlanMacAddress(bstr(infra.GetMac()));
    d.PutWlanInfraSsid(bstr(infra.GetSsid()));
    d.PutWlanAdhocIpAddress(bstr(adhoc.GetIpText()));
    d.PutWlanAdhocSubnetMask(bstr(adhoc.GetMaskText()));
    d.PutWlanAdhocSsid(bstr(adhoc.GetSsid()));
    d.PutWlanRegion(bstr(device.GetWlanRegion()));
    // These fields are filled with empty texts, keys and password included, so the record does not
    // carry those values. Each setter gets its own newly allocated BSTR.
    const C_String empty;
    for (int32_t (IDeviceData::*put)(TextIn) :
         {&IDeviceData::PutWlanInfraEncoding, &IDeviceData::PutWlanInfraKey,
          &IDeviceData::PutWlanInfraText1, &IDeviceData::PutWlanInfraText2,
          &IDeviceData::PutWlanAdhocEncoding, &IDeviceData::PutWlanAdhocKey,
          &IDeviceData::PutWlanAdhocText1, &IDeviceData::PutWlanAdhocText2,
          &IDeviceData::PutWlanInfraUserRadius, &IDeviceData::PutWlanInfraUserName,
          &IDeviceData::PutWlanInfraUserPassword, &IDeviceData::PutPairingName,
          &IDeviceData::PutText1, &IDeviceData::PutText2, &IDeviceData::PutText3,
          &IDeviceData::PutText4})
        (d.*put)(bstr(empty));
    d.PutWlanInfraUserValue(0);
    d.PutLanReserved(0);
    d.PutWlanFlags(wlanFlags(mode, infra, adhoc));

    // This discards what flags held before, so the caller must add its own bits after this call.
    flags = 0;
    if (net.GetDefectiveFlag()) flags |= kFlagDefective;
    if (net.IsRemoteDevice()) flags |= kFlagRemote;
    flags |= powerFlags(device.GetPowerSource());
    if (device.GetHwVersionFlag()) flags |= kFlagHwVersion;

    d.PutBoardCode(int16_t(net.GetUpdateBoardCode()));
    d.PutWlanLinkStatus(int16_t(net.GetWlanLinkStatus()));
    d.PutUpdateState(net.GetUpdateState());
    return summary;
}

} // namespace

// A null device or a failed allocation sets *out to null, and nothing else is stored.
int32_t CTransferServer::SERVER2COM(CDevice* device, bool fullQuery, IDeviceData** out) {
    if (!out) return 0;
    *out = device ? new (std::nothrow) CDeviceData : nullptr;
    if (!*out) return 0;
    IDeviceData& d = **out;
    // Defaults for devices that are not on the network; storeNetwork overwrites both.
    d.PutWlanFlags(0);
    d.PutUpdateState(0);

    uint32_t flags = 0;
    NetworkSummary summary;
    // The cast can still give null for a device of this kind, and the network part is then
    // skipped.
    INetworkVci* net =
        device->IsKind(kDeviceNetwork) ? dynamic_cast<INetworkVci*>(device) : nullptr;
    ISerialVci* serial =
        device->IsKind(kDeviceSerial) ? dynamic_cast<ISerialVci*>(device) : nullptr;
    if (net) {
        summary = storeNetwork(*device, *net, fullQuery, d, flags);
    } else if (serial) {
        // For a serial device the COM port number travels in the board code and WLAN DHCP fields,
        // so a reader must know the kind of device before using either.
        const int32_t port = serial->GetComPort();
        d.PutBoardCode(int16_t(port));
        d.PutWlanInfraDhcp(int16_t(port));
        if (device->IsVisible())
            flags |= device->GetWorkingState() == 8 ? kFlagBattery : kFlagSupplied;
    }

    // These bits are added to those of the device kind. A visible serial device that is
    // registered, connected and not in state 8 gets 0x01, 0x02 and 0x08, which makes 0x0B.
    if (device->IsConnected()) flags |= kFlagConnected;
    if (device->GetDeregistrationTime() == 0) flags |= kFlagRegistered;
    if (device->GetAutoSelectionMark()) flags |= kFlagChannelMark;
    if (device->GetSelectionMark() != 0) flags |= kFlagSelected;
    d.PutFlags(flags);
    d.PutWorkingState(int16_t(device->GetWorkingState()));
    // Board code 43 is reported as part type 4, whatever GetPartType returns.
    d.PutPartType(int16_t(device->GetBoardCode() == 43 ? 4 : device->GetPartType()));
    d.PutHwVersion(int16_t(device->GetKnownHwVersion()));
    d.PutUsedAccessMedia(int16_t(device->GetAccessMedium()));
    d.PutConfigState(int16_t(device->GetConfigurationState()));
    d.PutLastUsed(device->GetDaysSinceLastUse());
    C_String logical;
    device->GetLogicalName(logical);
    d.PutLogicalName(bstr(logical));
    C_String serialText;
    // The record gets the number without padding, while the trace pads it to six digits: 42 is
    // stored as "42" and traced as "000042".
    serialText.Format("%d", int(device->GetSerialNumber()));
    d.PutSerialNumber(bstr(serialText));
    d.PutConnectedPodTester(bstr(device->GetTesterName()));
    d.PutConnectedApplication(bstr(device->GetApplicationName()));

    // The dashes stay for devices that are not on the network and for an address of 0.
    C_String ip("---");
    if (net && summary.address != 0) ip.FormatIpAddress(summary.address);
    TkTrace(kTraceDebug1,
            "CTransferServer::SERVER2COM: Device:%s, SN:%06d, State:%d, Medium:%d, Flags:%08lX, "
            "IP:%s LanMask:%d ",
            logical.GetData(), int(device->GetSerialNumber()), int(device->GetWorkingState()),
            int(device->GetAccessMedium()), static_cast<unsigned long>(flags), ip.GetData(),
            int(summary.prefixLength));
    return 0;
}

// With a count of 0 or less, *out is left untouched. Otherwise it must be null or a block from the
// malloc family, because it is freed before the new array is made.
int32_t CTransferServer::SERVER2COM(CDevice* const* devices, int32_t count, bool fullQuery,
                                    IDeviceData*** out) {
    if (count <= 0 || !out) return 0;
    // This frees the pointer array alone, not the objects it points to.
    std::free(*out);
    *out = static_cast<IDeviceData**>(std::calloc(size_t(count) + 1, sizeof(IDeviceData*)));
    if (!*out || !devices) return 0;
    // Slot i belongs to devices[i], so a null device leaves a null slot and the others keep their
    // positions.
    for (int32_t i = 0; i < count; ++i)
        if (devices[i]) SERVER2COM(devices[i], fullQuery, &(*out)[i]);
    return 0;
}

int32_t CTransferServer::SERVER2COM(const C_InfoItem& item, IInformationData** out) {
    if (!out) return 0;
    auto* data = new (std::nothrow) CInformationData;
    *out = data;
    if (!data) return 0;
    data->PutNumber1(item.GetFlags());
    data->PutText1(item.GetKey().GetData());
    data->PutNumber2(item.GetNumber1());
    data->PutText2(item.GetValue().GetData());
    data->PutNumber3(item.GetNumber2());
    return 0;
}

// Unlike the device overload, this one overwrites *out without reading it, so an earlier array is
// not freed here. An empty list leaves *out as it was.
int32_t CTransferServer::SERVER2COM(C_InfoList& list, IInformationData*** out) {
    const int32_t count = list.GetCount();
    if (count <= 0 || !out) return 0;
    *out = static_cast<IInformationData**>(std::calloc(size_t(count) + 1, sizeof(void*)));
    if (!*out) return 0;
    int32_t i = 0;
    // GetFirst and GetNext move a position kept in the list, so the list must not be walked
    // elsewhere meanwhile. The check against count keeps the last slot null as the terminator.
    for (const C_InfoItem* item = list.GetFirst(); item && i < count; item = list.GetNext())
        SERVER2COM(*item, &(*out)[i++]);
    return 0;
}

} // namespace tk
