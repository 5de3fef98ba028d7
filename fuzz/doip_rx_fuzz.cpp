// Feeds arbitrary bytes to the DoIP client's message reader, once as a whole buffer and once as
// a stream cut into pieces by the input's first byte. Every message read must lie inside the
// bytes, and a stream never consumes more than it was given.
#include "pdudoip/DoIPSocket.h"
#include "pdudoip/RxMessages.h"

#include <cstdlib>

namespace {

class CDrop {
  public:
    void onMessage(pdu::ARxMessage* m) { delete m; }
    pdu::TFunctorImplParam1<CDrop, pdu::ARxMessage> functor{this, &CDrop::onMessage};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        std::unique_ptr<pdu::ARxMessage> m;
        uint32_t length = 0;
        int r = pdu::createRxMessage(data + at, size - at, m, length);
        if (r != 1 && r != 3) break;
        if (length < 8 || length > size - at) abort();
        if (m && m->payloadLength + 8 != length) abort();
        at += length;
    }

    // A fresh connection per input: no socket is opened, only the stream state is used.
    CDrop drop;
    pdu::CDoIPSocket socket(0x0E80, 0, pdu::IpAddressRecord::fromIpv4Text("127.0.0.1"));
    socket.registerChannel(1, {0x0E80, 0x1010}, &drop.functor);
    size_t piece = size ? (data[0] % 64) + 1 : 1;
    for (size_t i = 0; i < size; i += piece) {
        size_t n = std::min(piece, size - i);
        if (socket.parseStream(data + i, n) > 2 * 1024 * 1024) abort();
    }
    return 0;
}
