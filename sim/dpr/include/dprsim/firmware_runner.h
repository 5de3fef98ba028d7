// What makes a board's slave run: it follows the slave's reset line (bit page-1 of the control
// register) and runs the personality on a thread of its own while the line is released.
#pragma once
#include "dprsim/board_file.h"
#include "dprsim/personality.h"

#include <atomic>
#include <thread>

namespace dprsim {

class FirmwareRunner {
  public:
    FirmwareRunner(BoardFile& board, const Personality& personality, unsigned page = 1,
                   PersonalityOptions options = {});
    ~FirmwareRunner();
    FirmwareRunner(const FirmwareRunner&) = delete;
    FirmwareRunner& operator=(const FirmwareRunner&) = delete;

    // One look at the reset line: starts the firmware on a release, stops it on a reset.
    void poll();
    // Looks every millisecond until `quit` is set, then stops the firmware.
    void run(const std::atomic<bool>& quit);
    bool running() const { return thread_.joinable(); }

  private:
    void start();
    void stop();
    BoardFile& board_;
    const Personality& personality_;
    unsigned page_;
    PersonalityOptions options_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    uint32_t resetsAtStart_ = 0;
};

} // namespace dprsim
