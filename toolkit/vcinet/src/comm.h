// The frame every export follows: lock the handle, begin (take the connection mutex, connect when
// allowed), the command, end (close what this call opened, release, trace the result).
#pragma once
#include "connection.h"
#include "function_names.h"

#include "platform/timed_mutex.h"

#include <memory>

namespace podlink {

constexpr int kDefaultMutexWaitMs = 45000;
constexpr uint16_t kCommandPort = 4349;

// One export's hold on its handle. A copy handle takes its parent's record first; a copy whose
// parent is gone cannot be locked.
class Call {
  public:
    Call(VciHandle handle, int functionId);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    explicit operator bool() const { return rec_ != nullptr; }
    VciConnection& rec() { return *rec_; }
    // MODULE LEAVE "%d (Code %d)" of the result (not for -100); returns it.
    int32_t unlock(int32_t result);

    void holdMutex(std::shared_ptr<plat::TimedRecursiveMutex> m) { held_ = std::move(m); }
    void releaseMutex();

  private:
    std::shared_ptr<VciConnection> rec_;
    std::shared_ptr<plat::TimedRecursiveMutex> held_;
};

// MODULE ENTRY with the export's arguments.
void traceEntry(const VciConnection& rec, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void traceEntry(const VciConnection& rec);
// A null text argument is shown as "<(NULL)>".
const char* shown(const char* text);

// True when the export may go on to send; otherwise the code says why.
bool commBegin(Call& call, bool mayCreate);
// 0 for a final code 100 to 199, else -1; closes what this call opened, releases, unlocks.
int32_t commEnd(Call& call);
// Ends the connection (CONN CLOSE or CONN CLOSETHREAD unless marked otherwise) and closes the
// socket and the mutex. For a copy handle the parent's record learns of it too.
void commClose(VciConnection& rec, bool keepCode);
// Closes the handle's self-test progress socket, when it has one.
void closeSelfTestSocket(VciConnection& rec);
// Opens the connection of the record's target.
bool connectRecord(VciConnection& rec);

} // namespace podlink
