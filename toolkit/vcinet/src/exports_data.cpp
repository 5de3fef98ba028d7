// Handle and data exports: they keep to the handle's record and touch the network only to end
// a connection that is in the way.
#include "podlink/podlink.h"

#include "comm.h"
#include "guard.h"
#include "handle_table.h"
#include "settings.h"
#include "trace.h"

#include "vcicmd/ReplyCodes.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace podlink;

namespace {

// True for a text of digits only whose length lies within both limits, the limits included. Null
// is refused, as are signs and blanks. The cast to uint8_t is needed because isdigit is undefined
// for negative char values.
bool decimalDigits(const char* s, size_t minLen, size_t maxLen) {
    if (!s) return false;
    const size_t n = std::strlen(s);
    if (n < minLen || n > maxLen) return false;
    for (size_t i = 0; i < n; ++i)
        if (!std::isdigit(uint8_t(s[i]))) return false;
    return true;
}

// Copies text when it is shorter than size; false (buffer emptied) otherwise.
bool copyOut(const char* text, char* buffer, int32_t size) {
    if (!buffer || size < 1) return false;
    const size_t n = std::strlen(text);
    // An empty text counts as no value and fails too. A text of 6 characters needs a size of at
    // least 7.
    if (!text[0] || n >= size_t(size)) {
        *buffer = 0;
        return false;
    }
    std::memcpy(buffer, text, n + 1);
    return true;
}

// Ends the connection, takes the handle out of its parent's list if it is a copy, and frees the
// record last. After that the handle is no longer valid.
int32_t deinit(VciHandle handle, bool urgent) {
    Call call(handle, F_vciDataDeinit);
    if (!call) return -1;
    VciConnection& rec = call.rec();
    traceEntry(rec);
    // Must come before commClose: it tells the close to do without its command, so an urgent
    // deinit does not wait for a VCI that may be gone.
    if (urgent) {
        rec.flags |= kNoCloseCommand;
        rec.arpClear = 0;
    }
    commClose(rec, true);
    // Clearing the slot lets the parent hand out another copy in its place. The parent may already
    // be gone, hence the test.
    if (rec.parentId) {
        if (std::shared_ptr<VciConnection> parent = findRecord(rec.parentId))
            for (uint32_t& slot : parent->copies)
                if (slot == rec.ownId) slot = 0;
    }
    call.unlock(0);
    freeRecord(rec.ownId);
    return 0;
}

} // namespace

extern "C" {

// The handle is made from the record's id and is not a pointer to the record, so other exports
// have to look the record up. Null means that no record could be made.
PODLINK_API VciHandle vciDataInit(void) {
    return guarded<VciHandle>(nullptr, [&]() -> VciHandle {
        std::shared_ptr<VciConnection> rec = createRecord();
        if (!rec) {
            traceText(nullptr, kTraceError, "vciDataInit: Couldn't allocate memory");
            return nullptr;
        }
        return handleOf(rec->ownId);
    });
}

PODLINK_API int32_t vciDataDeinit(VciHandle handle) {
    return guarded(-1, [&] { return deinit(handle, false); });
}

PODLINK_API int32_t vciDataDeinitUrgent(VciHandle handle) {
    return guarded(-1, [&] { return deinit(handle, true); });
}

// Makes a second handle with the parent's data and connection state. Such a copy is given back
// with vciDataCopyRelease, which leaves the connection to the parent.
PODLINK_API VciHandle vciDataCopyHandle(VciHandle handle) {
    return guarded<VciHandle>(nullptr, [&]() -> VciHandle {
        Call call(handle, F_vciDataCopyHandle);
        if (!call) return nullptr;
        VciConnection& parent = call.rec();
        traceEntry(parent);
        uint32_t* slot = nullptr;
        // A slot is free when it is 0 or when its id no longer leads to a record, so a copy that
        // went away without clearing its slot does not block it.
        for (uint32_t& s : parent.copies)
            if (!s || !findRecord(s)) {
                slot = &s;
                break;
            }
        // The slot is looked for before the record is created, so this way out has nothing to
        // free.
        if (!slot) {
            call.unlock(-1);
            return nullptr;
        }
        std::shared_ptr<VciConnection> copy = createRecord();
        if (!copy) {
            call.unlock(-1);
            return nullptr;
        }
        // The assignment below overwrites the whole record, the id included, so the id is saved
        // first and put back. The copy also gets its parent's id, starts without a trace callback
        // and has an empty list of copies, since those listed belong to the parent.
        const uint32_t id = copy->ownId;
        *copy = parent;
        copy->ownId = id;
        copy->parentId = parent.ownId;
        copy->trace = nullptr;
        std::memset(copy->copies, 0, sizeof copy->copies);
        *slot = id;
        call.unlock(0);
        return handleOf(id);
    });
}

// Returns 0 only when the parent still exists and its slots have been cleared. Otherwise the
// result is -1, though a record that was found is freed all the same.
PODLINK_API int32_t vciDataCopyRelease(VciHandle copy) {
    return guarded(-1, [&] {
        std::shared_ptr<VciConnection> rec = findRecord(idOf(copy));
        if (!rec) return -1;
        int32_t result = -1;
        if (rec->parentId) {
            if (std::shared_ptr<VciConnection> parent = findRecord(rec->parentId)) {
                for (uint32_t& slot : parent->copies)
                    if (slot == rec->ownId) slot = 0;
                result = 0;
            }
        }
        // The connection belongs to the parent: the copy only lets go of its record.
        freeRecord(rec->ownId);
        return result;
    });
}

PODLINK_API int32_t vciDataSetVciIpAddress(VciHandle handle, const char* address) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataSetVciIpAddress);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%s", shown(address));
        // The connection belongs to the old address, so it is closed before the address changes.
        // This happens even when the new address is then refused.
        if (rec.flags & kConnected) commClose(rec, false);
        const size_t n = address ? std::strlen(address) : 0;
        if (n >= 7 && n <= 15) {
            std::memcpy(rec.address, address, n + 1);
            rec.flags |= kAddressSet;
            rec.code = 100;
            return call.unlock(0);
        }
        rec.address[0] = 0;
        rec.flags &= ~kAddressSet;
        rec.code = 200;
        return call.unlock(-1);
    });
}

