/*
 * Interprets the byte code of an image, in a 32-bit and a 64-bit stack format that share one
 * Machine. run maps the memory regions, enters the entry function and then feeds opcodes to step
 * until a RunEnd is thrown, whose code becomes the result. step returns kNone when an instruction
 * is done, or an opcode still to be run in the same cycle, as after a prefix, a breakpoint or the
 * first half of an assignment. Operands and autos grow up from the bottom of the stack (esp_),
 * call slots down from its top (csp_). The debug level decides which checks are made.
 */
#include "gpd_machine.h"
#include "gpd_settings_internal.h"

#include "gpdinterp/gpd_debugger.h"
#include "gpdinterp/gpd_settings.h"

#include "legacydrv/tl_channel_events.h"
#include "legacydrv/tl_dbg_line.h"
#include "legacydrv/tl_local_slave_thread.h"

#include <atomic>
#include <bit>

namespace {

// Zero means no limit. A run reads it once at its start, so a change counts only for runs that
// begin later.
std::atomic<uint64_t> g_budget{0};
// Written when a run ends, per thread, so the figures must be asked for on the thread that made
// the run.
thread_local uint64_t t_lastSteps = 0;
thread_local uint64_t t_lastYields = 0;

} // namespace

void GpdSetInstructionBudget(uint64_t steps) {
    g_budget.store(steps);
}
uint64_t GpdLastRunSteps() {
    return t_lastSteps;
}
uint64_t GpdLastRunYields() {
    return t_lastYields;
}

