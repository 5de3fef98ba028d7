/*
 * Keeps connection records and their mutexes in two maps under one lock, and turns record ids into
 * opaque handles and back. Lookups hand out shared pointers, so the lock covers the map access and
 * not the work done on a record afterwards. Ids of both kinds start at 1.
 */
#include "handle_table.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace podlink {
namespace {

std::mutex g_mutex;
// Ids are never reused within a process, so a freed handle cannot name a newer record.
uint32_t g_nextId = 0;
uint64_t g_nextMutexId = 0;
std::unordered_map<uint32_t, std::shared_ptr<VciConnection>> g_records;
std::unordered_map<uint64_t, std::shared_ptr<plat::TimedRecursiveMutex>> g_mutexes;

} // namespace

VciHandle handleOf(uint32_t id) {
    return reinterpret_cast<VciHandle>(uintptr_t(id));
}

uint32_t idOf(VciHandle handle) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    // A value above 32 bits becomes 0, which no record has; a plain cast would turn 0x100000001
    // into the valid id 1.
    return v > 0 && v <= UINT32_MAX ? uint32_t(v) : 0;
}

std::shared_ptr<VciConnection> createRecord() {
    auto rec = std::shared_ptr<VciConnection>(new (std::nothrow) VciConnection());
    if (!rec) return nullptr;
    std::lock_guard<std::mutex> g(g_mutex);
    // Stops before the counter wraps to 0 and hands out old ids again.
    if (g_nextId == UINT32_MAX) return nullptr;
    rec->ownId = ++g_nextId;
    g_records.emplace(rec->ownId, rec);
    return rec;
}

std::shared_ptr<VciConnection> findRecord(uint32_t id) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_records.find(id);
    return it == g_records.end() ? nullptr : it->second;
}

void freeRecord(uint32_t id) {
    // Locals die in reverse order, so keep must stand before the guard: a last reference is then
    // dropped after the unlock.
    std::shared_ptr<VciConnection> keep; // freed outside the table's lock
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_records.find(id);
    if (it == g_records.end()) return;
    keep = std::move(it->second);
    g_records.erase(it);
}

uint64_t createConnectionMutex() {
    auto m = std::make_shared<plat::TimedRecursiveMutex>();
    std::lock_guard<std::mutex> g(g_mutex);
    const uint64_t id = ++g_nextMutexId;
    g_mutexes.emplace(id, std::move(m));
    return id;
}

std::shared_ptr<plat::TimedRecursiveMutex> connectionMutex(uint64_t id) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_mutexes.find(id);
    return it == g_mutexes.end() ? nullptr : it->second;
}

void closeConnectionMutex(uint64_t id) {
    std::shared_ptr<plat::TimedRecursiveMutex> keep;
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_mutexes.find(id);
    if (it == g_mutexes.end()) return;
    keep = std::move(it->second);
    g_mutexes.erase(it);
}

} // namespace podlink
