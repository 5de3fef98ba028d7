// pduhost.so reaching simulated DoIP entities (simdoip on 127.0.0.x) through the public API:
// the settings point the DoIP client at free ports and pin its UDP sockets to 127.0.0.1
// (DoIPAdapters), TargetIP1 names a TRX4410 on 127.0.0.1 whose ping the simulated network
// answers, so vehicle identification is open.
#pragma once
#include "PduHostApi.h"

#include <testkit/ChildProcess.h>
#include <testkit/TempDir.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

// The VIN a simulated entity announces unless told another.
constexpr const char* kVin = "WDOIPSIM000000001";

struct DoipEntitySpec {
    std::string address;
    uint16_t logical = 0x1001;
    std::vector<std::string> extra; // further simdoip options
    std::string vin = kVin;
};

struct LinkSpec {
    uint32_t gateway = 0x1001;
    uint32_t tester = 0x0E80;
    std::vector<uint32_t> ecus = {0x1001}; // one URID entry each, ids 1, 2, ...
    std::vector<std::pair<const char*, uint32_t>> comParams;
};

class CDoipRoad {
  public:
    // Loads and constructs the library; false with error() set on failure. Ports still 0 are
    // taken from the free ones; settingLines ("Key=value\n" each) join the SETTING section.
    bool setUp(const std::string& library, const std::string& logLevel = "DEBUG",
               const std::string& settingLines = "");
    ~CDoipRoad();

    // Starts one entity on the shared ports; its pcap is pcapOf(index).
    bool startEntity(const DoipEntitySpec& spec);
    testkit::CChildProcess& entity(size_t i) { return *entities_[i]; }
    std::string pcapOf(size_t i) const { return dir_.file("entity" + std::to_string(i) + ".pcap"); }
    bool stopEntity(size_t i);

    // PDUIoCtl(PDU_HANDLE_UNDEF, 18) to the given destinations.
    uint32_t identify(const std::vector<std::string>& destinations, uint32_t timeMs);
    // The DoIP modules of PDUGetModuleIds.
    std::vector<PDU_MODULE_DATA> doipModules(std::vector<std::string>* names = nullptr,
                                             std::vector<std::string>* infos = nullptr);
    std::vector<PduEvent> systemEvents() {
        return host.takeEvents(PDU_HANDLE_UNDEF, PDU_HANDLE_UNDEF);
    }

    // Identifies the entities started so far, connects the DoIP module and opens a link.
    uint32_t connectModule(uint32_t* hMod);
    uint32_t openLink(uint32_t hMod, const LinkSpec& spec, uint32_t* hCll, bool connect = true);
    // A primitive with one positive and one negative expected response for the request.
    uint32_t start(uint32_t hMod, uint32_t hCll, T_PDU_COPT type, const std::vector<uint8_t>& data,
                   int32_t sendCycles, int32_t receiveCycles, uint32_t timeMs, uint32_t* hCoP);

    // Unloads the library without PDUDestruct, as an application may.
    void unloadWithoutDestruct() {
        constructed_ = false;
        host.unload();
    }

    CPduHost host;
    uint16_t tcpPort = 0, udpPort = 0, listenerPort = 0;
    // The one adapter the tester's UDP sockets are bound to.
    static constexpr const char* kTesterAddress = "127.0.0.1";
    std::string error;

  private:
    testkit::CTempDir dir_{"doiproad_"};
    testkit::CTempDir sim_{"doipsim_"};
    std::vector<std::unique_ptr<testkit::CChildProcess>> entities_;
    std::vector<std::string> addresses_;
    bool constructed_ = false;
};

// Items of one type or of one status.
size_t countItems(const std::vector<PduEvent>& events, uint32_t itemType);
size_t countStatus(const std::vector<PduEvent>& events, uint32_t status);
const PduEvent* firstError(const std::vector<PduEvent>& events);

} // namespace vtest
