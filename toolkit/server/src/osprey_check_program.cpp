// Our own check program for the boot loader of the serial VCI, as Intel HEX.
#include "tkserver/osprey_check_program.h"

namespace tk {

const char* const kOspreyCheckProgram = ":020000021000EC\r\n"
                                        ":10010000D3541D6E87A81102BB7C85166FD079AAC7\r\n"
                                        ":10011000A3A4EDBE57F8E1528BCC55663F2049FAB7\r\n"
                                        ":1001200073F4BD0E2748B1A25B1C25B60F70194AA7\r\n"
                                        ":1001300043448D5EF79881F22B6CF506DFC0E99A97\r\n"
                                        ":1001400013945DAEC7E85142FBBCC556AF10B9EA87\r\n"
                                        ":10015000E3E42DFE97382192CB0C95A67F60893A77\r\n"
                                        ":14016000B334FD4E6788F1E29B5C65F64FB0598A8384CD9EF1\r\n"
                                        ":00000001FF\r\n";
} // namespace tk
