/*
 * Wraps a serial line device behind a port number and finds out which ports exist. Open turns the
 * number into a device path and keeps the device only if opening it worked; reading, writing and
 * line control then go through that device and do nothing while the port is closed. The static
 * checks work on short-lived probe objects of the same class, so they open and release a port just
 * as a normal user of it would. Port numbers run from 1 to kMaxPort, which leaves 0 free to mean
 * no port.
 */
#include "tkserver/serial_port.h"

#include "platform/serial_ports.h"
#include "serialline/serial_line_device.h"
#include "tkcommon/c_string.h"
#include "tkcommon/tk_trace.h"

#include <cctype>
#include <string>
#include <vector>

namespace tk {
namespace {

// "COM<digits>" (any case, a trailing ':' dropped, 4 to 7 characters): the port number, else 0.
int32_t portOfName(std::string name) {
    if (!name.empty() && name.back() == ':') name.pop_back();
    // Seven characters leave at most four digits, so the number built below cannot exceed 9999 or
    // overflow.
    if (name.size() < 4 || name.size() > 7) return 0;
    if (std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
        std::toupper(static_cast<unsigned char>(name[2])) != 'M')
        return 0;
    int32_t port = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        port = port * 10 + (name[i] - '0');
    }
    return port >= 1 && port <= CSerialPort::kMaxPort ? port : 0;
}

// Empty lists restrict nothing: an empty use list admits every port and an empty skip list rejects
// none, hence the opposite last arguments. A port named in both lists is rejected.
bool passesLists(const char* useList, const char* skipList, int32_t port) {
    return CSerialPort::IsPortInList(useList, port, false) &&
           !CSerialPort::IsPortInList(skipList, port, true);
}

} // namespace

CSerialPort::~CSerialPort() {
    // Not virtual dispatch: a subclass is already gone here.
    if (device_) {
        device_->purge();
        device_->close();
    }
}

bool CSerialPort::Open(int32_t port, uint32_t access) {
    // A port that is already open stays as it is, whatever number or access is asked for; call
    // Close first to change over.
    if (IsOpen()) return true;
    // Set before the early returns, so that LastError also has an answer when no device was tried.
    lastError_ = kSerialNotFound;
    if (port < 1 || port > kMaxPort) return false;
    const std::string path = plat::serialPortDevice(port);
    if (path.empty()) return false;
    auto device = serialline::makeSerialDevice(path);
    lastError_ = device->open(path, access & kAccessRead, access & kAccessWrite);
    if (lastError_ != kSerialOk) return false;
    device_ = std::move(device);
    return true;
}

int32_t CSerialPort::SetupBaudRate(int32_t requested) {
    for (int32_t rate : {600, 1200, 2400, 4800, 9600, 38400, 56000, 57600, 115200})
        if (requested == rate) return rate;
    // Takes in 19200 itself as well as unlisted rates: 14400, for example, becomes 19200 instead
    // of failing.
    return 19200;
}

// Needs an open port. It ends with both output lines off and the buffers purged, so lines must be
// set and data sent after it, not before.
bool CSerialPort::Setup(int32_t baud, int32_t byteSize, int32_t parity, int32_t stopBits) {
    if (!IsOpen()) return false;
    if (!device_->configure(SetupBaudRate(baud), byteSize, parity, stopBits)) return false;
    // Flow control is off and both output lines are left to SetDtr / SetRts.
    device_->setModemLine(kLineDtr | kLineRts, false);
    device_->purge();
    return true;
}

void CSerialPort::Close() {
    if (IsOpen()) Reset();
    if (device_) device_->close();
    device_.reset();
}

bool CSerialPort::IsOpen() const {
    return device_ && device_->isOpen();
}

void CSerialPort::Reset() {
    if (IsOpen()) device_->purge();
}

// Returns the number of bytes that went out, which may be less than length. A closed port and a
// failed write both give 0.
int32_t CSerialPort::Write(const void* buffer, int32_t length) {
    if (!IsOpen()) return 0;
    const int32_t n = device_->write(static_cast<const uint8_t*>(buffer), length, kWriteWaitMs);
    return n > 0 ? n : 0;
}

int32_t CSerialPort::Read(void* buffer, int32_t length) {
    if (!IsOpen()) return 0;
    const int32_t n = device_->read(static_cast<uint8_t*>(buffer), length, kReadTotalMs);
    return n > 0 ? n : 0;
}

