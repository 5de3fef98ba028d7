// Handles are ids in a table, never addresses: an unknown or freed handle finds nothing, and a
// record stays alive while a call that locked it runs, even when another thread frees it.
#pragma once
#include "connection.h"

#include "platform/timed_mutex.h"

#include <memory>

namespace podlink {

VciHandle handleOf(uint32_t id);
uint32_t idOf(VciHandle handle);

// A new zeroed record with its own id; nullptr when memory is short.
std::shared_ptr<VciConnection> createRecord();
std::shared_ptr<VciConnection> findRecord(uint32_t id);
void freeRecord(uint32_t id);

// The connection mutexes, by id: a record names its mutex by number, so a copy that takes its
// parent's record as plain data shares it.
uint64_t createConnectionMutex();
std::shared_ptr<plat::TimedRecursiveMutex> connectionMutex(uint64_t id);
void closeConnectionMutex(uint64_t id);

} // namespace podlink
