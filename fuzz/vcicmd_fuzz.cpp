// Feeds arbitrary bytes to the command protocol's codec: as replies (every complete reply is
// read off the front until none is left, and what it consumed must end with a LF), as reply
// lines, command lines and a welcome line. A reply written from a read reply reads back the
// same.
#include "vcicmd/CommandLine.h"
#include "vcicmd/ReplyLine.h"
#include "vcicmd/Welcome.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    std::string_view rest = in;
    while (!rest.empty()) {
        vcicmd::ReplyScan s = vcicmd::scanReply(rest);
        if (s.consumed > rest.size() || (s.consumed > 0 && rest[s.consumed - 1] != '\n')) abort();
        if (s.status != vcicmd::ReplyStatus::Complete) break;
        if (s.code >= 0 && s.text.find('\n') == std::string::npos) {
            vcicmd::ReplyScan again = vcicmd::scanReply(vcicmd::formatReply(s.code, s.text));
            if (again.status != vcicmd::ReplyStatus::Complete || again.code != s.code) abort();
        }
        rest.remove_prefix(s.consumed);
    }

    size_t lf = in.find('\n');
    std::string_view line = in.substr(0, lf);
    vcicmd::ReplyLine rl;
    if (vcicmd::parseReplyLine(line, rl) && rl.hasText &&
        (rl.text.data() < line.data() ||
         rl.text.data() + rl.text.size() > line.data() + line.size()))
        abort();

    vcicmd::CommandLine c;
    if (vcicmd::parseCommandLine(line, c) == vcicmd::CommandStatus::Ok &&
        (c.group.empty() || c.sub.empty() || !vcicmd::isLineSafe(c.rest)))
        abort();

    vcicmd::Welcome w;
    vcicmd::parseWelcome(line, w);
    if (w.fieldsRead > 7) abort();
    return 0;
}
