/*
 * Opens and closes D-PDU logical links. An open reads hints from the link name, maps them to a
 * resource id and a resource template, creates the link through a chain of fallbacks, registers
 * the event callback, sets the CAN-FD ComParams and connects; only then does the link enter the
 * table under a new handle. What the backend refused or revealed is kept in LinkKnowledge(), so
 * later opens skip known dead ends. A failure after creation destroys the link again. A close
 * takes the record out of the table before it disconnects and destroys the link.
 */
#include "link_open.h"

#include "bridge_log.h"
#include "bridge_settings.h"
#include "doip_prep.h"
#include "dpdu_tables.h"
#include "dpdu_transfer.h"
#include "lasting.h"
#include "pdu_calls.h"
#include "settings_values.h"

#include <memory>
#include <vector>

namespace ptb {

namespace {

// ProtocolId values for the resource templates. They are a numbering of their own, apart from the
// J2534 ProtocolIDs: ISO-TP is 2 here and 6 there.
constexpr uint32_t kProtoKwpOnKLine = 0;
constexpr uint32_t kProtoKwpOnCan = 1;
constexpr uint32_t kProtoIsoTp = 2;
constexpr uint32_t kProtoRawCan = 17;
constexpr uint32_t kProtoDoip = 260;
constexpr uint32_t kProtoKLinePlain = 105;

// The first id is retried as the second when the backend answers it with invalid parameters, see
// createCanOrKLine().
constexpr uint32_t kRawAltBrio = 0x300C0003;
constexpr uint32_t kRawBrio = 0x300B0003;

// Both 0 and 0xFFFFFFFF in the settings mean that there is no such resource.
bool Configured(uint32_t id) {
    return id != 0 && id != 0xFFFFFFFF;
}

std::string Dec(uint32_t v) {
    return std::to_string(v);
}

// The hints of a logical-link name: substring tests on the name without white space, in
// upper case.
struct NameHints {
    std::string normalised;
    bool ls, iso, isoFd, canFd, can, kwpCan, kLine, doip, kwp;

    // The order of the tests matters, as later hints build on earlier ones. "ISO15765FD" sets iso,
    // isoFd, canFd and can; "KWP2000CAN" sets kwp, can and kwpCan; "KLine" sets kLine alone. A
    // name that hints at CAN is never K-Line, even with KWP in it.
    explicit NameHints(const std::string& name) {
        for (char c : name)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
                normalised += c;
        normalised = ToUpperAscii(normalised);
        ls = has("LS") || has("CAN2");
        iso = has("ISO15765") || has("ISOTP");
        isoFd = has("ISO15765FD") || has("15765FD");
        canFd = has("CANFD") || isoFd;
        can = has("CAN") || iso || canFd;
        kwp = has("KWP");
        kwpCan = kwp && can;
        kLine = (has("ISO9141") || kwp || has("KLINE")) && !can;
        doip = has("DOIP") || has("ETH");
    }
    bool has(const char* s) const { return normalised.find(s) != std::string::npos; }
};

// The backend's other id for the class of a name, tried first when resource ids are probed.
uint32_t AlternateId(BridgeVariant b, const NameHints& h) {
    // The order must match the columns of kTable, and the rows follow the numeric values of
    // BridgeVariant.
    enum { KLine, KwpLs, IsoLs, OtherLs, Kwp, Iso, Other };
    static constexpr uint32_t kTable[3][7] = {
        // KLine,     KWP LS,     ISO LS,     other LS,   KWP,        ISO,        other
        {0x300C0215, 0x300B0026, 0x300B0025, 0x300B0027, 0x300C0002, 0x300C0001, 0x300C0003},
        {0, 0x30012002, 0x30012001, 0x30012003, 0x30012002, 0x30012001, 0x30012003},
        {0x30030215, 0x30030026, 0x30030025, 0x30030027, 0x30030002, 0x30030001, 0x30030003}};
    int cls;
    if (!h.can)
        cls = KLine;
    else if (h.kwpCan)
        cls = h.ls ? KwpLs : Kwp;
    else if (h.iso)
        cls = h.ls ? IsoLs : Iso;
    else
        cls = h.ls ? OtherLs : Other;
    // A backend value outside the table uses row 0. The 0 entry means no alternate; the caller
    // drops it through Configured().
    return kTable[uint32_t(b) < 3 ? uint32_t(b) : 0][cls];
}

// The resource-data templates of one open; pins are stored beside them.
struct Templates {
    // Each pair is a connector pin and its pin type, as in the logged "[3:5] [12:4]".
    PDU_PIN_DATA canPins[2] = {{6, 0}, {14, 1}};
    PDU_PIN_DATA kLinePins[2] = {{7, 2}, {15, 3}};
    PDU_PIN_DATA doipPins[2] = {{3, 5}, {12, 4}};
    PDU_PIN_DATA doip2Pins[2] = {{3, 5}, {12, 4}};
    // The fields are bus type, protocol, pin count and pins. The protocol 0 is filled in by
    // tryCreate() or probeResourceIds() before a template is passed on. The pin pointers lead to
    // the arrays of this same object, so a copy would still point into the original.
    PDU_RSC_DATA can{0, 0, 2, canPins};
    PDU_RSC_DATA kLine{2, 0, 2, kLinePins};
    PDU_RSC_DATA doip{3, 0, 2, doipPins};
    PDU_RSC_DATA doip2{3, 0, 2, doip2Pins};
    PDU_RSC_DATA doipNoPins{3, 0, 0, nullptr};
};

// One attempt to open a link, run once and then dropped. The steps called by run() pass their
// results on through the members, so their order is fixed. template_ points into t_, which is why
// an object must not be copied once prepare() has run.
class CLinkOpening {
  public:
    // fdRequest_ comes from the ProtocolID, while hints_.canFd comes from the name. A user's
    // mapping can make the two differ; the FD ComParams are set only when both hold.
    CLinkOpening(uint32_t hMod, const std::string& name, uint32_t protocolId)
        : s_(Settings()), k_(LinkKnowledge()), hMod_(hMod), name_(name), hints_(name),
          fdRequest_(protocolId == 9 || protocolId == 10 || protocolId == 15 || protocolId == 16),
          trx_(s_.Backend.Type == BridgeVariant::TRX4410) {}

