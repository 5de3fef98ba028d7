/*
 * Writes monitored bus traffic to CAN and K-line trace files. start() opens a link on the monitor
 * resource and starts an endless receive on it; onMonitorData() then splits incoming messages into
 * records and writes a text line for those it knows. stop() takes the link down in reverse order
 * and closes the files. mutex_ guards handles, files and trace state, but it is released around
 * calls into the module, because a call back into ownsLink() or onMonitorData() would deadlock.
 */
#include "pdumodules/Monitor2Logfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "pducore/Cop.h"
#include "pducore/Logger.h"
#include "pducore/Settings.h"
#include "pdumodules/ModuleBase.h"
#include "vcimsg/vci_msg.h"

namespace pdu {

namespace {

// Fixed part of a CAN record: type at 0, identifier at 1, time at 6, flags and data length at 10;
// the data follows at 11.
constexpr uint32_t kCanHead = 11;
// K-line records hold type, 2 flag bytes and a 4-byte time, then a value of 1 byte (1+2+4+1 = 8)
// or 4 bytes (1+2+4+4 = 11).
constexpr uint32_t kKlineShort = 8;
constexpr uint32_t kKlineLong = 11;
constexpr uint16_t kFlagFormat = 0x0100;
constexpr uint16_t kFlagValue = 0x0040;

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

// File n of the numbered files of a trace path: ".../PDU_API.asc" -> ".../PDU_API_n.asc".
std::string numberedFile(const std::string& path, uint32_t n) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    // A dot counts as the start of an extension only behind the last slash: file 2 of
    // "/tmp/a.b/trace" is "/tmp/a.b/trace_2".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExt ? path.substr(0, dot) : path;
    const std::string ext = hasExt ? path.substr(dot) : std::string();
    return stem + "_" + std::to_string(n) + ext;
}

void logStep(const char* what, T_PDU_ERROR r) {
    if (r != PDU_STATUS_NOERROR)
        CLogger::getInstance().log(kLevelWarning, "CMonitor2Logfile %s:%d", what, int(r));
}

bool traceWanted() {
    CSettings& s = CSettings::getInstance();
    return s.isCanTraceOn() || s.isKlineTraceOn();
}

} // namespace

// Closes files only. Giving back the link is the task of stop(), which needs the module alive.
CMonitor2Logfile::~CMonitor2Logfile() {
    std::lock_guard<std::mutex> g(mutex_);
    if (canFile_) std::fclose(canFile_);
    if (klineFile_) std::fclose(klineFile_);
}

bool CMonitor2Logfile::ownsLink(uint32_t hCll) const {
    std::lock_guard<std::mutex> g(mutex_);
    // Without the kNoHandle test, a query with kNoHandle would match while no link exists.
    return module_ && hCll_ != kNoHandle && hCll == hCll_;
}

void CMonitor2Logfile::start(AModuleBase& module) {
    if (!traceWanted()) return;
    PDU_RSC_DATA wanted{0, kMonitorProtocolId, 0, nullptr};
    PDU_RSC_ID_ITEM_DATA ids{};
    const T_PDU_ERROR found = module.getResourceIds(&wanted, &ids);
    // Exactly one resource must match. The id is copied out before the array is freed, and free()
    // accepts the null pointer of a failed lookup.
    const bool one = found == PDU_STATUS_NOERROR && ids.NumIds == 1 && ids.pResourceIdArray;
    const uint32_t resourceId = one ? ids.pResourceIdArray[0] : 0;
    std::free(ids.pResourceIdArray);
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Set before the link exists, since onMonitorData() drops data while module_ is null.
        module_ = &module;
        hCll_ = hCoP_ = kNoHandle;
    }
    if (!one) {
        CLogger::getInstance().log(kLevelWarning, "CMonitor2Logfile no resource id found");
        return;
    }
    UNUM32 hCll = kNoHandle;
    UNUM8 noFlags[4] = {0, 0, 0, 0};
    PDU_FLAG_DATA flags{4, noFlags};
    T_PDU_ERROR r = module.createComLogicalLink(nullptr, resourceId, nullptr, &hCll, &flags);
    logStep("createComLogicalLink", r);
    if (r != PDU_STATUS_NOERROR) return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        hCll_ = hCll;
    }
    UNUM32 channels = kMonitoredChannels;
    PDU_PARAM_ITEM item{PDU_IT_PARAM, kMonitoredChannelsId, PDU_PT_UNUM32, PDU_PC_INIT, &channels};
    logStep("setComParam", module.setComParam(hCll, &item));
    logStep("connectCll", module.connectCll(hCll));
    // Receive without end: the module starts the monitor with it.
    UNUM8 tx[4] = {0, 0, 0, 0};
    PDU_COP_CTRL_DATA ctrl{0, 0, -1, 0, {4, tx}, 0, nullptr};
    auto* cop = new (std::nothrow) CCop(PDU_COPT_SENDRECV, 0, nullptr, &ctrl, nullptr);
    r = cop && cop->valid() ? PDU_STATUS_NOERROR : PDU_ERR_FCT_FAILED;
    if (r == PDU_STATUS_NOERROR) {
        // Read before the start: once the link owns the primitive, it must not be touched here.
        const uint32_t hCoP = cop->getHandle();
        r = module.startComPrimitive(hCll, cop);
        if (r == PDU_STATUS_NOERROR) {
            std::lock_guard<std::mutex> g(mutex_);
            hCoP_ = hCoP;
            cop = nullptr; // the link owns it now
        }
    }
    // Frees a primitive that wasn't handed over; after a successful start cop is null and this
    // does nothing. The link remains in either case until stop() destroys it.
    delete cop;
    logStep("startComPrimitive", r);
    CLogger::getInstance().log(kLevelWarning, "CMonitor2Logfile Start");
}

