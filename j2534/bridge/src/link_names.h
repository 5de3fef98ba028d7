// The logical-link name of a J2534 channel: the text whose protocol hints tell the link
// opening which kind of D-PDU link and resource to use. Users map names per protocol and baud
// rate in [LogicalLinkMappings], read from the file as it is at every call; an empty name
// means the protocol is not supported.
#pragma once
#include <cstdint>
#include <string>

namespace ptb {

std::string GetLogicalLinkName(uint32_t protocolId, uint32_t baudRate);
// One key of [LogicalLinkMappings], at most 255 characters, blanks trimmed; empty when absent.
std::string ReadLogicalLinkMappings(const std::string& key);
// The fixed name of a ProtocolID (empty when it has none).
std::string DefaultLogicalLinkName(uint32_t protocolId);
// ProtocolID 6 keeps only names that carry an ISO-TP hint; others become "ISO15765".
std::string EnsureIsoTpLinkName(uint32_t protocolId, const std::string& name);

} // namespace ptb
