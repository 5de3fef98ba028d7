// One UDP socket per network adapter with a receive thread that hands each datagram to a
// callback. Waits use poll with a wake pipe, so close() ends the thread at once.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "pdudoip/AdapterTable.h"
#include "pdudoip/Functor.h"
#include "pdudoip/WorkerThread.h"

namespace pdu {

struct UdpDatagram {
    uint32_t count = 0;
    uint8_t* bytes = nullptr; // owned by the receive loop
    char sender[20] = {};     // dotted IPv4
};

// 0 datagram, 1 nothing or an error, 6 zero-length datagram, 8 would block.
int recvBroadcast(int fd, char (&sender)[20], uint8_t* buffer, size_t size, uint32_t& count);

class CUDPSocketEx : public AWorkerThread {
  public:
    static constexpr size_t kDatagramSize = 2048;

    CUDPSocketEx(uint16_t localPort, uint16_t remotePort);
    ~CUDPSocketEx() override;

    bool startOnce();
    bool close();
    // To `destination` (dotted IPv4) through every adapter, or to each adapter's broadcast.
    bool sendTo(const uint8_t* bytes, size_t count, const char* destination);
    int setReceiveCallback(AFunctor* functor);
    // The port the first adapter's socket is bound to (tests bind to 0).
    uint16_t boundPort();

  protected:
    uint32_t run(uint32_t argument) override;
    void wake() override;

  private:
    bool openSockets();
    void closeSockets();

    uint16_t localPort_;
    uint16_t remotePort_;
    std::vector<UdpAdapter> adapters_;
    bool opened_ = false;
    AFunctor* callback_ = nullptr;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::mutex lock_; // adapters and callback, between the owner and the receive thread
};

} // namespace pdu
