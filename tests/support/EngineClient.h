// Test support: a PC-side client that speaks the engine link through the project's own chunk
// channel and message codec, and builders of the messages a PC sends. Processes, folders and
// ports come from testkit.
#pragma once
#include "qclchunk/qclComm.h"
#include "vcimsg/vci_msg.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vtest {

using Bytes = std::vector<uint8_t>;

// A decoded engine message with its raw bytes. The decoded view points into raw, so a copy
// decodes its own bytes again.
struct EngineMsg {
    Bytes raw;
    VCI_tEngineMsg m{};
    EngineMsg() = default;
    explicit EngineMsg(Bytes bytes) : raw(std::move(bytes)) { decode(); }
    EngineMsg(const EngineMsg& o) : raw(o.raw) { decode(); }
    EngineMsg& operator=(const EngineMsg& o) {
        if (this != &o) {
            raw = o.raw;
            decode();
        }
        return *this;
    }
    // True when raw is a well-formed engine message.
    bool decode() {
        m = VCI_tEngineMsg{};
        return VCI_eDecodeEngineMsg(raw.data(), raw.size(), &m) == VCI_DEC_OK;
    }
};

class CEngineClient {
  public:
    ~CEngineClient();
    // Connects to 127.0.0.1:port, retrying for up to timeoutMs while the engine starts.
    bool connect(uint16_t port, int timeoutMs = 5000);
    void close();
    bool send(const Bytes& msg);
    bool sendRaw(const uint8_t* p, size_t n);
    // The next engine message within timeoutMs (trace texts are skipped unless keepInfo).
    bool next(EngineMsg* out, int timeoutMs = 2000, bool keepInfo = false);
    // Collects messages until `done` says so or the time runs out; returns them all.
    std::vector<EngineMsg> collect(const std::function<bool(const EngineMsg&)>& done,
                                   int timeoutMs = 3000, bool keepInfo = false);
    // No message arrives within timeoutMs.
    bool silent(int timeoutMs, bool keepInfo = false);

    // Convenience: an IOCTL and its result; link commands answered by their acknowledge.
    bool ioctl(uint8_t link, uint8_t code, uint32_t in1, uint32_t in2, VCI_tIor* out);
    int open(uint8_t link, uint8_t flags = VCI_OPENFLAG_HIGHSPEED, uint8_t controller = 0);
    int close(uint8_t link);

    CSocket& channel() { return ch_; }

  private:
    CSocket ch_{};
    bool connected_ = false;
};

// Message builders for tests.
Bytes openMsg(uint8_t link, uint8_t flags = VCI_OPENFLAG_HIGHSPEED, uint8_t controller = 0);
Bytes closeMsg(uint8_t link);
Bytes ioctlMsg(uint8_t link, uint8_t code, uint32_t in1 = 0, uint32_t in2 = 0);
struct CopRequest {
    uint8_t link = 0;
    uint32_t hCoP = 1;
    int32_t sendCycles = 1;
    int32_t recvCycles = 1;
    uint8_t txFlags = 0;
    uint8_t copType = VCI_COP_SEND_RECV;
    uint32_t delay = 0;
    Bytes request;
    Bytes tempParams;
    // Expected responses: {type, acceptance id, mask/pattern pairs, unique ids}.
    struct Exp {
        uint8_t type = VCI_RESP_POSITIVE;
        uint32_t acceptanceId = 0;
        Bytes pairs;
        std::vector<uint32_t> uniqueIds;
    };
    std::vector<Exp> expected;
};
Bytes copMsg(const CopRequest& request);
Bytes paramMsg(uint8_t link, uint32_t hCoP, uint8_t type, const Bytes& data, uint32_t numUrid = 0);
Bytes filterMsg(uint8_t link, const Bytes& records, uint8_t selector = 0);

} // namespace vtest