void CMonitor2Logfile::stop() {
    AModuleBase* module = nullptr;
    uint32_t hCll = kNoHandle, hCoP = kNoHandle;
    {
        std::lock_guard<std::mutex> g(mutex_);
        module = module_;
        hCll = hCll_;
        hCoP = hCoP_;
    }
    if (!module || !traceWanted()) return;
    if (hCll != kNoHandle) {
        // The last packet of the engine may still be on its way.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (hCoP != kNoHandle)
            logStep("cancelComPrimitive", module->cancelComPrimitive(hCll, hCoP));
        logStep("disconnectCll", module->disconnectCll(hCll));
        logStep("destroyComLogicalLink", module->destroyComLogicalLink(hCll));
    }
    std::lock_guard<std::mutex> g(mutex_);
    // Closed after the link is gone, so packets arriving during the shutdown still reach the
    // files.
    if (canFile_) std::fclose(canFile_);
    if (klineFile_) std::fclose(klineFile_);
    canFile_ = klineFile_ = nullptr;
    module_ = nullptr;
    hCll_ = hCoP_ = kNoHandle;
}

// Gives the length of the record at r, or 0 if its type is above 3 or it is cut short. A CAN
// record with 0x18 in byte 10 has 8 data bytes and takes 11 + 8 = 19; with 15 bytes remaining the
// result is 0. At least one byte must be there, as r[0] is read unchecked.
uint32_t CMonitor2Logfile::recordSize(const uint8_t* r, uint32_t remaining) {
    uint32_t size = 0;
    if (r[0] <= 1) {
        if (remaining < kCanHead) return 0;
        size = kCanHead + (r[10] & 0x0F);
    } else if (r[0] <= 3) {
        if (remaining < 3) return 0;
        // The flag word must equal one of the two values to mean a 4-byte value; with further bits
        // set the record counts as 8 bytes.
        const uint16_t flags = VCI_uwGetBe16(r + 1);
        size = flags == kFlagFormat || flags == kFlagValue ? kKlineLong : kKlineShort;
    }
    return size <= remaining ? size : 0;
}

void CMonitor2Logfile::onMonitorData(const uint8_t* data, uint32_t length) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!module_ || !data) return;
    while (length > 0) {
        const uint32_t size = recordSize(data, length);
        if (size == 0) break; // unknown or cut short: the rest of the message is dropped
        if (data[0] <= 1)
            writeCanRecord(data);
        else
            writeKlineRecord(data, size);
        // A size accepted by recordSize() is at least 8 and no larger than length, so the loop
        // ends and length can't wrap below zero.
        data += size;
        length -= size;
    }
}

std::FILE* CMonitor2Logfile::openRotated(const std::string& path) {
    // Without a path there is no file, and the record that asked for it is dropped.
    if (path.empty()) return nullptr;
    const uint32_t kept = std::max<uint32_t>(1, CLogger::getInstance().getFilesMax());
    std::remove(numberedFile(path, kept).c_str());
    // Runs from the oldest file down so that no rename hits a file still needed. With kept = 3,
    // file 3 is removed, 2 becomes 3, 1 becomes 2, and a new 1 is opened. Gaps in the numbering
    // (ENOENT) are fine, and with kept = 1 the loop doesn't run.
    for (uint32_t n = kept - 1; n >= 1; --n) {
        const std::string from = numberedFile(path, n), to = numberedFile(path, n + 1);
        if (std::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
            CLogger::getInstance().log(kLevelError, "renaming of log file '%s' to '%s' failed",
                                       from.c_str(), to.c_str());
            break;
        }
    }
    return std::fopen(numberedFile(path, 1).c_str(), "w+");
}

void CMonitor2Logfile::flushIfAsked(std::FILE* f) {
    if (CLogger::getInstance().getFlush()) std::fflush(f);
}

void CMonitor2Logfile::writeCanHeader() {
    const std::tm t = localNow();
    char date[64];
    // asctime_r() ends its text with a newline, which is why the format below has none after the
    // date.
    asctime_r(&t, date);
    std::fprintf(canFile_,
                 "date %s"
                 "base hex  timestamps absolute\n"
                 "no internal events logged\n"
                 "// version 7.1.1\n",
                 date);
}

