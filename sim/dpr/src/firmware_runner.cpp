/*
 * Runs a page's personality on its own thread while the board reports that page's slave released,
 * and ends it when the slave goes back into reset. run() polls about once a millisecond. start()
 * and stop() keep the thread and the board's running mark in step.
 */
#include "dprsim/firmware_runner.h"

#include <chrono>
#include <utility>

namespace dprsim {

FirmwareRunner::FirmwareRunner(BoardFile& board, const Personality& personality, unsigned page,
                               PersonalityOptions options)
    : board_(board), personality_(personality), page_(page), options_(std::move(options)) {}

FirmwareRunner::~FirmwareRunner() {
    stop();
}

void FirmwareRunner::poll() {
    const bool released = board_.slaveReleased(page_);
    // A reset shorter than a look stops the firmware all the same; it starts again.
    if (running() && board_.resetCount(page_) != resetsAtStart_) stop();
    if (released && !running()) start();
    if (!released && running()) stop();
}

void FirmwareRunner::run(const std::atomic<bool>& quit) {
    while (!quit.load(std::memory_order_acquire)) {
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop();
}

void FirmwareRunner::start() {
    // Read before the thread starts, so a reset that falls during the start shows as a changed
    // count at the next poll.
    resetsAtStart_ = board_.resetCount(page_);
    stop_.store(false, std::memory_order_release);
    board_.setFirmwareRunning(page_, true);
    thread_ = std::thread([this] {
        FirmwareContext context{board_, page_, stop_, &options_};
        personality_.run(context);
    });
}

void FirmwareRunner::stop() {
    if (!thread_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    // Blocks until the personality has seen stop_ and returned.
    thread_.join();
    board_.setFirmwareRunning(page_, false);
}

} // namespace dprsim
