/*
 * Decides, while a DoIP channel is being opened, whether the bridge's own DoIP session serves it
 * or the connect carries on to a D-PDU link. ConnectDoipWay picks the way from the settings, runs
 * the module pre-steps where they apply, then asks DoipConnect for a session. An ending that
 * returns true has filled `result` and the channel id through AddChannel or Refuse; one that
 * returns false has written neither. The channel table and last-error text are shared device
 * state, so the API lock must stay held throughout.
 */
#include "doip_way.h"

#include "bridge_log.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "doip_prep.h"
#include "settings_values.h"

#include "j2534/j2534.h"

namespace ptb {

namespace {

const char* Flag(bool on) {
    return on ? "1" : "0";
}

std::string OrEmpty(const std::string& text) {
    return text.empty() ? "(empty)" : text;
}

// Adds the finished record to the table and hands its id out.
uint32_t AddChannel(ChannelRecord& ch, uint32_t* pChannelId) {
    Device().channels.push_back(ch);
    *pChannelId = ch.channelId;
    LastErrorText() = "OK";
    return STATUS_NOERROR;
}

// Zeroes the caller's id so a refused connect leaves no stale channel number behind. The record
// under construction never reaches the table on this path.
uint32_t Refuse(uint32_t* pChannelId, const std::string& error) {
    *pChannelId = 0;
    LastErrorText() = error;
    return ERR_FAILED;
}

} // namespace

NativeDoipSettings NativeDoipSettingsFromConfig() {
    const auto& d = Settings().DoIP;
    NativeDoipSettings n;
    // The Native values win and the general ones fill in where they are empty. Both may be empty,
    // so the target can still be blank here; ConnectDoipWay tests for that before it connects.
    n.targetIp = d.NativeTargetIp.empty() ? d.TargetIp : d.NativeTargetIp;
    n.bindIp = d.NativeBindIp.empty() ? d.BindIp : d.NativeBindIp;
    n.discoveryBroadcast = d.DiscoveryBroadcast.empty() ? d.DiscoveryAddress : d.DiscoveryBroadcast;
    n.discoveryUnicast = d.DiscoveryUnicast;
    n.discoveryTimeoutMs = d.DiscoveryTimeoutMs;
    n.targetPort = d.NativeTargetPort;
    n.testerAddress = d.NativeSrc;
    n.entityAddress = d.NativeDst;
    n.activationType = d.NativeRA;
    n.routingActivation = d.DoRA;
    return n;
}

bool ConnectDoipWay(ChannelRecord& ch, uint32_t protocolId, uint32_t* pChannelId,
                    uint32_t& result) {
    const BridgeSettings& s = Settings();
    const auto& d = s.DoIP;
    DeviceState& dev = Device();
    // In this mode the connect succeeds with no session on the record, and neither the module nor
    // the network is touched.
    if (s.Profile.NoEcuMode) {
        result = AddChannel(ch, pChannelId);
        WriteLog("PassThruConnect: NoEcuMode DoIP link skipped; channel created without link");
        return true;
    }
    const std::string mode = ToUpperAscii(d.Mode);
    bool direct = false;
    // DIRECT overrides both switches, and BACKEND overrides them the other way. With another mode
    // the switches decide, and DirectDoIP wins when both are on: DirectDoIP=0 with NativeDoIP=1
    // gives direct=false, the native way, while 0 and 0 return false for the D-PDU link.
    if (mode == "DIRECT") {
        direct = true;
    } else if (mode == "BACKEND" || (!d.DirectDoIP && !d.NativeDoIP)) {
        if (mode == "BACKEND")
            WriteLog("PassThruConnect: DoIP Mode=Backend (using D-PDU OpenLink)");
        return false;
    } else {
        direct = d.DirectDoIP;
    }
    const std::string way = direct ? "DirectDoIP" : "NativeDoIP";
    // Each way has its own fallback switch, so the flag must be chosen after the way is known.
    const bool fallback = direct ? d.DirectDoIPFallback : d.FallbackEnabled;
    const std::string modeWord = mode == "DIRECT" ? "Direct" : "Auto";
    WriteLog("DoIP config: ini=" + (s.SettingsFilePath.empty() ? "(unknown)" : s.SettingsFilePath) +
             " mode=" + modeWord + " direct=" + Flag(d.DirectDoIP) +
             " native=" + Flag(d.NativeDoIP) + " discovery=" + Flag(d.Discovery) +
             " targetIp=" + OrEmpty(d.TargetIp) + " bindIp=" + OrEmpty(d.BindIp) +
             " switchFirst=" + Flag(d.SwitchFirst) + " fallback=" + Flag(fallback));
    const std::string requested = "PassThruConnect: DoIP connect requested (proto=0x" +
                                  ToHexUpper(protocolId) + "): choosing ";
    if (direct) {
        WriteLog(requested + "DirectDoIP");
        // With fallback on, a failed or impossible pre-step does not lead straight to D-PDU: the
        // direct connect below is still tried first. Only with fallback off does it end the
        // connect here.
        if (!d.SwitchFirst) {
            WriteLog("PassThruConnect: DirectDoIP pre-steps skipped (SwitchFirst=0)");
        } else if (dev.moduleConnected && dev.moduleHandle != 0) {
            WriteLog("PassThruConnect: DirectDoIP pre-steps (ETH switch / Vehicle ID)");
            std::string error;
            if (!Dpdu_RunDoipPreSteps(dev.moduleHandle, error)) {
                WriteLog("PassThruConnect: DirectDoIP pre-steps failed: " + error);
                if (!fallback) {
                    result =
                        Refuse(pChannelId, error.empty() ? "DirectDoIP pre-steps failed" : error);
                    return true;
                }
            }
        } else {
            WriteLog("PassThruConnect: DirectDoIP pre-steps skipped (no module connected)");
            if (!fallback) {
                result = Refuse(pChannelId, "DirectDoIP requires module for ETH switch");
                return true;
            }
        }
    } else {
        WriteLog(requested + "NativeDoIP");
    }
    WriteLog("Dpdu_OpenLink: bypassed (" + way + ")");
    SetDoipLogTag(way);

    const NativeDoipSettings settings = NativeDoipSettingsFromConfig();
    // An empty target is passed on to DoipConnect, except on the direct way with Discovery=0,
    // where nothing could supply one. That refusal is final whatever `fallback` says.
    if (settings.targetIp.empty()) {
        if (direct && !d.Discovery) {
            WriteLog("PassThruConnect: DirectDoIP failed: TargetIp is empty and Discovery=0");
            result = Refuse(pChannelId, "DirectDoIP requires TargetIp when Discovery=0");
            return true;
        }
    } else {
        WriteLog("PassThruConnect: " + way + " connecting to " + settings.targetIp + ":" +
                 std::to_string(settings.targetPort));
    }
    DoipSessionPtr session;
    std::string error;
    // Kind and session must be on the record before AddChannel puts it in the table. On failure
    // the record stays as it came, so the D-PDU path can still use it.
    if (DoipConnect(settings, &session, error)) {
        ch.kind = ChannelKind::NativeDoip;
        ch.doipSession = std::move(session);
        result = AddChannel(ch, pChannelId);
        WriteLog("PassThruConnect: " + way + " connected");
        return true;
    }
    WriteLog("PassThruConnect: " + way + " failed: " + error);
    if (!fallback) {
        result = Refuse(pChannelId, error.empty() ? way + " connect failed" : error);
        return true;
    }
    WriteLog("PassThruConnect: " + way + " fallback enabled; continuing with D-PDU");
    WriteLog("PassThruConnect: DoIP Mode=Backend (using D-PDU OpenLink)");
    return false;
}

} // namespace ptb
