// The built-ins 0xBF-0x136: how a protocol reaches its channel. Each pops its arguments (pushed
// first to last; 8-bit values take 2 bytes, pointers 4 or 8) and pushes its result in their
// place. Every pointer argument is resolved in the run's address space with the length it
// covers before the operation is called; a control code is copied out of the protocol's memory
// (at most TL_CONTROL_CODE_MAX bytes of its region, zero-filled), so no back-end reads past the
// protocol's memory.
#include "gpd_machine.h"

#include "gpdinterp/gpd_services.h"
#include "gpdinterp/gpd_settings.h"

#include "legacydrv/bic_api.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_control_code.h"
#include "legacydrv/tl_token.h"
#include "legacydrv/tl_trace.h"

#include <algorithm>

namespace gpdvm {

namespace {

constexpr uint32_t kW16 = 2, kW32 = 4; // the bytes of a u16 and a u32 argument
constexpr uint32_t kEntryBytes = 64;   // what a CAN or UART table entry may take

} // namespace

// The argument block of one built-in, read from its start (the first argument pushed).
struct Builtins {
    Machine& m;
    // Stack offset of the first argument. end() sets esp_ back to it, so a result pushed next
    // lands where the first argument was.
    uint32_t base = 0;
    // The read cursor, moved up by u16(), u32() and ptr(). Reads must follow the order of the
    // pushes, so the cases take them in separate declarations; several reads as arguments of one
    // call would have no fixed order.
    uint32_t at = 0;

    // `bytes` must be the size of the whole argument block, because base is counted down from the
    // top of the stack: with esp_ at 118 and 18 bytes, base is 100. esp_ itself stays above the
    // block until end() runs.
    Builtins(Machine& machine, uint32_t bytes) : m(machine) {
        m.take(bytes);
        base = m.esp_ - bytes;
        at = base;
    }
    uint16_t u16() {
        const uint16_t v = rd16(m.stack_ + at);
        at += kW16;
        return v;
    }
    uint32_t u32() {
        const uint32_t v = rd32(m.stack_ + at);
        at += kW32;
        return v;
    }
    // A pointer takes 4 or 8 bytes of the stack, but its first 4 bytes are the address; the rest
    // of an 8-byte pointer is stepped over unread.
    uint32_t ptr() {
        const uint32_t v = rd32(m.stack_ + at);
        at += m.ptrSize_;
        return v;
    }
    // The arguments are gone; the result (if any) takes their place.
    void end() { m.esp_ = base; }
    // The value is computed before this body runs, so a built-in has finished reading its block
    // when the push writes over it.
    void result16(uint16_t v) {
        end();
        m.push16(v);
    }
    void resultPtr(uint32_t v) {
        end();
        m.pushPtr(v);
    }

