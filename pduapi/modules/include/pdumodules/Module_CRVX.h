// The Podlink module: one VCI on which the protocol engine runs, reached at a fixed address
// (a TargetIP line) over the engine link. Its module thread hands the links' primitives and
// ComParams to the engine; its receive thread turns the engine's messages into answers of
// synchronous sends, results, status changes and errors.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pdumodules/Module_CommLib.h"
#include "pdumodules/Monitor2Logfile.h"
#include "vcimsg/vci_msg.h"

namespace pdu {

class CModule_CRVX : public AModule_CommLib {
  public:
    static constexpr uint32_t kModuleTypeId = 1;
    static constexpr uint32_t kMonitorNone = 0xFFFFFFFFu;
    static constexpr uint32_t kMonitorNeverOpened = 0xFFFFFFF0u;
    static constexpr uint16_t kEnginePort = 4500;
    static constexpr int kQueueFullRetryMs = 80;
    static constexpr uint32_t kZw2000KlineProtocol = 102;
    static constexpr uint32_t kMonitorProtocol = 200;
    static constexpr uint32_t kCpEnableConcatenation = 71;
    static constexpr uint32_t kCpInitializationSettings = 82;

    // A derived class refreshes the status itself, once its own rules apply.
    explicit CModule_CRVX(const std::string& options, bool refreshStatus = true);
    ~CModule_CRVX() override;

    // The setters for a TargetIP line.
    void setIpAddress(const std::string& address);
    void setSerialNumber(uint32_t serial);
    void setPersonalVciId(const std::string& id);
    void setInterface(const std::string& name);
    bool hasIpAddress() const { return !address_.empty(); }
    const std::string& ipAddress() const { return address_; }
    int32_t toolkitChannel() const { return toolkitChannel_; }
    void setTimeBase(uint32_t engineUs);
    // The port of the engine link: PDUFW_PORT when set, else 4500.
    static uint16_t enginePort();

    std::vector<ResourceRow> createResourceTable() override;
    bool isAvailable() override;
    T_PDU_ERROR moduleConnect() override;
    T_PDU_ERROR moduleDisconnect() override;
    T_PDU_ERROR onConnectCll(CComLogicalLink& link) override;
    T_PDU_ERROR onDisconnectCll(CComLogicalLink& link) override;
    T_PDU_ERROR validateCop(CComLogicalLink& link, CCop& cop) override;
    T_PDU_ERROR cancelCop(CComLogicalLink& link, CCop* cop) override;
    T_PDU_ERROR moduleIoCtl(uint32_t hCll, uint32_t id, PDU_DATA_ITEM* in,
                            PDU_DATA_ITEM** out) override;
    T_PDU_ERROR checkVersion() override;
    uint32_t getCurrentTimeUs() override;
    T_PDU_ERROR updateCableId() override;
    bool validateLinkTable(const ResourceRow& row, uint32_t* linkNumber) override;
    void wakeSendThread() override { sendEvent_.set(); }
    void onCopQueued(uint32_t hCll) override;
    T_PDU_ERROR initAfterConnect(uint32_t engineLogMask, bool kl15ViaCan2) override;
    T_PDU_ERROR sendFirmWareIoCtl(uint32_t hCll, uint32_t code, PDU_DATA_ITEM* in,
                                  PDU_DATA_ITEM** out) override;
    T_PDU_ERROR syncTime() override;
    bool isSyncReply(const uint8_t* msg, size_t length) override;
    T_PDU_ERROR sendAsyncIoCtl(uint32_t hCll, uint32_t code, PDU_DATA_ITEM* in);
    uint8_t setOpenFlags(const CComLogicalLink& link) const;
    virtual uint32_t getSerialClass() const { return 1; }
    void loadCrashLog() override;

    // The engine messages (each returns the result of its send).
    T_PDU_ERROR sendOpen(CComLogicalLink& link, uint8_t pin1, uint8_t pin2);
    T_PDU_ERROR sendClose(uint8_t link);
    T_PDU_ERROR sendIoCtl(uint8_t link, uint8_t code, uint32_t input1, uint32_t input2);
    bool sendCopRequest(CComLogicalLink& link, CCop& cop);
    // A primitive without flags, temporary ComParams or expected responses, sent synchronously.
    T_PDU_ERROR sendShortCop(uint8_t link, const CCop& cop);
    T_PDU_ERROR sendFilters(uint8_t link, const std::vector<VCI_tFilterRecord>& records);
    // One pass of the receive thread: false when the channel failed.
    bool receivePass();
    // False when a link was busy and kept what it had to send.
    bool sendPass();
    // One received message as the receive thread handles it.
    void handleMessage(const uint8_t* msg, size_t length);

