// The bridge's own DoIP client: a DoIP channel that bypasses the D-PDU library. One TCP session
// per J2534 channel, found by UDP vehicle identification when no target is set, with routing
// activation and one receive thread that queues the diagnostic messages for the read path and
// answers alive checks. One J2534 message is one diagnostic message: no ISO-TP, no retries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ptb {

struct NativeDoipSettings {
    std::string targetIp;
    std::string bindIp;
    std::string discoveryBroadcast;
    std::string discoveryUnicast;
    uint32_t discoveryTimeoutMs = 2000; // also bounds the routing activation answer
    uint32_t targetPort = 13400;
    uint32_t testerAddress = 0x0E80; // low 16 bits used
    uint32_t entityAddress = 0x0E00; // low 16 bits used
    uint32_t activationType = 0;     // low 8 bits used
    bool routingActivation = true;
};

// Shared by the channel record and every reader or writer that copied it, so a session that
// is closed while a thread still waits in it is freed only after that thread let go.
struct NativeDoipSession;
using DoipSessionPtr = std::shared_ptr<NativeDoipSession>;

// Every log line and error text of the client starts with this tag, a colon and a blank: the
// way the channel connect chose last, else the one the [DoIP] settings name.
std::string DoipLogTag();
void SetDoipLogTag(const std::string& tag);

// White space at both ends, then one pair of matching quotes, then white space again.
std::string DoipTrimValue(const std::string& text);

bool DoipConnect(const NativeDoipSettings& settings, DoipSessionPtr* out, std::string& error);
bool DoipSendDiagnostic(const DoipSessionPtr& session, const uint8_t* data, size_t length,
                        std::string& error);
// The user data of the oldest queued diagnostic message; waits at most timeoutMs (0: not at
// all). Queued messages are handed out also after the connection closed.
bool DoipReceive(const DoipSessionPtr& session, std::vector<uint8_t>& out, uint32_t timeoutMs,
                 std::string& error);
// Stops the session (wakes every waiting reader, ends the socket and the receive thread) and
// drops this reference; the last holder frees it.
void DoipClose(DoipSessionPtr& session);

bool DoipDiscover(const NativeDoipSettings& settings, std::string& target, std::string& error);
bool DoipRoutingActivation(NativeDoipSession& session, uint32_t timeoutMs, std::string& error);
bool DoipSendMessage(int fd, uint16_t payloadType, const uint8_t* payload, size_t length);
// The 8-byte vehicle identification request to UDP port 13400 of the destination.
bool DoipSendVehicleIdRequest(int udpFd, const std::string& destination);

// The seam every datagram of the client goes through (address in network order). The default
// refuses what the platform's destination guard refuses; nullptr restores it.
using DoipDatagramSender = long (*)(int fd, const uint8_t* bytes, size_t count, uint32_t address,
                                    uint16_t port);
void SetDoipDatagramSender(DoipDatagramSender sender);
long DoipDefaultDatagramSender(int fd, const uint8_t* bytes, size_t count, uint32_t address,
                               uint16_t port);

} // namespace ptb
