// Both K-Lines in-process on a virtual clock, with the kbase_* functions of the base driver
// bound to them while the object lives (one at a time). Tests and fuzzers run the clock; the
// callbacks the module installed run from there. Lines: 0 "kline0", 1 "kline1".
#pragma once
#include "klinesim/KBasePort.h"
#include "klinesim/LineModel.h"

#include <array>
#include <functional>
#include <memory>

namespace klinesim {

class CVirtualKLine {
  public:
    CVirtualKLine();
    ~CVirtualKLine();
    CVirtualKLine(const CVirtualKLine&) = delete;
    CVirtualKLine& operator=(const CVirtualKLine&) = delete;

    CScheduler& clock() { return clock_; }
    CLine& line(unsigned i) { return *lines_.at(i); }
    CKBasePort& driver(unsigned i);
    uint64_t nowUs() const { return clock_.now(); }
    void runFor(uint64_t us) { clock_.runUntil(clock_.now() + us); }
    bool runUntil(const std::function<bool()>& pred, uint64_t maxUs) {
        return clock_.runUntil(pred, clock_.now() + maxUs);
    }
    // Calls into the base driver, for the observation of tests.
    unsigned sends(unsigned i) const;
    unsigned zeroSeconds() const;

    struct Impl;

  private:
    CScheduler clock_;
    std::array<std::unique_ptr<CLine>, 2> lines_;
    std::unique_ptr<Impl> impl_;
};

} // namespace klinesim
