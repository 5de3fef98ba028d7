// The process-wide table of entity connections: every logical link that talks to the same
// entity with the same tester address and activation type shares one TCP connection.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "pdudoip/DoIPSocket.h"

namespace pdu {

struct DoipEntityKey {
    IpAddressRecord address;
    uint16_t testerAddress = 0;
    uint16_t activationType = 0;
    bool operator<(const DoipEntityKey& o) const {
        if (!(address == o.address)) return address < o.address;
        if (testerAddress != o.testerAddress) return testerAddress < o.testerAddress;
        return activationType < o.activationType;
    }
};

class CDoIPSocketRegistry {
  public:
    enum Acquire : uint32_t { kAcquireFailed = 0, kAcquireNew = 1, kAcquireExists = 2 };

    static CDoIPSocketRegistry& getInstance();

    uint32_t acquire(const DoipEntityKey& key);
    void startReceive(const DoipEntityKey& key);
    bool release(const DoipEntityKey& key);
    bool registerChannel(const DoipEntityKey& key, uint16_t ecuAddress, uint32_t uniqueResponseId,
                         AFunctor* functor);
    bool unregisterChannel(const DoipEntityKey& key, uint16_t ecuAddress, AFunctor* functor);
    bool send(const DoipEntityKey& key, ATxMessage& message);
    uint32_t getConnectionState(const DoipEntityKey& key);
    uint32_t routingActivation(const DoipEntityKey& key, uint32_t timeoutUs,
                               uint32_t& responseCode);

    // Entities listen on 13400; tests point the registry at a simulated entity's port.
    void setPort(uint32_t port) { port_ = port; }

  private:
    std::shared_ptr<CDoIPSocket> find(const DoipEntityKey& key);

    std::mutex lock_;
    std::map<DoipEntityKey, std::shared_ptr<CDoIPSocket>> sockets_;
    uint32_t port_ = 13400;
};

} // namespace pdu
