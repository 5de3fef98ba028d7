// The numbered texts of the legacy layer's system-interface, locate, boot and run-time errors:
// a five-digit text number, a colon and a sentence ("09302: timeout of slave handshake").
// The numbers group the codes by area: 093xx general and slave, 094xx operating-system drivers
// and multiplexers, 095xx serial link, 096xx IP link and engine board, 097xx transport layer and
// interpreter run time, 0975x USB link, 098xx flash file system and engine board, 099xx toolkit,
// settings file and firmware file.
#pragma once
#include <cstdint>

// The text of an SIStatus code. The code counts as a signed 16-bit value (0x0000FFFF is -1).
// 0 gives "no error"; a code outside -792..0, or one inside without a text, "unknown error".
// The text is the layer's own and lives as long as the process, except the one of -751, which
// names the toolkit's last vendor code: it lives in a buffer of the calling thread and holds
// until that thread asks for -751 again.
const char* SIErrorText(int code);

// The toolkit's last vendor error code, which the text of -751 names. The toolkit client stores
// it after each failing toolkit call.
void SISetToolkitVendorError(int32_t vendorCode);
int32_t SIToolkitVendorError();
