/*
 * Handles DoIP vehicle discovery with two UDP sockets, one for sending requests and one bound to a
 * given listener port. They are opened and closed as a pair. onDatagram parses what arrives and
 * passes announcements to the response callback, while other payload types end in the log.
 */
#include "pdudoip/UDPSocketHandler.h"

#include <pducore/Logger.h>

namespace pdu {

// The request socket has local port 0, so the system picks one and answers can come back to it.
// The listener has no remote port because nothing is sent through it.
CUDPSocketHandler::CUDPSocketHandler(uint16_t remotePort, uint16_t listenerPort)
    : request_(0, remotePort), listener_(listenerPort, 0) {}

CUDPSocketHandler::~CUDPSocketHandler() {
    close();
}

bool CUDPSocketHandler::open() {
    if (opened_) return true;
    // Callbacks first: a datagram may arrive as soon as the threads run.
    request_.setReceiveCallback(&requestFunctor_);
    listener_.setReceiveCallback(&listenerFunctor_);
    bool a = request_.startOnce();
    // Started even if the first one failed; unless both run, both are closed again, so the handler
    // is not left half open.
    bool b = listener_.startOnce();
    opened_ = a && b;
    if (!opened_) {
        request_.close();
        listener_.close();
    }
    return opened_;
}

bool CUDPSocketHandler::close() {
    opened_ = false;
    request_.close();
    listener_.close();
    return true;
}

int CUDPSocketHandler::setResponseCallback(AFunctor* functor) {
    // A null functor is refused and the earlier callback stays in place.
    if (!functor) return 1;
    response_ = functor;
    return 0;
}

// Returns 0 in every case, also when the handler is closed or a send fails; the outcome of a send
// appears in the log alone.
uint32_t CUDPSocketHandler::sendVehicleIdRequest(CVehicleIDTxMsg& request) {
    if (!opened_) return 0;
    CLogger& log = CLogger::getInstance();
    // Built once, so all destinations get the same bytes.
    std::vector<uint8_t> bytes = request.build();
    if (!request.destinations.empty()) {
        for (const IpAddressRecord& d : request.destinations) {
            std::string text = ipAddressToString(d);
            bool ok = request_.sendTo(bytes.data(), bytes.size(), text.c_str());
            log.log(kLevelDebug, "UDP : %s Sending UDP Message return:%s", text.c_str(),
                    ok ? "ok" : "fail");
        }
    } else {
        bool ok = request_.sendTo(bytes.data(), bytes.size(), nullptr);
        log.log(kLevelDebug, "UDP : 255.255.255.255 Broadcasting UDP Message return:%s",
                ok ? "ok" : "fail");
    }
    return 0;
}

void CUDPSocketHandler::onDatagram(UdpDatagram* datagram, uint32_t count) {
    CLogger& log = CLogger::getInstance();
    log.log(kLevelDebug, "UDP : Response Received... Validating Response");
    std::unique_ptr<ARxMessage> m;
    uint32_t length = 0;
    createRxMessage(datagram->bytes, count, m, length);
    // Without a parsed message the datagram is dropped here.
    if (!m) return;
    if (m->getPayloadType() == doipwire::kHeaderNack) {
        log.log(kLevelWarning, "Received NACK Response on UDP Port");
    } else if (m->getPayloadType() == doipwire::kAnnouncement) {
        // The cast relies on the payload type checked just above. The address is taken from the
        // datagram's source, since the parser was given the bytes alone.
        static_cast<CAnnounceRxMsg*>(m.get())->senderAddress =
            IpAddressRecord::fromIpv4Text(datagram->sender);
        log.log(kLevelDebug, "UDP : Valid Response Received...");
        // Ownership passes to the callback, which must free the message. With no callback set, the
        // unique_ptr frees it.
        if (response_) response_->invoke(m.release());
    } else {
        log.log(kLevelWarning, "Received Un-Expected Payload Type on UDP Port");
    }
}

} // namespace pdu
