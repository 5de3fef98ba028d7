// A simulated DoIP entity on its own loopback address: vehicle identification and announcements
// over UDP, routing activation, alive checks and diagnostic messages over TCP, with the ECUs
// behind it answered by the simulated ECU's UDS responder. Every message goes out in the
// protocol version of the request it answers. Faults are scripted through the configuration or
// the commands.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <simecu/UdsResponder.h>

#include "simdoip/PcapWriter.h"

namespace simdoip {

enum class DiagReply { Ack, NackUnknownTarget, Silent };

// The first two bytes of a header as a hostile entity writes them.
struct HeaderBytes {
    uint8_t version = 0x02;
    uint8_t inverse = 0xFD;
};

struct EntityConfig {
    std::string address = "127.0.0.2"; // loopback only
    uint16_t tcpPort = 13400;          // 0: any free port
    uint16_t udpPort = 13400;          // 0: any free port
    std::string vin = simecu::kDefaultVin;
    uint16_t logicalAddress = 0x1010;
    uint8_t eid[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    uint8_t gid[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    bool syncStatus = false; // announce 33 bytes (with sync status) instead of 32
    uint32_t identDelayMs = 0;
    // Response codes of successive routing activations; the last one repeats.
    std::vector<uint8_t> routingCodes = {0x10};
    std::optional<uint8_t> routingNack; // answer routing with a header NACK of this code
    bool routingOem = true;             // 13-byte answer; false: 9 bytes
    uint16_t answerTester = 0;          // 0: the requesting tester's address
    DiagReply diagReply = DiagReply::Ack;
    uint8_t ackCode = 0x00;
    std::vector<uint16_t> ecus = {0x1010}; // addresses behind the entity (0xE400 reaches all)
    size_t splitAfter = 0;                 // split every message after this many bytes
    bool merge = false;                    // acknowledge and answers in one segment
    std::string pcapPath;                  // empty: no capture
    // Scripted answers of every ECU: negative-response sequences, and requests left unanswered.
    std::vector<simecu::NrcSequence> nrcs;
    std::vector<std::vector<uint8_t>> unanswered;
    // Where announcements go: an address of this host (empty: the loopback broadcast) and the
    // tester's listening port; announceAtStart of them follow the start, 500 ms apart.
    std::string announceTo;
    uint16_t announcePort = 13401;
    uint32_t announceAtStart = 0;
    // A hostile entity: its routing activation answers, diagnostic messages or vehicle
    // identification answers and announcements go out with these version bytes.
    std::optional<HeaderBytes> routingHeader, diagHeader, identHeader;
    // Told on the entity's thread of what a tester does about a broken header: "header NACK
    // 0xNN received", then "tester closed the connection after a header NACK".
    std::function<void(const std::string&)> note;
};

class CDoipEntity {
  public:
    explicit CDoipEntity(EntityConfig config);
    ~CDoipEntity();

    bool start(std::string& why);
    void stop();
    uint16_t tcpPort() const { return tcpPort_; }
    uint16_t udpPort() const { return udpPort_; }

    // Commands, carried out on the entity's thread.
    void announce(); // one vehicle announcement to the configured target
    void closeClients();
    void sendAliveCheck();
    void sendRaw(const std::vector<uint8_t>& bytes); // one segment to every client
    // Counters for tests.
    uint32_t aliveResponses() const { return aliveResponses_; }
    uint32_t routingRequests() const { return routingRequests_; }
    // Generic header NACKs a tester sent, and connections it closed after sending one.
    uint32_t headerNacksReceived() const { return headerNacks_; }
    bool waitClosedAfterNack(uint32_t n, int timeoutMs);
    bool waitAliveResponses(uint32_t n, int timeoutMs);

  private:
    struct Client;
    struct Pending {
        uint64_t dueMs;
        std::vector<uint8_t> bytes;
        uint32_t address; // host order
        uint16_t port;
    };
    void loop();
    bool acceptClient();
    void readClient(Client& c);
    void readDatagram();
    void handleTcp(Client& c, const uint8_t* m, size_t length);
    void handleDiagnostic(Client& c, uint8_t version, const uint8_t* payload, uint32_t length);
    void sendTcp(Client& c, const std::vector<std::vector<uint8_t>>& messages);
    void sendUdp(uint32_t address, uint16_t port, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> announcement(uint8_t version) const;
    void runCommands();
    void notify();

    EntityConfig config_;
    uint32_t address_ = 0; // host order
    int tcpFd_ = -1, udpFd_ = -1, wakeRead_ = -1, wakeWrite_ = -1;
    uint16_t tcpPort_ = 0, udpPort_ = 0;
    uint32_t announceAddress_ = 0x7FFFFFFF; // host order
    std::vector<std::unique_ptr<Client>> clients_;
    std::map<uint16_t, simecu::CUdsResponder> ecus_;
    std::vector<Pending> pending_;
    size_t routingIndex_ = 0;
    CPcapWriter pcap_;
    std::thread thread_;
    std::atomic<bool> running_{false};

    std::mutex commandLock_;
    std::vector<std::vector<uint8_t>> rawCommands_;
    bool announceCommand_ = false, closeCommand_ = false, aliveCommand_ = false;

    std::mutex counterLock_;
    std::condition_variable counterSignal_;
    std::atomic<uint32_t> aliveResponses_{0};
    std::atomic<uint32_t> routingRequests_{0};
    std::atomic<uint32_t> headerNacks_{0};
    uint32_t closedAfterNack_ = 0; // under counterLock_
};

} // namespace simdoip