int32_t CSerialPort::WriteOverlapped(const void* buffer, int32_t length) {
    if (!IsOpen()) return 0;
    const int32_t n = device_->write(static_cast<const uint8_t*>(buffer), length, kWriteWaitMs);
    // All or nothing, unlike Write: if 6 of 10 bytes went out, Write returns 6 and this returns 0.
    return n == length ? n : 0;
}

int32_t CSerialPort::ReadOverlapped(void* buffer, int32_t length) {
    // Returns at once when nothing has arrived, where Read hands the wait to the device; this
    // suits callers that poll.
    if (!IsOpen() || device_->available() <= 0) return 0;
    const int32_t n = device_->read(static_cast<uint8_t*>(buffer), length, kReadTotalMs);
    return n > 0 ? n : 0;
}

bool CSerialPort::line(uint32_t which) {
    uint32_t lines = 0;
    return IsOpen() && device_->getModemLines(lines) && (lines & which) != 0;
}

void CSerialPort::SetDtr(bool on) {
    if (IsOpen()) device_->setModemLine(kLineDtr, on);
}

void CSerialPort::SetRts(bool on) {
    if (IsOpen()) device_->setModemLine(kLineRts, on);
}

// These errors mean that the port exists but someone else has it, which callers tell apart from a
// port that is not there.
bool CSerialPort::heldElsewhere(int32_t error) {
    return error == kSerialAccessDenied || error == kSerialSharingViolation ||
           error == kSerialSemaphoreTimeout;
}

int32_t CSerialPort::CheckPortState(int32_t port) {
    if (port < 1 || port > kMaxPort) return kPortNothing;
    CSerialPort probe;
    if (!probe.Open(port)) {
        if (heldElsewhere(probe.LastError())) {
            TkTrace(kTraceDebug1,
                    "CSerialPort::CheckPortState port %d is opened by another application", port);
            return kPortInUse;
        }
        TkTrace(kTraceDebug1, "CSerialPort::CheckPortState port %d can't be opened", port);
        return kPortNothing;
    }
    probe.Close();
    // Opening proves only that the port is there and free; nothing is sent to find out what is
    // connected.
    return kPortCableOnly;
}

bool CSerialPort::IsPortInList(const char* list, int32_t port, bool emptyAnswer) {
    // The answer for a null or empty list is the reverse of emptyAnswer: false gives true, true
    // gives false.
    if (!list || !*list) return !emptyAnswer;
    C_String needle;
    // The commas around both texts force a whole number to match: port 2 is looked for as ",2,"
    // and not found in ",1,12,". A blank after a comma in the list would prevent a match.
    needle.Format(",%d,", port);
    C_String haystack;
    haystack.Format(",%s,", list);
    return haystack.FindNoCase(needle.GetData()) >= 0;
}

// Returns an array made with new[] that ends in 0 and is never null; the caller must release it
// with delete[]. With no ports found it holds just the 0.
int32_t* CSerialPort::GetAvailablePorts(const char* useList, const char* skipList) {
    std::vector<int32_t> ports;
    const char* source = "query devices";
    for (const std::string& name : plat::serialPortNames()) {
        const int32_t port = portOfName(name);
        if (port != 0 && passesLists(useList, skipList, port) && ports.size() < 256)
            ports.push_back(port);
    }
    // Also reached when the system named ports but the lists rejected them all. Each admitted
    // number is then tried by opening it.
    if (ports.empty()) {
        source = "CreateFile";
        for (int32_t port = 1; port <= kMaxPort; ++port) {
            if (!passesLists(useList, skipList, port)) continue;
            CSerialPort probe;
            // A port that is busy or reports a general failure still exists, so it is listed too.
            // The probe's destructor closes an opened port before the next one is tried.
            if (probe.Open(port) || heldElsewhere(probe.LastError()) ||
                probe.LastError() == kSerialGeneralFailure)
                ports.push_back(port);
        }
    }
    auto* out = new int32_t[ports.size() + 1];
    C_String line;
    line.Format("CSerialPort::GetAvailablePorts returns %d ports from %s", int(ports.size()),
                source);
    for (size_t i = 0; i < ports.size(); ++i) {
        out[i] = ports[i];
        C_String number;
        number.Format(" / %d", ports[i]);
        line += number;
    }
    out[ports.size()] = 0;
    TkTrace(kTraceDebug1, "%s", line.GetData());
    return out;
}

} // namespace tk
