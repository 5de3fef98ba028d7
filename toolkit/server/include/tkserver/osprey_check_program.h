// The check program the serial VCI's boot loader runs in the power check: nine Intel HEX
// records (an extended segment address, seven data records with 116 bytes, the end of file).
// The loader answers 1 after the 32nd byte and 2 once the program has run.
#pragma once

namespace tk {

extern const char* const kOspreyCheckProgram;

} // namespace tk
