/*
 * Opens and closes J2534 channels on top of D-PDU logical links. A connect is one long sequence
 * under the API mutex: check arguments and settings, bring up the D-PDU library and module when
 * needed, choose a link name, open the link, then set ISO 15765 identifiers or fall back to raw
 * CAN. On this path the channel record stays local until the last step, so a failed connect leaves
 * no entry in the device's channel list. Disconnect closes whatever the record holds and erases
 * it.
 */
#include "channel_connect.h"

#include "bridge_log.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "dpdu_client.h"
#include "doip_way.h"
#include "dpdu_tables.h"
#include "host_profile.h"
#include "iso15765_ids.h"
#include "link_names.h"
#include "link_open.h"
#include "native_doip.h"
#include "profile_compat.h"
#include "settings_values.h"

#include "j2534/j2534.h"

#include <mutex>
#include <string>

namespace ptb {

namespace {

constexpr uint32_t kDefaultBaud = 500000;
// The connect flags of the standard (CAN_29BIT_ID, ISO9141_NO_CHECKSUM, CAN_ID_BOTH,
// ISO9141_K_LINE_ONLY); the upper 16 bits are left to the protocol extensions.
constexpr uint32_t kKnownConnectFlags = 0x0100 | 0x0200 | 0x0800 | 0x1000;
// Request and response identifiers used when the settings give no QRT pair or the pair does not
// apply.
constexpr uint32_t kDefaultTxId = 0x7E0;
constexpr uint32_t kDefaultRxId = 0x7E8;

bool IsOneOf(uint32_t v, std::initializer_list<uint32_t> set) {
    for (uint32_t x : set)
        if (v == x) return true;
    return false;
}

// Either value marks a resource id as unset; the DoIP and K-Line refusals in Connect depend on it.
bool Undefined(uint32_t resourceId) {
    return resourceId == 0xFFFFFFFF || resourceId == kRidUndef;
}

// The PCMflash transport overrides of one connect; none under the QRT profile.
struct PcmflashOverrides {
    bool rawCan = false;
    bool isoTp = false;
    bool kwpOnCan = false;
};

// Raw CAN wins over the other two. ISO-TP and KWP-on-CAN can both come out true, and OverrideName
// then prefers the ISO-TP name.
PcmflashOverrides EvaluateOverrides(const BridgeSettings& s) {
    PcmflashOverrides o;
    if (!s.PcmflashProfileActive()) return o;
    const auto& p = s.PCMflash;
    if (s.Host.Qrt) {
        if (p.ForceRawCan || p.ForceIsoTp || p.UseKwpOnCan)
            WriteLog("QRT profile: ignoring PCMflash transport overrides");
        return o;
    }
    o.rawCan = p.ForceRawCan;
    o.isoTp = !o.rawCan && p.ForceIsoTp;
    o.kwpOnCan = !o.rawCan && p.UseKwpOnCan;
    return o;
}

// The link name an override gives ProtocolID 6, 9 or 16; empty when none applies.
std::string OverrideName(const PcmflashOverrides& o, uint32_t protocolId) {
    const bool fd = protocolId == 9 || protocolId == 16;
    // The id is not checked here: with raw CAN or ISO-TP forced, protocol 5 would get a name too.
    // Connect therefore uses the result only for 6, 9 and 16.
    if (o.rawCan) return fd ? "CanFDHS" : "CanRawHS";
    if (o.isoTp) return fd ? "ISO15765FDHS" : "ISO15765HS";
    if (o.kwpOnCan && protocolId == 6) return "Kwp2000CanHS";
    return {};
}

// Flags with an undefined bit, or a CAN bus faster than the bus can run: the standard's codes.
uint32_t CheckConnectArguments(uint32_t protocolId, uint32_t flags, uint32_t baudRate) {
    // The known bits add up to 0x1B00. Flags 0x0104 leave 0x0004 and are refused, while 0x00010100
    // passes because its upper half is masked off.
    const uint32_t undefined = flags & 0xFFFFu & ~kKnownConnectFlags;
    if (undefined != 0) {
        LastErrorText() = "Invalid flags (undefined bits 0x" + ToHexUpper(undefined) + ")";
        WriteLog("PassThruConnect: " + LastErrorText());
        return ERR_INVALID_FLAGS;
    }
    // Classical CAN runs at most 1 Mbit/s; a CAN FD channel's rate is its arbitration rate.
    const uint32_t maxBaud = IsOneOf(protocolId, {5, 6, 8, 9, 15, 16}) ? 1000000 : 0;
    // A limit of 0 means that the protocol's rate is not checked. Exactly 1000000 is still
    // accepted.
    if (maxBaud != 0 && baudRate > maxBaud) {
        LastErrorText() = "Invalid baud rate " + std::to_string(baudRate);
        WriteLog("PassThruConnect: " + LastErrorText());
        return ERR_INVALID_BAUDRATE;
    }
    return STATUS_NOERROR;
}

IdPair FirstQrtPair(const BridgeSettings& s) {
    return s.QRT.Pairs.empty() ? IdPair{kDefaultTxId, kDefaultRxId} : s.QRT.Pairs.front();
}

void EnableSoftwareIsoTp(ChannelRecord& ch, const BridgeSettings& s) {
    // The configured pair counts only for a QRT host without an active PCMflash profile; every
    // other case gets 0x7E0 and 0x7E8.
    const IdPair ids = s.Host.Qrt && !s.PcmflashProfileActive()
                           ? FirstQrtPair(s)
                           : IdPair{kDefaultTxId, kDefaultRxId};
    ch.swIsoTp = true;
    ch.swIsoTpTxId = ids.first;
    ch.swIsoTpRxId = ids.second;
    // Starts with no message under reassembly, so the first frame received cannot be joined to
    // older data.
    ch.reassemblyTotal = 0;
    WriteLog("ISO15765: SW-ISO-TP enabled over RAWCAN");
}

// Step order and texts follow the channel-connection rules; every return passes through the
// call trace in ConnectChannel.
uint32_t Connect(uint32_t deviceId, uint32_t protocolId, uint32_t flags, uint32_t baudRate,
                 uint32_t* pChannelId) {
    WriteLog("=== START proto=0x" + ToHexUpper(protocolId) + " baud=" + std::to_string(baudRate) +
             " ===");
    WriteLog("PassThruConnect: devId=" + std::to_string(deviceId) + " proto=0x" +
             ToHexUpper(protocolId) + " flags=0x" + ToHexUpper(flags) +
             " baud=" + std::to_string(baudRate));
    // Tested after the trace lines, so the log shows the refused call with its arguments.
    if (!pChannelId) return ERR_NULL_PARAMETER;
    // Replaced before the rate is checked, stored in the record or used to name the link, so all
    // of them see 500000. Protocols outside this list keep their 0.
    if (baudRate == 0 && IsOneOf(protocolId, {5, 6, 9, 10})) {
        baudRate = kDefaultBaud;
        WriteLog("PassThruConnect: clamp baud 0 -> 500000");
    }
    // Held until the return, through module recovery and link opening. DisconnectChannel takes the
    // same mutex, so the channel list cannot change under this sequence.
    std::lock_guard<std::recursive_mutex> held(ApiMutex());
    if (const uint32_t rc = CheckDeviceOpen(deviceId, "PassThruConnect"); rc != STATUS_NOERROR)
        return rc;
    BridgeSettings& s = Settings();
    DeviceState& d = Device();
    const PcmflashOverrides overrides = EvaluateOverrides(s);
    if (!d.channels.empty() && s.PcmflashProfileActive() && s.PCMflash.ExclusiveDevice) {
        LastErrorText() = "Device is already in use (single channel enforced)";
        return ERR_DEVICE_IN_USE;
    }

    // Only the first match counts. A protocol that no test names goes on: 13, for example, is
    // refused further down if GetLogicalLinkName has no name for it.
    const char* refusal = nullptr;
    if (IsOneOf(protocolId, {1, 2}))
        refusal = "Unsupported protocol (J1850) (not implemented)";
    else if (IsOneOf(protocolId, {7, 10, 11, 12}))
        refusal = "Unsupported protocol (SCI) (not implemented)";
    else if (IsOneOf(protocolId, {14, 0x8000}) && Undefined(s.ResourceIds.DoIP))
        refusal = "DoIP not supported (no valid resource id)";
    else if (IsOneOf(protocolId, {3, 4}) && Undefined(s.ResourceIds.KLine))
        refusal = "K-Line not supported (no valid resource id)";
    else if (IsOneOf(protocolId, {9, 15, 16}) && !s.CanFd.Enable)
        refusal = "CAN-FD not supported";
    if (refusal) {
        LastErrorText() = refusal;
        return ERR_INVALID_PROTOCOL_ID;
    }
    // Comes after the protocol tests, so a call with both an unsupported protocol and bad flags
    // reports the protocol.
    if (const uint32_t rc = CheckConnectArguments(protocolId, flags, baudRate);
        rc != STATUS_NOERROR)
        return rc;

    DetectProfile();
    // Evaluated after DetectProfile because it reads the host flags that the detection sets.
    const bool pcmflash = s.PcmflashProfileActive();
    if (pcmflash && !s.PCMflash.AllowKLine && IsOneOf(protocolId, {3, 4})) {
        LastErrorText() = "PCMflash compat: K-Line disabled; use CAN/ISO15765";
        WriteLog("[Compat] PCMflash requested K-Line protocol -> rejecting to force CAN");
        return ERR_INVALID_PROTOCOL_ID;
    }
    // A lost connection does not refuse the call: after the back-off the connect goes on with the
    // steps below.
    if (d.commLost) {
        LastErrorText() = "VCI communication lost";
        CommLostBackoff("PassThruConnect");
    }

    // From here on the channel has its id, also when the connect fails.
    ChannelRecord ch;
    ch.channelId = d.nextChannelId++;
    ch.protocolId = protocolId;
    ch.flags = flags;
    ch.baudRate = baudRate;
    ch.kwpOnCan = overrides.kwpOnCan;
    ch.useIso15765ComParams = s.Iso15765.EnableComParams;
    // These settings can only switch ComParams off; neither brings them back when [ISO15765] has
    // disabled them. The Zephra setting is looked at only if the PCMflash one did not apply.
    if (pcmflash && !s.PCMflash.TryIso15765ComParams) {
        ch.useIso15765ComParams = false;
        WriteLog("PCMflash: ISO15765 ComParams disabled by config");
    } else if (s.Host.Zephra && !s.Zephra.TryIso15765ComParams) {
        ch.useIso15765ComParams = false;
        WriteLog("ZEPHRA: ISO15765 ComParams disabled by config");
    }
    ch.canIdInData = s.Iso15765.FallbackCanIdInData;

    // The library and module are brought up by the first connect that needs them. When Dpdu_Init
    // fails, the flag stays false and the next connect tries again.
    if (!d.dpduInitialised) {
        std::string error;
        if (!Dpdu_Init(error)) {
            LastErrorText() = "Dpdu_Init failed: " + error;
            return ERR_FAILED;
        }
        WriteLog("Dpdu_Init: marker dpdu_init");
        WriteLog("PDUConstruct returned (wrapper marker)");
        d.dpduInitialised = true;
        d.moduleConnected = false;
        uint32_t module = 0;
        // Success with a handle of 0 counts as a failure, since the steps below treat 0 as no
        // module.
        if (RecoverLockDeviceFailure(module, error) && module != 0) {
            d.moduleHandle = module;
            d.moduleConnected = true;
            WriteLog("ModuleConnect OK (wrapper marker)");
            // This changes the process-wide settings, so the mode stays off for later connects
            // too. A bench switch present in the settings file prevents it.
            if (s.Bench.BenchEnabled && !s.BenchRequested) {
                s.Bench.BenchEnabled = false;
                WriteLog("Bench mode auto-disabled: real VCI detected and bench was not requested");
            }
            if (s.Profile.NoEcuMode && !s.NoEcuRequested) {
                s.Profile.NoEcuMode = false;
                WriteLog("NoEcuMode auto-disabled: real VCI detected and NoEcuMode was not "
                         "requested");
            }
        } else {
            LastErrorText() = "Dpdu_OpenModule failed: " + error;
            const bool bench = s.Bench.BenchEnabled;
            if (bench)
                WriteLog("Dpdu_OpenModule: no modules detected; Bench mode enabled => continuing "
                         "without VCI");
            ShutdownDpdu(false);
            // Cleared with or without bench mode. The next connect then starts again at Dpdu_Init,
            // and a bench connect ends in the channel without a link further down.
            d.dpduInitialised = d.moduleConnected = false;
            d.moduleHandle = 0;
            if (!bench) {
                if (d.instanceLockHeld) ReleaseInstanceLock();
                // The return code is chosen from the error text: a lock failure gives
                // ERR_DEVICE_IN_USE, a missing module ERR_DEVICE_NOT_CONNECTED, anything else
                // ERR_FAILED. Rewording those texts would change what the application receives.
                if (IsLockDeviceFailure(error)) {
                    LastErrorText() = "Device is busy (locked by another application)";
                    return ERR_DEVICE_IN_USE;
                }
                for (const char* t : {"no modules", "PDUGetModuleIds", "no modules available"})
                    if (error.find(t) != std::string::npos) return ERR_DEVICE_NOT_CONNECTED;
                return ERR_FAILED;
            }
        }
    }
    // The block above leaves either a connected module or an uninitialised library, so this
    // applies only when an earlier connect brought the library up and the module has gone since.
    // An exclusive PCMflash host gets no new attempt.
    if (pcmflash && s.PCMflash.ExclusiveDevice && d.dpduInitialised && !d.moduleConnected) {
        LastErrorText() = "Device is already in use (exclusive)";
        return ERR_DEVICE_IN_USE;
    }
    // Opens the module again without a new Dpdu_Init. Unlike the first bring-up, a failure here
    // leaves the library initialised and the instance lock untouched.
    if (d.dpduInitialised && (!d.moduleConnected || d.moduleHandle == 0) && !s.Bench.BenchEnabled) {
        uint32_t module = 0;
        std::string error;
        if (!RecoverLockDeviceFailure(module, error) || module == 0) {
            LastErrorText() = "Dpdu_OpenModule failed: " + error;
            return IsLockDeviceFailure(error) ? ERR_DEVICE_IN_USE : ERR_FAILED;
        }
        d.moduleHandle = module;
        d.moduleConnected = true;
    }

    std::string name = GetLogicalLinkName(protocolId, baudRate);
    if (name.empty()) {
        LastErrorText() = "Unsupported protocol";
        return ERR_INVALID_PROTOCOL_ID;
    }
    // A forced transport comes first, then the QRT host, then PCMflash; without any of them the
    // name from GetLogicalLinkName stands.
    if (const std::string forced = OverrideName(overrides, protocolId);
        IsOneOf(protocolId, {6, 9, 16}) && !forced.empty()) {
        name = forced;
    } else if (protocolId == 6 && s.Host.Qrt && !pcmflash) {
        name = "ISO15765HS";
        WriteLog("QRT profile: forcing logical link ISO15765HS");
    } else if (protocolId == 6 && pcmflash) {
        name = "ISO15765HS";
        WriteLog("PCMflash: forcing logical link ISO15765HS (preferred)");
    }
    if (IsOneOf(protocolId, {9, 15, 16}) && name.find("CANFD") == std::string::npos &&
        name.find("15765FD") == std::string::npos)
        name = protocolId == 15 ? "CanFDHS" : "ISO15765FDHS";
    ch.logicalLinkName = name;
    WriteLog("PassThruConnect: using logical link '" + name + "'");

    // Bench mode alone does not lead here: with a module connected, the connect goes on and opens
    // a real link.
    if (s.Bench.BenchEnabled && (!d.dpduInitialised || !d.moduleConnected || d.moduleHandle == 0)) {
        d.channels.push_back(ch);
        *pChannelId = ch.channelId;
        LastErrorText() = "OK";
        WriteLog("PassThruConnect: Bench mode channel created without VCI / link");
        return STATUS_NOERROR;
    }
    if (IsOneOf(protocolId, {14, 0x8000})) {
        uint32_t rc = STATUS_NOERROR;
        // True means that the DoIP way has settled the connect, with rc as its outcome. False lets
        // the channel go on as an ordinary D-PDU link.
        if (ConnectDoipWay(ch, protocolId, pChannelId, rc)) return rc;
    }

    std::string error;
    uint32_t link = 0;
    bool opened = Dpdu_OpenLink(d.moduleHandle, ch.logicalLinkName, protocolId, link, error);
    // One retry, for protocol 6 only. The KWP flag has to be cleared with the name, because the
    // ComParam decision below reads it.
    if (!opened && ch.kwpOnCan && s.PCMflash.FallbackToIso15765 && protocolId == 6) {
        WriteLog("PCMflash: KWP-on-CAN failed; falling back to ISO15765HS");
        ch.logicalLinkName = "ISO15765HS";
        ch.kwpOnCan = false;
        opened = Dpdu_OpenLink(d.moduleHandle, ch.logicalLinkName, protocolId, link, error);
        if (opened) WriteLog("PCMflash: fallback to ISO15765HS succeeded");
    }
    if (!opened) {
        *pChannelId = 0;
        LastErrorText() = error;
        WriteLog("Dpdu_OpenLink failed in PassThruConnect: " + error);
        // The D-PDU client reports a missing CAN FD capability only in its text, which is turned
        // here into the code for an unsupported protocol.
        const bool fdRefused = IsOneOf(protocolId, {9, 15, 16}) &&
                               error.find("CAN-FD not supported") != std::string::npos;
        return fdRefused ? ERR_INVALID_PROTOCOL_ID : ERR_FAILED;
    }
    ch.linkHandle = link;
    WriteLog("Dpdu_OpenLink: using resourceId (wrapper marker)");
    // When the query fails, rawLink keeps its default value.
    if (uint8_t raw = 0; GetLinkRawMode(link, raw)) {
        ch.rawLink = raw != 0;
        WriteLog(std::string("PassThruConnect: dpduRawMode=") + (raw ? "1" : "0"));
    }

    const BridgeVariant backend = s.Backend.Type;
    // With ComParams off, the chain below ends in its full-frame branch, because the raw CAN
    // branch there leaves out PCMflash.
    if (pcmflash && protocolId == 6 && backend == BridgeVariant::Brio) {
        WriteLog("PCMflash: OpenPort mode -> ISO15765 ComParams disabled (RAWCAN fallback on "
                 "demand)");
        ch.useIso15765ComParams = false;
    }
    // Outside PCMflash the channel's setting decides alone, since no override is set. Under
    // PCMflash, ISO-TP must also be forced or the link must still be KWP-on-CAN.
    const bool tryComParams = ch.useIso15765ComParams && !overrides.rawCan &&
                              (!pcmflash || overrides.isoTp || ch.kwpOnCan);
    // Software ISO-TP only on the raw link itself: on an ISO 15765 link the frames would be
    // segmented twice.
    if (protocolId == 6 && EqualsNoCase(ch.logicalLinkName, "CanRawHS") &&
        backend != BridgeVariant::TRX4410)
        EnableSoftwareIsoTp(ch, s);

    // A link already in raw mode skips all this. For the others the result is identifiers set in
    // the link, a change to raw CAN, or full frames on the link as it is.
    if (protocolId == 6 && !ch.rawLink) {
        bool toRawLink = false;
        if (tryComParams) {
            // The pair is taken whatever the host, unlike in EnableSoftwareIsoTp: the first
            // configured one, or else 0x7E0 and 0x7E8.
            const IdPair ids = FirstQrtPair(s);
            ch.comParamIdsTried = true;
            if (Dpdu_SetIso15765Ids(link, ids.first, ids.second)) {
                ch.comParamIdsSet = true;
                ch.comParamTxId = ids.first;
                ch.comParamRxId = ids.second;
            } else {
                WriteLog("Dpdu_SetIso15765Ids failed (tx=0x" + ToHexUpper(ids.first) + ", rx=0x" +
                         ToHexUpper(ids.second) + "); continuing without comparams");
                WriteLog("ISO15765: disabling ComParam IDs for this channel after failure");
                ch.useIso15765ComParams = false;
                // Needs FallbackToRawCan, which is off by default; without it a Brio channel stays
                // on its ISO 15765 link after the failure.
                if (backend == BridgeVariant::Brio && s.Iso15765.FallbackToRawCan)
                    toRawLink = true;
                else if (backend == BridgeVariant::TRX4410)
                    WriteLog("ISO15765: ZW/KAIRO comparam failure; keeping full frame (no "
                             "payload-only fallback)");
            }
        } else if (backend == BridgeVariant::Brio && s.Iso15765.FallbackToRawCan && !pcmflash) {
            toRawLink = true;
        } else if (backend == BridgeVariant::TRX4410) {
            WriteLog("ISO15765: ComParam IDs disabled; keeping full frame (ZW/KAIRO)");
        } else {
            WriteLog("ISO15765: ComParam IDs disabled; using full-frame fallback");
        }
        if (toRawLink) {
            // Returning without a close leaks nothing: when the fallback fails, it has already
            // closed the old link and opened no new one.
            if (!Iso15765RawCanFallback(ch, protocolId, pChannelId)) return ERR_FAILED;
            // Already enabled above if the link was named CanRawHS; otherwise the raw link now
            // needs segmentation done in software.
            if (!ch.swIsoTp) EnableSoftwareIsoTp(ch, s);
        }
    }

    // Profile adjustments of the new channel.
    RunQrtWakeup(ch);
    // At most one of the two branches installs filters, and Zephra goes first.
    if (protocolId == 6 && s.Host.Zephra && s.Zephra.InstallIso15765ResponseFilters) {
        InstallResponsePassFilters(ch);
        WriteLog("ZEPHRA: installed ISO15765 response PASS filters");
    } else if (protocolId == 6 && IsPcmflashCompat() && s.PCMflash.InstallIso15765ResponseFilters) {
        InstallResponsePassFilters(ch);
        WriteLog("PCMflash: installed ISO15765 response PASS filters");
    }

    // push_back stores a copy, so every change to the record has to come before this line.
    d.channels.push_back(ch);
    *pChannelId = ch.channelId;
    return STATUS_NOERROR;
}

} // namespace

uint32_t ConnectChannel(uint32_t deviceId, uint32_t protocolId, uint32_t flags, uint32_t baudRate,
                        uint32_t* pChannelId) {
    return TraceCallEnd(Connect(deviceId, protocolId, flags, baudRate, pChannelId));
}

bool Iso15765RawCanFallback(ChannelRecord& ch, uint32_t protocolId, uint32_t* pChannelId) {
    // Takes the link name of protocol 5 but opens it with the caller's protocolId, so the channel
    // remains an ISO 15765 one to the application.
    std::string name = GetLogicalLinkName(5, ch.baudRate);
    if (name.empty()) name = "CanRawHS";
    // A link that already has this name is kept open, and only its raw mode is read again.
    if (!EqualsNoCase(ch.logicalLinkName, name)) {
        std::string error;
        if (ch.linkHandle != 0) Dpdu_CloseLink(ch.linkHandle, error);
        // Cleared before the new link is opened, so a failure cannot leave the handle of a closed
        // link in the record.
        ch.linkHandle = 0;
        uint32_t link = 0;
        if (!Dpdu_OpenLink(Device().moduleHandle, name, protocolId, link, error)) {
            WriteLog("ISO15765: RAWCAN fallback failed: " + error);
            if (pChannelId) *pChannelId = 0;
            LastErrorText() = error;
            return false;
        }
        ch.linkHandle = link;
        ch.logicalLinkName = name;
    }
    uint8_t raw = 0;
    if (GetLinkRawMode(ch.linkHandle, raw)) ch.rawLink = raw != 0;
    WriteLog(std::string("ISO15765: RAWCAN fallback dpduRawMode=") + (ch.rawLink ? "1" : "0"));
    WriteLog("ISO15765: fallback to " + name + " (ComParams unsupported)");
    return true;
}

uint32_t DisconnectChannel(uint32_t channelId) {
    WriteLog("PassThruDisconnect");
    std::lock_guard<std::recursive_mutex> g(ApiMutex());
    // Disconnect receives no device id, so 0 is passed in its place.
    if (const uint32_t rc = CheckDeviceOpen(0, "PassThruDisconnect"); rc != STATUS_NOERROR)
        return rc;
    auto& channels = Device().channels;
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        if (it->channelId != channelId) continue;
        // The DoIP session and the D-PDU link are closed independently, as a record may hold
        // either. The module and the library are left up for the next connect.
        if (it->doipSession) DoipClose(it->doipSession);
        if (it->linkHandle != 0) {
            std::string ignored;
            // An error from the close is dropped and the channel is removed all the same, so the
            // application cannot be left with a channel it is unable to close.
            Dpdu_CloseLink(it->linkHandle, ignored);
            it->linkHandle = 0;
        }
        // Erasing invalidates the iterator, so the loop has to be left at once.
        channels.erase(it);
        return STATUS_NOERROR;
    }
    // Also the answer to a second disconnect of the same channel, since ids come from a running
    // counter and are not handed out again.
    return ERR_INVALID_CHANNEL_ID;
}

} // namespace ptb
