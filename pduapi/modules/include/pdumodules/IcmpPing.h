// Whether a VCI answers an ICMP echo at a dotted IPv4 address (3000 ms at most). A host name
// is no VCI address: it is not pinged.
#pragma once
#include <string>

namespace pdu {

bool pingVci(const std::string& address);

} // namespace pdu
