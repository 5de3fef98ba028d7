// The window boards of the simulation folder as the driver stand-in serves them: the board files
// "dpr1.mem" (board 1, query index 0) and "dpr2.mem" (board 2) that dprfw makes, and the request
// set of outside/win_device.h that the Vireo, maker's and PCI card drivers share: ports and
// registers, memory bytes and words, board query, window map and unmap.
//
// - A board file that is missing or not a board (dprsim::BoardFile::open) is no board: every
//   request for it fails. Boards are looked at when the set is made (at the device's open).
// - Ports and registers are one file of DPR_PORTS 16-bit registers per board (dpr_layout.h);
//   a port request moves 16 bits, a register request the low 8. Writing the page register
//   remaps every window of the board in this process.
// - Memory requests reach the selected page (a page the board does not have reads 0xFF and
//   loses writes) and, from DPR_SEMAPHORE_OFFSET on, the host's side of the semaphores. Offset
//   + bytes must lie within DPR_SPACE_BYTES, word requests need an even offset.
// - A window is the selected 16 KB page at a fixed address with the semaphore page right behind
//   it: a page write maps the new page at the same address (MAP_FIXED), so the PC's window
//   pointer stays valid and shows the other page. Windows live until they are unmapped or the
//   set goes.
#pragma once
#include "dprsim/board_file.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace windrv {

// A window: DPR_WINDOW_BYTES of page, then one system page of which the first
// 2 * DPR_SEMAPHORES bytes are the semaphore registers.
constexpr size_t kWindowSpan = DPR_WINDOW_BYTES + 0x1000;

class WindowBoards {
  public:
    explicit WindowBoards(const std::string& simDir);
    ~WindowBoards();
    WindowBoards(const WindowBoards&) = delete;
    WindowBoards& operator=(const WindowBoards&) = delete;

    // Whether `code` is a request of this set.
    static bool isBoardRequest(uint32_t code);
    // One request of the set (false: it failed, nothing touched).
    bool control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned);

    // The board of query index 0 or 1, or null.
    dprsim::BoardFile* board(unsigned index) const;
    // A window of the board that this set maps once and keeps (the Vireo driver's own); null
    // without the board.
    uint8_t* driverWindow(unsigned index);
    // Maps a new window of the board; null without the board or when mapping fails.
    uint8_t* mapWindow(unsigned index);
    // Unmaps a window that this set mapped; false for any other address.
    bool unmapWindow(uint8_t* base);
    // Writes the page register of the board and remaps its windows in this process.
    void selectPage(unsigned index, uint16_t page);

  private:
    bool transfer(uint32_t code, const void* in, uint32_t inSize, uint32_t outSize);
    bool query(const void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned);
    std::shared_ptr<dprsim::BoardFile> boards_[2];
    uint8_t* driverWindows_[2] = {nullptr, nullptr};
    std::vector<uint8_t*> windows_;
};

} // namespace windrv
