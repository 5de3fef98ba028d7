// The serial devices under the toolkit's names: the devices themselves are the platform's,
// shared with the engine side's serial layer.
#pragma once
#include "platform/serial_device.h"

namespace tk {

using SerialPort = plat::SerialDevice;
using plat::kLineCts;
using plat::kLineDsr;
using plat::kLineDtr;
using plat::kLineRing;
using plat::kLineRlsd;
using plat::kLineRts;
using plat::kParityEven;
using plat::kParityNone;
using plat::kParityOdd;
using plat::kSerialAccessDenied;
using plat::kSerialGeneralFailure;
using plat::kSerialNotFound;
using plat::kSerialOk;
using plat::kSerialSemaphoreTimeout;
using plat::kSerialSharingViolation;
using plat::kStopOne;
using plat::kStopOneAndHalf;
using plat::kStopTwo;
using plat::SerialError;
using plat::SerialLine;
using plat::SerialParity;
using plat::SerialStopBits;

} // namespace tk