  protected:
    // The firmware IOCTL that gives the VCI's hardware serial number.
    static constexpr uint32_t kIoCtlHwSerial = 0x84;
    void moduleThread() override;
    // The engine link numbers of a protocol on controller 0 or 1 (second); false: none.
    virtual bool linkRange(uint32_t protocolId, bool second, uint32_t* first, uint32_t* last) const;
    // The address the toolkit connect gives (or the built-in one without a toolkit); false when
    // the toolkit connect failed.
    bool toolkitConnect(std::string* host);
    // Opens the engine link to host (tries attempts, pauseMs apart), the link table and the
    // threads; the status lock is the caller's. 0 (module ready) or 1.
    T_PDU_ERROR connectEngine(const std::string& host, int tries, int pauseMs);
    uint32_t lastIoCtlResult() const { return ioctl_.result1.load(); }
    // What a module IOCTL answers while the module is not ready: 0x11 once the engine link is
    // lost or the module not ready, else 0xA3.
    T_PDU_ERROR notReadyIoCtlResult() {
        return connectionState() == kConnLost || getModuleStatus() == PDU_MODST_NOT_READY
                   ? PDU_ERR_COMM_PC_TO_VCI_FAILED
                   : PDU_ERR_MODULE_NOT_CONNECTED;
    }
    // The filter list of a link to the engine; waitForUpdate first lets the link's last
    // ComParam update be acknowledged (up to 500 ms).
    T_PDU_ERROR startMsgFilter(uint32_t hCll, const PDU_DATA_ITEM* in, bool waitForUpdate = true);
    // Waits up to 500 ms for the link's last ComParam update to be acknowledged.
    void waitForUpdateComplete(uint32_t hCll);

  private:
    // The connect itself; `connected` tells whether this call made the connection.
    T_PDU_ERROR connectEngine(bool* connected);
    void receiveThread();
    T_PDU_ERROR validateMonitorCop(CCop& cop);
    void adaptKlineCop(CComLogicalLink& link, CCop& cop);
    bool sendUpdate(CComLogicalLink& link, CCop& cop);
    bool sendParam(uint8_t link, uint32_t hCoP, uint8_t type, const std::vector<uint8_t>& data,
                   uint32_t numUrid);
    void handleResponse(CComLogicalLink& link, const uint8_t* msg, size_t length,
                        const VCI_tRsp& rsp);
    void handleAcknowledge(CComLogicalLink& link, const VCI_tErr& err);
    void handleParamReadback(CComLogicalLink& link, const VCI_tParamReadback& p);
    void repeatCop(CComLogicalLink& link, CCop& cop);
    CCop* findCop(CComLogicalLink& link, uint32_t hCoP, const char* what);

    // The IOCTL being exchanged and its answer.
    struct IoCtlExchange {
        uint8_t link = VCI_LINK_ENGINE;
        uint8_t code = 0;
        uint32_t input1 = 0, input2 = 0;
        std::atomic<uint32_t> result1{0}, result2{0};
    } ioctl_;
    std::atomic<uint32_t> monitorHandle_{kMonitorNeverOpened};
    // A monitoring stop was sent (monitorHandle_ is its handle): its reply is its code.
    std::atomic<bool> monitorStopping_{false};
    plat::Event sendEvent_{true, false};
    std::mutex timeMutex_;
    uint32_t engineTimeUs_ = 0;
    uint32_t pcTimeMs_ = 0;
    bool synchronised_ = false;
    std::string address_;
    int32_t toolkitChannel_ = 1;
    std::recursive_mutex messageLock_;
    std::thread receiveThread_; // the module thread's own: started and joined there
    // The receive thread's id, set by that thread itself: the API threads ask whether they run
    // on it, while the module thread may be assigning receiveThread_.
    std::atomic<std::thread::id> receiveThreadId_{};
    CMonitor2Logfile busTrace_;
};

} // namespace pdu
