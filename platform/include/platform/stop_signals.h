// Orderly stop of a program: SIGINT and SIGTERM go to the given handler (which should only set
// a flag), and SIGPIPE is ignored so that a peer that went away shows as a failed send.
#pragma once

namespace plat {

void installStopSignals(void (*handler)(int));

} // namespace plat