    // `n` bytes at `address` (null: none when n is 0).
    const uint8_t* in(uint32_t address, uint32_t n) {
        // Address 0 with length 0 stands for "no data". A length of 0 at another address is still
        // resolved as one byte, so a pointer outside its region ends the run even though nothing
        // would be read.
        if (n == 0 && address == 0) return nullptr;
        return m.mem(address, n ? n : 1, false);
    }
    // Like in(), but with the write flag of mem() set, for areas the operation stores into.
    uint8_t* out(uint32_t address, uint32_t n) {
        if (n == 0 && address == 0) return nullptr;
        return m.mem(address, n ? n : 1, true);
    }
    // A bounded copy of a control code or a table entry; null for address 0.
    const uint8_t* copied(uint32_t address, uint8_t* buffer, uint32_t most) {
        if (address == 0) return nullptr;
        // The top byte of an address is its region number and the low 24 bits are the offset
        // inside it: 0x03000010 is offset 0x10 of region 3, the globals.
        const uint32_t r = address >> 24;
        const Region* g = r < kRegions ? &m.regions_[r] : nullptr;
        const uint32_t off = address & 0x00FFFFFF;
        // An offset at or past the region's end gives that region's own error code; an empty
        // region or a number outside the table gives -457. regionFault throws, so g and its data
        // are valid below.
        if (!g || !g->data || off >= g->size)
            m.regionFault(g && g->size ? g->code : GPD_ERROR_ADDRESS);
        // `buffer` must hold most + 1 bytes; the extra one stays 0 whatever is copied. With 16
        // bytes left in the region and `most` 64, 16 bytes are copied and the other 49 stay 0.
        std::memset(buffer, 0, most + 1);
        std::memcpy(buffer, g->data + off, std::min(most, g->size - off));
        return buffer;
    }
    // A data pointer of the channel's host-message buffer or message space, as an address.
    uint32_t addressOf(const uint8_t* p, Region r, uint32_t base) const {
        // `p` must point into region `r`, since its distance from r.data is added to the region's
        // base: 12 bytes into the host-message region gives 0x0B00000C. The parameter `base` hides
        // the member of that name.
        return p ? base + uint32_t(p - r.data) : 0;
    }
    // Turns an address of the protocol into a pointer for the message services. Addresses outside
    // the message space end the run with -457; 0 passes as null, which a commit takes as a reset.
    uint8_t* messagePointer(uint32_t address) {
        if (address == 0) return nullptr;
        if ((address >> 24) != kMessages || !m.regions_[kMessages].data)
            m.regionFault(GPD_ERROR_ADDRESS);
        // Just one byte is resolved here, because the length is settled by the service, which cuts
        // it to the reservation.
        return m.mem(address, 1, true);
    }
};

// Runs one built-in and returns whether `op` was one; false leaves the opcode to the caller. The
// first switch serves both formats, the second the 32_64 format. A case resolves its pointers
// before it calls the service, so a bad pointer ends the run before the operation has had an
// effect.
bool Machine::builtin(uint16_t op) {
    // The handle lives in this frame, so `binding` is valid for the length of this call and no
    // longer.
    const TLChannelHandle h{channel_};
    const TLChannelHandle* binding = &h;
    const uint32_t P = ptrSize_;
    switch (op) {
    case 0xBF: { // start a timer
        Builtins a(*this, 2 * kW16);
        const uint16_t timer = a.u16(), time = a.u16();
        a.end();
        GpdStartTimer(binding, timer, time);
        return true;
    }
    case 0xC0: {
        Builtins a(*this, kW16);
        const uint16_t timer = a.u16();
        a.result16(GpdTimerRemaining(binding, timer));
        return true;
    }
    case 0xC1: {
        Builtins a(*this, kW32 + 3 * kW16);
        const uint32_t baud = a.u32();
        const uint16_t f1 = a.u16(), f2 = a.u16(), f3 = a.u16();
        a.result16(BISetUartParameters(binding, baud, f1, f2, f3));
        return true;
    }
    case 0xC8: { // the next host message, its values through six pointers
        Builtins a(*this, 6 * P);
        uint32_t p[6];
        for (uint32_t& v : p)
            v = a.ptr();
        // The first four pointers are required. The last two may be 0 and are then passed on as
        // null.
        for (int i = 0; i < 4; ++i)
            nullCheck(p[i]);
        // The outputs are resolved before the message is fetched: a bad pointer ends the run while
        // the message is still in the ring.
        uint8_t* length = a.out(p[0], 2);
        uint8_t* c = a.out(p[1], 1);
        uint8_t* b = a.out(p[2], 2);
        uint8_t* v = a.out(p[3], 2);
        uint8_t* d = p[4] ? mem(p[4], 1, true) : nullptr;
        uint8_t* e = p[5] ? mem(p[5], 1, true) : nullptr;
        // The service fills these locals and the stores below carry them into the protocol's
        // memory. With an empty ring they are 0, so the protocol finds zeros in its variables and
        // 0 as the result.
        uint16_t len = 0, vb = 0, va = 0;
        uint8_t vc = 0, vd = 0, ve = 0;
        const uint8_t* data =
            GpdReceiveMessage(binding, &len, &vc, &vb, &va, d ? &vd : nullptr, e ? &ve : nullptr);
        wr16(length, len);
        *c = vc;
        wr16(b, vb);
        wr16(v, va);
        if (d) *d = vd;
        if (e) *e = ve;
        a.resultPtr(a.addressOf(data, regions_[kHostMessage], GPD_VA_HOST_MESSAGE));
        return true;
    }
    case 0xC9: {
        // An empty block: base equals the top of the stack, so the result is simply pushed.
        Builtins a(*this, 0);
        a.result16(GpdTakeHostMessageEvent(binding));
        return true;
    }
    case 0xCA: { // commit a slave message, reserve the next
        // 18 bytes with 4-byte pointers, 22 with 8-byte ones. The type and the two 8-bit values
        // take 2 bytes each and are cut to their low byte.
        Builtins a(*this, P + 7 * kW16);
        const uint32_t message = a.ptr();
        const uint16_t length = a.u16();
        const uint8_t type = uint8_t(a.u16()), v4 = uint8_t(a.u16()), v3 = uint8_t(a.u16());
        const uint16_t v2 = a.u16(), v1 = a.u16(), next = a.u16();
        uint8_t* p = a.messagePointer(message);
        // The service returns where the next message's data is to be written. The protocol gets
        // that place as an address of the message space, or 0 when nothing was reserved.
        const uint8_t* r = GpdCommitMessage(binding, length, type, p, v4, v3, v2, v1, next);
        a.resultPtr(a.addressOf(r, regions_[kMessages], GPD_VA_MESSAGES));
        return true;
    }
    case 0xCB: { // fill
        Builtins a(*this, P + 2 * kW16);
        const uint32_t to = a.ptr();
        const uint16_t value = a.u16(), count = a.u16();
        a.end();
        // The fill value is cut to its low byte. Address 0 with a count of 0 gives null here, and
        // nothing is filled.
        if (uint8_t* p = a.out(to, count)) std::memset(p, uint8_t(value), count);
        return true;
    }
    case 0xCF: { // copy, the areas may overlap
        Builtins a(*this, 2 * P + kW16);
        const uint32_t to = a.ptr(), from = a.ptr();
        const uint16_t count = a.u16();
        a.end();
        // Both areas are resolved in full before a byte moves, so a fault in either leaves the
        // destination as it was.
        const uint8_t* src = a.in(from, count);
        uint8_t* dst = a.out(to, count);
        // With a count of 0 the pointers may be null, which memmove must not be given even for no
        // bytes.
        if (count) std::memmove(dst, src, count);
        return true;
    }
    case 0xD0: {
        Builtins a(*this, kW16 + 2 * (P + kW16));
        const uint16_t method = a.u16();
        const uint32_t p1 = a.ptr();
        const uint16_t l1 = a.u16();
        const uint32_t p2 = a.ptr();
        const uint16_t l2 = a.u16();
        // A length of 0 skips its pointer altogether, so a stray address beside it does not end
        // the run as it could in a plain in().
        const uint8_t* d1 = l1 ? a.in(p1, l1) : nullptr;
        const uint8_t* d2 = l2 ? a.in(p2, l2) : nullptr;
        a.result16(GpdChecksum(method, d1, l1, d2, l2));
        return true;
    }
    case 0xD1:
        GpdBeginTransaction(binding);
        return true;
    case 0xD2:
        GpdEndTransaction(binding);
        return true;
    case 0xD3: {
        Builtins a(*this, P);
        uint8_t* p = a.messagePointer(a.ptr());
        // Address 0 gives 0 back without calling the service; a position the service refuses comes
        // back as 0 too.
        const uint8_t* r = p ? GpdRewindMessages(binding, p) : nullptr;
        a.resultPtr(a.addressOf(r, regions_[kMessages], GPD_VA_MESSAGES));
        return true;
    }
    case 0xD5: {
        Builtins a(*this, kW16);
        const uint16_t timer = a.u16();
        a.end();
        GpdStopTimer(binding, timer);
        return true;
    }
    case 0xD8: {
        Builtins a(*this, kW16);
        const uint16_t mode = a.u16();
        a.end();
        GpdComParamOp(binding, mode); // the current working set is read afresh by each access
        return true;
    }
    case 0xDB:
        GpdKeepMessage(binding);
        return true;
    case 0xDC: {
        Builtins a(*this, P);
        const uint32_t p = a.ptr();
        // The pointer is optional: address 0 asks for the count alone.
        uint8_t* most = p ? a.out(p, 2) : nullptr;
        a.result16(GpdPipeCount(binding, most));
        return true;
    }
    case 0xDE:
        GpdPipeAbort(binding);
        return true;
    case 0xDF: {
        Builtins a(*this, P + kW16);
        const uint32_t p = a.ptr();
        const uint16_t count = a.u16();
        // The source is resolved for the whole count, even when the pipe then has no room and
        // GPD_PIPE_NO_ROOM is pushed.
        a.result16(GpdPipeWrite(binding, count, a.in(p, count)));
        return true;
    }
    case 0xE2: {
        Builtins a(*this, kW16);
        const uint16_t v = a.u16();
        a.end();
        GpdSetSlaveValue(binding, v);
        return true;
    }
    case 0xE7: { // 14 bytes: the u32 8 bytes below the top, the u16 on top
        Builtins a(*this, 14);
        // Read from the top instead of with the cursor: counted from the block's start, the u32 is
        // at 6 and the u16 at 12, while bytes 0-5 and 10-11 are passed over. Both reads need esp_
        // unmoved, so they must come before result16.
        const uint32_t rate = rd32(stack_ + esp_ - 8);
        const uint16_t option = rd16(stack_ + esp_ - 2);
        a.result16(BISetCanBaudrate(binding, rate, option));
        return true;
    }
    case 0xE8: {
        Builtins a(*this, 0);
        a.result16(uint16_t(GpdTakeLastError(binding)));
        return true;
    }
    case 0xED: {
        Builtins a(*this, P + 4);
        a.end();
        // The arguments are dropped unread, and the call gets null in their place.
        BIInsertMonitorCAN(binding, nullptr);
        return true;
    }
    case 0xEE: {
        Builtins a(*this, 10);
        a.end();
        BIMonitorControlCAN(binding, nullptr);
        return true;
    }
    case 0xF1: {
        Builtins a(*this, 0);
        a.result16(BIUartDriverCommand(binding));
        return true;
    }
    case 0xFA: {
        Builtins a(*this, kW16);
        const uint16_t count = a.u16();
        a.end();
        GpdPipeSkip(binding, count);
        return true;
    }
    case 0x102: {
        Builtins a(*this, P + 2 * kW16);
        const uint32_t p = a.ptr();
        // The protocol pushes the skip before the count, while GpdPipeRead takes the count first.
        const uint16_t skip = a.u16(), count = a.u16();
        a.end();
        // The destination must have room for the full count even when the pipe holds less. The
        // number of bytes read is not pushed.
        GpdPipeRead(binding, a.out(p, count), count, skip);
        return true;
    }
    case 0x105: {
        Builtins a(*this, 2 * kW16);
        const uint16_t bit = a.u16(), poll = a.u16();
        // This built-in asks for token 0; the tokens in slots 1-19 are reached by key through
        // 0x129.
        a.result16(GpdTokenRequest(binding, 0, bit, poll));
        return true;
    }
    case 0x106: {
        Builtins a(*this, kW16);
        const uint16_t hold = a.u16();
        a.result16(GpdTokenHold(binding, hold));
        return true;
    }
    case 0x107: {
        Builtins a(*this, 0);
        a.result16(GpdChannelIndex(binding));
        return true;
    }
    case 0x115: {
        Builtins a(*this, 0);
        a.result16(uint16_t(GpdRandom()));
        return true;
    }
    case 0x117:
    case 0x124: { // open a channel; the protocol's channels are closed after its run
        Builtins a(*this, P);
        uint8_t code[TL_CONTROL_CODE_MAX + 1];
        const uint8_t* cc = a.copied(a.ptr(), code, TL_CONTROL_CODE_MAX);
        const TLStatus n = op == 0x117 ? BIOpenChannel(binding, cc) : BIOpenChannel2(binding, cc);
        // A result below TL_FIRST_ERROR is a channel number and is noted for the closing after the
        // run. An error code must stay out of that list, as it names no channel.
        if (channel_ && n < TL_FIRST_ERROR) TLAddOpenChannel(channel_, n);
        a.result16(n);
        return true;
    }
    case 0x118:
    case 0x119: {
        Builtins a(*this, kW16 + 2 * P + kW16);
        const uint16_t number = a.u16();
        const uint32_t ccAt = a.ptr(), dataAt = a.ptr();
        const uint16_t length = a.u16();
        uint8_t code[TL_CONTROL_CODE_MAX + 1];
        const uint8_t* cc = a.copied(ccAt, code, TL_CONTROL_CODE_MAX);
        const uint8_t* data = a.in(dataAt, length);
        a.result16(op == 0x118 ? BITransmitFrame(binding, number, cc, data, length)
                               : BITransmitMessage(binding, number, cc, data, length));
        return true;
    }
    case 0x11A:
    case 0x123: { // receive: the buffer's room in, the bytes received out
        Builtins a(*this, kW16 + 2 * P);
        const uint16_t number = a.u16();
        const uint32_t bufferAt = a.ptr(), lengthAt = a.ptr();
        nullCheck(lengthAt);
        uint8_t* lengthP = a.out(lengthAt, 2);
        // The room is read into a local and the buffer resolved for all of it, so the back-end
        // gets a buffer as long as it is told. The local then carries the length back to the
        // protocol, whatever status the call returned.
        uint16_t length = rd16(lengthP);
        uint8_t* buffer = a.out(bufferAt, length);
        const TLStatus r = op == 0x11A ? BIReceive(binding, number, buffer, &length)
                                       : ReceiveTL(binding, number, buffer, &length);
        wr16(lengthP, length);
        a.result16(r);
        return true;
    }
    case 0x11B:
    case 0x125: {
        Builtins a(*this, kW16);
        const uint16_t number = a.u16();
        const TLStatus r =
            op == 0x11B ? BICloseChannel(binding, number) : BICloseChannel2(binding, number);
        // The number leaves the list whatever the close returned, so the closing after the run
        // does not take it up again.
        if (channel_) TLRemoveOpenChannel(channel_, number);
        a.result16(r);
        return true;
    }
    case 0x11C: {
        // Nothing is done with these 6 bytes, but they must still leave the stack, or the
        // following instructions would find their operands displaced.
        Builtins a(*this, 6);
        a.end();
        return true;
    }
    case 0x11D: {
        Builtins a(*this, kW16 + P + kW16);
        const uint16_t number = a.u16();
        const uint32_t ccAt = a.ptr();
        const uint16_t stream = a.u16();
        uint8_t code[TL_CONTROL_CODE_MAX + 1];
        const uint8_t* cc = a.copied(ccAt, code, TL_CONTROL_CODE_MAX);
        // This form carries no data: null and length 0 stand in the data's place.
        a.result16(BITransmitWithControlCode2(binding, number, cc, nullptr, 0, stream));
        return true;
    }
    case 0x11E:
        OSSleep(1);
        return true;
    case 0x11F:
    case 0x126: {
        Builtins a(*this, kW16);
        const uint16_t number = a.u16();
        a.result16(op == 0x11F ? BIGetChannelStatus(binding, number)
                               : BIGetChannelStatus2(binding, number));
        return true;
    }
    case 0x120:
    case 0x121: {
        Builtins a(*this, kW16 + 2 * P + kW16 + P + kW16);
        const uint16_t number = a.u16();
        const uint32_t ccAt = a.ptr(), dataAt = a.ptr();
        const uint16_t length = a.u16();
        const uint32_t option1At = a.ptr();
        const uint16_t option2 = a.u16();
        uint8_t code[TL_CONTROL_CODE_MAX + 1];
        const uint8_t* cc = a.copied(ccAt, code, TL_CONTROL_CODE_MAX);
        const uint8_t* data = a.in(dataAt, length);
        // option2 doubles as the length of option1's area. For address 0 the length is taken as 0,
        // so a non-zero option2 beside a null option1 is passed on without a fault.
        const uint8_t* option1 = a.in(option1At, option1At ? option2 : 0);
        a.result16(op == 0x120
                       ? TransmitFrameTL(binding, number, cc, data, length, option1, option2)
                       : TransmitMessageTL(binding, number, cc, data, length, option1, option2));
        return true;
    }
    case 0x122: {
        Builtins a(*this, kW16 + 2 * P + 2 * kW16);
        const uint16_t number = a.u16();
        const uint32_t ccAt = a.ptr(), dataAt = a.ptr();
        const uint16_t length = a.u16(), stream = a.u16();
        uint8_t code[TL_CONTROL_CODE_MAX + 1];
        const uint8_t* cc = a.copied(ccAt, code, TL_CONTROL_CODE_MAX);
        const uint8_t* data = a.in(dataAt, length);
        a.result16(BITransmitWithControlCode(binding, number, cc, data, length, stream));
        return true;
    }
    case 0x127: {
        Builtins a(*this, 0);
        a.result16(GpdGetSlaveValue(binding));
        return true;
    }
    case 0x128:
        GpdRandomSeed();
        return true;
    case 0x129: { // the token of a key (slots 1-19)
        Builtins a(*this, kW16 + kW32 + kW16);
        const uint16_t bit = a.u16();
        const uint32_t key = a.u32();
        const uint16_t poll = a.u16();
        const uint16_t slot = TLTokenSlotForKey(key);
        // Slot 0 means no token for this key. It must not go on to GpdTokenRequest, which would
        // take it as the token of 0x105. The protocol gets 0xFFFF, because a result of 0 already
        // means queued or not granted.
        a.result16(slot ? GpdTokenRequest(binding, slot, bit, poll) : 0xFFFF);
        return true;
    }
    case 0x12A: {
        Builtins a(*this, 2 * kW16 + P);
        const uint16_t service = a.u16(), value = a.u16();
        const uint32_t outAt = a.ptr();
        // The u32 at this address is input and output: it goes to the service, and the service's
        // value is stored back. With address 0 the service starts from 0 and its value is dropped;
        // the status is pushed in both cases.
        uint8_t* o = outAt ? a.out(outAt, 4) : nullptr;
        uint32_t result = o ? rd32(o) : 0;
        const TLStatus r = BIService(binding, service, &result, value);
        if (o) wr32(o, result);
        a.result16(r);
        return true;
    }
    case 0x12B: {
        Builtins a(*this, P + kW32);
        const uint32_t ccAt = a.ptr();
        const uint32_t id = a.u32();
        uint8_t code[TL_CONTROL_CODE_MAX + 1];
        const uint8_t* cc = a.copied(ccAt, code, TL_CONTROL_CODE_MAX);
        // The id takes 4 bytes on the stack, but its low 16 bits are used: 0x00010005 becomes 5.
        // The two built-ins that follow cut theirs in the same way.
        a.result16(TesterPresentStartTL(binding, cc, uint16_t(id)));
        return true;
    }
    case 0x12C: {
        Builtins a(*this, kW32);
        const uint32_t id = a.u32();
        a.result16(TesterPresentStopTL(binding, uint16_t(id)));
        return true;
    }
    case 0x12D: {
        Builtins a(*this, kW32);
        const uint32_t value = a.u32();
        a.result16(BITesterPresentStatus(binding, uint16_t(value)));
        return true;
    }
    case 0x132:
    case 0x134: {
        Builtins a(*this, P);
        uint8_t entry[kEntryBytes + 1];
        // The call gives no length for a table entry, so up to 64 bytes are copied and whatever
        // the region cannot supply stays 0.
        const uint8_t* e = a.copied(a.ptr(), entry, kEntryBytes);
        a.result16(op == 0x132 ? BIAddCanEntry(binding, e) : BIAddUartEntry(binding, e));
        return true;
    }
    case 0x133:
    case 0x135: {
        Builtins a(*this, kW16);
        const uint16_t entry = a.u16();
        a.end();
        if (op == 0x133)
            BIRemoveCanEntry(binding, entry);
        else
            BIRemoveUartEntry(binding, entry);
        return true;
    }
    case 0x136: {
        // 20 bytes with 4-byte pointers, 32 with 8-byte ones.
        Builtins a(*this, kW16 + kW32 + 3 * P + kW16);
        const uint16_t flags = a.u16();
        const uint32_t value = a.u32();
        const uint32_t f = a.ptr(), s = a.ptr(), t = a.ptr();
        const uint16_t word = a.u16();
        // The three areas are 8 bytes long, or null for address 0. The block was read above, so
        // the unfixed order in which the in() calls run here decides just which of several bad
        // pointers is reported.
        a.result16(BIConfigure(binding, flags, value, a.in(f, f ? 8 : 0), a.in(s, s ? 8 : 0),
                               a.in(t, t ? 8 : 0), word));
        return true;
    }
    default:
        break;
    }
    // In the 32 format the opcodes below are not built-ins: the caller gets false and the stack is
    // untouched.
    if (!format64_) return false;
    switch (op) {
    case 0xF3:
    case 0xF6:
    case 0xF7: {
        // The blocks of 4, 34 and 22 bytes are dropped unread and a fixed status takes their
        // place, which keeps the stack balanced for the protocol.
        Builtins a(*this, op == 0xF3 ? 4 : op == 0xF6 ? 34 : 22);
        a.result16(TL_NOT_FOR_LETTER);
        return true;
    }
    case 0xF9: {
        // The 16 bytes of arguments are removed without being read; the call gets the binding
        // alone.
        Builtins a(*this, 16);
        a.result16(BITransmitSegmentJ1708(binding));
        return true;
    }
    default:
        return false;
    }
}

} // namespace gpdvm
