// Settings that are read once per process at their first use and kept.
#pragma once

namespace podlink {

int keepAliveTimeMs();  // [SETTING] KEEPALIVETIME 100..6000, else 6000
bool waitAvailableOn(); // [DEBUG] WAITAVAILABLE "ON"
int debugPort();        // [SETTING] DEBUG2NETWORK above 0, else 0
void resetOnceValues();

} // namespace podlink
