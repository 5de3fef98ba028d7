// The status LED of the board with the /proc/sys/mux multiplexer: on while a client is
// connected, blinking with traffic.
#include "module.h"

#include "board_files.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int LED_COUNTDOWN_CALLS = 2000;

int ledFd = -1;
int ledDefault = 0;
int ledValue = 0;
int ledCountdown = 0;
bool ledToggleRequest = false;

void writeLed(int value) {
    if (ledFd < 0)
        ledFd =
            open(plat::boardPath("/sys/class/leds/LED_B/brightness").c_str(), O_RDWR | O_CLOEXEC);
    if (ledFd < 0) return;
    char text[16];
    int n = snprintf(text, sizeof text, "%d\n", value);
    if (pwrite(ledFd, text, size_t(n), 0) != n) printf("LED write failed\n");
    ledValue = value;
}

} // namespace

void SetLED(int value) {
    if (value != LED_TRAFFIC && value != LED_REFRESH) {
        // A state of its own ends a blink under way.
        ledDefault = value;
        ledCountdown = 0;
        ledToggleRequest = false;
        writeLed(value);
        return;
    }
    if (value == LED_TRAFFIC) ledToggleRequest = true;
    if (ledCountdown > 0 && --ledCountdown > 0) return;
    if (ledToggleRequest) {
        writeLed(ledValue ? 0 : 1);
        ledToggleRequest = false;
    } else {
        writeLed(ledDefault);
    }
    ledCountdown = LED_COUNTDOWN_CALLS;
}

void ReleaseLED() {
    if (ledFd >= 0) close(ledFd);
    ledFd = -1;
}
