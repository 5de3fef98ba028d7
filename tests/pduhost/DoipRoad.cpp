/*
 * Runs the library against child processes that play DoIP entities and takes it from
 * identification to a started primitive. setUp() comes first, since the entities are started on
 * the ports settled there. connectModule() then identifies the addresses of the started entities
 * and yields the module handle that openLink() and start() need. Entities and addresses sit in two
 * parallel lists that only grow, so an index keeps its meaning after its entity has stopped.
 */
#include "DoipRoad.h"

#include <testkit/BuiltProgram.h>
#include <testkit/LoopbackPort.h>

#include <arpa/inet.h>
#include <array>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vtest {

bool CDoipRoad::setUp(const std::string& library, const std::string& logLevel,
                      const std::string& settingLines) {
    std::ofstream(sim_.file("icmp_hosts")) << "127.0.0.1\n";
    setenv("VCI_SIM_DIR", sim_.path().c_str(), 1);
    // A port the caller set beforehand is kept and only a 0 is replaced. This must happen before
    // the settings text is built, because the library reads its ports there while startEntity()
    // passes the same members to the simulator; both ends have to agree.
    for (uint16_t* port : {&tcpPort, &udpPort, &listenerPort})
        if (*port == 0) *port = testkit::freeLoopbackPort();
    const std::string ini = "[Logging]\nLogLevel=" + logLevel +
                            "\n[SETTING]\nTargetIP1=127.0.0.1,TRX4410\n"
                            "DoIPUdpPort=" +
                            std::to_string(udpPort) + "\nDoIPTcpPort=" + std::to_string(tcpPort) +
                            "\nDoIPListenerPort=" + std::to_string(listenerPort) +
                            "\nDoIPAdapters=" + kTesterAddress + "/8\n" + settingLines;
    if (!host.load(library, dir_.path(), ini)) {
        error = host.error();
        return false;
    }
    char options[] = "";
    const uint32_t r = host.api.Construct(options, nullptr);
    if (r != PDU_STATUS_NOERROR) {
        error = "PDUConstruct " + std::to_string(r);
        return false;
    }
    // Set only after Construct succeeded, so the destructor calls Destruct just for a library that
    // is constructed. unloadWithoutDestruct() clears it again, because the function table is empty
    // from then on.
    constructed_ = true;
    return true;
}

// Destruct runs first, while the entities can still answer and the library is still loaded; the
// member host unloads it only after this body has ended.
CDoipRoad::~CDoipRoad() {
    if (constructed_) host.api.Destruct();
    for (size_t i = 0; i < entities_.size(); ++i)
        stopEntity(i);
}

// Returns true only once the child has printed its listening line, so the caller may identify it
// right away. The lists grow only at the end: a failed start leaves them as they were, and the
// next entity takes the same index and pcap name.
bool CDoipRoad::startEntity(const DoipEntitySpec& spec) {
    char logical[8];
    // Four upper-case hex digits and the terminator, 5 of the 8 bytes: 0x1001 becomes "1001" and
    // 0x0E80 becomes "0E80".
    std::snprintf(logical, sizeof logical, "%04X", spec.logical);
    std::vector<std::string> argv = {testkit::builtProgram("simdoip"),
                                     "--address",
                                     spec.address,
                                     "--port",
                                     std::to_string(tcpPort),
                                     "--udp-port",
                                     std::to_string(udpPort),
                                     "--logical",
                                     logical,
                                     "--vin",
                                     spec.vin,
                                     "--pcap",
                                     pcapOf(entities_.size())};
    // An --ecu among the extra options replaces the default one instead of adding to it. Without
    // it the entity's own logical address is used, for example --ecu 1001.
    bool ecuGiven = false;
    for (const std::string& e : spec.extra)
        ecuGiven = ecuGiven || e == "--ecu";
    if (!ecuGiven) argv.insert(argv.end(), {"--ecu", logical});
    argv.insert(argv.end(), spec.extra.begin(), spec.extra.end());
    auto p = std::make_unique<testkit::CChildProcess>();
    if (!p->startPiped(argv)) {
        error = "simdoip does not start";
        return false;
    }
    std::string line;
    if (!p->readLine(line) || line.find("simdoip listening on") != 0) {
        error = "simdoip: " + line;
        return false;
    }
    entities_.push_back(std::move(p));
    addresses_.push_back(spec.address);
    return true;
}

