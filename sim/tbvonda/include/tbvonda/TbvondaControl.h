// Test controls of the board-library stand-in: the calls made so far and the results to answer.
// Every operation answers 1 unless a result is set for it (for every argument, or for one first
// argument). The resource locks are also kept as a board would keep them: a locked resource or
// pin answers 0 to a second lock, and unlocking what is not locked answers 0; OBD pin 0 stands
// for no pin and always succeeds.
#pragma once
#include "outside/tbvonda.h"

#include <string>
#include <vector>

namespace tbvonda {

struct Call {
    std::string op;
    std::vector<int> args;
    int result;
    bool operator==(const Call&) const = default;
};

std::vector<Call> calls();
void clearCalls();
// The result of every later call of op.
void setResult(const std::string& op, int result);
// The result of the later calls of op whose first argument is arg (before setResult of op).
void setResultFor(const std::string& op, int arg, int result);
// Resources (0..3) and OBD pins locked now.
std::vector<int> lockedResources();
std::vector<int> lockedPins();
// No calls, no results set, nothing locked.
void reset();

} // namespace tbvonda
