// Daemon-internal: the slcan and socketcand fronts. Commands are handed to their session one at
// a time, and only while the bus has room for another frame, so a fast sender is slowed down by
// TCP instead of losing frames.
#pragma once
#include "Participant.h"

#include "canbus/SlcanSession.h"
#include "canbus/SocketcandSession.h"

namespace canbus {

class ATextParticipant : public AParticipant {
  public:
    ATextParticipant(uint32_t id, int fd, IBusHub& hub, char terminator)
        : AParticipant(id, fd, hub), terminator_(terminator) {}

    void resume() override;
    bool wantsInput() const override {
        return AParticipant::wantsInput() && pending_.size() < kMaxPending;
    }
    void onTxDone(uint32_t, CanResult, const CanFrame&) override {} // acknowledged when queued

  protected:
    virtual void feedSession(const uint8_t* data, size_t n, std::string& out) = 0;

  private:
    static constexpr size_t kMaxPending = 65536;

    void onBytes(const uint8_t* data, size_t n) override;
    // A peer that sent its commands and closed (or reset) still gets them all carried out.
    void onEndOfInput() override { resume(); }
    void onPeerGone() override { resume(); }
    void pump();

    char terminator_;
    std::string pending_;
};

class CSlcanParticipant final : public ATextParticipant {
  public:
    CSlcanParticipant(uint32_t id, int fd, IBusHub& hub, CDaemonBus& bus);
    void onFrame(const CanFrame& f) override;

  private:
    void feedSession(const uint8_t* data, size_t n, std::string& out) override;
    void encode(const OutItem& item, std::string& out) override;

    CSlcanSession session_;
};

class CSocketcandParticipant final : public ATextParticipant {
  public:
    CSocketcandParticipant(uint32_t id, int fd, IBusHub& hub);
    void onFrame(const CanFrame& f) override;

  private:
    void feedSession(const uint8_t* data, size_t n, std::string& out) override;
    void encode(const OutItem& item, std::string& out) override;

    CSocketcandSession session_;
};

} // namespace canbus
