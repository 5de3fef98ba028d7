// One open J2534 channel of the bridge, and the lists it carries.
#pragma once
#include "j2534/j2534.h"
#include "native_doip.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ptb {

struct PeriodicMsgEntry {
    uint32_t messageId = 0;
    PASSTHRU_MSG message{};
    uint32_t intervalMs = 0;
    uint32_t nextDue = 0; // TickCount() of the next send
};

struct MsgFilterEntry {
    uint32_t filterId = 0;
    uint32_t filterType = 0; // PASS_FILTER, BLOCK_FILTER, FLOW_CONTROL_FILTER
    PASSTHRU_MSG mask{};
    PASSTHRU_MSG pattern{};
    PASSTHRU_MSG flowControl{};
};

enum class ChannelKind : uint32_t { Dpdu = 0, NativeDoip = 1 };

struct ChannelRecord {
    uint32_t channelId = 0;
    uint32_t protocolId = 0;
    uint32_t flags = 0;
    uint32_t baudRate = 0;
    std::unordered_map<uint32_t, uint32_t> configValues;
    uint32_t flowControlTxId = 0;
    uint32_t lastRxCanId = 0;
    uint32_t lastFirstFrameId = 0;
    uint64_t lastFlowControlTick = 0;
    bool autoFlowControl = true;
    bool rawLink = false;
    bool comParamIdsSet = false;
    bool comParamIdsTried = false;
    uint32_t comParamTxId = 0;
    uint32_t comParamRxId = 0;
    bool useIso15765ComParams = false;
    bool canIdInData = false;
    bool swIsoTp = false;
    uint32_t swIsoTpTxId = 0;
    uint32_t swIsoTpRxId = 0;
    uint8_t padByte = 0;
    uint8_t blockSize = 0;
    uint8_t stMin = 0;
    bool reassembling = false;
    uint8_t nextSequence = 1;
    uint32_t reassemblyTotal = 0;
    std::vector<uint8_t> reassembly;
    uint32_t nextFilterId = 1;
    std::vector<MsgFilterEntry> filters;
    uint32_t nextPeriodicId = 1;
    std::vector<PeriodicMsgEntry> periodic;
    bool qrtWakeupDone = false;
    uint32_t benchTick = 0;
    uint32_t linkHandle = 0; // bridge link handle, 0 = none
    std::string logicalLinkName;
    ChannelKind kind = ChannelKind::Dpdu;
    // Closed with DoipClose before the record leaves the table; copies taken by readers and
    // writers keep a closed session alive until they let go.
    DoipSessionPtr doipSession;
    bool kwpOnCan = false;
    std::deque<std::shared_ptr<std::vector<uint8_t>>> sentBuffers; // at most 64
};

// The first record of the channel table with that id, or nullptr. Call with ApiMutex held.
ChannelRecord* FindChannel(uint32_t channelId);

struct SwIsoTpIds {
    uint32_t tx;
    uint32_t rx;
};
// The software ISO-TP identifiers of a channel for the read path.
SwIsoTpIds GetSwIsoTpIds(const ChannelRecord& record);

} // namespace ptb
