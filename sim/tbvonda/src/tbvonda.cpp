/*
 * Records every call of the board library's C functions and answers it with a scripted or a
 * natural result. The entry points go through plain() or lockOp(), which take the mutex and let
 * answer() choose the result and log the call. The functions in namespace tbvonda set and read the
 * same globals under the same mutex, so a test may use them while other threads make calls.
 * Scripted results stay in force until they are overwritten or reset() is called.
 */
#include "tbvonda/TbvondaControl.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace {

// Guards the containers below. It is not recursive, so answer() relies on its caller holding it
// and must not take it again.
std::mutex g_mutex;
std::vector<tbvonda::Call> g_calls;
std::map<std::string, int> g_results;
std::map<std::pair<std::string, int>, int> g_resultsFor;
std::set<int> g_resources;
std::set<int> g_pins;

// A result set by the test, else `natural`.
int answer(const char* op, std::vector<int> args, int natural) {
    int r = natural;
    // A call without arguments counts as argument 0, so setResultFor("InitMux", 0, 0) does reach
    // InitMux().
    int arg = args.empty() ? 0 : args.front();
    auto itFor = g_resultsFor.find({op, arg});
    auto it = g_results.find(op);
    if (itFor != g_resultsFor.end())
        r = itFor->second;
    else if (it != g_results.end())
        r = it->second;
    // Logged after the choice, so the record carries the result the caller really got. The
    // arguments are moved away here and must not be read afterwards.
    g_calls.push_back(tbvonda::Call{op, std::move(args), r});
    return r;
}

int plain(const char* op, std::vector<int> args) {
    std::lock_guard lock(g_mutex);
    return answer(op, std::move(args), 1);
}

// Locks and unlocks change the board's lock state only when they answer success. OBD pin 0 is
// "no pin": it always locks and unlocks.
int lockOp(const char* op, std::set<int>& held, int item, bool lock) {
    std::lock_guard guard(g_mutex);
    // The set's address tells pins from resources, because item 0 is special for pins only;
    // resource 0 is locked like the others.
    bool noPin = &held == &g_pins && item == 0;
    bool natural = noPin || (lock ? held.count(item) == 0 : held.count(item) != 0);
    int r = answer(op, {item}, natural ? 1 : 0);
    // The scripted result decides, not the natural one: a free pin scripted to answer 0 stays
    // free, and any result other than 1 leaves the set as it was.
    if (r == 1 && !noPin) {
        if (lock)
            held.insert(item);
        else
            held.erase(item);
    }
    return r;
}

} // namespace

extern "C" {

int LockResource(int resource) {
    return lockOp("LockResource", g_resources, resource, true);
}
int UnlockResource(int resource) {
    return lockOp("UnlockResource", g_resources, resource, false);
}
int LockResourceOBDPin(int pin) {
    return lockOp("LockResourceOBDPin", g_pins, pin, true);
}
int UnlockResourceOBDPin(int pin) {
    return lockOp("UnlockResourceOBDPin", g_pins, pin, false);
}
int InitMux(void) {
    return plain("InitMux", {});
}
int CAN1TranceiverCtrl(int on) {
    return plain("CAN1TranceiverCtrl", {on});
}
int CAN2TranceiverCtrl(int on) {
    return plain("CAN2TranceiverCtrl", {on});
}
int CAN2LSTranceiverCtrl(int on) {
    return plain("CAN2LSTranceiverCtrl", {on});
}
int CAN2MuxCtrl(int setup) {
    return plain("CAN2MuxCtrl", {setup});
}
int EnableCAN(int on) {
    return plain("EnableCAN", {on});
}
int EnableCAN2(int mode) {
    return plain("EnableCAN2", {mode});
}
int SetKLine1Pin(int pin) {
    return plain("SetKLine1Pin", {pin});
}
int SetKLine2Pin(int pin) {
    return plain("SetKLine2Pin", {pin});
}
int SetKLine1Pullup(int on) {
    return plain("SetKLine1Pullup", {on});
}
int SetKLine2Pullup(int on) {
    return plain("SetKLine2Pullup", {on});
}
int SetupVProg(int level) {
    return plain("SetupVProg", {level});
}
int EnableVProgKLine1(int on) {
    return plain("EnableVProgKLine1", {on});
}
int EnableVProgKLine2(int on) {
    return plain("EnableVProgKLine2", {on});
}
int SetAuxValueResetCPLD06(int value) {
    return plain("SetAuxValueResetCPLD06", {value});
}
int EnableEthernet(int on) {
    return plain("EnableEthernet", {on});
}

} // extern "C"

namespace tbvonda {

// Returns a copy made under the mutex, so the caller can walk it while further calls are logged.
std::vector<Call> calls() {
    std::lock_guard lock(g_mutex);
    return g_calls;
}

// Forgets the log only; scripted results and held locks remain, unlike after reset().
void clearCalls() {
    std::lock_guard lock(g_mutex);
    g_calls.clear();
}

void setResult(const std::string& op, int result) {
    std::lock_guard lock(g_mutex);
    g_results[op] = result;
}

void setResultFor(const std::string& op, int arg, int result) {
    std::lock_guard lock(g_mutex);
    g_resultsFor[{op, arg}] = result;
}

// The set keeps the numbers ascending, whatever the order of locking.
std::vector<int> lockedResources() {
    std::lock_guard lock(g_mutex);
    return {g_resources.begin(), g_resources.end()};
}

std::vector<int> lockedPins() {
    std::lock_guard lock(g_mutex);
    return {g_pins.begin(), g_pins.end()};
}

void reset() {
    std::lock_guard lock(g_mutex);
    g_calls.clear();
    g_results.clear();
    g_resultsFor.clear();
    g_resources.clear();
    g_pins.clear();
}

} // namespace tbvonda
