// Discovery answers as the server takes them in. A VCI that the PC reaches on its LAN and on its
// WLAN channel answers a search once on each; the server keeps one answer per VCI, the LAN one.
#pragma once
#include "podlink/podlink.h"

#include <cstdint>
#include <vector>

namespace tk {

// The answer's serial text read as a decimal number.
int32_t TkAnswerSerial(const VciDeviceAnswer& answer);

// One answer per serial number, in the order the serial numbers first came; of a VCI heard on
// both channels the LAN answer is kept.
std::vector<const VciDeviceAnswer*> TkOneAnswerPerVci(const VciDeviceAnswer* answers,
                                                      int32_t count);

// The answer of a search by serial number when that VCI alone answered it (on one channel or on
// both), else nullptr.
const VciDeviceAnswer* TkAnswerOfVci(const VciDeviceAnswer* answers, int32_t count, int32_t serial);

} // namespace tk
