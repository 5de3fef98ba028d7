// Daemon-internal: a participant speaking the binary protocol of CanBusProtocol.h.
#pragma once
#include "Participant.h"

#include "canbus/CanBusProtocol.h"

namespace canbus {

class CUnixParticipant final : public AParticipant {
  public:
    using AParticipant::AParticipant;

    void onFrame(const CanFrame& f) override;
    void onTxDone(uint32_t tag, CanResult status, const CanFrame& f) override;
    bool earlyDelivery() const override { return early_; }

  private:
    void onBytes(const uint8_t* data, size_t n) override;
    void encode(const OutItem& item, std::string& out) override;
    void encodeOverrun(uint64_t totalDropped, std::string& out) override;
    void handle(const wire::Record& r);
    void fail(CanResult status, const std::string& text);

    // Keeps a record that has arrived only in part, so one record may span several onBytes()
    // calls.
    wire::CRecordReader reader_;
    // Set by an accepted hello and not cleared afterwards. Until then onFrame() drops frames and a
    // transmit is a protocol error.
    bool joined_ = false;
    // The peer's choice, taken from the option bits of its hello.
    bool early_ = false;
};

} // namespace canbus
