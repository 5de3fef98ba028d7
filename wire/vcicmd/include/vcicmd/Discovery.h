// Discovery datagrams: the PC's WHO-IS request and the VCI's I-AM answer, and the default
// groups and ports of the two channels (1 LAN, 2 WLAN).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vcicmd {

constexpr const char* kLanGroup = "225.0.0.38";
constexpr const char* kWlanGroup = "225.0.0.37";
constexpr uint16_t kLanMulticastPort = 4011;
constexpr uint16_t kWlanMulticastPort = 4012;
constexpr uint16_t kLanMulticastLegacyPort = 1602;
constexpr uint16_t kWlanMulticastLegacyPort = 1004;
constexpr uint16_t kLanBroadcastRequestPort = 4009;
constexpr uint16_t kWlanBroadcastRequestPort = 4010;
constexpr uint16_t kLanBroadcastAnswerPort = 4007;
constexpr uint16_t kWlanBroadcastAnswerPort = 4008;
constexpr size_t kMaxDiscoveryDatagram = 4095;

// Filter: 255 every VCI, 0..254 a logical number, 256..999999 a serial number.
constexpr int32_t kFilterAll = 255;

// "Podlink WHO-IS <id>", then " %02d" (number) or " %06d" (serial); legacy "Vonda WHO-IS".
std::string formatWhoIs(std::string_view id, int32_t filter, bool legacy);

struct WhoIs {
    std::string id;
    bool legacy = false;
    int32_t filter = kFilterAll;
    bool serialFilter = false; // six digits: a serial number
    std::string info;          // information mode: the letters asked for, after the filter
};
// False for a datagram that is no request.
bool parseWhoIs(std::string_view datagram, WhoIs& out);

// The id an answer carries: a request id "0c<id>" (reply prefix c) is answered as "c<id>";
// any other id, the prefix 1 included, comes back as it went out.
std::string answerIdFor(std::string_view requestId);

// Whether a VCI with this number and serial answers the request.
bool whoIsMatches(const WhoIs& request, int number, std::string_view serial);

} // namespace vcicmd
