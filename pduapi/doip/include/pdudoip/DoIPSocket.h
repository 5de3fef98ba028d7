// The TCP connection to one DoIP entity: routing activation, reassembly of the byte stream into
// messages, alive check answers, and delivery of diagnostic messages and their acknowledges to
// the channels registered for the address pair they carry.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "pdudoip/Functor.h"
#include "pdudoip/RxMessages.h"
#include "pdudoip/TcpClientSocket.h"
#include "pdudoip/TxMessages.h"

namespace pdu {

struct ChannelAddressKey {
    uint16_t testerAddress = 0;
    uint16_t ecuAddress = 0;
    bool operator==(const ChannelAddressKey& o) const {
        return testerAddress == o.testerAddress && ecuAddress == o.ecuAddress;
    }
    bool operator<(const ChannelAddressKey& o) const {
        return testerAddress != o.testerAddress ? testerAddress < o.testerAddress
                                                : ecuAddress < o.ecuAddress;
    }
};

// Bytes received but not yet parsed: those from readOffset to end.
struct DoipRxBuffer {
    bool keepRest = false;
    uint32_t readOffset = 0;
    uint32_t end = 0;
    std::vector<uint8_t> bytes;
};

// Results of routingActivation.
enum RoutingResult : uint32_t {
    kRoutingFailed = 0,   // not sent, nothing received, another type, or NACK code above 4
    kRoutingAnswered = 1, // response code in the out parameter
    kRoutingNoTimeout = 2,
    kRoutingNackBase = 3, // 3..7: generic header NACK 0x00..0x04
    kRoutingRefused = 8,  // the answer's header was invalid: NACKed and the connection closed
};

class CDoIPSocket : public ATCPClientSocket {
  public:
    CDoIPSocket(uint16_t testerAddress, uint16_t activationType, const IpAddressRecord& remote);
    ~CDoIPSocket() override;

    bool registerChannel(uint32_t uniqueResponseId, ChannelAddressKey key, AFunctor* functor);
    bool unregisterChannel(ChannelAddressKey key, AFunctor* functor);
    bool hasChannels();
    bool sendMessage(ATxMessage& message);
    // Synchronous, before the receive thread starts; bytes after the answer go to parseStream.
    uint32_t routingActivation(uint32_t timeoutUs, uint32_t& responseCode);
    size_t parseStream(const uint8_t* bytes, size_t count);
    bool sendAliveCheckResponse();

    uint16_t testerAddress() const { return testerAddress_; }

  protected:
    size_t onReceive(const uint8_t* bytes, size_t count) override {
        return parseStream(bytes, count);
    }
    bool onConnectionLost(bool) override { return true; }

  private:
    struct Entry {
        uint32_t uniqueResponseId = 0;
        std::vector<AFunctor*> functors;
    };
    // The protocol version of everything the tester sends.
    static constexpr uint8_t kTesterVersion = 0x01;
    // A header no entity may send is answered with a generic header NACK 0x00 and ends the
    // connection; true when that happened.
    bool refusedHeader(const uint8_t* at, size_t available);
    void append(const uint8_t* bytes, size_t count);
    void dispatch(std::unique_ptr<ARxMessage> message);
    void deliver(std::unique_ptr<ARxMessage> message, uint16_t testerAddress, uint16_t ecuAddress);

    uint16_t testerAddress_;
    uint16_t activationType_;
    std::map<ChannelAddressKey, Entry> channels_;
    DoipRxBuffer rx_;
    std::recursive_mutex channelLock_;
};

} // namespace pdu
