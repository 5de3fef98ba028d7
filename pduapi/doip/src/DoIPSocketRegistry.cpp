#include "pdudoip/DoIPSocketRegistry.h"

#include "pducore/Immortal.h"

namespace pdu {

// Never destroyed: the library's unload closes the DoIP links after the destructors of its
// function-local objects have run. Their release leaves the table empty.
CDoIPSocketRegistry& CDoIPSocketRegistry::getInstance() {
    static Immortal<CDoIPSocketRegistry> registry;
    return registry.get();
}

// Connections are handed out as shared pointers so that a call in progress keeps its
// connection alive while another thread releases it; no connection work runs under the lock.
std::shared_ptr<CDoIPSocket> CDoIPSocketRegistry::find(const DoipEntityKey& key) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = sockets_.find(key);
    return it == sockets_.end() ? nullptr : it->second;
}

uint32_t CDoIPSocketRegistry::acquire(const DoipEntityKey& key) {
    if (find(key)) return kAcquireExists;
    auto s = std::make_shared<CDoIPSocket>(key.testerAddress, key.activationType, key.address);
    uint32_t port;
    {
        std::lock_guard<std::mutex> g(lock_);
        port = port_;
    }
    s->setPort(port);
    if (!s->open() || !s->connect()) return kAcquireFailed;
    std::lock_guard<std::mutex> g(lock_);
    // Another thread may have connected the same key meanwhile: keep the first.
    return sockets_.emplace(key, std::move(s)).second ? kAcquireNew : kAcquireExists;
}

void CDoIPSocketRegistry::startReceive(const DoipEntityKey& key) {
    if (auto s = find(key)) s->startReceive();
}

bool CDoIPSocketRegistry::release(const DoipEntityKey& key) {
    // The channel check takes the connection's lock, which its receive thread holds while it
    // calls channels: never take it under the registry lock.
    std::shared_ptr<CDoIPSocket> s = find(key);
    if (!s || s->hasChannels()) return true;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = sockets_.find(key);
        if (it == sockets_.end() || it->second != s) return true;
        sockets_.erase(it);
    }
    s->disconnect(); // outside the lock: the join must not wait under it
    return true;
}

bool CDoIPSocketRegistry::registerChannel(const DoipEntityKey& key, uint16_t ecuAddress,
                                          uint32_t uniqueResponseId, AFunctor* functor) {
    auto s = find(key);
    return s && s->registerChannel(uniqueResponseId, {key.testerAddress, ecuAddress}, functor);
}

bool CDoIPSocketRegistry::unregisterChannel(const DoipEntityKey& key, uint16_t ecuAddress,
                                            AFunctor* functor) {
    auto s = find(key);
    return s && s->unregisterChannel({key.testerAddress, ecuAddress}, functor);
}

bool CDoIPSocketRegistry::send(const DoipEntityKey& key, ATxMessage& message) {
    auto s = find(key);
    return s && s->sendMessage(message);
}

uint32_t CDoIPSocketRegistry::getConnectionState(const DoipEntityKey& key) {
    auto s = find(key);
    return s ? s->state() : 0;
}

uint32_t CDoIPSocketRegistry::routingActivation(const DoipEntityKey& key, uint32_t timeoutUs,
                                                uint32_t& responseCode) {
    responseCode = 255;
    auto s = find(key);
    return s ? s->routingActivation(timeoutUs, responseCode) : 0;
}

} // namespace pdu
