// Opening and closing the D-PDU logical link of a J2534 channel: the name's hints choose a
// resource id, fall-backs follow when the library refuses it, CAN FD and raw-mode ComParams
// are set, and the open link is kept in the link table under a bridge link handle.
#pragma once
#include <cstdint>
#include <string>

namespace ptb {

constexpr uint32_t kRidUndef = 0xFFFFFFFE;

// What the bridge learns about the loaded library while opening links; it lasts for the
// life of the process.
struct LinkOpenKnowledge {
    int32_t doipResourceState = -1; // unknown, 0 not supported, 1 available
    uint32_t doipRuntimeResourceId = 0;
    struct {
        bool checked = false;
        bool supported = true;
    } canFd[3]; // by backend number
    bool rawModeAllowed = true;
    bool txMaxLenRejected = false;
};
LinkOpenKnowledge& LinkKnowledge();

// On success writes the handle and clears `error`; on failure leaves the handle alone.
bool Dpdu_OpenLink(uint32_t moduleHandle, const std::string& logicalLinkName, uint32_t protocolId,
                   uint32_t& linkHandle, std::string& error);
bool Dpdu_CloseLink(uint32_t linkHandle, std::string& error);

} // namespace ptb