// An index out of range and an entity that has already ended count as stopped and give true.
// Otherwise the result tells whether the child ended with 0 on SIGTERM. The entry stays in its
// list, so the destructor may ask again.
bool CDoipRoad::stopEntity(size_t i) {
    if (i >= entities_.size() || !entities_[i] || !entities_[i]->running()) return true;
    return entities_[i]->stop(SIGTERM) == 0;
}

uint32_t CDoipRoad::identify(const std::vector<std::string>& destinations, uint32_t timeMs) {
    std::vector<std::array<UNUM8, 4>> bytes(destinations.size());
    std::vector<PDU_IP_ADDR_INFO> infos;
    for (size_t i = 0; i < destinations.size(); ++i) {
        inet_pton(AF_INET, destinations[i].c_str(), bytes[i].data());
        infos.push_back({4, bytes[i].data()});
    }
    PDU_IO_VEHICLE_ID_REQUEST_DATA d{0, nullptr, 0, timeMs, UNUM32(infos.size()), infos.data()};
    PDU_DATA_ITEM item{PDU_IT_IO_VEHICLE_ID_REQUEST, &d};
    PDU_DATA_ITEM* out = nullptr;
    return host.api.IoCtl(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF, 18, &item, &out);
}

// names and infos, when given, gain one entry for each returned module, in the same order. A
// failed query gives an empty list, the same as a library that has no DoIP module.
std::vector<PDU_MODULE_DATA> CDoipRoad::doipModules(std::vector<std::string>* names,
                                                    std::vector<std::string>* infos) {
    std::vector<PDU_MODULE_DATA> out;
    PDU_MODULE_ITEM* item = nullptr;
    if (host.api.GetModuleIds(&item) != PDU_STATUS_NOERROR || !item) return out;
    for (UNUM32 i = 0; i < item->NumEntries; ++i) {
        const PDU_MODULE_DATA& d = item->pModuleData[i];
        if (d.ModuleTypeId != 4) continue;
        out.push_back(d);
        if (names) names->push_back(d.pVendorModuleName ? d.pVendorModuleName : "");
        if (infos) infos->push_back(d.pVendorAdditionalInfo ? d.pVendorAdditionalInfo : "");
        // The strings belong to the item released below, so the copies handed out lose their
        // pointers; their text is to be had through names and infos only.
        out.back().pVendorModuleName = nullptr;
        out.back().pVendorAdditionalInfo = nullptr;
    }
    host.api.DestroyItem(reinterpret_cast<PDU_ITEM*>(item));
    return out;
}

uint32_t CDoipRoad::connectModule(uint32_t* hMod) {
    // On a loaded machine an entity's answer can miss one identification's window: rounds go on
    // (at most 20) until the DoIP modules hold every entity still running.
    size_t running = 0;
    // Counts live entities only, while addresses_ still names the stopped ones too, so those are
    // asked but not waited for. With none running, the first round is enough.
    for (const auto& e : entities_)
        running += e && e->running() ? 1 : 0;
    std::vector<PDU_MODULE_DATA> modules;
    for (int round = 0; round < 20; ++round) {
        const uint32_t r = identify(addresses_, 300);
        if (r != PDU_STATUS_NOERROR) return r;
        std::vector<std::string> infos;
        modules = doipModules(nullptr, &infos);
        size_t held = 0;
        for (const std::string& info : infos) {
            // The pattern must match from the start of the text, else count stays 1. Two modules,
            // one with "Count='2'" and one without a count, make held = 2 + 1 = 3, which ends the
            // rounds for three running entities.
            unsigned count = 1; // an entity's own module names no count
            std::sscanf(info.c_str(), "Count='%u'", &count);
            held += count;
        }
        if (held >= running) break;
    }
    // After the last round the modules found are used even if they hold fewer entities than are
    // running; only an empty list fails.
    if (modules.empty()) return PDU_ERR_FCT_FAILED;
    *hMod = modules.front().hMod;
    return host.api.ModuleConnect(*hMod);
}