    bool run(uint32_t& linkHandle, std::string& error);

  private:
    // Always returns false, so a step can end with "return fail(...)". It also lets go of the
    // create flag, whose address was given to the create call; a link that was created has to be
    // destroyed before this is called.
    bool fail(std::string& error, const std::string& text) {
        error = text;
        WriteLog(text);
        flag_.reset();
        return false;
    }
    bool mapResource(std::string& error);
    void prepare();
    bool prepareDoip(std::string& error);
    bool checkDoipAtRuntime(std::string& error);
    bool createCanOrKLine(std::string& error);
    bool createDoip(std::string& error);
    bool setCanFdComParams(std::string& error);
    bool connect(std::string& error);
    void destroyCreated() { SafeDestroyComLogicalLink(hMod_, hCll_); }
    uint32_t tryCreate(uint32_t id, PDU_RSC_DATA* tmpl, uint32_t protocol, bool use);
    uint32_t probeResourceIds(PDU_RSC_DATA& tmpl, uint32_t protocol, bool& found, bool& answered);
    // For queries whose answer is not used; a failed one still leaves its line in the log.
    void probeResourceIds(PDU_RSC_DATA& tmpl, uint32_t protocol) {
        bool found, answered;
        probeResourceIds(tmpl, protocol, found, answered);
    }
    void mapped(uint32_t id, const char* what) {
        m_ = id;
        WriteLog(std::string("Dpdu_OpenLink: mapped logicalLinkName -> ") + what +
                 " resourceId from INI");
    }

