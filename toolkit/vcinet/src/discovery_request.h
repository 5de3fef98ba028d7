// One discovery request of one way (multicast or broadcast): choosing the PC interfaces, their
// sockets on both channels, sending WHO-IS, collecting I-AM answers in one window. The exports
// build a context per call; an observer keeps one, with its sockets, between its waits.
#pragma once
#include "podlink/podlink.h"

#include <netinet/in.h>
#include <string>
#include <vector>

namespace podlink {

enum class DiscoveryWay { Multicast, Broadcast };

struct DiscoveryEntry {
    int channel = 1;
    int kind = 1;
    std::string address;   // the PC interface
    std::string broadcast; // its broadcast address (broadcast way)
    unsigned ifIndex = 0;  // 0: not known, every datagram is kept
    int sendFd = -1;
    int recvFd = -1;
    sockaddr_in to{};
};

// What a workshop meets in one search: the default of [MULTICAST] / [BROADCAST] MAXANSWERS,
// below the toolkit's room of 100 records.
constexpr size_t kDefaultMaxAnswers = 64;

struct DiscoveryContext {
    DiscoveryWay way = DiscoveryWay::Multicast;
    bool legacy = false;
    bool listening = false;
    int32_t filter = 255;
    int32_t flags = 0x33;
    std::string lanAddress, wlanAddress;
    std::string id;         // sent
    std::string expectedId; // in the answers
    std::string request;
    // Information mode: the letters asked for and the caller's buffer for the answer.
    std::string infoText;
    char* infoBuffer = nullptr;
    int32_t infoSize = 0;
    bool infoCopied = false;
    // The interfaces of the last socket set-up ("address#kind;" each), for the observer.
    std::string interfaceList;
    std::vector<DiscoveryEntry> entries;
    std::vector<VciDeviceAnswer> answers;
};

// New request id for the context's way, with the optional reply prefix of the settings.
void newRequestId(DiscoveryContext& c);
// Format (legacy or current) from the settings, then the sockets; false when no interface
// could be found. Entries whose sockets cannot be made are left out.
bool openDiscoverySockets(DiscoveryContext& c);
void closeDiscoverySockets(DiscoveryContext& c);
// The interface list a socket set-up would use now, to see whether the host's changed.
std::string currentInterfaceList(const DiscoveryContext& c);
// Hears the answers of one window into c.answers.
void collectAnswers(DiscoveryContext& c);
// One request of the context's way into out (room left): the answers copied with their flags,
// -3 when they do not fit, -1 when no socket could be set up.
int32_t runDiscoveryRequest(DiscoveryContext& c, int32_t passes, VciDeviceAnswer* out,
                            int32_t room);
// Copies the context's answers out with the flags of how they were found; -3 when they do not
// fit.
int32_t copyAnswers(const DiscoveryContext& c, VciDeviceAnswer* out, int32_t room);

} // namespace podlink
