// What the window boards and the ISA boards share: one board file per board file of the process,
// and the memory requests (byte and word reads and writes) on a given page of a board.
#pragma once
#include "dprsim/board_file.h"

#include "outside/win_device.h"

#include <memory>
#include <string>

namespace windrv {

// The board file at `path`, shared by every user in the process; null when there is none.
std::shared_ptr<dprsim::BoardFile> sharedBoard(const std::string& path);

// A slave held in reset stops at once, as on the board: returns once the firmware of each page
// whose line went low (bit page - 1 of `asserted`) has stopped (bounded, for a firmware process
// that hangs).
void awaitSlaveResets(const dprsim::BoardFile& board, uint16_t asserted);

// Whether `code` (board 2's codes included) is one of the four memory requests.
bool isMemoryRequest(uint32_t code);
// A memory request on `page` of the board (a page the board does not have reads 0xFF and loses
// writes) and, from DPR_SEMAPHORE_OFFSET on, the host's side of its semaphores. False, with
// nothing touched, when offset + bytes leave DPR_SPACE_BYTES, a word request has an odd offset
// or the data address is missing.
bool boardMemory(dprsim::BoardFile& board, unsigned page, uint32_t code, const WinDprTransfer& t);

} // namespace windrv
