// The fixed texts of the reply codes, as vciDataGetResponseText returns them.
#pragma once

namespace podlink {

// nullptr for a code without a text.
const char* replyCodeText(int code);

} // namespace podlink
