/*
 * Routes SIGINT and SIGTERM to one handler and ignores SIGPIPE, so writing to a closed peer fails
 * with EPIPE instead of ending the process.
 */
#include "platform/stop_signals.h"

#include <csignal>

namespace plat {

void installStopSignals(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace plat
