/*
 * Tracks the PC's modem lines and plays the boot loader's side of a program download. A reset seen
 * in lines() moves the state to Sync, where data() waits for a zero byte, then counts program
 * bytes and returns the scripted answers at two counts. The bytes themselves are not kept or
 * checked.
 */
#include "osprey_loader.h"

namespace simserial {

OspreyLoader::OspreyLoader(const LoaderScript& script)
    : script_(script), state_(script.modemLines ? State::Idle : State::Sync) {}

void OspreyLoader::lines(bool dtr, bool rts) {
    // Needs DTR up before and after the change, so dropping both lines in one call does not arm.
    if (dtr_ && dtr && rts_ && !rts) armed_ = true; // RTS dropped while DTR is up
    if (dtr_ && !dtr && armed_) {
        armed_ = false;
        state_ = State::Sync;
        events_.push_back("reset");
    }
    dtr_ = dtr;
    rts_ = rts;
}

std::vector<uint8_t> OspreyLoader::data(const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> answers;
    for (size_t i = 0; i < length; ++i) {
        if (state_ == State::Sync) {
            if (bytes[i] == 0) {
                state_ = State::Loading;
                loaded_ = 0;
                events_.push_back("sync");
            }
            continue;
        }
        if (state_ != State::Loading) continue;
        ++loaded_;
        if (loaded_ == script_.firstAfter && script_.answerFirst >= 0)
            answers.push_back(uint8_t(script_.answerFirst));
        // The sync byte is not counted. With modem lines, another download needs a new reset.
        if (loaded_ == script_.programLength) {
            events_.push_back("program " + std::to_string(loaded_));
            if (script_.answerFinal >= 0) answers.push_back(uint8_t(script_.answerFinal));
            state_ = script_.modemLines ? State::Idle : State::Sync;
        }
    }
    return answers;
}

std::vector<std::string> OspreyLoader::takeEvents() {
    std::vector<std::string> out;
    out.swap(events_);
    return out;
}

} // namespace simserial
