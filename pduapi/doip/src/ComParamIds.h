// The ids of the ComParams that the DoIP channel and the UDS link read.
#pragma once
#include <cstdint>

namespace pdu {

// These numbers are the keys handed to CComParams, so an entry can be added but an existing value
// must not be renumbered. CDoIPChannel::setComParams reads most of its ids as one value per link.
// kCpEcuAddress and kCpSecondaryEcuAddress are the exception: they are read once for each row of
// the unique response id table.
enum : uint32_t {
    kCpCyclicRespTimeout = 7,
    kCpP3Func = 15,
    kCpP3Phys = 17,
    kCpRC21CompletionTimeout = 18,
    kCpRC21Handling = 19,
    kCpRC21RequestTime = 20,
    kCpRC23CompletionTimeout = 21,
    kCpRC23Handling = 22,
    kCpRC23RequestTime = 23,
    kCpRC78CompletionTimeout = 24,
    kCpRC78Handling = 25,
    kCpTesterPresentAddrMode = 32,
    kCpTesterPresentExpPosResp = 33,
    kCpTesterPresentExpNegResp = 34,
    kCpTesterPresentHandling = 35,
    kCpTesterPresentMessage = 36,
    kCpTesterPresentReqRsp = 37,
    kCpTesterPresentSendType = 38,
    kCpTesterPresentTime = 39,
    kCpRepeatReqCountTrans = 102,
    kCpRequestAddrMode = 105,
    kCpGatewayAddress = 203,
    kCpTesterAddress = 204,
    kCpEcuAddress = 205,
    kCpSecondaryEcuAddress = 206,
    kCpFunctionalAddress = 207,
    kCpNackRetries = 208,
    kCpCtrlTimeout = 209,
    kCpAliveCheckTime = 210,
    kCpDiagAckTimeout = 211,
    kCpNackRetryPeriod = 212,
    kCpProcessingTime = 213,
    kCpRoutingActivationType = 214,
    kCpP6Max = 215,
    kCpP6Star = 216,
};

} // namespace pdu