    const BridgeSettings& s_;
    LinkOpenKnowledge& k_;
    uint32_t hMod_;
    const std::string name_;
    const NameHints hints_;
    const bool fdRequest_;
    const bool trx_;
    // The resource id in use: first from the settings, later replaced by an alternate or runtime
    // id. It stays 0 until a mapping is found.
    uint32_t m_ = 0;
    uint32_t protocol_ = kProtoRawCan;
    PDU_RSC_DATA* template_ = nullptr;
    bool probing_ = true;
    Templates t_;
    // Shared with the link record after a successful open, so the flag lives on when this object
    // is gone.
    std::shared_ptr<CreateFlagStorage> flag_;
    uint32_t hCll_ = 0;
    // The id as handed to tryCreate(), before any replacement made there; createDoip() tests it
    // and run() logs it.
    uint32_t lastAttempted_ = 0;
    bool dpduRawMode_ = false;
    bool eventsWatched_ = false;
};

// Picks the id from the settings by the hints, DoIP before CAN before K-Line. Within CAN the
// low-speed ids come first when the name asks for them, and FD, KWP and ISO-TP go before raw CAN.
bool CLinkOpening::mapResource(std::string& error) {
    const auto& r = s_.ResourceIds;
    const NameHints& h = hints_;
    // With the setting on, a plain "CanFd" name also takes the ISO15765-FD id if there is one.
    const bool preferIsoFd = h.isoFd || s_.CanFd.PreferIso15765Resource;
    if (h.doip) {
        if (!Configured(r.DoIP))
            return fail(error, "Dpdu_OpenLink: DoIP not supported (no valid ResourceId)");
        mapped(r.DoIP, "DOIP");
    } else if (h.can) {
        bool done = false;
        if (h.ls) {
            done = true;
            if (h.kwpCan && Configured(r.KwpOnCanLS))
                mapped(r.KwpOnCanLS, "KWP2000 over CAN2 (LS)");
            else if (h.canFd && preferIsoFd && Configured(r.Iso15765FdLS))
                mapped(r.Iso15765FdLS, "ISO15765-FD CAN2 (LS)");
            else if (h.canFd && Configured(r.CanFdLS))
                mapped(r.CanFdLS, "CAN-FD CAN2 (LS)");
            else if (h.iso && Configured(r.CanLS))
                mapped(r.CanLS, "ISO15765(UDS) CAN2 (LS)");
            else if (Configured(r.CanRawLS))
                mapped(r.CanRawLS, "RAWCAN CAN2 (LS)");
            else {
                // Clearing done sends the name through the high-speed choice below, as if it had
                // no LS hint.
                WriteLog("Dpdu_OpenLink: NOTE: CAN2 (LS) resourceId not configured; using CAN1 "
                         "(HS) mapping");
                done = false;
            }
        }
        if (!done) {
            if (h.canFd && preferIsoFd && Configured(r.Iso15765FdHS))
                mapped(r.Iso15765FdHS, "ISO15765-FD");
            else if (h.canFd && Configured(r.CanFdHS))
                mapped(r.CanFdHS, "CAN-FD");
            else if (h.kwpCan && r.KwpOnCanHS != 0) // only 0 counts as absent here
                mapped(r.KwpOnCanHS, "KWP2000 over CAN");
            else if (h.iso)
                mapped(r.CanHS, "ISO15765(UDS)");
            else
                mapped(r.CanRawHS != 0 ? r.CanRawHS : r.CanHS, "RAWCAN");
        }
        // Only a note for the log: it looks at the FD id of the name's own class, so "CanFd" tests
        // CanFdHS even if another FD id was mapped above.
        if (h.canFd) {
            const uint32_t fdClass = h.ls ? (h.isoFd ? r.Iso15765FdLS : r.CanFdLS)
                                          : (h.isoFd ? r.Iso15765FdHS : r.CanFdHS);
            if (!Configured(fdClass))
                WriteLog("Dpdu_OpenLink: NOTE: CAN-FD resourceId not configured; using non-FD "
                         "resource");
        }
    } else if (h.kLine) {
        if (!Configured(r.KLine))
            return fail(error, "Dpdu_OpenLink: K-Line not supported (no valid ResourceId)");
        mapped(r.KLine, "K-Line");
    }
    // Reached by a name without a known hint and by a CAN name whose chosen setting is 0.
    if (m_ == 0)
        return fail(error, "Dpdu_OpenLink: no ResourceId mapping for logicalLinkName='" + name_ +
                               "'. Fix: ensure GetLogicalLinkName() returns protocol hints "
                               "(CAN/ISO15765/ISO9141/KWP/DOIP) or set [ResourceIds] in "
                               "ptbridge.ini.");
    WriteLog("Dpdu_OpenLink: using resourceId=" + Dec(m_));
    return true;
}

// Needs the hints only, but must run before any create or probe, which use the flag, the template
// and the protocol set here.
void CLinkOpening::prepare() {
    flag_ = std::make_shared<CreateFlagStorage>();
    protocol_ = hints_.iso ? kProtoIsoTp : kProtoRawCan;
    // Overrides the ISO-TP choice above, so a name with both hints is opened as KWP over CAN.
    if (hints_.kwpCan) protocol_ = kProtoKwpOnCan;
    if (hints_.doip) {
        template_ = &t_.doip; // the protocol follows in the DoIP preparation
    } else if (hints_.kLine) {
        template_ = &t_.kLine;
        protocol_ = hints_.kwp ? kProtoKwpOnKLine : kProtoKLinePlain;
    } else {
        template_ = &t_.can;
    }
    // False only for DoIP: when alternate retries are not allowed, or in the legacy flow on
    // TRX4410. The value is handed on to CreateCLL().
    probing_ = !(hints_.doip && !s_.DoIP.AllowCreateAltRetry) &&
               !(hints_.doip && s_.DoIP.LegacyFlow && trx_);
}

// Brings the Ethernet side up before the link is created. The legacy flow stays on the given
// module; the other flow may move hMod_ to a DoIP entity module, before or after the vehicle
// identification, and all later calls and the link record then use that module.
bool CLinkOpening::prepareDoip(std::string& error) {
    auto templateLines = [] {
        WriteLog("Dpdu_OpenLink: RID_UNDEF template: BusTypeId=3, ProtocolId=260, NumPinData=2");
        WriteLog("Dpdu_OpenLink: RID_UNDEF pins: [3:5] [12:4]");
    };
    auto preSteps = [this] {
        const bool on = EnableEthSwitch(hMod_);
        const bool identified = RequestVehicleId(hMod_); // asked even when the switch failed
        return on && identified;
    };
    const char* notReady = "DoIP not ready (ETH switch/vehicle ID pre-steps failed)";
    if (s_.DoIP.LegacyFlow) {
        WriteLog("Dpdu_OpenLink: using Legacy DoIP flow (pre-steps enabled)");
        templateLines();
        if (!preSteps()) return fail(error, notReady);
    } else {
        // Works on a copy, so hMod_ keeps its value when no entity module is connected.
        uint32_t entity = hMod_;
        if (ConnectDoipEntityModule(entity)) {
            hMod_ = entity;
            WriteLog("Dpdu_OpenLink: using DoIP entity module hMod=" + Dec(hMod_));
        }
        templateLines();
        if (!preSteps()) return fail(error, notReady);
        // A second look, since the vehicle identification may have changed the answer; the module
        // is switched only for a valid handle that differs from the present one.
        uint32_t after = hMod_;
        if (ConnectDoipEntityModule(after) && after != 0 && after != hMod_) {
            hMod_ = after;
            WriteLog("Dpdu_OpenLink: switched to DoIP entity module after Vehicle ID, hMod=" +
                     Dec(hMod_));
        }
        probeResourceIds(t_.doip2, kProtoDoip);
        probeResourceIds(t_.doipNoPins, kProtoDoip);
    }
    protocol_ = kProtoDoip;
    template_ = &t_.doip;
    // The answers of these queries are dropped. They write their protocol into the other templates
    // but leave t_.doip, the one used for the link, untouched.
    if (trx_) {
        probeResourceIds(t_.doip2, kProtoDoip);
        probeResourceIds(t_.doipNoPins, kProtoDoip);
        probeResourceIds(t_.doip2, 0);
        probeResourceIds(t_.can, kProtoRawCan);
        probeResourceIds(t_.kLine, kProtoKwpOnKLine);
    }
    return true;
}

// doipResourceState is -1 while unknown, 0 when refused and 1 when available. The backend is asked
// only at -1. Once the state is 0 an open ends here, before createDoip() could set it to 1 again.
bool CLinkOpening::checkDoipAtRuntime(std::string& error) {
    const auto& d = s_.DoIP;
    if (k_.doipResourceState == -1) {
        bool found = false, answered = false;
        const uint32_t id = probeResourceIds(t_.doip, kProtoDoip, found, answered);
        if (id != 0) {
            k_.doipResourceState = 1;
            k_.doipRuntimeResourceId = id;
            WriteLog("Dpdu_OpenLink: DoIP resource available at runtime");
            if (id != m_) {
                WriteLog("Dpdu_OpenLink: DoIP resourceId mismatch with INI; using "
                         "runtime-discovered id");
                m_ = id;
            }
        } else if (answered) {
            // With an empty list allowed, the state stays unknown and the open goes on with the id
            // from the settings. The same holds for a missing list below.
            if (!d.AllowEmptyResourceList) {
                k_.doipResourceState = 0;
                WriteLog("Dpdu_OpenLink: DoIP resource list empty; treating as not supported");
            }
        } else if (!d.AllowMissingResourceList) {
            k_.doipResourceState = 0;
            WriteLog("Dpdu_OpenLink: DoIP resource not exposed at runtime");
        }
    }
    if (k_.doipResourceState == 0)
        return fail(error, "DoIP not supported (resource not exposed at runtime)");
    // Serves later opens, which skip the query: with 5 from the settings and 7 remembered, m_
    // becomes 7.
    if (k_.doipResourceState == 1 && k_.doipRuntimeResourceId != 0 &&
        k_.doipRuntimeResourceId != m_) {
        WriteLog("Dpdu_OpenLink: overriding DoIP resourceId with runtime-discovered id");
        m_ = k_.doipRuntimeResourceId;
    }
    return true;
}

// Tries, in order, the backend's alternate id and the mapped id if probing is on, the mapped id,
// the paired raw CAN id, no id but a template, and last an id the backend names itself. The first
// success ends the chain, and the last code goes into the error text.
bool CLinkOpening::createCanOrKLine(std::string& error) {
    const auto& p = s_.DpduSettings;
    // An FD request must not land on a classic CAN resource unnoticed, so this bars the probe, the
    // paired raw id and the discovered id unless the setting allows them.
    const bool altBlocked = fdRequest_ && !p.CanFdAllowAltRawFallback;
    uint32_t r = kPduFctFailed;
    bool created = false;
    if (p.ResourceIdProbe && !altBlocked) {
        std::vector<uint32_t> candidates;
        for (uint32_t id : {AlternateId(s_.Backend.Type, hints_), m_}) {
            if (!Configured(id)) continue;
            bool repeat = false;
            // Keeps an id from being tried twice when the alternate equals the mapped one.
            for (uint32_t c : candidates)
                repeat = repeat || c == id;
            if (!repeat) candidates.push_back(id);
        }
        for (uint32_t id : candidates) {
            hCll_ = 0;
            r = tryCreate(id, template_, protocol_, false);
            if (r == 0) {
                // Later steps compare m_ with the configured ids, so it has to follow the id that
                // worked.
                m_ = id;
                created = true;
                break;
            }
        }
    }
    if (created) return true;
    hCll_ = 0;
    r = tryCreate(m_, template_, protocol_, false);
    // Only this id has a partner, and only the invalid-parameters code leads to it.
    if (r == kPduInvalidParameters && m_ == kRawAltBrio) {
        if (altBlocked) {
            WriteLog("Dpdu_OpenLink: CAN-FD requested; skipping alternate RAWCAN fallback "
                     "(0x300B0003)");
        } else {
            WriteLog("Dpdu_OpenLink: got 0x50 for ResourceId=0x300C0003. Retrying with "
                     "0x300B0003");
            hCll_ = 0;
            r = tryCreate(kRawBrio, template_, protocol_, false);
        }
    }
    // Covers the mapped id as well as its partner, whichever was tried last. With 0xFFFFFFFE the
    // resource is described by the template's bus, protocol and pins instead of an id.
    if (r == kPduInvalidParameters) {
        if (fdRequest_ && !p.CanFdAllowRidUndefFallback) {
            WriteLog("Dpdu_OpenLink: CAN-FD requested; RID_UNDEF fallback disabled");
        } else {
            WriteLog("Dpdu_OpenLink: got 0x50. Retrying with ResourceId=0xFFFFFFFE + RscData");
            hCll_ = 0;
            r = tryCreate(kRidUndef, template_, protocol_, false);
        }
    }
    // Unlike the steps above, any error leads here, not just invalid parameters.
    if (r != 0) {
        if (altBlocked) {
            WriteLog("Dpdu_OpenLink: CAN-FD requested; discovered ResourceId fallback disabled");
        } else {
            bool found = false, answered = false;
            const uint32_t id = probeResourceIds(*template_, protocol_, found, answered);
            if (id != 0) {
                WriteLog("Dpdu_OpenLink: retrying with discovered ResourceId=" + Dec(id));
                hCll_ = 0;
                r = tryCreate(id, template_, protocol_, false);
            }
        }
    }
    if (r != 0) return fail(error, "PDUCreateComLogicalLink failed with error " + FormatHex(r));
    return true;
}

// Creates the DoIP link with the id first and, if the settings allow it, with templates after
// that. Only the invalid-parameters code moves on to the next try; the outcome is kept for later
// opens.
bool CLinkOpening::createDoip(std::string& error) {
    const auto& d = s_.DoIP;
    // TRX4410 never gets resource data along with a real id.
    const bool withData = d.UseRscDataWithResourceId && !trx_;
    hCll_ = 0;
    uint32_t r = tryCreate(m_, withData ? &t_.doip : nullptr, kProtoDoip, withData);
    if (r == kPduInvalidParameters && trx_ && !d.LegacyFlow) {
        hCll_ = 0;
        r = tryCreate(m_, nullptr, kProtoDoip, false);
    }
    if (r == kPduInvalidParameters && d.UseRscDataFallback) {
        hCll_ = 0;
        // Id 0 stands for a create by template. Without UseRscDataWithResourceId, tryCreate()
        // turns it into 0xFFFFFFFE on TRX4410 and passes 0 on the others; lastAttempted_ stays 0
        // in both cases.
        r = tryCreate(0, &t_.doip, kProtoDoip, true);
        if (r == kPduInvalidParameters && trx_) {
            hCll_ = 0;
            r = tryCreate(0, &t_.doipNoPins, 0, true);
        }
        if (r == kPduInvalidParameters && trx_ && !d.LegacyFlow) {
            hCll_ = 0;
            r = tryCreate(0, &t_.doip2, kProtoDoip, true);
        }
    }
    if (d.LegacyFlow && trx_)
        WriteLog("Dpdu_OpenLink: DoIP strict mode - HS-CAN fallback disabled");
    if (r == 0) {
        // A later open finds state 1 and takes this id without asking the backend.
        k_.doipResourceState = 1;
        k_.doipRuntimeResourceId = m_;
    }
    if (r == kPduInvalidParameters) {
        k_.doipResourceState = 0;
        return fail(error, "DoIP link rejected by backend (invalid parameters). Check "
                           "cable/profile/DoIP availability.");
    }
    // Holds only when m_ itself is 0xFFFFFFFE and no template try followed, as those record id 0.
    // A link created that way is destroyed again.
    if (lastAttempted_ == kRidUndef) {
        if (r == 0) destroyCreated();
        return fail(error, "DoIP strict mode: RID_UNDEF/HS-CAN fallback disabled");
    }
    if (r != 0) {
        k_.doipResourceState = 0;
        return fail(error, "DoIP link rejected by backend (error " + FormatHex(r) + ")");
    }
    return true;
}

// True means that the open may go on, also when no FD parameter was set; false comes only after
// the created link was destroyed.
bool CLinkOpening::setCanFdComParams(std::string& error) {
    const auto& r = s_.ResourceIds;
    const auto& fd = s_.CanFd;
    // Compares the id really in use, so a fallback to a classic resource turns the FD parameters
    // off.
    const bool fdId = (Configured(r.CanFdHS) && m_ == r.CanFdHS) ||
                      (Configured(r.Iso15765FdHS) && m_ == r.Iso15765FdHS) ||
                      (Configured(r.CanFdLS) && m_ == r.CanFdLS) ||
                      (Configured(r.Iso15765FdLS) && m_ == r.Iso15765FdLS);
    const bool shared =
        (Configured(r.CanRawHS) && m_ == r.CanRawHS) || (Configured(r.CanHS) && m_ == r.CanHS) ||
        (Configured(r.CanRawLS) && m_ == r.CanRawLS) || (Configured(r.CanLS) && m_ == r.CanLS);
    if (fdId && shared && fdRequest_)
        WriteLog("Dpdu_OpenLink: CAN-FD requested on shared RAWCAN resource; enabling FD "
                 "comparams");
    if (fdRequest_ && !fdId)
        WriteLog("Dpdu_OpenLink: CAN-FD requested, but no FD resource exists in MDF; falling "
                 "back to RAWCAN (classic CAN)");
    if (!hints_.canFd || !fdRequest_) return true;
    if (!fdId) {
        WriteLog("Dpdu_OpenLink: CAN-FD ComParams skipped (non-FD resourceId in use)");
        return true;
    }
    const uint32_t b = uint32_t(s_.Backend.Type) < 3 ? uint32_t(s_.Backend.Type) : 0;
    auto& cache = k_.canFd[b];
    // An earlier open on this backend already had the FD baud rate refused, so it is not tried
    // again.
    if (cache.checked && !cache.supported) {
        destroyCreated();
        return fail(error, "Dpdu_OpenLink: CAN-FD not supported (cached)");
    }
    const uint32_t rcBaud = SetComParamByName(hMod_, hCll_, "CP_CANFDBaudrate", fd.DataBaud);
    bool lengthTried = false;
    uint32_t rcLen = 0;
    if (fd.EnableTxMaxLen && !k_.txMaxLenRejected && !trx_) {
        lengthTried = true;
        bool refusedAll = false;
        // Goes to the next smaller value only after a refusal. With 64 configured and refused, 32
        // is tried, and if that is accepted 16 is not. Any other error also ends the loop.
        for (uint32_t value : {fd.TxMaxDataLength, 32u, 16u}) {
            if (value == 0) continue;
            rcLen = SetComParamByName(hMod_, hCll_, "CP_CANFDTxMaxDataLength", value);
            WriteLog("Dpdu_OpenLink: trying CP_CANFDTxMaxDataLength=" + Dec(value) + " -> " +
                     FormatHex(rcLen));
            refusedAll = rcLen == kPduInvalidParameters || rcLen == kPduComParamNotSupported;
            if (rcLen == 0) WriteLog("Dpdu_OpenLink: CP_CANFDTxMaxDataLength set to " + Dec(value));
            if (!refusedAll) break;
        }
        // True only if the last value tried was refused too; the parameter is then left out of all
        // later opens that share this knowledge.
        if (refusedAll) {
            k_.txMaxLenRejected = true;
            WriteLog("Dpdu_OpenLink: NOTE: backend rejected CP_CANFDTxMaxDataLength (0x50/0x63). "
                     "Disabling TxMaxLen ComParam for rest of session.");
        }
    }
    const std::string txMaxLen = !fd.EnableTxMaxLen    ? "DISABLED"
                                 : trx_                ? "SKIPPED_ZW_KAIRO"
                                 : k_.txMaxLenRejected ? "REJECTED_BY_BACKEND"
                                                       : Dec(fd.TxMaxDataLength);
    WriteLog("Dpdu_OpenLink: CAN-FD ComParams set (DataBaud=" + Dec(fd.DataBaud) +
             ", TxMaxLen=" + txMaxLen + ")");
    if (rcBaud != 0)
        WriteLog("Dpdu_OpenLink: WARN: CP_CANFDBaudrate set failed: " + FormatHex(rcBaud));
    if (lengthTried && rcLen != 0 && rcLen != kPduInvalidParameters)
        WriteLog("Dpdu_OpenLink: WARN: CP_CANFDTxMaxDataLength set failed: " + FormatHex(rcLen));
    // The baud rate alone decides whether FD counts as supported; a refused length is logged and
    // tolerated.
    cache.checked = true;
    cache.supported = rcBaud == 0;
    if (rcBaud != 0) {
        destroyCreated();
        return fail(error, "Dpdu_OpenLink: CAN-FD not supported (backend rejected FD baudrate)");
    }
    return true;
}

// Connects the created link, then asks for raw mode on CAN links. Only a failed connect fails the
// open; without raw mode the link is kept and dpduRawMode_ stays false.
bool CLinkOpening::connect(std::string& error) {
    auto fn = Binding().pdu.PDUConnect;
    const uint32_t r = Reachable(fn) ? uint32_t(fn(hMod_, hCll_)) : kPduFctFailed;
    if (r != 0) {
        destroyCreated();
        return fail(error, "PDUConnect (link) failed with error " + FormatHex(r));
    }
    if (!hints_.can) return true;
    if (!k_.rawModeAllowed) {
        WriteLog("Dpdu_OpenLink: CP_RawMode skipped (unsupported)");
        return true;
    }
    const uint32_t rc = SetComParamByName(hMod_, hCll_, "CP_RawMode", 1);
    if (rc == 0) {
        dpduRawMode_ = true;
        WriteLog("Dpdu_OpenLink: CP_RawMode enabled (1)");
        return true;
    }
    WriteLog("Dpdu_OpenLink: CP_RawMode unsupported/failed (non-fatal): " + FormatHex(rc));
    // These two codes mean that the parameter is unknown or refused, so later opens skip it. After
    // any other error the next open tries again.
    if (rc == kPduInvalidParameters || rc == kPduComParamNotSupported) {
        k_.rawModeAllowed = false;
        WriteLog("Dpdu_OpenLink: disabling CP_RawMode attempts (unsupported)");
    }
    return true;
}

// Makes one create call. The template goes along only when use is set or the id is 0xFFFFFFFE; a
// plain id travels without it. Callers clear hCll_ first, so a handle from an earlier try cannot
// remain.
uint32_t CLinkOpening::tryCreate(uint32_t id, PDU_RSC_DATA* tmpl, uint32_t protocol, bool use) {
    lastAttempted_ = id;
    PDU_RSC_DATA* passed = nullptr;
    if (tmpl && (use || id == kRidUndef)) {
        passed = tmpl;
        passed->ProtocolId = protocol;
    }
    uint32_t rid = id;
    if (use && id != kRidUndef && !s_.DoIP.UseRscDataWithResourceId) rid = trx_ ? kRidUndef : 0;
    // With neither an id nor a template there is nothing to create. The code is the one that makes
    // the callers go on to their next fallback.
    if (rid == 0 && !passed) return kPduInvalidParameters;
    if (id == kRidUndef && passed)
        WriteLog("Dpdu_OpenLink: RID_UNDEF template: BusTypeId=" + Dec(passed->BusTypeId) +
                 ", ProtocolId=" + Dec(protocol) + ", NumPinData=" + Dec(passed->NumPinData));
    return CreateCLL(hMod_, passed, rid, &hCll_, &flag_->flag, probing_);
}

// Returns the first id of the first module that lists any, or 0. answered tells that the backend
// gave a usable list, even one without ids, which lets checkDoipAtRuntime() tell an empty list
// from a missing one.
uint32_t CLinkOpening::probeResourceIds(PDU_RSC_DATA& tmpl, uint32_t protocol, bool& found,
                                        bool& answered) {
    tmpl.ProtocolId = protocol;
    found = answered = false;
    auto fn = Binding().pdu.PDUGetResourceIds;
    PDU_RSC_ID_ITEM* item = nullptr;
    const uint32_t r = Reachable(fn) ? uint32_t(fn(hMod_, &tmpl, &item)) : kPduFctFailed;
    if (r == 0 && item && item->ItemType == PDU_IT_RSC_ID && item->NumModules >= 1 &&
        item->pResourceIdDataArray) {
        uint32_t id = 0;
        for (uint32_t i = 0; i < item->NumModules; ++i) {
            const PDU_RSC_ID_ITEM_DATA& e = item->pResourceIdDataArray[i];
            if (e.NumIds >= 1 && e.pResourceIdArray) {
                // Copied out before the item that holds the array is destroyed below.
                id = e.pResourceIdArray[0];
                found = true;
                break;
            }
        }
        answered = true;
        SafeDestroyItem(item);
        return id;
    }
    SafeDestroyItem(item);
    WriteLog("Dpdu_OpenLink: PDUGetResourceIds failed or returned empty list, err=" + FormatHex(r));
    return 0;
}

bool CLinkOpening::run(uint32_t& linkHandle, std::string& error) {
    if (!mapResource(error)) return false;
    prepare();
    if (hints_.doip) {
        // The order counts: the preparation may change the module that the runtime check asks, and
        // the check may change the id that the create call uses.
        if (!prepareDoip(error) || !checkDoipAtRuntime(error) || !createDoip(error)) return false;
    } else if (!createCanOrKLine(error)) {
        return false;
    }
    // The library takes a link's callback only before the link connects.
    eventsWatched_ = WatchLinkEvents(hMod_, hCll_);
    // Both steps destroy the link themselves when they fail, so nothing is left to free here.
    if (!setCanFdComParams(error) || !connect(error)) return false;

    auto link = std::make_shared<BridgeLink>();
    link->hMod = hMod_;
    link->hCll = hCll_;
    link->dpduRawMode = dpduRawMode_;
    link->trx4410Can = trx_ && hints_.can;
    link->iso15765 = hints_.iso;
    link->createFlag = flag_;
    link->resourceId = m_;
    link->logicalLinkName = name_;
    link->eventsWatched = eventsWatched_;
    if (eventsWatched_) link->ownLibrary = PinOwnLibrary();
    const uint32_t handle = NextLinkHandle();
    // Entered only when fully set up and connected, so a lookup by handle cannot meet a half-open
    // link. On failure linkHandle keeps the caller's value.
    BridgeLinkTable().insert(handle, std::move(link));
    linkHandle = handle;

    // This can differ from the id in the link record: after a create by template it is 0xFFFFFFFE,
    // logged as 4294967294, while m_ still holds the mapped id.
    const uint32_t a = lastAttempted_;
    WriteLog("OpenLink resourceId PASS (" + Dec(a) + ")");
    WriteLog("OpenLink resourceId: PASS (" + Dec(a) + ")");
    WriteLog("OpenLink resourceId: PASS");
    WriteLog("OpenLink resourceId: PASS (0x" + ToHexUpper(a) + ")");
    if (s_.Logging.ExposeResourceId)
        WriteLog("OpenLink: logicalLink='" + name_ + "' resourceId=0x" + ToHexUpper(m_));
    error.clear();
    return true;
}

} // namespace

// Built at first use and shared by all opens until the library is detached, so a refusal learned
// by one link spares the next one the same attempt.
LinkOpenKnowledge& LinkKnowledge() {
    static Lasting<LinkOpenKnowledge> k;
    return k.get();
}

// Translates the bridge's module handle into the library's own hMod, which the class works with.
// An unknown handle is reported in error only, without a log line.
bool Dpdu_OpenLink(uint32_t moduleHandle, const std::string& logicalLinkName, uint32_t protocolId,
                   uint32_t& linkHandle, std::string& error) {
    const auto& modules = DpduModuleTable();
    auto it = modules.find(moduleHandle);
    if (it == modules.end()) {
        error = "Dpdu_OpenLink: invalid module handle";
        return false;
    }
    WriteLog("Dpdu_OpenLink: module=" + Dec(moduleHandle) + " (hMod=" + Dec(it->second) +
             "), logicalLinkName='" + logicalLinkName + "'");
    return CLinkOpening(it->second, logicalLinkName, protocolId).run(linkHandle, error);
}

bool Dpdu_CloseLink(uint32_t linkHandle, std::string& error) {
    // Out of the table first: a close racing another close destroys the link once.
    const LinkPtr link = BridgeLinkTable().take(linkHandle);
    if (!link) {
        error = "Dpdu_CloseLink: invalid link handle";
        return false;
    }
    // exchange returns the earlier value, so the line appears here only if it was not logged for
    // this link before.
    if (Settings().Logging.ExposeResourceId && !link->resourceIdLogged.exchange(true))
        WriteLog("Dpdu_Send: link=" + Dec(linkHandle) + " resourceId=0x" +
                 ToHexUpper(link->resourceId) + " logicalLink='" + link->logicalLinkName + "'");
    WriteLog("Dpdu_CloseLink: link=" + Dec(linkHandle) + " (hMod=" + Dec(link->hMod) +
             ", hCLL=" + Dec(link->hCll) + ")");
    const PduEntryPoints& t = Binding().pdu;
    // Disconnect comes before destroy. Their codes are not looked at: the handle is already out of
    // the table, so the close reports success and cannot be repeated.
    if (Reachable(t.PDUDisconnect)) t.PDUDisconnect(link->hMod, link->hCll);
    if (Reachable(t.PDUDestroyComLogicalLink)) t.PDUDestroyComLogicalLink(link->hMod, link->hCll);
    error.clear();
    return true;
}

} // namespace ptb
