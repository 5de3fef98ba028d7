// The record behind one handle. Plain data only: a copy handle takes its parent's record as a
// whole at every call, so nothing in it may own memory.
#pragma once
#include "podlink/podlink.h"

#include <cstdint>

namespace podlink {

enum ConnectionFlags : uint32_t {
    kAddressSet = 0x0001,
    kNumberSet = 0x0002,
    kConnected = 0x0004,
    kSerialSet = 0x0010,
    kMayCreate = 0x0400,
    kCreatedByCall = 0x1000,
    kNoCloseCommand = 0x4000,
};

enum CloseMode : int32_t {
    kCloseNormal = 0,
    kCloseByExport = 1,
    kClosedByExport = 2,
    kTemporary = 3
};

constexpr int kNoSocket = -1;
constexpr int kSimulatedSocket = 0;
constexpr int kDefaultBoardCode = 25;
constexpr int kCopySlots = 10;

struct WelcomeFields {
    int32_t fieldsRead = 0;
    int32_t code = 0;
    int32_t medium = 0; // 1 LAN, 2 WLAN, 3 other
    int32_t number = 0;
    char serial[7] = {};
    int32_t state = 0;
    char text[7] = {};
    int32_t boardCode = kDefaultBoardCode;
};

struct VciConnection {
    VciTraceCallback trace = nullptr;
    int32_t code = 0;
    int32_t number = 0;
    int32_t attachPending = 0;
    char address[16] = {};
    char serial[11] = {};
    char serialFilter[11] = {};
    uint32_t debugBroadcast = 0; // network order
    int32_t functionId = 0;
    int socket = kNoSocket;
    int selfTestSocket = kNoSocket;
    uint32_t flags = 0;
    uint64_t mutexId = 0; // 0: none
    int32_t mutexWaitMs = 0;
    int32_t replyLength = 0;
    int32_t keptLength = 0;
    int32_t closeMode = kCloseNormal;
    int32_t tryCount = 1;
    int32_t threadClose = 0;
    int32_t medium = 0;
    int32_t boardCode = kDefaultBoardCode;
    int32_t sendBlocks = 0;
    int32_t quiet = 0;
    int32_t longWait = 0;
    int32_t arpClear = 0;
    WelcomeFields welcome;
    uint32_t ownId = 0;
    uint32_t parentId = 0;
    uint32_t copies[kCopySlots] = {};
};

inline bool isSuccess(int code) {
    return code >= 100 && code <= 199;
}

} // namespace podlink
