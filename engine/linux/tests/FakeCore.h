// What the Linux platform's tests put in place of the engine core and the ISO 15765 transport:
// links with their controller and channels, a trace recorder and a recorder of the frames the
// CAN layer hands to the transport.
#pragma once
#include "pdu_link.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fakecore {

// A new channel of the link, which uses the controller.
ProtocolChannel* addChannel(uint8_t link, uint8_t controller);
// The channel no longer belongs to its link (its memory stays valid for the test).
void dropChannel(ProtocolChannel* ch);
void setController(uint8_t link, uint8_t controller);

std::vector<std::string> traces();
// Traces that contain part.
int traceCount(const std::string& part);
void clearTraces();

struct TpCall {
    enum Kind { DataInd, DataCon, RemoteInd } kind;
    ProtocolChannel* ch;
    uint8_t dlc;
    uint32_t id; // as handed over (with CAN_ID_29BIT on indications)
    std::vector<uint8_t> data;
    uint32_t timestamp;
};
std::vector<TpCall> tpCalls();
void clearTpCalls();

void setTickRestUs(uint32_t us);
// Every link without channels on controller 0, nothing recorded.
void reset();

} // namespace fakecore
