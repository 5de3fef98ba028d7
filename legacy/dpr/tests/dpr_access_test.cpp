// The DPR access layer: values little-endian, the window never left, the hooks with their flush
// reads, and the lock and page order.
#include "legacydpr/dpr_access.h"

#include "dpr/dpr_layout.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vector>

namespace {

// A 16 KB window with no memory before or after it: an access outside faults.
class GuardedWindow {
  public:
    GuardedWindow() {
        // The whole span is reserved without access, then the middle is opened. mprotect works on
        // whole pages, so the 4096-byte margin presumes a page size that divides it. The opened
        // memory starts as zeros.
        void* p = mmap(nullptr, kSpan, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<uint8_t*>(p);
        mprotect(base_ + 4096, DPR_WINDOW_BYTES, PROT_READ | PROT_WRITE);
    }
    ~GuardedWindow() { munmap(base_, kSpan); }
    uint8_t* window() const { return base_ + 4096; }

  private:
    static constexpr size_t kSpan = DPR_WINDOW_BYTES + 2 * 4096;
    uint8_t* base_;
};

// Hooks over a memory of their own that note every call.
struct HookCall {
    char kind; // 'w' write, 'r' read, 'l' lock, 'p' pre-page, 'o' port write
    uint32_t a;
    uint32_t b;
    bool destination;
    // Member-wise equality lets a test compare the whole recorded sequence, order included.
    bool operator==(const HookCall&) const = default;
};
std::vector<HookCall> g_calls;
uint8_t g_memory[DPR_SPACE_BYTES];

void hookWrite(uint16_t board, const void* source, uint16_t offset, uint16_t length) {
    // The call is noted before the check, so an access with a wrong board or range still appears
    // in the list although the memory stays unchanged.
    g_calls.push_back({'w', offset, length, true});
    if (board == 3 && offset + length <= sizeof g_memory)
        std::memcpy(g_memory + offset, source, length);
}
uint32_t hookRead(uint16_t board, void* destination, uint16_t offset, uint16_t length) {
    g_calls.push_back({'r', offset, length, destination != nullptr});
    if (board != 3 || offset + length > sizeof g_memory) return 0;
    // With a destination the bytes are copied and the result is 0. Without one, up to four bytes
    // come back as a little-endian value, as the flush reads and value reads expect.
    if (destination) {
        std::memcpy(destination, g_memory + offset, length);
        return 0;
    }
    uint32_t v = 0;
    for (unsigned i = 0; i < length && i < 4; ++i)
        v |= uint32_t(g_memory[offset + i]) << (8 * i);
    return v;
}
uint16_t hookLock(TLDeviceContext*, uint16_t request) {
    g_calls.push_back({'l', request, 0, false});
    return 0;
}
void hookPrePage(TLDeviceContext*) {
    g_calls.push_back({'p', 0, 0, false});
}
void hookPortWrite(uint32_t port, uint16_t value) {
    g_calls.push_back({'o', port, value, false});
}

// The window pointer is left null, so accesses go through the hooks. The call list and memory are
// shared by the tests and have to be cleared here.
void useHooks(TLDeviceContext& d) {
    d.letter = TL_LETTER_FALCON;
    d.dprBoard = 3;
    d.dprWrite = hookWrite;
    d.dprRead = hookRead;
    g_calls.clear();
    std::memset(g_memory, 0, sizeof g_memory);
}

// A flush read has no destination: two bytes are read and the value is not used.
constexpr HookCall kFlush{'r', DPR_FLUSH_OFFSET, 2, false};

} // namespace

TEST(DprAccess, WindowValuesAreLittleEndianAtAnyOffset) {
    GuardedWindow g;
    TLDeviceContext d{};
    d.dprWindow = g.window();
    DPRWrite16(&d, 0x100, 0x1234);
    DPRWrite32(&d, 0x201, 0xA1B2C3D4); // unaligned
    // The last byte of the window, so a limit set one too low would show here.
    DPRWrite8(&d, 0x3FFF, 0x5A);
    EXPECT_EQ(g.window()[0x100], 0x34);
    EXPECT_EQ(g.window()[0x101], 0x12);
    EXPECT_EQ(g.window()[0x201], 0xD4);
    EXPECT_EQ(g.window()[0x204], 0xA1);
    EXPECT_EQ(DPRRead16(&d, 0x100), 0x1234);
    EXPECT_EQ(DPRRead16(&d, 0x101), 0x0012) << "odd offset: bytes 0x101 and 0x102";
    EXPECT_EQ(DPRRead32(&d, 0x201), 0xA1B2C3D4u);
    EXPECT_EQ(DPRRead8(&d, 0x3FFF), 0x5A);
    const uint8_t block[3] = {1, 2, 3};
    uint8_t back[3] = {};
    // Offset 0x3FFD plus 3 ends exactly at 0x4000, which must still be accepted.
    ASSERT_TRUE(DPRWriteBlock(&d, 0x3FFD, block, 3));
    ASSERT_TRUE(DPRReadBlock(&d, 0x3FFD, back, 3));
    EXPECT_EQ(std::memcmp(back, block, 3), 0);
    ASSERT_TRUE(DPRFillBlock(&d, 0, 0xEE, 16));
    // Bytes 12 to 15 are the last four of the sixteen filled.
    EXPECT_EQ(DPRRead32(&d, 12), 0xEEEEEEEEu);
}

// Whatever offset and length a caller or the card gives, nothing outside the 16 KB is reached:
// the window has no memory around it, and the hooks are not called.
TEST(DprAccess, AccessesOutsideTheWindowTouchNothing) {
    GuardedWindow g;
    TLDeviceContext window{};
    window.dprWindow = g.window();
    TLDeviceContext hooks{};
    useHooks(hooks);
    struct Row {
        uint32_t offset;
        uint32_t length;
    };
    // Each row breaks the limit in its own way: 0x3FF0 plus 17 ends one byte too far, 0xFFFFFFFF
    // plus 2 wraps round to 1 in 32 bits, and 0x10000 would become 0 in the hooks' 16-bit offset.
    const Row rows[] = {{0x4000, 1},  {0x3FFF, 2}, {0x3FFD, 4}, {0xFFFFFFFF, 2},
                        {0x3FF0, 17}, {0, 0x4001}, {0x10000, 1}};
    for (TLDeviceContext* d : {&window, &hooks}) {
        for (const Row& r : rows) {
            std::vector<uint8_t> buffer(r.length + 1, 0xA5);
            if (r.length == 1) {
                DPRWrite8(d, r.offset, 1);
                EXPECT_EQ(DPRRead8(d, r.offset), 0);
            } else if (r.length == 2) {
                DPRWrite16(d, r.offset, 1);
                EXPECT_EQ(DPRRead16(d, r.offset), 0);
            } else if (r.length == 4) {
                DPRWrite32(d, r.offset, 1);
                EXPECT_EQ(DPRRead32(d, r.offset), 0u);
            }
            EXPECT_FALSE(DPRReadBlock(d, r.offset, buffer.data(), r.length)) << r.offset;
            EXPECT_FALSE(DPRWriteBlock(d, r.offset, buffer.data(), r.length)) << r.offset;
            EXPECT_FALSE(DPRFillBlock(d, r.offset, 0, r.length)) << r.offset;
            EXPECT_EQ(buffer[0], 0xA5) << "the destination is left alone";
        }
        EXPECT_EQ(DPRReadSemaphore(d, 0), 0) << "a device without semaphores";
        DPRWriteSemaphore(d, 0, 0);
    }
    // Checked after both devices have run, so the semaphore accesses above must not have reached a
    // hook either.
    EXPECT_TRUE(g_calls.empty());
    TLDeviceContext none{};
    EXPECT_EQ(DPRRead16(&none, 0), 0) << "neither window nor hooks";
    // Even a read of zero bytes fails when there is nothing to read from.
    EXPECT_FALSE(DPRReadBlock(&none, 0, nullptr, 0));
    EXPECT_EQ(DPRRead8(nullptr, 0), 0);
}

TEST(DprAccess, HooksReadAfterAndWriteBeforeTheFlushRead) {
    TLDeviceContext d{};
    useHooks(d);
    DPRWrite16(&d, 0x20, 0xBEEF);
    EXPECT_EQ(g_memory[0x20], 0xEF) << "little-endian bytes to the hook";
    EXPECT_EQ(DPRRead16(&d, 0x20), 0xBEEF);
    uint8_t block[5];
    ASSERT_TRUE(DPRReadBlock(&d, 0x1F, block, 5));
    // The block starts at 0x1F, so its second byte is the low byte written at 0x20.
    EXPECT_EQ(block[1], 0xEF);
    const std::vector<HookCall> expected = {
        {'w', 0x20, 2, true},
        kFlush, // a write, then the flush read
        kFlush,
        {'r', 0x20, 2, false}, // the flush read, then a read
        kFlush,
        {'r', 0x1F, 5, true},
    };
    EXPECT_EQ(g_calls, expected);
    g_calls.clear();
    ASSERT_TRUE(DPRFillBlock(&d, 0, 0x11, 250));
    // 250 bytes go out as 100, 100 and 50, with a flush read after each piece rather than once at
    // the end.
    const std::vector<HookCall> pieces = {
        {'w', 0, 100, true}, kFlush, {'w', 100, 100, true}, kFlush, {'w', 200, 50, true}, kFlush};
    EXPECT_EQ(g_calls, pieces) << "pieces of at most 100 bytes";
    d.dprSemaphores = DPR_SEMAPHORES;
    g_calls.clear();
    DPRWriteSemaphore(&d, 7, 0);
    // Semaphore 7 lies at 0x4000 + 2 * 7, just past the 16 KB window, so semaphores need a range
    // check of their own.
    EXPECT_EQ(g_calls.front(), (HookCall{'w', 0x400E, 2, true}));
    EXPECT_EQ(DPRReadSemaphore(&d, 8), 0) << "there are eight";
}

TEST(DprAccess, SelectPageTakesTheLockThenPrePageThenWritesThePage) {
    TLDeviceContext d{};
    useHooks(d);
    DPRSelectPage(&d);
    // The unlock hands back the value it is given, so a caller can release the lock and return its
    // status in one statement.
    EXPECT_EQ(DPRUnlock(&d, -7), -7);
    EXPECT_TRUE(g_calls.empty()) << "no lock hook, no page: nothing";
    d.dprLock = hookLock;
    const TLDprPage page{0x2C0, 0x53};
    d.dprPage = &page;
    d.dprPrePage = hookPrePage;
    d.dprPortWrite = hookPortWrite;
    DPRSelectPage(&d);
    EXPECT_EQ(DPRUnlock(&d, 3), 3);
    DPRLockSecond(&d);
    DPRUnlockSecond(&d);
    DPRLock(&d, DPRChannelLockRequest(DPR_LOCK_CHANNEL, 2));
    // The pre-page hook runs under the device lock and before the port write. The second lock uses
    // the mux requests, and channel 2's lock request is expected as 0x0204.
    const std::vector<HookCall> expected = {
        {'l', DPR_LOCK_DEVICE, 0, false}, {'p', 0, 0, false},
        {'o', 0x2C0, 0x53, false},        {'l', DPR_UNLOCK_DEVICE, 0, false},
        {'l', DPR_LOCK_MUX, 0, false},    {'l', DPR_UNLOCK_MUX, 0, false},
        {'l', 0x0204, 0, false}};
    EXPECT_EQ(g_calls, expected);
    g_calls.clear();
    d.dprPrePage = nullptr;
    DPRSelectPage(&d);
    EXPECT_EQ(g_calls.size(), 2u) << "lock and page, no pre-page hook";
}
