// The network VCI device's wrappers of the interface library's command exports.
#include "device_podlink_call.h"

#include "platform/clock.h"
#include "platform/timed_wait.h"
#include "tkcommon/c_syslog.h"
#include "tkcommon/tk_trace.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <strings.h>
#include <vector>

namespace tk {
namespace {

// These codes mix with the VCI's own in the record. By TkIsReplySuccess, 170, 180 and 191 count as
// success because they lie in 100 to 199, while 210, 301, 303 and 304 do not. A caller that must
// know whether a guarded command was really sent has to test for 191 itself.
constexpr int32_t kNotPodlink = 191;
constexpr int32_t kNoHandle = 304;
constexpr int32_t kRefused = 301;
constexpr int32_t kNoReply = 303;
constexpr int32_t kDeviceInUse = 210;
constexpr int32_t kConsistencyCheck = 170;
constexpr int32_t kCommitted = 180;
constexpr int32_t kAttachAttempts = 3;
constexpr uint32_t kInUsePauseMs = 250;
// 600 polls of 100 ms: a close waits about 60 seconds for running calls.
constexpr int32_t kClosePolls = 600;
constexpr uint32_t kClosePollMs = 100;
constexpr uint32_t kAfterCloseMs = 300;
constexpr int32_t kInfoBytes = 1800;
constexpr int32_t kInfoFlags = 0x33; // multicast and broadcast, LAN and WLAN
// Board code taken when the library cannot name the connected board.
constexpr int32_t kBoardDefault = 25;

// Does nothing for a null buffer or a size of 0 or less, so the wrappers can pass on what their
// caller gave them.
void empty(char* buffer, int32_t size) {
    if (buffer && size > 0) *buffer = 0;
}

// Formatting a null pointer with %s is undefined, so the record texts get an empty string instead.
// The exports still receive the caller's original pointer.
const char* shown(const char* text) {
    return text ? text : "";
}

// A VCI that has not been given an address yet by DHCP answers "DHCP=DHCP".
void cutUnassignedDhcp(char* buffer, const char* traceText) {
    // The text has nine characters, and index 5 is the first one after the equals sign, so
    // "DHCP=DHCP" becomes "DHCP=". Any other answer, such as one with a real address, stays as it
    // is.
    if (!buffer || std::strlen(buffer) <= 8 || strcasecmp(buffer, "DHCP=DHCP") != 0) return;
    buffer[5] = 0;
    TkTrace(kTraceDebug3, "%s", traceText);
}

using PlainExport = int32_t (*)(VciHandle);
using TextExport = int32_t (*)(VciHandle, const char*);
using ValueExport = int32_t (*)(VciHandle, int32_t);
using ReadExport = int32_t (*)(VciHandle, char*, int32_t);

// The wrappers of exports without arguments; the record traces the entry.
int32_t sendPlain(CDevice_Podlink& d, VciHandle h, const char* name, bool guarded,
                  PlainExport send) {
    // The export's own return value is dropped. The result comes from the reply code that
    // TkPodlinkSend reads from the handle afterwards, or is 191 when the guard stops the call.
    CPodlinkCall c(d, name, true);
    return TkPodlinkSend(c, h, guarded, [&](VciHandle x) { send(x); });
}

// The wrappers of exports with one text or one value; the argument text names it.
int32_t sendText(CDevice_Podlink& d, VciHandle h, const char* name, bool guarded,
                 const char* format, const char* text, TextExport send) {
    CPodlinkCall c(d, name, false);
    // Set before the send, so the record of a refused call also shows what was asked.
    c.Record().SetArguments(format, shown(text));
    return TkPodlinkSend(c, h, guarded, [&](VciHandle x) { send(x, text); });
}

int32_t sendValue(CDevice_Podlink& d, VciHandle h, const char* name, bool guarded,
                  const char* format, int32_t value, ValueExport send) {
    CPodlinkCall c(d, name, false);
    c.Record().SetArguments(format, int(value));
    return TkPodlinkSend(c, h, guarded, [&](VciHandle x) { send(x, value); });
}

// The wrappers that read one text; the buffer is empty after a failed call.
int32_t readText(CDevice_Podlink& d, VciHandle h, const char* name, bool guarded,
                 const char* format, char* buffer, int32_t size, ReadExport read) {
    CPodlinkCall c(d, name, true);
    // Emptied before the guard runs, so a refused call does not leave the caller with an old text.
    empty(buffer, size);
    TkPodlinkSend(c, h, guarded, [&](VciHandle x) { read(x, buffer, size); });
    // Set only now because the record is to show the text that was read. With a size of 0 or less
    // the buffer is not looked at.
    c.Record().SetArguments(format, size > 0 ? shown(buffer) : "");
    return c.Result();
}

} // namespace

// ---- the frame ----

CPodlinkCall::CPodlinkCall(CDevice_Podlink& device, const char* name, bool traceEntry)
    : device_(device), name_(std::string("CDevice_Podlink::") + name),
      call_(name_.c_str(), traceEntry) {}

// Gives back exactly what Count took. A call that was refused or answered early never entered the
// counter, and a decrement for it would let a close start while another call is still running.
CPodlinkCall::~CPodlinkCall() {
    if (counted_) device_.commandLock_.Decrement(name_.c_str());
}

// Has to come before Count and the export. The stored 191 becomes the wrapper's result.
bool CPodlinkCall::Refused() {
    if (device_.podlinkFlag_) return false;
    call_.SetResult(kNotPodlink);
    return true;
}

// A second Count in the same call adds nothing, so helpers such as prepareAttach may count and the
// destructor still decrements once. A wrapper called from inside another has its own call object
// and counts separately.
void CPodlinkCall::Count() {
    if (counted_) return;
    device_.commandLock_.Increment(name_.c_str());
    counted_ = true;
}

// Must follow its export directly: the handle keeps one reply code, and the next export on the
// same handle replaces it. Without a handle the code is 304.
int32_t CPodlinkCall::Take(VciHandle handle) {
    const int32_t code = handle ? vciDataGetResponseCode(handle) : -1;
    // A handle the library no longer knows has no code of its own.
    return Store(code < 0 ? kNoHandle : code);
}

// Returns the full code, whereas Result gives only the low 16 bits of what was stored. A later
// Store replaces an earlier one, so the last code stored is the wrapper's result.
int32_t CPodlinkCall::Store(int32_t code) {
    call_.SetDllResult(uint32_t(code));
    return code;
}

// ---- CONN ----

int32_t CDevice_Podlink::commConnAttach(const char* testerName, const char* applicationName) {
    // Connects, repeating while another client holds the VCI, and then reads address and board
    // from the handle. The call counts as running from prepareAttach until it returns, so the
    // pauses between attempts also hold up a close.
    CPodlinkCall c(*this, "commConnAttach", false);
    prepareAttach(c, testerName, applicationName);
    int32_t code = 0;
    // Up to three rounds, and only code 210 leads to another one. Each round may send the attach
    // twice, so at most six requests go out. After a third 210 the loop ends with 210 as the
    // result.
    for (int32_t attempt = 0; attempt < kAttachAttempts; ++attempt) {
        // A request that got no reply (303) is sent once more at once, without using up a round.
        if (vciConnAttach(handle_, testerName, applicationName) != 0 &&
            vciDataGetResponseCode(handle_) == kNoReply)
            vciConnAttach(handle_, testerName, applicationName);
        code = c.Take(handle_);
        if (code != kDeviceInUse) break;
        // Another client holds the VCI; it may be about to let it go.
        plat::pauseMs(kInUsePauseMs);
    }
    // Only reported as an event. 170 lies in the success range, so the connection is treated as
    // made.
    if (code == kConsistencyCheck)
        TK_SYSLOG_EVENT("running", "CDevice_Podlink::commConnAttach", "ConsistencyCheck", "false",
                        false);
    // Also done after a failed attach; the board code then falls back to 25 if the library cannot
    // give one.
    takeConnectedBoard(c, code);
    return c.Result();
}

int32_t CDevice_Podlink::commConnReattach(const char* testerName, const char* applicationName) {
    CPodlinkCall c(*this, "commConnReattach", false);
    prepareAttach(c, testerName, applicationName);
    vciConnReattach(handle_, testerName, applicationName);
    // The attach code is taken as an argument, before takeConnectedBoard begins. Its reads
    // overwrite the handle's code, so it could not be fetched inside. Unlike commConnAttach, a
    // busy or silent VCI is not asked again.
    takeConnectedBoard(c, c.Take(handle_));
    return c.Result();
}

// Common start of attach and reattach. It must run before the request is sent, since it counts the
// call and sets the filter that the request is to obey.
void CDevice_Podlink::prepareAttach(CPodlinkCall& c, const char* testerName,
                                    const char* applicationName) {
    c.Record().SetArguments("Name: %s, App: %s", shown(testerName), shown(applicationName));
    c.Count();
    // A VCI known by its serial number: no other one may take the connection.
    if (serialNumber_ > 999) {
        // The number is padded to six digits: 1234 becomes "001234". Serial numbers up to 999 set
        // no filter. Sixteen bytes hold any 32-bit number with sign and terminator.
        char filter[16];
        std::snprintf(filter, sizeof filter, "%06d", int(serialNumber_));
        vciDataSetFilterSerialNumber(handle_, filter);
    }
    // Cleared so that the address of an earlier connection does not remain if takeConnectedBoard
    // gets none.
    activeAddress_[0] = 0;
}

// Reads what the connection led to and then puts the attach code back, so that code reading the
// handle later sees the outcome of the attach and not of these reads. The call record is not
// affected, as it already holds that code.
void CDevice_Podlink::takeConnectedBoard(CPodlinkCall& c, int32_t attachCode) {
    vciDataGetVciIpAddress(handle_, activeAddress_, sizeof activeAddress_);
    // Terminates the address even if the library filled the whole array.
    activeAddress_[sizeof activeAddress_ - 1] = 0;
    int32_t board = 0;
    SetBoardCode(vciDataGetConnectedBoardCode(handle_, &board) == 0 ? board : kBoardDefault);
    c.Record().ReplaceArguments("BoardCode=%d", int(boardCode_));
    // The two reads above leave their own codes in the handle.
    vciDataRestoreResponseCode(handle_, attachCode);
}

int32_t CDevice_Podlink::commConnClose() {
    // This call must not count itself: the loop below waits for the counter to reach zero, and its
    // own entry would keep it above zero until the time ran out.
    CPodlinkCall c(*this, "commConnClose", true);
    int32_t polls = 0;
    while (commandLock_.GetCount() > 0 && polls < kClosePolls) {
        plat::pauseMs(kClosePollMs);
        ++polls;
    }
    // Calls are still running after the full wait, so the connection is left open, defective_
    // keeps its value and the caller gets 303.
    if (commandLock_.GetCount() > 0) {
        TkTrace(kTraceError, "CDevice_Podlink::commConnClose: %d calls still running",
                int(commandLock_.GetCount()));
        return c.Store(kNoReply);
    }
    // Held through the close: a wrapper that starts now waits until the connection is gone.
    commandLock_.Lock("CDevice_Podlink::commConnClose");
    vciConnClose(handle_);
    // Taken while the lock is still held, before a waiting wrapper can use the handle and replace
    // the code.
    const int32_t code = c.Take(handle_);
    commandLock_.UnLock();
    // The pause comes after the unlock, so it delays only the caller of the close and not the
    // wrappers that were waiting. A failed close returns without it.
    if (TkIsReplySuccess(code)) plat::pauseMs(kAfterCloseMs);
    // Reset after a failed close too; only the early return above leaves it alone.
    defective_ = false;
    return c.Result();
}

int32_t CDevice_Podlink::commConnResetStatus() {
    // Works on a temporary handle filled from the device's parameters, so it needs no open
    // connection on handle_. It does not enter the counter, and therefore neither holds up a close
    // nor waits for one. 302 means no handle could be made, 305 that the parameters could not be
    // filled in.
    CPodlinkCall c(*this, "commConnResetStatus", true);
    VciHandle h = vciDataInit();
    if (!h) return c.Store(302);
    vciDataSetFnTrace(h, TkPodlinkTraceCallback);
    if (cmdFillCommParameter(h)) {
        vciConnResetStatus(h);
        c.Take(h);
    } else {
        c.Store(305);
    }
    vciDataDeinit(h);
    return c.Result();
}

int32_t CDevice_Podlink::commConnGetStatus(char* field1, int32_t size1, char* field2, int32_t size2,
                                           char* field3, int32_t size3, bool inThread) {
    CPodlinkCall c(*this, "commConnGetStatus", false);
    c.Record().SetArguments("IsThread: %d", inThread ? 1 : 0);
    c.Count();
    // A background thread works on a copy of the handle, so that its reply code does not replace
    // the one a command on handle_ is about to read. The copy must live until Take has read that
    // code.
    VciHandle h = inThread ? vciDataCopyHandle(handle_) : handle_;
    vciConnGetStatus(h, field1, size1, field2, size2, field3, size3);
    c.Take(h);
    if (inThread && h) vciDataCopyRelease(h);
    return c.Result();
}

int32_t CDevice_Podlink::commConnKeepAlive(bool inThread) {
    CPodlinkCall c(*this, "commConnKeepAlive", false);
    c.Record().SetArguments("IsThread: %d", inThread ? 1 : 0);
    // updateHoldOff_ is a point in time on the millisecond clock, and 0 means none is set. Until
    // it passes, nothing is sent and the call is not counted; the stored 0 makes the VCI look
    // alive to the caller.
    if (updateHoldOff_ > 0 && uint32_t(plat::monoMs()) < updateHoldOff_) {
        // The VCI is installing an update and may not answer.
        c.Record().ReplaceArguments("Disabled during update");
        return c.Store(0);
    }
    c.Count();
    try {
        if (inThread) {
            VciHandle copy = vciDataCopyHandle(handle_);
            // Set to 0 first, so a failed keep-alive or a failed query leaves 0 and not the status
            // of an earlier round. Only the thread variant maintains this field.
            wlanLinkStatus_ = 0;
            vciConnKeepAlive(copy);
            const int32_t code = c.Take(copy);
            TkTrace(kTraceDebug4, "CDevice_Podlink::commConnKeepAlive %p, %p %d", handle_, copy,
                    int(code));
            int32_t status = 0;
            // The link is asked for only after a good keep-alive, and on the same copy. The query
            // has its own record, so this wrapper still returns the keep-alive's code. For a board
            // that is not a Podlink VCI it answers 191, which passes as success, with status 0.
            if (TkIsReplySuccess(code) && TkIsReplySuccess(wlanGetLinkStatusOn(copy, status)))
                wlanLinkStatus_ = status;
            if (copy) vciDataCopyRelease(copy);
        } else {
            vciConnKeepAlive(handle_);
            c.Take(handle_);
        }
    } catch (...) {
        TkTrace(kTraceError, "CDevice_Podlink::commConnKeepAlive communication error");
    }
    return c.Result();
}

int32_t CDevice_Podlink::commConnSetDate(int32_t seconds) {
    CPodlinkCall c(*this, "commConnSetDate", false);
    c.Record().SetArguments("Seconds: %ld", long(seconds));
    vciConnSetDate(handle_, seconds);
    c.Take(handle_);
    return c.Result();
}

int32_t CDevice_Podlink::commConnIsWLan(int32_t& viaWlan) {
    CPodlinkCall c(*this, "commConnIsWLan", true);
    // Stays 0 when the library does not fill it in, so after a failed call 0 does not prove a LAN
    // connection; the reply code decides.
    viaWlan = 0;
    TkPodlinkSend(c, handle_, false, [&](VciHandle h) { vciDataIsConnectedViaWLan(h, &viaWlan); });
    c.Record().SetArguments("Is WLan: %d", int(viaWlan));
    return c.Result();
}

// Takes the handle from the caller because RemoteRecordQuery asks on its own one. The answer is
// not cleared here, so the caller should pass it zeroed and use it only after a success code.
int32_t CDevice_Podlink::commConnGetMcData(VciHandle handle, VciDeviceAnswer& answer) {
    CPodlinkCall c(*this, "commConnGetMcData", true);
    return TkPodlinkSend(c, handle, false, [&](VciHandle h) { vciConnGetMcData(h, &answer); });
}

// Works by serial number and not through handle_, so there is no reply code to take: the library's
// return value goes straight back. The text it delivers stays in this function.
int32_t CDevice_Podlink::GetDeviceInfo() {
    CPodlinkCall c(*this, "GetDeviceInfo", true);
    std::vector<char> info(kInfoBytes);
    return vciMulticastInfo(serialNumber_, 1, info.data(), kInfoBytes, nullptr, nullptr, "LWV",
                            kInfoFlags);
}

// ---- FILE ----

int32_t CDevice_Podlink::commFileUpload(const char* localFile, const char* vciFile) {
    // Raises ignoreCounter_ by 100 for the time of the transfer. Adding instead of setting keeps
    // what others have counted: 3 becomes 103 and then 3 again.
    CPodlinkCall c(*this, "commFileUpload", false);
    c.Record().SetArguments("From %s, To %s", shown(localFile), shown(vciFile));
    // The VCI may restart with what it received; its answers meanwhile tell nothing.
    ignoreCounter_ += 100;
    TkPodlinkSend(c, handle_, false,
                  [&](VciHandle h) { vciFileUploadFile(h, localFile, vciFile); });
    // Others may have lowered the counter during the transfer. If it is down to 40, it ends at 0
    // and not below.
    ignoreCounter_ = ignoreCounter_ >= 100 ? ignoreCounter_ - 100 : 0;
    return c.Result();
}

int32_t CDevice_Podlink::commFileDownload(const char* vciFile, const char* localFile) {
    CPodlinkCall c(*this, "commFileDownload", false);
    c.Record().SetArguments("From %s, To %s", shown(vciFile), shown(localFile));
    return TkPodlinkSend(c, handle_, false,
                         [&](VciHandle h) { vciFileDownloadFile(h, vciFile, localFile); });
}

int32_t CDevice_Podlink::commFileDownloadBuffer(const char* vciFile,
                                                std::unique_ptr<char[]>& text) {
    CPodlinkCall c(*this, "commFileDownloadBuffer", false);
    c.Record().SetArguments("From %s", shown(vciFile));
    // Dropped before the download, so a failed one leaves the caller with null and not with an
    // older text.
    text.reset();
    char* buffer = nullptr;
    TkPodlinkSend(c, handle_, false,
                  [&](VciHandle h) { vciFileDownloadBuffer(h, vciFile, &buffer); });
    if (buffer) {
        const size_t n = std::strlen(buffer);
        // Three zero bytes follow the text: ten characters give a block of 13. If memory runs out,
        // text stays null although the reply code may report success, so the caller has to test
        // the pointer as well.
        text.reset(new (std::nothrow) char[n + 3]());
        if (text) std::memcpy(text.get(), buffer, n);
        // The library allocated this buffer, so it goes back through the library's own release
        // function. The caller owns a separate copy that ordinary delete[] can free.
        vciBufferFree(buffer);
    }
    return c.Result();
}

// The folder outlasts the call: later file commands with bare names work in it. commAnalyse relies
// on this and changes back to "/" when it is done.
int32_t CDevice_Podlink::commFileChDir(const char* folder) {
    return sendText(*this, handle_, "commFileChDir", false, "Dir: %s", folder, vciFileChDir);
}

int32_t CDevice_Podlink::commFileMkDir(const char* folder) {
    return sendText(*this, handle_, "commFileMkDir", false, "Dir: %s", folder, vciFileMkDir);
}

int32_t CDevice_Podlink::commFileDeleteDirectory(const char* folder) {
    return sendText(*this, handle_, "commFileDeleteDirectory", false, "Dir: %s", folder,
                    vciFileDeleteDirectory);
}

int32_t CDevice_Podlink::commFileDelete(const char* name) {
    return sendText(*this, handle_, "commFileDelete", false, "Name: %s", name, vciFileDelete);
}

// There is no output argument, so what the caller learns is the reply code alone.
int32_t CDevice_Podlink::commFileVersion(const char* name) {
    return sendText(*this, handle_, "commFileVersion", false, "Name: %s", name, vciFileVersion);
}

int32_t CDevice_Podlink::commFilePwd(char* buffer, int32_t size) {
    return readText(*this, handle_, "commFilePwd", false, "Dir: %s", buffer, size, vciFilePwd);
}

// The mask stands in the record until the listing replaces it. The buffer is printed whether or
// not the library wrote to it, so it must hold a terminated text on entry.
int32_t CDevice_Podlink::commFileList(const char* mask, char* buffer, int32_t size) {
    CPodlinkCall c(*this, "commFileList", false);
    c.Record().SetArguments("Mask: %s", shown(mask));
    TkPodlinkSend(c, handle_, false, [&](VciHandle h) { vciFileList(h, mask, buffer, size); });
    c.Record().ReplaceArguments("Dir: %s", size > 0 ? shown(buffer) : "");
    return c.Result();
}

int32_t CDevice_Podlink::commFileExtract(const char* name) {
    return sendText(*this, handle_, "commFileExtract", false, "Name: %s", name, vciFileExtract);
}

// ---- UTASK ----

int32_t CDevice_Podlink::commUtaskStart(const char* application, bool detached) {
    // Starts an application on the VCI, detached or not, and remembers in reattached_ whether a
    // detached one was started successfully.
    CPodlinkCall c(*this, "commUtaskStart", false);
    c.Record().SetArguments("Application: %s%s", shown(application), detached ? " (DETACHED)" : "");
    // A slow link is only worth a record; the application starts all the same.
    ConnectionQualityCheck(0);
    TkPodlinkSend(c, handle_, false,
                  [&](VciHandle h) { vciUtaskStart(h, application, detached ? 1 : 0); });
    // Each start sets this anew. Detached with code 0 gives true; detached with 303 gives false,
    // as does any start that is not detached.
    reattached_ = TkIsReplySuccess(c.Result()) && detached;
    return c.Result();
}

int32_t CDevice_Podlink::commUtaskStop() {
    CPodlinkCall c(*this, "commUtaskStop", true);
    TkPodlinkSend(c, handle_, false, [&](VciHandle h) { vciUtaskStop(h); });
    // Cleared whatever the VCI answered to the stop.
    reattached_ = false;
    return c.Result();
}

// ---- SYSTEM ----

int32_t CDevice_Podlink::commSystemShowSymbol(const char* symbol, int32_t slot) {
    // The guard runs before the lambda, so for a refused board the file is not even opened.
    CPodlinkCall c(*this, "commSystemShowSymbol", false);
    c.Record().SetArguments("Slot: %d, Symbol: %s", int(slot), shown(symbol));
    return TkPodlinkSend(c, handle_, true, [&](VciHandle h) {
        // A symbol file is sent as it stands; any other text is the symbol itself.
        std::ifstream file(shown(symbol), std::ios::binary);
        // The argument serves as a path first and counts as text if no such file opens. A null or
        // empty symbol skips the file branch.
        if (symbol && *symbol && file) {
            const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
            // The length goes along because the file's bytes may include zeros, which would end a
            // plain string early.
            vciSystemShowSymbol(h, slot, bytes.data(), int32_t(bytes.size()));
        } else {
            vciSystemShowSymbol(h, slot, symbol, symbol ? int32_t(std::strlen(symbol)) : 0);
        }
    });
}

int32_t CDevice_Podlink::commSystemShowText(int32_t line, const char* text) {
    CPodlinkCall c(*this, "commSystemShowText", false);
    c.Record().SetArguments("Line: %d, Text: %s", int(line), shown(text));
    return TkPodlinkSend(c, handle_, true, [&](VciHandle h) { vciSystemShowText(h, line, text); });
}

// The percentage is passed on as given; keeping it in range is up to the caller.
int32_t CDevice_Podlink::commSystemShowProgressBar(int32_t percent) {
    return sendValue(*this, handle_, "commSystemShowProgressBar", true, "Percent: %d", percent,
                     vciSystemShowProgressBar);
}

int32_t CDevice_Podlink::commSystemClearScreen() {
    return sendPlain(*this, handle_, "commSystemClearScreen", true, vciSystemClearScreen);
}

int32_t CDevice_Podlink::commSystemSetLed(int32_t led, const char* state) {
    CPodlinkCall c(*this, "commSystemSetLed", false);
    c.Record().SetArguments("Led: %d, State: %s", int(led), shown(state));
    return TkPodlinkSend(c, handle_, true, [&](VciHandle h) { vciSystemSetLed(h, led, state); });
}

int32_t CDevice_Podlink::commSystemSetBuzzer(int32_t duration) {
    return sendValue(*this, handle_, "commSystemSetBuzzer", true, "Duration: %d", duration,
                     vciSystemSetBuzzer);
}

int32_t CDevice_Podlink::commSystemBlockDisplay(int32_t duration) {
    return sendValue(*this, handle_, "commSystemBlockDisplay", true, "Duration: %d", duration,
                     vciSystemBlockDisplay);
}

// Not guarded, unlike the display commands around it, so boards that are not Podlink VCIs receive
// it too.
int32_t CDevice_Podlink::commSystemSetName(const char* name) {
    return sendText(*this, handle_, "commSystemSetName", false, "Name: %s", name, vciSystemSetName);
}

// The refused flag is compared without regard to case, so "defective" is stopped as well. The test
// comes before the count and the send, and 301 lies outside the success range, so the caller can
// tell.
int32_t CDevice_Podlink::commSystemSetFlag(const char* flag) {
    CPodlinkCall c(*this, "commSystemSetFlag", false);
    c.Record().SetArguments("Flag: %s", shown(flag));
    // Only the VCI's own checks may mark it defective.
    if (flag && strcasecmp(flag, "DEFECTIVE") == 0) return c.Store(kRefused);
    return TkPodlinkSend(c, handle_, false, [&](VciHandle h) { vciSystemSetFlag(h, flag); });
}

int32_t CDevice_Podlink::commSystemGetFlag(char* buffer, int32_t size) {
    return readText(*this, handle_, "commSystemGetFlag", false, "Flag: %s", buffer, size,
                    vciSystemGetFlag);
}

int32_t CDevice_Podlink::commSystemFactoryDefaults() {
    CPodlinkCall c(*this, "commSystemFactoryDefaults", true);
    // Such a device gets no command, yet the caller receives 0 and cannot tell this from a reset
    // that was carried out.
    if (bcValue_ == 43) return c.Store(0);
    return TkPodlinkSend(c, handle_, false, [&](VciHandle h) { vciSystemFactoryDefaults(h); });
}

int32_t CDevice_Podlink::commSystemGetHwInfo(VciHandle handle, char* buffer, int32_t size) {
    CPodlinkCall c(*this, "commSystemGetHwInfo", true);
    TkPodlinkSend(c, handle, false, [&](VciHandle h) { vciSystemGetHwInfo(h, buffer, size); });
    // The buffer may be null, of no size or still empty, and the record then says "not available".
    // Serial number 1234 with logical number 7 is shown as 001234/07.
    const bool got = buffer && size > 0 && *buffer;
    c.Record().SetArguments("Info %06ld/%02ld: %s", long(serialNumber_), long(logicalNumber_),
                            got ? buffer : "not available");
    return c.Result();
}

int32_t CDevice_Podlink::commSystemSetLanguage(bool set, const char* language) {
    CPodlinkCall c(*this, "commSystemSetLanguage", false);
    c.Record().SetArguments("Action: %s", set ? "SET" : "CHECK");
    // One wrapper for two exports: with set false the language is only checked, and the answer is
    // the reply code.
    return TkPodlinkSend(c, handle_, true, [&](VciHandle h) {
        set ? vciSystemSetLanguage(h, language) : vciSystemCheckLanguage(h, language);
    });
}

int32_t CDevice_Podlink::commSystemSetPairingMode(int32_t mode) {
    return sendValue(*this, handle_, "commSystemSetPairingMode", false, "Mode: %d", mode,
                     vciSystemSetPairingMode);
}

int32_t CDevice_Podlink::commSystemGetButtonStatus(int32_t& status) {
    CPodlinkCall c(*this, "commSystemGetButtonStatus", true);
    // Set before the guard, so a refused board yields status 0 together with code 191.
    status = 0;
    return TkPodlinkSend(c, handle_, true,
                         [&](VciHandle h) { vciSystemGetButtonStatus(h, &status); });
}

int32_t CDevice_Podlink::commSystemShowPicture(const char* picture) {
    CPodlinkCall c(*this, "commSystemShowPicture", true);
    return TkPodlinkSend(c, handle_, true, [&](VciHandle h) { vciSystemShowPicture(h, picture); });
}

int32_t CDevice_Podlink::commSystemSetLedRunMode(int32_t mode) {
    return sendValue(*this, handle_, "commSystemSetLedRunMode", true, "iMode: %d", mode,
                     vciSystemSetLedRunMode);
}

int32_t CDevice_Podlink::commSystemSetCastMode(int32_t mode, int32_t time) {
    CPodlinkCall c(*this, "commSystemSetCastMode", false);
    c.Record().SetArguments("Mode:%d, Time:%d", int(mode), int(time));
    return TkPodlinkSend(c, handle_, false, [&](VciHandle h) {
        // If the current settings cannot be read, nothing is written either. The reply code is
        // that of the last export sent: of the read when mode and time already match, otherwise of
        // the write. With mode 1 and time 10 in place, asking for 1 and 20 writes both values.
        int32_t current = 0, currentTime = 0;
        // Unchanged settings are not written again.
        if (vciSystemGetCastMode(h, &current, &currentTime) == 0 &&
            (current != mode || currentTime != time))
            vciSystemSetCastMode(h, mode, time);
    });
}

// ---- PM ----

int32_t CDevice_Podlink::commPmGetVoltage(int32_t channel, bool blocking, int32_t& millivolts) {
    CPodlinkCall c(*this, "commPmGetVoltage", false);
    c.Record().SetArguments("Pin: %d, Blocking: %d", int(channel), blocking ? 1 : 0);
    // A failed read leaves 0, which looks like a real measurement of no voltage, so the caller has
    // to check the code first.
    millivolts = 0;
    TkPodlinkSend(c, handle_, false,
                  [&](VciHandle h) { vciPmGetVoltage(h, channel, blocking ? 1 : 0, &millivolts); });
    c.Record().ReplaceArguments("Value: %ld", long(millivolts));
    return c.Result();
}

int32_t CDevice_Podlink::commPmReset() {
    return sendPlain(*this, handle_, "commPmReset", false, vciPmReset);
}

// ---- LAN ----

int32_t CDevice_Podlink::commLanGetIpAddr(char* buffer, int32_t size) {
    // Does the steps of readText itself because the DHCP text has to be cut between the read and
    // the record; both caller and record then see the shortened form.
    CPodlinkCall c(*this, "commLanGetIpAddr", true);
    empty(buffer, size);
    TkPodlinkSend(c, handle_, false, [&](VciHandle h) { vciLanGetIpAddr(h, buffer, size); });
    if (size > 0)
        cutUnassignedDhcp(buffer, "CDevice_Podlink::commLanGetIpAddr: no DHCP ip address assigned");
    c.Record().SetArguments("IP: %s", size > 0 ? shown(buffer) : "");
    return c.Result();
}

int32_t CDevice_Podlink::commLanSetIpAddr(const char* address) {
    CPodlinkCall c(*this, "commLanSetIpAddr", false);
    c.Record().SetArguments("IP: %s", shown(address));
    // Two commands go out under one count, so a close cannot come between them. The recorded reply
    // code is that of the address command, since the second export replaces the first one's code.
    return TkPodlinkSend(c, handle_, false, [&](VciHandle h) {
        // A gateway of the old network would not fit the new address.
        vciLanSetGateway(h, "0.0.0.0");
        vciLanSetIpAddr(h, address);
    });
}

int32_t CDevice_Podlink::commLanGetMacAddr(char* buffer, int32_t size) {
    return readText(*this, handle_, "commLanGetMacAddr", false, "MAC: %s", buffer, size,
                    vciLanGetMacAddr);
}

int32_t CDevice_Podlink::commLanGetGateway(char* buffer, int32_t size) {
    return readText(*this, handle_, "commLanGetGateway", false, "Gateway: %s", buffer, size,
                    vciLanGetGateway);
}

int32_t CDevice_Podlink::commLanSetGateway(const char* gateway) {
    return sendText(*this, handle_, "commLanSetGateway", false, "Gateway: %s", gateway,
                    vciLanSetGateway);
}

int32_t CDevice_Podlink::commLanCommit() {
    CPodlinkCall c(*this, "commLanCommit", true);
    // Its reply code is taken but overwritten below, so the caller gets 180 in every case and
    // cannot learn of a lost connection from it.
    TkPodlinkSend(c, handle_, false, [&](VciHandle h) { vciLanCommit(h); });
    // The VCI restarts its network at once; whatever the library saw, the settings are taken.
    return c.Store(kCommitted);
}

// ---- WLAN ----

int32_t CDevice_Podlink::commWlanGetIpAddr(int32_t mode, char* buffer, int32_t size) {
    // Follows commLanGetIpAddr, but is guarded: for a board that is not a Podlink VCI the buffer
    // stays empty and the code is 191.
    CPodlinkCall c(*this, "commWlanGetIpAddr", false);
    c.Record().SetArguments("Mode: %d", int(mode));
    empty(buffer, size);
    TkPodlinkSend(c, handle_, true, [&](VciHandle h) { vciWlanGetIpAddr(h, mode, buffer, size); });
    if (size > 0)
        cutUnassignedDhcp(buffer,
                          "CDevice_Podlink::commWlanGetIpAddr: no DHCP ip address assigned");
    c.Record().ReplaceArguments("IP: %s", size > 0 ? shown(buffer) : "");
    return c.Result();
}

int32_t CDevice_Podlink::commWlanSetIpAddr(int32_t mode, const char* address) {
    CPodlinkCall c(*this, "commWlanSetIpAddr", false);
    c.Record().SetArguments("Mode: %d, IP: %s", int(mode), shown(address));
    return TkPodlinkSend(c, handle_, true,
                         [&](VciHandle h) { vciWlanSetIpAddr(h, mode, address); });
}

// Guarded, while the LAN counterpart is not. The same holds for the other WLAN wrappers.
int32_t CDevice_Podlink::commWlanGetGateway(char* buffer, int32_t size) {
    return readText(*this, handle_, "commWlanGetGateway", true, "IP: %s", buffer, size,
                    vciWlanGetGateway);
}

int32_t CDevice_Podlink::commWlanSetEssid(int32_t mode, const char* ssid) {
    CPodlinkCall c(*this, "commWlanSetEssid", false);
    c.Record().SetArguments("Mode: %d, SSID: %s", int(mode), shown(ssid));
    return TkPodlinkSend(c, handle_, true, [&](VciHandle h) { vciWlanSetEssid(h, mode, ssid); });
}

int32_t CDevice_Podlink::commWlanGetEssid(int32_t mode, char* buffer, int32_t size) {
    CPodlinkCall c(*this, "commWlanGetEssid", false);
    c.Record().SetArguments("Mode: %d", int(mode));
    // Needed before the send because the record prints the buffer afterwards, even if the guard
    // stopped the call.
    empty(buffer, size);
    TkPodlinkSend(c, handle_, true, [&](VciHandle h) { vciWlanGetEssid(h, mode, buffer, size); });
    c.Record().ReplaceArguments("SSID: %s", size > 0 ? shown(buffer) : "");
    return c.Result();
}

int32_t CDevice_Podlink::commWlanSetRegion(const char* region) {
    return sendText(*this, handle_, "commWlanSetRegion", true, "Region: %s", region,
                    vciWlanSetRegion);
}

int32_t CDevice_Podlink::commWlanGetRegion(char* buffer, int32_t size) {
    return readText(*this, handle_, "commWlanGetRegion", true, "Region: %s", buffer, size,
                    vciWlanGetRegion);
}

int32_t CDevice_Podlink::commWlanSetKey(int32_t mode, const char* key) {
    CPodlinkCall c(*this, "commWlanSetKey", false);
    // Only the mode goes into the record. The key is left out on purpose of the record's argument
    // text, and so it should stay in any change here.
    c.Record().SetArguments("Mode: %d", int(mode));
    return TkPodlinkSend(c, handle_, true, [&](VciHandle h) { vciWlanSetKey(h, mode, key); });
}

int32_t CDevice_Podlink::commWlanSelectKey(int32_t mode, const char* key) {
    CPodlinkCall c(*this, "commWlanSelectKey", false);
    // As in commWlanSetKey, the key argument does not appear in the record.
    c.Record().SetArguments("Mode: %d", int(mode));
    return TkPodlinkSend(c, handle_, true, [&](VciHandle h) { vciWlanSelectKey(h, mode, key); });
}

int32_t CDevice_Podlink::commWlanSetMode(int32_t mode) {
    return sendValue(*this, handle_, "commWlanSetMode", true, "Mode: %d", mode, vciWlanSetMode);
}

int32_t CDevice_Podlink::commWlanGetMode(int32_t& mode) {
    CPodlinkCall c(*this, "commWlanGetMode", true);
    // A refused or failed call leaves mode 0, so the code has to be checked before the value is
    // used.
    mode = 0;
    TkPodlinkSend(c, handle_, true, [&](VciHandle h) { vciWlanGetMode(h, &mode); });
    c.Record().SetArguments("Mode: %d", int(mode));
    return c.Result();
}

int32_t CDevice_Podlink::commWlanGetMacAddr(char* buffer, int32_t size) {
    return readText(*this, handle_, "commWlanGetMacAddr", true, "MAC: %s", buffer, size,
                    vciWlanGetMacAddr);
}

int32_t CDevice_Podlink::commWlanGetLinkStatus(int32_t& status) {
    return wlanGetLinkStatusOn(handle_, status);
}

// Shared by commWlanGetLinkStatus, which passes the main handle, and the keep-alive thread, which
// passes its copy. Both appear in the record under the public wrapper's name.
int32_t CDevice_Podlink::wlanGetLinkStatusOn(VciHandle handle, int32_t& status) {
    CPodlinkCall c(*this, "commWlanGetLinkStatus", true);
    status = 0;
    TkPodlinkSend(c, handle, true, [&](VciHandle h) { vciWlanGetLinkStatus(h, &status); });
    c.Record().SetArguments("Link Status: %d", int(status));
    return c.Result();
}

// Returns the reply code as it came, unlike commLanCommit with its fixed 180, so here a failure
// reaches the caller.
int32_t CDevice_Podlink::commWlanCommit() {
    return sendPlain(*this, handle_, "commWlanCommit", true, vciWlanCommit);
}

int32_t CDevice_Podlink::commWlanClear() {
    return sendPlain(*this, handle_, "commWlanClear", true, vciWlanClear);
}

// ---- SECURITY, tools ----

int32_t CDevice_Podlink::commSecurityLock(const char* reason) {
    // Not guarded, so the lock command goes to every kind of board. The reason is written to the
    // record and sent to the VCI.
    return sendText(*this, handle_, "commSecurityLock", false, "Reason: %s", reason,
                    vciSecurityLock);
}

int32_t CDevice_Podlink::commToolSelfDiagProgress(int32_t& progress) {
    CPodlinkCall c(*this, "commToolSelfDiagProgress", true);
    // Stays 0 if the query fails, which looks like a test that has just begun; the reply code
    // tells the two apart.
    progress = 0;
    TkPodlinkSend(c, handle_, false, [&](VciHandle h) { vciToolSelfDiagProgress(h, &progress); });
    c.Record().SetArguments("Progress: %d", int(progress));
    return c.Result();
}

} // namespace tk
