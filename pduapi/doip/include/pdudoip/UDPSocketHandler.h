// Sends vehicle identification requests and checks what comes back: answers to the request
// sockets' own port and announcements to the listener port. Valid announcements go to the
// response callback, which owns them.
#pragma once
#include <cstdint>

#include "pdudoip/Functor.h"
#include "pdudoip/RxMessages.h"
#include "pdudoip/TxMessages.h"
#include "pdudoip/UDPSocketEx.h"

namespace pdu {

class CUDPSocketHandler {
  public:
    explicit CUDPSocketHandler(uint16_t remotePort = doipwire::kDefaultPort,
                               uint16_t listenerPort = doipwire::kListenerPort);
    virtual ~CUDPSocketHandler();
    virtual bool open();
    virtual bool close();
    uint32_t sendVehicleIdRequest(CVehicleIDTxMsg& request);
    int setResponseCallback(AFunctor* functor);
    uint16_t requestPort() { return request_.boundPort(); }
    uint16_t listenerPort() { return listener_.boundPort(); }

    void onDatagram(UdpDatagram* datagram, uint32_t count);

  private:
    CUDPSocketEx request_;
    CUDPSocketEx listener_;
    TFunctorImplParam2<CUDPSocketHandler, UdpDatagram> requestFunctor_{
        this, &CUDPSocketHandler::onDatagram};
    TFunctorImplParam2<CUDPSocketHandler, UdpDatagram> listenerFunctor_{
        this, &CUDPSocketHandler::onDatagram};
    AFunctor* response_ = nullptr;
    bool opened_ = false;
};

} // namespace pdu