PODLINK_API int32_t vciDataGetVciIpAddress(VciHandle handle, char* buffer, int32_t size) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataGetVciIpAddress);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        // No address set and a buffer too small for it both end in -3 with code 200; the caller
        // cannot tell them apart.
        if ((rec.flags & kAddressSet) && copyOut(rec.address, buffer, size)) {
            rec.code = 100;
            return call.unlock(0);
        }
        if (buffer && size > 0) *buffer = 0;
        rec.code = 200;
        return call.unlock(-3);
    });
}

PODLINK_API int32_t vciDataSetColorNumber(VciHandle handle, int32_t number) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataSetColorNumber);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%d", int(number));
        // 0 is a valid number, so only kNumberSet tells a number that was set to 0 from none at
        // all. A refused value clears the earlier number and the flag.
        if (number >= 0 && number <= 99) {
            rec.number = number;
            rec.flags |= kNumberSet;
            rec.code = 100;
            return call.unlock(0);
        }
        rec.number = 0;
        rec.flags &= ~kNumberSet;
        rec.code = 301;
        return call.unlock(-1);
    });
}

PODLINK_API int32_t vciDataGetColorNumber(VciHandle handle, int32_t* number) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataGetColorNumber);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        const bool set = rec.flags & kNumberSet;
        if (number) *number = set ? rec.number : 0;
        // A null pointer gives the same failure as a number that was not set: code 200 and -1.
        rec.code = set && number ? 100 : 200;
        return call.unlock(set && number ? 0 : -1);
    });
}

PODLINK_API int32_t vciDataSetSerialNumber(VciHandle handle, const char* serial) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataSetSerialNumber);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%s", shown(serial));
        // From 6 to 10 digits are accepted. Anything else, null included, removes the earlier
        // serial number and gives 301.
        if (decimalDigits(serial, 6, 10)) {
            std::snprintf(rec.serial, sizeof rec.serial, "%s", serial);
            rec.flags |= kSerialSet;
            rec.code = 100;
            return call.unlock(0);
        }
        rec.serial[0] = 0;
        rec.flags &= ~kSerialSet;
        rec.code = 301;
        return call.unlock(-1);
    });
}

PODLINK_API int32_t vciDataGetSerialNumber(VciHandle handle, char* buffer, int32_t size) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataGetSerialNumber);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        if ((rec.flags & kSerialSet) && copyOut(rec.serial, buffer, size)) {
            rec.code = 100;
            return call.unlock(0);
        }
        if (buffer && size > 0) *buffer = 0;
        rec.code = 200;
        return call.unlock(-1);
    });
}

PODLINK_API int32_t vciDataSetFilterSerialNumber(VciHandle handle, const char* serial) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataSetFilterSerialNumber);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        traceEntry(rec, "%s", shown(serial));
        // Emptied first, so a refused text also ends the earlier filter. Null is the regular way
        // to remove it and gives 100.
        rec.serialFilter[0] = 0;
        if (!serial || decimalDigits(serial, 6, 10)) {
            if (serial) std::snprintf(rec.serialFilter, sizeof rec.serialFilter, "%s", serial);
            rec.code = 100;
            return call.unlock(0);
        }
        rec.code = 301;
        return call.unlock(-1);
    });
}

PODLINK_API int32_t vciDataGetConnectedSerialNumber(VciHandle handle, char* buffer) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataGetConnectedSerialNumber);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        // The serial counts once the welcome line has yielded four fields, and only with exactly 6
        // characters. There is no size argument: the caller's buffer must hold 7 bytes, the
        // terminating zero included.
        if (buffer && rec.welcome.fieldsRead >= 4 && std::strlen(rec.welcome.serial) == 6) {
            std::memcpy(buffer, rec.welcome.serial, 7);
            rec.code = 100;
            return call.unlock(0);
        }
        if (buffer) *buffer = 0;
        rec.code = 200;
        return call.unlock(-1);
    });
}

