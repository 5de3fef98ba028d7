// Discovery answers as the interface library delivers them, for the tests of the device parts.
#pragma once
#include "podlink/podlink.h"

#include <cstdio>
#include <cstring>

namespace servertest {

// The defaults describe an available LAN device, so a test sets just what it checks. The text
// pointers are borrowed and must stay valid until answer() has copied them.
struct AnswerSpec {
    int number = 1;
    int serial = 123456;
    const char* address = "10.0.0.5";
    int prefix = 24;
    int medium = 1; // 1 LAN channel, 2 WLAN channel
    int wlanMode = 0;
    int state = 1; // available
    int boardCode = 25;
    int hwVersion = 0;
    int isLan = 1;
    const char* client = "";
    const char* application = "";
};

// Fields not set here stay zero, and snprintf cuts texts that are too long for their field.
inline VciDeviceAnswer answer(const AnswerSpec& s) {
    VciDeviceAnswer a{};
    a.size = sizeof a;
    a.number = s.number;
    a.state = s.state;
    a.discoveryMedium = s.medium;
    a.interfaceKind = s.medium;
    a.isLan = s.isLan;
    a.prefixLength = s.prefix;
    a.wlanMode = s.wlanMode;
    a.boardCode = s.boardCode;
    a.hardwareVersion = s.hwVersion;
    // Padded to six digits: 4711 becomes "004711", while the default 123456 stays as it is.
    std::snprintf(a.serial, sizeof a.serial, "%06d", s.serial);
    std::snprintf(a.address, sizeof a.address, "%s", s.address);
    std::snprintf(a.text7, sizeof a.text7, "00:11:22:33:44:55");
    std::snprintf(a.text8, sizeof a.text8, "66:77:88:99:AA:BB");
    std::snprintf(a.clientName, sizeof a.clientName, "%s", s.client);
    std::snprintf(a.applicationName, sizeof a.applicationName, "%s", s.application);
    return a;
}

} // namespace servertest
