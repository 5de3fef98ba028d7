// One output line of a link (DTR, RTS, BREAK) on either path.
#pragma once
struct SioLink;

namespace sio {

enum class Line { Dtr, Rts, Break };
bool setLine(SioLink* link, Line line, bool on);

} // namespace sio