// The steps are create, response table, parameters, connect, and the first one that fails ends the
// method with its status. With connect false the link is left configured but unconnected, for a
// caller that connects it later.
uint32_t CDoipRoad::openLink(uint32_t hMod, const LinkSpec& spec, uint32_t* hCll, bool connect) {
    UNUM8 flagBytes[4] = {0, 0, 0, 0};
    PDU_FLAG_DATA flags{4, flagBytes};
    uint32_t r = host.api.CreateComLogicalLink(hMod, nullptr, 0x30040001, nullptr, hCll, &flags);
    if (r != PDU_STATUS_NOERROR) return r;
    UNUM32 ecuId = 0;
    host.api.GetObjectId(PDU_OBJT_COMPARAM, const_cast<CHAR8*>("CP_DoIPLogicalEcuAddress"), &ecuId);
    // Each entry points to its parameter and each parameter to its value, so all three vectors
    // have their full size before an address is taken and live past SetUniqueRespIdTable. ecus
    // {0x1001, 0x1002} give 0x1001 the identifier 1 and 0x1002 the identifier 2.
    std::vector<UNUM32> values(spec.ecus.begin(), spec.ecus.end());
    std::vector<PDU_PARAM_ITEM> params(values.size());
    std::vector<PDU_ECU_UNIQUE_RESP_DATA> entries(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        params[i] = {PDU_IT_PARAM, ecuId, PDU_PT_UNUM32, PDU_PC_UNIQUE_ID, &values[i]};
        entries[i] = {UNUM32(i + 1), 1, &params[i]};
    }
    PDU_UNIQUE_RESP_ID_TABLE_ITEM table{PDU_IT_UNIQUE_RESP_ID_TABLE, UNUM32(entries.size()),
                                        entries.data()};
    r = host.api.SetUniqueRespIdTable(hMod, *hCll, &table);
    if (r != PDU_STATUS_NOERROR) return r;
    std::vector<std::pair<const char*, uint32_t>> all = {
        {"CP_DoIPLogicalGatewayAddress", spec.gateway},
        {"CP_DoIPLogicalTesterAddress", spec.tester}};
    // Appended behind the two addresses, so a parameter of the same name in the link's own list is
    // set later than the default.
    all.insert(all.end(), spec.comParams.begin(), spec.comParams.end());
    for (const auto& [name, value] : all) {
        r = host.setU32(hMod, *hCll, name, value);
        if (r != PDU_STATUS_NOERROR) return r;
    }
    return connect ? host.api.Connect(hMod, *hCll) : PDU_STATUS_NOERROR;
}

uint32_t CDoipRoad::start(uint32_t hMod, uint32_t hCll, T_PDU_COPT type,
                          const std::vector<uint8_t>& data, int32_t sendCycles,
                          int32_t receiveCycles, uint32_t timeMs, uint32_t* hCoP) {
    // Only the first response byte is compared, with all its bits: a request starting with 0x22
    // expects 0x62 (0x22 + 0x40) as positive and 0x7F as negative response.
    UNUM8 posMask[1] = {0xFF}, posPattern[1] = {uint8_t(data.empty() ? 0 : data[0] + 0x40)};
    UNUM8 negMask[1] = {0xFF}, negPattern[1] = {0x7F};
    PDU_EXP_RESP_DATA expected[2] = {{0, 1, 1, posMask, posPattern, 0, nullptr},
                                     {1, 2, 1, negMask, negPattern, 0, nullptr}};
    UNUM8 tx[4] = {0, 0, 0, 0};
    // Zero receive cycles pass no expected responses at all; every other value, negative ones
    // included, passes both.
    const bool receives = receiveCycles != 0;
    PDU_COP_CTRL_DATA ctrl{timeMs,
                           sendCycles,
                           receiveCycles,
                           0,
                           {4, tx},
                           receives ? 2u : 0u,
                           receives ? expected : nullptr};
    std::vector<uint8_t> bytes = data;
    return host.api.StartComPrimitive(hMod, hCll, type, UNUM32(bytes.size()),
                                      bytes.empty() ? nullptr : bytes.data(), &ctrl, nullptr, hCoP);
}

size_t countItems(const std::vector<PduEvent>& events, uint32_t itemType) {
    size_t n = 0;
    for (const PduEvent& e : events)
        n += e.itemType == itemType;
    return n;
}

// takeEvents() fills the status field for status items only, so the item type has to be checked
// along with it.
size_t countStatus(const std::vector<PduEvent>& events, uint32_t status) {
    size_t n = 0;
    for (const PduEvent& e : events)
        n += e.itemType == PDU_IT_STATUS && e.status == status;
    return n;
}

// The result points into the given vector, so it is valid only as long as that vector lives
// unchanged; null means there is no error item.
const PduEvent* firstError(const std::vector<PduEvent>& events) {
    for (const PduEvent& e : events)
        if (e.itemType == PDU_IT_ERROR) return &e;
    return nullptr;
}

} // namespace vtest