PODLINK_API int32_t vciDataGetConnectedColorNumber(VciHandle handle, int32_t* number) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataGetConnectedColorNumber);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        // fieldsRead tells how far the welcome line could be read: the number needs 3 fields, the
        // serial number 4 and the board code 7.
        const bool known = rec.welcome.fieldsRead >= 3;
        if (number) *number = known ? rec.welcome.number : 0;
        rec.code = known && number ? 100 : 200;
        return call.unlock(known && number ? 0 : -1);
    });
}

PODLINK_API int32_t vciDataGetConnectedBoardCode(VciHandle handle, int32_t* boardCode) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataGetConnectedBoardCode);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        // With fewer than 7 fields read the default board code is given, and the call still
        // succeeds. A caller cannot see from the result which of the two it got.
        if (boardCode)
            *boardCode = rec.welcome.fieldsRead >= 7 ? rec.welcome.boardCode : kDefaultBoardCode;
        rec.code = 100;
        return call.unlock(0);
    });
}

PODLINK_API int32_t vciDataIsConnectedViaWLan(VciHandle handle, int32_t* viaWlan) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataIsConnectedViaWLan);
        if (!call) return -1;
        VciConnection& rec = call.rec();
        // A medium other than 2 gives 0, so 0 does not prove that there is a wired connection.
        if (viaWlan) *viaWlan = rec.medium == 2 ? 1 : 0;
        rec.code = 100;
        return call.unlock(0);
    });
}

// Its results differ from those of the other setters: -100 when the callback was stored, 0 when
// the handle is unknown. A null callback is stored like any other.
PODLINK_API int32_t vciDataSetFnTrace(VciHandle handle, VciTraceCallback callback) {
    return guarded(0, [&] {
        std::shared_ptr<VciConnection> rec = findRecord(idOf(handle));
        if (!rec) return 0;
        rec->trace = callback;
        return -100;
    });
}

PODLINK_API int32_t vciDataGetLength(VciHandle handle) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataGetLength);
        if (!call) return -1;
        return call.unlock(call.rec().keptLength);
    });
}

PODLINK_API int32_t vciDataGetResponseCode(VciHandle handle) {
    return guarded(-1, [&] {
        Call call(handle, F_vciDataGetResponseCode);
        if (!call) return -1;
        // Reads the code without setting one of its own, so asking twice gives the same answer. -1
        // stands for an invalid handle.
        return call.unlock(call.rec().code);
    });
}

// Returns the code it replaces, so a caller can put a saved code back after other calls have
// changed it.
PODLINK_API int32_t vciDataRestoreResponseCode(VciHandle handle, int32_t code) {
    return guarded(-1, [&] {
        Call call(handle, F_unknown);
        if (!call) return -1;
        const int32_t previous = call.rec().code;
        call.rec().code = code;
        // A copy keeps its own code in its own record; the call above already wrote it there.
        return call.unlock(previous);
    });
}

PODLINK_API int32_t vciDataGetResponseText(int32_t code, char* buffer, int32_t size) {
    return guarded(0, [&] {
        if (!buffer || size < 1) return 0;
        const char* fixed = vcicmd::replyCodeText(code);
        char unknown[64];
        if (!fixed) {
            std::snprintf(unknown, sizeof unknown, "Response code %d not found in list", int(code));
            fixed = unknown;
        }
        // Stays within the caller's size, also for the longest unknown-code text.
        const size_t n = std::strlen(fixed);
        // A buffer too small is left untouched and gives 0; no shortened text is written. For an
        // unlisted code 12345 the text has 14 + 5 + 18 = 37 characters, so a size of 38 is needed,
        // and 37 is returned.
        if (n >= size_t(size)) return 0;
        std::memcpy(buffer, fixed, n + 1);
        return int32_t(n);
    });
}

PODLINK_API int32_t vciNetHostName(char* buffer, int32_t size) {
    return guarded(-1, [&] {
        if (!buffer || size < 1) return -1;
        if (::gethostname(buffer, size_t(size)) != 0) return -1;
        // POSIX leaves open whether a shortened host name is terminated, so the last byte is set
        // to zero in any case.
        buffer[size - 1] = 0;
        return 0;
    });
}

PODLINK_API uint32_t vciGetDllVersion(void) {
    return 0x01063200u;
}

PODLINK_API void vciTracef(VciHandle handle, int32_t kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The callable uses args by reference and is done before va_end below. An unknown handle still
    // traces, with a null record.
    guarded(0, [&] {
        std::shared_ptr<VciConnection> rec = findRecord(idOf(handle));
        traceFormat(rec.get(), kind, format, args);
        return 0;
    });
    va_end(args);
}

PODLINK_API VciTraceCallback vciMulticastSetFnTrace(VciTraceCallback callback) {
    return setHandlelessCallback(callback);
}

// netInit and netExit do no work and keep no state; their results are fixed at 1 and 0.
PODLINK_API int32_t netInit(void) {
    return 1;
}
PODLINK_API int32_t netExit(void) {
    return 0;
}

} // extern "C"
