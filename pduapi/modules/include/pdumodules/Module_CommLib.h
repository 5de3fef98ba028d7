// The part of a module that reaches a protocol engine over the chunk channel: open and close,
// sends without waiting, and sends that wait up to 10 s for the engine's answer (which the
// derived module's receive thread recognises). A send that keeps failing or an answer that
// never comes is a loss of the connection.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <platform/sync.h>

#include "pdumodules/ModuleBase.h"
#include "qclchunk/qclComm.h"

namespace pdu {

class AModule_CommLib : public AModuleBase {
  public:
    enum SyncState : int32_t { kSyncIdle = 0, kSyncWaiting = 1, kSyncOk = 3, kSyncError = 4 };
    static constexpr int kSyncTimeoutMs = 10000;

    explicit AModule_CommLib(const std::string& options);
    ~AModule_CommLib() override;

    // Whether a received message answers the waiting synchronous send (it then sets the sync
    // state to 3 or 4).
    virtual bool isSyncReply(const uint8_t* msg, size_t length);

    bool openChannel(const std::string& host, uint16_t port);
    bool closeChannel();
    bool sendAsync(uint32_t length, const uint8_t* msg);
    // 0, 1 when the engine answered with an error, 0x11 not sent or not answered.
    T_PDU_ERROR sendSync(uint32_t length, const uint8_t* msg);

    int32_t getSyncState() const { return syncState_.load(); }
    void setSyncState(int32_t s) { syncState_ = s; }
    uint32_t getSyncLink() const { return syncLink_.load(); }
    void signalSyncReply() { syncEvent_.set(); }

  protected:
    CSocket channel_{};
    std::mutex channelMutex_; // open and close against the receive side

  private:
    plat::Event syncEvent_{true, false};
    std::atomic<int32_t> syncState_{kSyncIdle};
    std::atomic<uint32_t> syncLink_{0};
    std::recursive_mutex syncSendMutex_;
    std::recursive_mutex sendMutex_;
};

} // namespace pdu
