/*
 * Finds the one BoardFile that all users in the process share and carries out memory requests on
 * it. sharedBoard turns a path into a device and inode pair and looks that up in a cache of weak
 * pointers, so a board stays open just as long as somebody holds it. boardMemory checks a whole
 * request before it touches anything, then walks it byte by byte or word by word. Each step goes
 * to page memory below DPR_SEMAPHORE_OFFSET and to the host's semaphores from there on.
 */
#include "board_memory.h"

#include <chrono>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace windrv {
namespace {

// Guards boardCache(). sharedBoard holds it across the open as well, so two threads asking for the
// same new board cannot each open it.
std::mutex g_cacheLock;
// By device and inode, so a board file made again under the same name is a new board.
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<dprsim::BoardFile>>& boardCache() {
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<dprsim::BoardFile>> c;
    return c;
}

} // namespace

std::shared_ptr<dprsim::BoardFile> sharedBoard(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return nullptr;
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    std::lock_guard<std::mutex> g(g_cacheLock);
    // An expired entry, or the empty one that operator[] has just made, locks to null and falls
    // through to a fresh open.
    if (auto b = boardCache()[key].lock()) return b;
    std::shared_ptr<dprsim::BoardFile> b(dprsim::BoardFile::open(path).release());
    if (b) boardCache()[key] = b;
    return b;
}

void awaitSlaveResets(const dprsim::BoardFile& board, uint16_t asserted) {
    constexpr auto kLimit = std::chrono::milliseconds(500);
    // One deadline serves all pages together, so the wait stays near 500 ms however many lines
    // went low.
    const auto end = std::chrono::steady_clock::now() + kLimit;
    for (unsigned page = 1; page <= DPR_PAGES_MAX; ++page) {
        if (!(asserted >> (page - 1) & 1u)) continue;
        while (board.firmwareRunning(page) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

bool isMemoryRequest(uint32_t code) {
    switch (code & ~WIN_DPR_BOARD2) {
    case WIN_DPR_MEM_BYTE_READ:
    case WIN_DPR_MEM_BYTE_WRITE:
    case WIN_DPR_MEM_WORD_READ:
    case WIN_DPR_MEM_WORD_WRITE:
        return true;
    default:
        return false;
    }
}

bool boardMemory(dprsim::BoardFile& b, unsigned page, uint32_t code, const WinDprTransfer& t) {
    const uint32_t base = code & ~WIN_DPR_BOARD2;
    if (!isMemoryRequest(code)) return false;
    uint8_t* data = reinterpret_cast<uint8_t*>(uintptr_t(t.data));
    const bool words = base == WIN_DPR_MEM_WORD_READ || base == WIN_DPR_MEM_WORD_WRITE;
    const bool write = base == WIN_DPR_MEM_BYTE_WRITE || base == WIN_DPR_MEM_WORD_WRITE;
    // Widened before doubling: 0x80000000 words are 0x100000000 bytes, which 32 bits would wrap to
    // 0 and let past the range check.
    const uint64_t bytes = words ? uint64_t(t.count) * 2 : t.count;
    if (uint64_t(t.offset) + bytes > DPR_SPACE_BYTES || (words && t.offset % 2) || (bytes && !data))
        return false;
    for (uint32_t i = 0; i < bytes; i += words ? 2 : 1) {
        const uint32_t at = t.offset + i;
        if (at >= DPR_SEMAPHORE_OFFSET) {
            // Each semaphore takes two bytes of address space. Only the even byte acts: an odd
            // byte access reads 0 and its write is dropped.
            const unsigned n = (at - DPR_SEMAPHORE_OFFSET) / 2;
            const bool low = at % 2 == 0;
            if (write) {
                const uint16_t v = uint16_t(data[i] | (words ? data[i + 1] << 8 : 0));
                if (low) b.write(dprsim::Side::Host, n, v);
            } else {
                const uint16_t v = low ? b.view(dprsim::Side::Host, n) : 0;
                data[i] = uint8_t(v);
                if (words) data[i + 1] = uint8_t(v >> 8);
            }
        } else if (words) {
            // A word moves its two bytes in memory order, in one access.
            if (write) {
                b.storeWord(page, at, uint16_t(data[i] | data[i + 1] << 8));
            } else {
                const uint16_t v = b.loadWord(page, at);
                data[i] = uint8_t(v);
                data[i + 1] = uint8_t(v >> 8);
            }
        } else if (write) {
            b.storeByte(page, at, data[i]);
        } else {
            data[i] = b.loadByte(page, at);
        }
    }
    return true;
}

} // namespace windrv