namespace gpdvm {

namespace {

enum Space : uint8_t { kAuto, kParam, kGlobal, kWorking, kStaticSpace, kVariantSpace };
enum Form : uint8_t { kScalar, kArray, kPointer };
struct LoadForm {
    Space space;
    bool word; // a w16 operand, else b8
    Form form;
};
// The load table 0x01-0x3C, three opcodes (u8, u16, u32) a row.
constexpr LoadForm kForms[20] = {
    {kAuto, false, kScalar},        {kAuto, true, kScalar},        {kAuto, false, kArray},
    {kAuto, true, kArray},          {kAuto, false, kPointer},      {kAuto, true, kPointer},
    {kParam, false, kScalar},       {kParam, false, kPointer},     {kGlobal, false, kScalar},
    {kGlobal, true, kScalar},       {kGlobal, true, kArray},       {kGlobal, false, kPointer},
    {kGlobal, true, kPointer},      {kWorking, false, kScalar},    {kWorking, true, kScalar},
    {kWorking, true, kArray},       {kStaticSpace, true, kScalar}, {kStaticSpace, true, kArray},
    {kVariantSpace, true, kScalar}, {kVariantSpace, true, kArray},
};
constexpr uint32_t kWidths[3] = {1, 2, 4};

const LoadForm& formOf(uint16_t op) {
    // Valid only for 0x01 to 0x3C. For 0x14, (20 - 1) / 3 = 6 picks the parameter scalar with a
    // byte operand, and 19 % 3 = 1 picks a width of 2 bytes.
    return kForms[(op - 1) / 3];
}
uint32_t widthOf(uint16_t op) {
    return kWidths[(op - 1) % 3];
}
Kind kindOfWidth(uint32_t w) {
    return w == 1 ? kU8 : w == 2 ? kU16 : kU32;
}
uint32_t widthOfKind(Kind k) {
    // An address is 4 bytes wide in memory in both formats, even where its stack slot takes 8. A
    // system variable falls to the last case, 1 byte.
    return k == kU16 ? 2 : (k == kU32 || k == kPtr) ? 4 : 1;
}

const char* assignName(uint16_t op) {
    switch (op) {
    case 0x7E:
        return "OPERATOR_ASSIGN_MULTIPLY_16";
    case 0x7F:
        return "OPERATOR_ASSIGN_MULTIPLY_32";
    case 0x80:
        return "OPERATOR_ASSIGN_DIVIDE_16";
    default:
        return "OPERATOR_ASSIGN_DIVIDE_32";
    }
}

uint32_t mask(uint32_t width) {
    // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined.
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// The result of operator `base` (+0 and +1 widths decided by the caller).
uint32_t operate(uint16_t base, uint32_t a, uint32_t b, bool* truth) {
    *truth = false;
    // Arithmetic results leave from this first switch with truth false; comparisons and logic fall
    // through to the second, where truth tells binary to push a 16-bit result.
    switch (base) {
    case 0x44:
        return a + b;
    case 0x48:
        return a - b;
    case 0x4C:
        return a * b;
    case 0x50:
        return b ? a / b : 0; // no run-time error exists for it: 0
    case 0x54:
        // Modulo by zero leaves the left operand unchanged, while division by zero above gives 0.
        return b ? a % b : a;
    case 0x58:
        // Only the low byte of the count is used, modulo 32, so the shift stays defined: a count
        // of 0x121 becomes 0x21 = 33 and shifts by 1.
        return a << ((b & 0xFF) % 32);
    case 0x5C:
        return a >> ((b & 0xFF) % 32);
    case 0x94:
        return a & b;
    case 0x98:
        return a | b;
    case 0x9C:
        return a ^ b;
    default:
        break;
    }
    *truth = true;
    switch (base) {
    case 0x60:
        return a == b;
    case 0x64:
        return a != b;
    case 0x68:
        return a < b;
    case 0x6C:
        return a <= b;
    case 0x70:
        return a > b;
    case 0x74:
        return a >= b;
    case 0x8C:
        return a && b;
    default:
        return a || b; // 0x90
    }
}

} // namespace

Machine::Machine(GpdRunContext* context, bool format64)
    : c_(*context), channel_(context->channel), format64_(format64), ptrSize_(format64 ? 8 : 4),
      slotSize_(format64 ? 8 : 4) {}

const char* Machine::text(uint32_t address, size_t* readable) const {
    // The top 8 bits of an address name the region and the low 24 the offset in it: 0x03000010 is
    // offset 0x10 of region 3.
    const uint32_t r = address >> 24;
    if (r >= kRegions) return nullptr;
    const Region& g = regions_[r];
    const uint32_t off = address & 0x00FFFFFF;
    if (!g.data || off >= g.size) return nullptr;
    const auto* t = reinterpret_cast<const char*>(g.data + off);
    // The terminator must lie inside the region, so callers can treat the result as a C string.
    // readable is the distance to the region's end, not the text's length.
    if (!std::memchr(t, 0, g.size - off)) return nullptr;
    if (readable) *readable = g.size - off;
    return t;
}

uint16_t Machine::subOpcode(bool prefixed) {
    for (;;) {
        const uint8_t b = next8();
        // Zero bytes before an operand's opcode are filler and are skipped.
        if (b == 0) continue;
        // A prefix selects a page of 0x100 opcodes: 0xFC followed by 0x10 gives 0x10 + 0x100 * 4 =
        // 0x410. Without prefixed, the byte is returned as it stands.
        if (prefixed && isPrefix(b)) return uint16_t(next8() + 0x100 * (0x100 - b));
        return b;
    }
}

// ---- variables ----

uint32_t Machine::variableAddress(uint16_t op, bool target, bool unary) {
    const LoadForm& f = formOf(op);
    const uint32_t w = widthOf(op);
    const uint32_t off = f.word ? next16() : next8();
    // From level 2 on, global and ComParameter offsets are tested when written to or when their
    // address is taken. Plain reads are not tested here, and pointer forms get a null test
    // instead.
    const bool checked = level_ >= 2 && (target || unary) && f.form != kPointer;
    switch (f.space) {
    case kAuto:
    case kParam: {
        // Autos lie above the frame pointer and parameters below it: with fp_ 100 and offset 4, an
        // auto is at 104 and a parameter at 96.
        const int64_t at = f.space == kAuto ? int64_t(fp_) + off : int64_t(fp_) - off;
        const uint32_t variable = GPD_VA_STACK + uint32_t(at);
        if (f.form == kPointer) {
            // The variable holds a 4-byte address. The index comes from the stack and is scaled by
            // the element width, so index 3 of a u16 pointer adds 6.
            uint32_t p = load(variable, 4);
            if (level_ >= 1) nullCheck(p);
            return p + uint32_t(pop16()) * w;
        }
        if (f.form == kScalar) return variable;
        const int64_t element = at + int64_t(pop16()) * w;
        // A write may not start at or past the end of the function's autos. With fp_ 100 and 20
        // bytes of autos, element 5 of a u16 array at offset 10 starts at 100 + 10 + 10 = 120 and
        // fails.
        if (level_ >= 2 && target && element >= int64_t(autoEnd_))
            fail(GPD_ERROR_AUTO_ACCESS,
                 "GPD runtime error: auto variable access out of bounds.\n\n");
        return GPD_VA_STACK + uint32_t(element);
    }
    case kGlobal: {
        if (f.form == kPointer) {
            uint32_t p = load(GPD_VA_GLOBALS + off, 4);
            if (level_ >= 1) nullCheck(p);
            return p + uint32_t(pop16()) * w;
        }
        const uint32_t element = off + (f.form == kArray ? uint32_t(pop16()) * w : 0);
        if (checked && (f.form == kArray || unary) && element >= c_.globalSize)
            fail(GPD_ERROR_GLOBAL_ACCESS,
                 "GPD runtime error: global variable access out of bounds.\n\n");
        return GPD_VA_GLOBALS + element;
    }
    default: {
        // The working buffer is chosen when the address is formed, and the address names A or B
        // itself. An assignment therefore stores into the buffer chosen in its first pass, even if
        // the working pointer has changed since.
        const uint32_t base = f.space == kStaticSpace    ? GPD_VA_STATIC
                              : f.space == kVariantSpace ? GPD_VA_VARIANT
                              : c_.working.load(std::memory_order_relaxed) == c_.workingB
                                  ? GPD_VA_WORKING_B
                                  : GPD_VA_WORKING_A;
        const uint32_t element = off + (f.form == kArray ? uint32_t(pop16()) * w : 0);
        if (checked && (f.form == kArray || unary) && element >= c_.comParamSize)
            fail(GPD_ERROR_COMPARAM_ACCESS,
                 "GPD runtime error: ComParameter variable access out of bounds.\n\n");
        return base + element;
    }
    }
}

// Gives the address of the pointer variable itself, not of what it points to, so no index is
// popped. pointerAddress lets only auto, parameter and global pointer forms through, which is why
// the last case can stand for globals.
uint32_t Machine::pointerVariableAddress(uint16_t op) {
    const LoadForm& f = formOf(op);
    const uint32_t off = f.word ? next16() : next8();
    switch (f.space) {
    case kAuto:
        return GPD_VA_STACK + fp_ + off;
    case kParam:
        return GPD_VA_STACK + uint32_t(int64_t(fp_) - off);
    default:
        return GPD_VA_GLOBALS + off;
    }
}

void Machine::loadVariable(uint16_t op) {
    const uint32_t w = widthOf(op);
    const uint32_t v = load(variableAddress(op, false, false), w);
    // Bytes and words both take 2 bytes on the stack; only 32-bit values take 4.
    pushWidth(w == 4 ? 4 : 2, v);
}

void Machine::unaryAddress() {
    const uint16_t sub = subOpcode(format64_);
    if (sub < 0x01 || sub > 0x3C)
        badOpcode(sub, format64_ ? "OPERATOR_UNARY_ADDRESS" : "OPERATOR_UNARY_ADDRESS 32");
    // The unary flag asks for the bounds tests although nothing is written yet, since the address
    // may be used for a write later.
    pushPtr(variableAddress(sub, false, true));
}

void Machine::pointerAddress() {
    const uint16_t sub = subOpcode(format64_);
    // These ranges are the pointer rows of the load table: auto with byte and word operand,
    // parameter, and global with byte and word operand.
    const bool pointerForm = (sub >= 0x0D && sub <= 0x12) || (sub >= 0x16 && sub <= 0x18) ||
                             (sub >= 0x22 && sub <= 0x27);
    if (!pointerForm)
        badOpcode(sub, format64_ ? "OPERATOR_PTR_ADDRESS" : "OPERATOR_PTR_ADDRESS 32");
    pushPtr(pointerVariableAddress(sub));
}

// ---- operators ----

void Machine::binary(uint16_t op) {
    const uint16_t base = op & ~3;
    const uint16_t variant = op & 3;
    // Bit 1 of the opcode makes the right operand 32 bits wide and bit 0 the left one, so 0x45 is
    // a 32-bit left plus a 16-bit right. The right operand is on top and must be popped first.
    const uint32_t b = popWidth(variant & 2 ? 4 : 2);
    const uint32_t a = popWidth(variant & 1 ? 4 : 2);
    bool truth = false;
    const uint32_t r = operate(base, a, b, &truth);
    // The result is 16 bits only when both operands are: 0xFFFF + 1 gives 0 under 0x44 but 0x10000
    // under 0x45 with a 32-bit left side.
    if (truth || variant == 0)
        push16(uint16_t(r));
    else
        push32(r);
}

void Machine::pointerOperator(uint16_t op) {
    switch (op) {
    case 0x417:
    case 0x425:
    case 0x419:
    case 0x426: {
        // n is a count of bytes; no element size is applied here. The pointer is changed in place,
        // and only the low 4 bytes of its slot are rewritten.
        const uint32_t n = (op == 0x417 || op == 0x419) ? pop16() : pop32();
        take(ptrSize_);
        uint8_t* p = stack_ + esp_ - ptrSize_;
        wr32(p, (op == 0x417 || op == 0x425) ? rd32(p) + n : rd32(p) - n);
        return;
    }
    case 0x41B:
    case 0x41E:
    case 0x427:
    case 0x428: { // ptr below, value on top
        // A 16-bit value is widened with zeros before it is compared with the 32-bit address.
        const uint32_t v = (op == 0x427 || op == 0x428) ? pop32() : pop16();
        const uint32_t p = popPtr();
        push16((op == 0x41B || op == 0x427) ? p == v : p != v);
        return;
    }
    case 0x41C:
    case 0x41F: { // value below, ptr on top
        const uint32_t p = popPtr();
        const uint32_t v = pop16();
        push16(op == 0x41C ? p == v : p != v);
        return;
    }
    case 0x41D:
    case 0x420: {
        const uint32_t b = popPtr();
        const uint32_t a = popPtr();
        push16(op == 0x41D ? a == b : a != b);
        return;
    }
    default: // 0x431
        push16(popPtr() == 0);
        return;
    }
}

// ---- assignments ----

uint16_t Machine::assign(uint16_t op) {
    // An assignment takes two passes through step. The first reads the target's opcode and records
    // target_, kind_ and targetLock_; the returned opcode brings the second, which pops the value
    // and stores it. kind_ tells the passes apart. The target's index or address therefore lies
    // above the value on the stack.
    if (kind_ != kNoTarget) {
        storeTarget(op);
        return kNone;
    }
    const uint16_t sub = subOpcode(format64_);
    targetLock_ = nullptr;
    if (sub >= 0x01 && sub <= 0x3C) {
        const LoadForm& f = formOf(sub);
        const uint32_t w = widthOf(sub);
        target_ = variableAddress(sub, true, false);
        kind_ = kindOfWidth(w);
        // The write protection of working and variant: the lock map at the same offset.
        uint8_t* lockMap = nullptr;
        uint32_t base = 0;
        if (f.space == kVariantSpace) {
            lockMap = c_.variantLock;
            base = GPD_VA_VARIANT;
        } else if (f.space == kWorking) {
            lockMap = c_.workingLock.load(std::memory_order_relaxed);
            base = (target_ >> 24) == kWorkingB ? GPD_VA_WORKING_B : GPD_VA_WORKING_A;
        }
        const uint32_t offset = target_ - base;
        // A lock is looked up only when the whole element lies inside the ComParameter space.
        // offset is compared first so that the subtraction cannot wrap.
        if (lockMap && offset <= c_.comParamSize && c_.comParamSize - offset >= w)
            targetLock_ = lockMap + offset;
    } else if (sub >= 0x3D && sub <= 0x3F) {
        target_ = popPtr();
        kind_ = sub == 0x3D ? kU8 : sub == 0x3E ? kU16 : kU32;
    } else if (sub == 0x40) {
        // For a system variable, target_ holds its index rather than an address.
        target_ = pop16();
        kind_ = kSysVar;
    } else if (sub == 0x410 && format64_) {
        target_ = popPtr();
        kind_ = kPtr;
    } else {
        badOpcode(sub, format64_ ? "OPERATOR_ASSIGN" : "OPERATOR_ASSIGN 32");
    }
    return op; // the second pass stores
}

void Machine::storeTarget(uint16_t op) {
    const Kind kind = kind_;
    if (op == 0x411 && kind != kPtr) badOpcode(kind, "OPERATOR_ASSIGN_PTR");
    if (kind == kPtr && op >= 0x7E && op <= 0x81) badOpcode(kind, assignName(op));
    const uint32_t w = widthOfKind(kind);
    // The opcode's low bit gives the width of the value on the stack, whatever the target's width.
    // The mask then cuts it to fit: 0x1234 stored to a u8 target becomes 0x34.
    uint32_t v = op == 0x411 ? popPtr() : (op & 1) ? pop32() : pop16();
    v &= mask(w);
    // Reset before the early returns below, or the next assignment would be taken for a second
    // pass.
    kind_ = kNoTarget;
    if (kind == kSysVar) return systemVariable(target_, uint8_t(v));
    if (level_ >= 1) nullCheck(target_);
    // One locked byte is enough to skip the whole store. The operands are already popped, so the
    // stack ends up as after a normal store.
    if (targetLock_) {
        for (uint32_t i = 0; i < w; ++i)
            if (targetLock_[i]) return; // a locked ComParameter is left as it is
    }
    uint32_t r = v;
    if (op != 0x78 && op != 0x79 && op != 0x411) {
        const uint32_t old = load(target_, w);
        switch (op) {
        case 0x7A:
        case 0x7B:
            r = old + v;
            break;
        case 0x7C:
        case 0x7D:
            r = old - v;
            break;
        case 0x7E:
        case 0x7F:
            r = old * v;
            break;
        default:
            r = v ? old / v : 0;
            break;
        }
    }
    // A compound result wraps at the target's width: 250 + 10 in a u8 leaves 4. Division by zero
    // has given 0 above.
    store(target_, w, r & mask(w));
}

void Machine::systemVariable(uint32_t index, uint8_t value) {
    if (index < GPD_SYSTEM_VARIABLES) return GpdSetSystemVariable(uint16_t(index), value);
    if (!format64_) return;
    // The diagnostic controls; the value written is discarded.
    if (index >= 1000 && index <= 1003) GpdSetDebugLevelOnly(uint16_t(index - 1000));
    if (index == 1004) GpdSetErrorPromptFlag(0);
    if (index == 1005) GpdSetErrorPromptFlag(1);
}

// ---- control flow ----

void Machine::jump(uint16_t op) {
    // Offsets count from the operand, not from the next instruction: with the operand at 0x120, an
    // offset of 0x10 goes to 0x130, or back to 0x110 for 0xA6.
    const uint32_t at = pc_;
    const bool word = op == 0xA5 || op == 0xA7 || op == 0xA9 || op == 0xAB || op == 0xAD ||
                      op == 0xAF || op == 0x42D || op == 0x42F;
    const uint32_t off = word ? next16() : next8();
    bool go = true;
    bool back = false;
    // The condition is popped whether or not the jump is taken. When it is not, pc_ already stands
    // behind the operand.
    switch (op) {
    case 0xA6:
    case 0xA7:
        back = true;
        break;
    case 0xA8:
    case 0xA9:
        go = pop16() != 0;
        break;
    case 0xAA:
    case 0xAB:
        go = pop16() == 0;
        break;
    case 0xAC:
    case 0xAD:
        go = pop32() != 0;
        break;
    case 0xAE:
    case 0xAF:
        go = pop32() == 0;
        break;
    case 0x42D:
    case 0x42E:
        go = popPtr() != 0;
        break;
    case 0x42F:
    case 0x430:
        go = popPtr() == 0;
        break;
    default:
        break;
    }
    if (go) pc_ = back ? at - off : at + off;
}

void Machine::switchTable(uint16_t op) {
    // The table's place and the targets in it are all offsets from this point, the first operand
    // byte.
    const uint32_t anchor = pc_;
    if (op == 0xB1) {
        const uint32_t table = anchor + next8();
        const uint32_t length = next8();
        const uint16_t value = pop16();
        // Byte pairs of value and target, with the default target right after them: a length of 4
        // holds two pairs and the default at table + 4. A value above 255 matches no pair and
        // takes the default.
        for (uint32_t i = 0; i + 1 < length; i += 2) {
            if (code8(table + i) == value) {
                pc_ = anchor + code8(table + i + 1);
                return;
            }
        }
        pc_ = anchor + code8(table + length);
        return;
    }
    // The wider tables give the number of cases, not bytes. 0xB2 uses 4 bytes a case and 0xB0 uses
    // 8, so the default of a three-case table lies at table + 12 or table + 24.
    const uint32_t table = anchor + next16();
    const uint32_t cases = next16();
    if (op == 0xB2) {
        const uint16_t value = pop16();
        for (uint32_t i = 0; i < cases; ++i) {
            if (code16(table + 4 * i) == value) {
                pc_ = anchor + code16(table + 4 * i + 2);
                return;
            }
        }
        pc_ = anchor + code16(table + 4 * cases);
        return;
    }
    const uint32_t value = pop32(); // 0xB0
    for (uint32_t i = 0; i < cases; ++i) {
        if (code32(table + 8 * i) == value) {
            // The target is stored in 32 bits, but only its low 16 count.
            pc_ = anchor + (code32(table + 8 * i + 4) & 0xFFFF);
            return;
        }
    }
    pc_ = anchor + (code32(table + 8 * cases) & 0xFFFF);
}

void Machine::enterFunction(const char* place) {
    // pc_ stands on the function's header: a word with the size of its autos and, in images with
    // backwalls, a word count and that many word offsets. With 2 backwalls the code starts 2 + 2 +
    // 4 = 8 bytes further on.
    const uint32_t autos = code16(pc_);
    // Tested at every debug level, because the autos are cleared right after it. The sum is made
    // in 64 bits so that it cannot wrap.
    if (uint64_t(esp_) + autos > csp_ || esp_ > stackSize_)
        fail(GPD_ERROR_STACK_OVERFLOW,
             "GPD runtime error: stack overflow has been encountered (%s).\n\n", place);
    std::memset(stack_ + esp_, 0, autos);
    uint32_t at = pc_ + 2;
    if (backwalls_) {
        const uint32_t count = code16(at);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t o = code16(at + 2 + 2 * i);
            // An offset outside the autos is passed over, so the marker byte stays within this
            // function's frame.
            if (o < autos) stack_[esp_ + o] = GPD_BACKWALL_BYTE;
        }
        at += 2 + 2 * count;
    }
    pc_ = at;
    esp_ += autos;
    autoEnd_ = esp_;
    if (!format64_) {
        argMark_ = esp_;
        argMarked_ = true;
    }
}

void Machine::callFunction(bool withArguments, const char* place) {
    // Read before pc_ is saved, so the saved pc_ is the return address behind the index.
    const uint32_t index = next8();
    // 0xB8 pushes the caller's fp_ and esp_ here. For 0xB6 they were pushed by an earlier 0xB5,
    // before the arguments, so restoring that esp_ on return also drops the arguments.
    if (withArguments) {
        pushSlot(fp_);
        pushSlot(esp_);
    }
    pushSlot(pc_);
    pushSlot(header_);
    pushSlot(autoEnd_);
    // Arguments pushed so far end up below the new frame pointer, and the autos follow from it
    // upwards.
    fp_ = esp_;
    // Checked at every level: the table is the host's.
    if (!c_.functionTable || index >= c_.functionCount || !c_.functionTable[index])
        end(GPD_ERROR_UNDEFINED_FUNCTION);
    if (level_ >= 2) checkCrc(place);
    pc_ = header_ = c_.functionTable[index];
    enterFunction("main loop");
}

void Machine::returnPlain() {
    if (level_ >= 2) checkAllBackwalls();
    // No call slots are left, so this is the entry function returning, which ends the run with 0.
    if (csp_ == csp0_) end(0);
    // Reads the five slots in the reverse of the order callFunction pushed them; slot 0 is the
    // last one pushed. They are released only after all have been read.
    autoEnd_ = slot(0);
    header_ = slot(1);
    pc_ = slot(2);
    esp_ = slot(3);
    fp_ = slot(4);
    if (level_ >= 2) checkCrc("OPCODE_RTN_QUICK");
    popSlots(5);
    if (!format64_) {
        argMark_ = esp_;
        argMarked_ = true;
    }
}

void Machine::openReturnValue() {
    if (level_ >= 2) checkAllBackwalls();
    // The entry function has no caller to take a value, so opening one there ends the run with an
    // error code.
    if (csp_ == csp0_) end(GPD_ERROR_BAD_OPCODE);
    if (level_ >= 1) returnPointerCheck();
    // Marks where the value begins. returnValue finds this in slot 0, and so every other slot one
    // place further than returnPlain does.
    pushSlot(esp_);
}

void Machine::returnValue() {
    const uint32_t start = slot(0);
    // The size is whatever was pushed since 0xB9. Only 2 and 4 bytes are accepted, and 8 in the
    // 64-bit format.
    const uint32_t size = (esp_ - start) & 0xFFFF;
    if (size != 2 && size != 4 && !(format64_ && size == 8))
        badOpcode(size, format64_ ? "OPCODE_RTN_CLOSE" : "OPCODE_RTN_CLOSE 32");
    autoEnd_ = slot(1);
    header_ = slot(2);
    pc_ = slot(3);
    const uint32_t arguments = slot(4);
    fp_ = slot(5);
    if (level_ >= 2) checkCrc("OPCODE_RTN_CLOSE");
    if (uint64_t(start) + size > stackSize_ || uint64_t(arguments) + size > stackSize_)
        regionFault(GPD_ERROR_AUTO_ACCESS);
    // The value replaces the arguments: with arguments from 40 and a 4-byte value at 90, it moves
    // to 40 and esp_ becomes 44. The two ranges may overlap, hence memmove.
    std::memmove(stack_ + arguments, stack_ + start, size);
    esp_ = arguments + size;
    popSlots(6);
    if (!format64_) {
        // The mark goes below the returned value, so debugLine still counts that value among its
        // arguments.
        argMark_ = arguments;
        argMarked_ = true;
    }
}

// What follows 0xB9: a scalar load or literal, then 0x83 of an auto-array element is a pointer
// into the stack.
void Machine::returnPointerCheck() {
    // Looks ahead on a copy of pc_, so nothing is executed or skipped. Reaching the end of the
    // image just ends the check.
    uint32_t at = pc_;
    auto peek = [&](uint8_t* b) {
        if (at >= imageSize_) return false;
        *b = image_[at++];
        return true;
    };
    auto decode = [&](uint16_t* op) {
        uint8_t b = 0;
        do {
            if (!peek(&b)) return false;
        } while (b == 0);
        if (isPrefix(b)) {
            uint8_t n = 0;
            if (!peek(&n)) return false;
            *op = uint16_t(n + 0x100 * (0x100 - b));
        } else {
            *op = b;
        }
        return true;
    };
    uint16_t op = 0;
    if (!decode(&op)) return;
    uint32_t skip = 0;
    // Passes over the operand of the load or literal that gives the index: 1, 2 or 4 bytes by
    // opcode. Anything else is not the pattern looked for.
    if ((op >= 0x01 && op <= 0x03) || (op >= 0x13 && op <= 0x15) || (op >= 0x19 && op <= 0x1B) ||
        (op >= 0x28 && op <= 0x2A) || op == 0x41)
        skip = 1;
    else if ((op >= 0x04 && op <= 0x06) || (op >= 0x1C && op <= 0x1E) ||
             (op >= 0x2B && op <= 0x2D) || (op >= 0x31 && op <= 0x33) ||
             (op >= 0x37 && op <= 0x39) || op == 0x42)
        skip = 2;
    else if (op == 0x43)
        skip = 4;
    else
        return;
    at += skip;
    uint8_t b = 0;
    if (!peek(&b)) return;
    if (b == 0x00 || b == 0xBD) {
        if (!peek(&b)) return;
    }
    if (b != 0x83) return;
    uint16_t sub = 0;
    if (!decode(&sub)) return;
    // These are the auto-array rows. The bytes 41 02 83 07 are caught: literal index 2,
    // address-of, then an auto array of bytes.
    if (sub >= 0x07 && sub <= 0x0C)
        fail(GPD_ERROR_RETURN_POINTER, "GPD runtime error: cannot return pointer into stack.\n\n");
}

void Machine::waitForEvents() {
    // The mask is followed by one word for each set bit, lowest bit first.
    const uint16_t wanted = next16();
    const uint32_t words = pc_;
    const int n = std::popcount(wanted);
    for (int i = 0; i < n; ++i)
        code16(words + 2 * uint32_t(i)); // the back-offsets lie inside the code
    // Without a channel or a wanted event, execution goes on behind the list.
    pc_ = words + 2 * uint32_t(n);
    const TLChannelHandle binding{channel_};
    const uint32_t got = channel_ ? TLChannelPoll(&binding, wanted, 0) : 0;
    uint32_t word = words;
    for (int bit = 0; bit < 16; ++bit) {
        if (!(wanted & (1u << bit))) continue;
        // The lowest bit that has arrived wins. With a mask of 0x0005 and only bit 2 arrived, the
        // second word is used, and its offset counts back from that word's own place.
        if (got & (1u << bit)) {
            pc_ = word - code16(word);
            return;
        }
        word += 2;
    }
}

uint16_t Machine::breakpoint() {
    uint8_t saved = 0;
    // The byte that the breakpoint replaced goes back to the cycle as the next opcode. pc_ already
    // stands behind it, so the original instruction runs with its own operands and the patch can
    // stay in place.
    if (GpdBreakpointHit(&c_, ipc_, &saved)) return saved;
    badOpcode(0xFB, format64_ ? "main opcode 32_64" : "main opcode 32");
}

void Machine::debugLine() {
    // The arguments begin at the mark. In the 64-bit format a mark serves one line only, and
    // without one they begin right after the autos.
    const uint32_t start = format64_ ? (argMarked_ ? argMark_ : autoEnd_) : argMark_;
    if (format64_) argMarked_ = false;
    // There must be room for at least the line number (2 bytes) and the format's pointer.
    if (start > esp_ || esp_ - start < 2 + ptrSize_) regionFault(GPD_ERROR_AUTO_ACCESS);
    const uint16_t line = rd16(stack_ + start);
    const uint32_t format = rd32(stack_ + start + 2);
    const char* f = text(format, nullptr);
    if (!f) regionFault(GPD_ERROR_ADDRESS); // the format must be a text inside one region
    struct Resolver {
        static const char* text(void* self, uint32_t address, size_t* readable) {
            return static_cast<const Machine*>(self)->text(address, readable);
        }
    };
    // What follows the pointer is handed over raw. The resolver lets the formatter turn text
    // addresses among the arguments into readable memory by the same region rules.
    const DbgArgs args{stack_ + start + 2 + ptrSize_, esp_ - start - 2 - ptrSize_,
                       uint16_t(version_), &Resolver::text, this};
    DbgLine(channel_, f, &args, line);
    esp_ = start;
}

// ---- the instruction cycle ----

void Machine::checksBefore() {
    // Read again each time, because the program can change the level through a system variable.
    // step_ counting below covers every opcode passed to step, so an assignment counts twice.
    level_ = GpdDebugLevelNow();
    ++steps_;
    if (level_ >= 1 && esp_ >= csp_)
        fail(GPD_ERROR_STACK_OVERFLOW,
             "GPD runtime error: stack overflow has been encountered (%s).\n\n", "main loop");
    if (channel_ && channel_->terminate.load(std::memory_order_relaxed))
        TLSlaveCheckAbort(channel_);
    // Breakpoint bytes are changed here, on the interpreter's own thread, and so never in the
    // middle of an opcode's work.
    if (c_.debugPending.load(std::memory_order_relaxed)) GpdDebuggerSync(&c_);
    if (level_ >= 3 || ++counter_ >= 100) periodicChecks();
    // Tested before the opcode runs: a budget of 1000 lets 1000 steps through and ends the run at
    // the 1001st.
    if (budget_ && steps_ > budget_) end(GPD_RUN_BUDGET_SPENT);
}

// Level 3 before every instruction; below, once in 100: the checks of level 2 and a yield.
void Machine::periodicChecks() {
    if (level_ >= 3) {
        checkCrc("main loop");
        checkAllBackwalls();
        return;
    }
    // Below level 3 the yield comes at every level, so a tight loop in the program still gives
    // other threads a turn.
    counter_ = 0;
    if (level_ == 2) {
        checkCrc("main loop");
        checkAllBackwalls();
    }
    ++yields_;
    OSYield();
}

uint16_t Machine::step(uint16_t op) {
    switch (op) {
    case 0x00:
    case 0x84:
    case 0x85:
        return kNone;
    case 0x41:
        push16(next8());
        return kNone;
    case 0x42:
        push16(next16());
        return kNone;
    case 0x43:
        push32(next32());
        return kNone;
    case 0x10E: {
        // Taken before next16 moves pc_, since the offset counts from the operand. The result
        // points to data inside the image.
        const uint32_t at = pc_;
        pushPtr(GPD_VA_IMAGE + at + next16());
        return kNone;
    }
    case 0x40:
        push16(GpdSystemVariable(pop16()));
        return kNone;
    case 0xBE:
        pushZeros(2);
        return kNone;
    case 0xB3:
    case 0xBD:
        drop(2);
        return kNone;
    case 0xB4:
        drop(4);
        return kNone;
    case 0xA0:
    case 0xA1:
    case 0xA2: {
        const uint32_t p = popPtr();
        // Made at every debug level, unlike the null tests of the indexed pointer forms, which
        // start at level 1.
        nullCheck(p);
        const uint32_t w = op == 0xA0 ? 1 : op == 0xA1 ? 2 : 4;
        pushWidth(w == 4 ? 4 : 2, load(p, w));
        return kNone;
    }
    case 0x83:
        unaryAddress();
        return kNone;
    case 0xA3:
        pointerAddress();
        return kNone;
    case 0x86:
        push16(uint16_t(-pop16()));
        return kNone;
    case 0x87:
        push32(uint32_t(0u - pop32()));
        return kNone;
    case 0x88:
        push16(uint16_t(~pop16()));
        return kNone;
    case 0x89:
        push32(~pop32());
        return kNone;
    case 0x8A:
        push16(pop16() == 0);
        return kNone;
    case 0x8B:
        push16(pop32() == 0);
        return kNone;
    case 0x78:
    case 0x79:
    case 0x7A:
    case 0x7B:
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F:
    case 0x80:
    case 0x81:
        return assign(op);
    case 0xA4:
    case 0xA5:
    case 0xA6:
    case 0xA7:
    case 0xA8:
    case 0xA9:
    case 0xAA:
    case 0xAB:
    case 0xAC:
    case 0xAD:
    case 0xAE:
    case 0xAF:
        jump(op);
        return kNone;
    case 0xB0:
    case 0xB1:
    case 0xB2:
        switchTable(op);
        return kNone;
    case 0xB5:
        pushSlot(fp_);
        pushSlot(esp_);
        return kNone;
    case 0xB6:
        callFunction(false, "OPCODE_FN_CLOSE_QUICK");
        return kNone;
    case 0xB8:
        callFunction(true, "OPCODE_FN_QUICK");
        return kNone;
    case 0xBB:
        returnPlain();
        return kNone;
    case 0xB9:
        openReturnValue();
        return kNone;
    case 0xBA:
        returnValue();
        return kNone;
    case 0xBC:
        waitForEvents();
        return kNone;
    case 0xFB:
        return breakpoint();
    case 0xE3:
        DebuggerStateTrace(&c_, next16());
        return kNone;
    case 0x12E:
        debugLine();
        return kNone;
    case 0xFF:
        // The page from 0x100 is open to both formats; the 64-bit format adds 0x200 to 0x400
        // below. The combined opcode comes back through step in the same cycle.
        return uint16_t(0x100 + next8());
    default:
        break;
    }
    if (op >= 0x01 && op <= 0x3C) {
        loadVariable(op);
        return kNone;
    }
    if ((op >= 0x44 && op <= 0x77) || (op >= 0x8C && op <= 0x9F)) {
        binary(op);
        return kNone;
    }
    // In the 32-bit format these opcodes go on to builtin and, if it does not know them either,
    // end as bad opcodes.
    if (format64_) {
        switch (op) {
        case 0xFE:
        case 0xFD:
        case 0xFC:
            return uint16_t(next8() + 0x100 * (0x100 - op));
        case 0xC3:
        case 0xC6:
            pushZeros(2);
            return kNone;
        // Pushing 6 zero bytes after a 2-byte value, or 4 after a 4-byte one, makes up the 8 bytes
        // that a pointer takes in this format. 0x432 and 0x433 drop the same amounts.
        case 0x414:
            pushZeros(6);
            return kNone;
        case 0x415:
            pushZeros(4);
            return kNone;
        case 0xF5:
            drop(2);
            return kNone;
        case 0x433:
            drop(4);
            return kNone;
        case 0x432:
            drop(6);
            return kNone;
        case 0x411:
            return assign(op);
        // Marks where the arguments of a following debug line begin.
        case 0x416:
            argMark_ = esp_;
            argMarked_ = true;
            return kNone;
        case 0x42D:
        case 0x42E:
        case 0x42F:
        case 0x430:
            jump(op);
            return kNone;
        case 0x417:
        case 0x419:
        case 0x41B:
        case 0x41C:
        case 0x41D:
        case 0x41E:
        case 0x41F:
        case 0x420:
        case 0x425:
        case 0x426:
        case 0x427:
        case 0x428:
        case 0x431:
            pointerOperator(op);
            return kNone;
        default:
            break;
        }
    }
    if (builtin(op)) return kNone;
    badOpcode(op, format64_ ? "main opcode 32_64" : "main opcode 32");
}

int16_t Machine::run() {
    // Its destructor runs on every way out, exceptions included, so the counters are published and
    // a debugger run that was begun is also ended.
    struct Finish {
        Machine& m;
        ~Finish() {
            t_lastSteps = m.steps_;
            t_lastYields = m.yields_;
            if (m.debugging_) GpdDebuggerRunEnd(&m.c_);
        }
    } finish{*this};
    try {
        budget_ = g_budget.load();
        image_ = c_.image;
        imageSize_ = image_ ? std::min(c_.imageSize, GPD_IMAGE_BYTES_MAX) : 0;
        uint32_t version = 0;
        GpdReadU32(image_, imageSize_, GPD_VERSION, &version);
        version_ = version;
        backwalls_ = GpdHasBackwalls(version_);
        // Settled before the debugger starts, because the breakpoint bytes it patches in would
        // change the image's checksum.
        crcGood_ = !backwalls_ || imageCrcAsLoaded();
        // Step 2: the debugger, and with it the run's own copy of the image.
        if (c_.debuggerEnabled && version_ >= GPD_VERSION_DEBUG_MIN) {
            const bool wasOpen = c_.panelOpen != 0;
            GpdDebuggerOpen(&c_);
            GpdDebuggerRunBegin(&c_);
            debugging_ = true;
            // GpdDebuggerRunBegin may have moved the context to its own copy, and the patches
            // exist only there.
            image_ = c_.image;
            // Reported only when this run opened the panel, not when it was open already.
            if (!wasOpen && c_.panelOpen && c_.breakpointFn)
                c_.breakpointFn(c_.breakpointHandle, "start of main()");
        }
        stack_ = c_.stack;
        stackSize_ = stack_ ? uint32_t(c_.stackWords) * 2 : 0;
        auto map = [&](RegionIndex r, uint8_t* data, uint32_t size, int16_t code, bool writable) {
            // Missing memory gets size 0, so no offset lies inside it. The code is the error that
            // belongs to the region.
            regions_[r] = Region{data, data ? size : 0, code, writable};
        };
        map(kImage, const_cast<uint8_t*>(image_), imageSize_, GPD_ERROR_ADDRESS, false);
        map(kStack, stack_, stackSize_, GPD_ERROR_AUTO_ACCESS, true);
        map(kGlobals, c_.globals, c_.globalSize, GPD_ERROR_GLOBAL_ACCESS, true);
        // The ComParameter spaces and their lock maps share one size, which lets assign use the
        // same offset in both.
        const uint32_t cp = c_.comParamSize;
        map(kStatic, c_.statics, cp, GPD_ERROR_COMPARAM_ACCESS, true);
        map(kVariant, c_.variant, cp, GPD_ERROR_COMPARAM_ACCESS, true);
        map(kWorkingA, c_.workingA, cp, GPD_ERROR_COMPARAM_ACCESS, true);
        map(kWorkingB, c_.workingB, cp, GPD_ERROR_COMPARAM_ACCESS, true);
        map(kVariantLock, c_.variantLock, cp, GPD_ERROR_COMPARAM_ACCESS, true);
        map(kWorkingLockA, c_.workingLockA, cp, GPD_ERROR_COMPARAM_ACCESS, true);
        map(kWorkingLockB, c_.workingLockB, cp, GPD_ERROR_COMPARAM_ACCESS, true);
        if (channel_) {
            map(kHostMessage, channel_->local.hostMessage, sizeof channel_->local.hostMessage,
                GPD_ERROR_ADDRESS, true);
            map(kMessages, channel_->local.messages.bytes, TL_MESSAGE_SPACE_BYTES,
                GPD_ERROR_ADDRESS, true);
        }
        level_ = GpdDebugLevelNow();
        // Step 3 to 7. Debug level 0 makes no check but the dereferences' null test.
        if (level_ >= 1) checkCrc("main");
        // The entry is a function header, so it is both the current header and the place
        // enterFunction reads from.
        pc_ = header_ = c_.entry;
        fp_ = esp_ = 0;
        csp_ = csp0_ = stackSize_;
        setBackwalls();
        ipc_ = pc_;
        enterFunction("entry");
        if (level_ >= 1) {
            // enterFunction lets the autos fill the stack exactly to csp_; from level 1 on, that
            // already counts as an overflow.
            if (esp_ >= csp_)
                fail(GPD_ERROR_STACK_OVERFLOW,
                     "GPD runtime error: stack overflow has been encountered (%s).\n\n", "entry");
            checkAllBackwalls();
        }
        for (;;) {
            // Kept for the whole cycle, because pc_ moves as operands are read. breakpoint needs
            // the instruction's own offset to find its record.
            ipc_ = pc_;
            uint16_t op = next8();
            // Repeats while step hands back another opcode, with the checks made before each one.
            do {
                checksBefore();
                op = step(op);
            } while (op != kNone);
        }
    } catch (const RunEnd& e) {
        return e.code;
    }
}

} // namespace gpdvm

// Each call builds a new Machine, so between runs only what the context holds is carried over.
int16_t GpdMainLoop32(GpdRunContext* context) {
    if (!context) return GPD_ERROR_BAD_OPCODE;
    return gpdvm::Machine(context, false).run();
}

int16_t GpdMainLoop32_64(GpdRunContext* context) {
    if (!context) return GPD_ERROR_BAD_OPCODE;
    return gpdvm::Machine(context, true).run();
}

int16_t GpdRun(GpdRunContext* context) {
    if (!context) return GPD_ERROR_BAD_OPCODE;
    uint32_t version = 0;
    GpdReadU32(context->image, context->imageSize, GPD_VERSION, &version);
    // The image's version alone picks the stack format.
    return version >= GPD_VERSION_32_64 ? GpdMainLoop32_64(context) : GpdMainLoop32(context);
}