void CMonitor2Logfile::writeCanRecord(const uint8_t* r) {
    // Opened at the first record, so a run without CAN traffic neither creates a file nor rotates
    // the old ones.
    if (!canFile_) {
        canFile_ = openRotated(CSettings::getInstance().getCanTraceFile());
        if (!canFile_) return; // tried again at the next record
        writeCanHeader();
    }
    const uint32_t ts = VCI_uiGetBe32(r + 6);
    const uint32_t n = r[10] & 0x0F;
    // The time counts microseconds: 12345678 is printed as 12.345678.
    std::fprintf(canFile_, "%4u.%06u ", ts / 1000000, ts % 1000000);
    if (CSettings::getInstance().isCanTraceDelta()) {
        // Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 gives 32
        // microseconds.
        const uint32_t delta = ts - lastCanUs_;
        std::fprintf(canFile_, "%4u.%06u ", delta / 1000000, delta % 1000000);
    }
    lastCanUs_ = ts;
    // A 29-bit identifier carries the format's extended marker. The engine's flag (bit 5) is
    // set for remote frames as well, so the identifier's width tells.
    const uint32_t id = VCI_uiGetBe32(r + 1);
    // Type 0 is channel 1 and type 1 is channel 2. Type 0 with identifier 0x7DF and 0x08 in byte
    // 10 gives "1 7DF Tx d 8", followed by the data bytes.
    std::fprintf(canFile_, "%d %X%s %s d %u", r[0] + 1, id, id > 0x7FFu ? "x" : "",
                 (r[10] & 0x10) ? "Rx" : "Tx", n);
    for (uint32_t i = 0; i < n; ++i)
        std::fprintf(canFile_, " %.2X", r[kCanHead + i]);
    std::fputc('\n', canFile_);
    flushIfAsked(canFile_);
}

void CMonitor2Logfile::writeKlineHeader() {
    const std::tm t = localNow();
    char date[16], time[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &t);
    std::strftime(time, sizeof time, "%H:%M:%S", &t);
    std::fprintf(klineFile_,
                 "[Description]\nSchema=701\nProductVersion=\nInterfaceBoard=\n"
                 "PhysicalInterfaceLink=\nDate=%s\nTime=%s\nLimit=0\n\n[TraceData]\n",
                 date, time);
}

void CMonitor2Logfile::writeKlineRecord(const uint8_t* r, uint32_t size) {
    if (!klineFile_) {
        klineFile_ = openRotated(CSettings::getInstance().getKlineTraceFile());
        if (!klineFile_) return;
        writeKlineHeader();
    }
    const uint16_t flags = VCI_uwGetBe16(r + 1);
    const uint32_t ts = VCI_uiGetBe32(r + 3);
    const uint32_t value = size == kKlineLong ? VCI_uiGetBe32(r + 7) : r[7];
    std::FILE* f = klineFile_;
    // Writes no line but remembers the format for the next 0030 line. The value 0x00080001 means 8
    // data bits, parity code 0 and 1 stop bit: 0 * 3 + 1 * 6 + 2 = 8.
    if (flags & kFlagFormat) {
        const int dataBits = int(value >> 16), parity = int((value >> 8) & 0xFF);
        const int stopBits = int(value & 0xFF);
        const int p = parity == 4 ? 0 : 2 - parity;
        lineFormat_ = uint32_t((stopBits - 1) * 3 + (dataBits - 7) * 6 + p);
        return;
    }
    // The first matching test decides, so a record with several flags set gives the line of the
    // earliest branch. Here type 2 is printed as 0001 and type 3 as 0002.
    if (flags & 0x0003) {
        std::fprintf(f, "%s        - %10u %04d %.2X\n", (flags & 1) ? "0004" : "0003", ts,
                     int(r[0]) - 1, unsigned(r[7]));
    } else if (flags & kFlagValue) {
        std::fprintf(f, "0030        -          - %d %d\n", int32_t(value), int32_t(lineFormat_));
    } else if (flags & 0x0200) {
        std::fprintf(f, "0033        - %10u\n", ts);
        klineState_ = 0;
        klineCount_ = 0;
    } else if (flags & 0x0C00) {
        // The line shows the state before this event, and the flag sets the next one: from state
        // 0, 0x0400 prints 0031 and sets 1, then 0x0800 prints 0032 and returns to 0. The tenth
        // event adds a 0006 line and restarts the count.
        std::fprintf(f, "%04d        - %10u\n", int(31 + klineState_), ts);
        klineState_ = (flags & 0x0400) ? 1 : 0;
        if (++klineCount_ == 10) {
            std::fprintf(f, "0006        - %10u\n", ts);
            klineCount_ = 0;
        }
    } else if (flags & 0x1000) {
        std::fprintf(f, "000B        - %10u\n", ts);
        klineState_ = 0;
    } else if (flags & 0x2000) {
        const std::tm t = localNow();
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
        // 65282 - 1 = 65281, so the line starts with FF01. It carries the local clock instead of
        // the record's time.
        std::fprintf(f, "%X        -          - %s\n", 65282u - 1u, stamp);
    } else {
        return; // no line for this kind of event
    }
    flushIfAsked(f);
}

} // namespace pdu
