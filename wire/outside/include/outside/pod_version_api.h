// The outside version component that the version query shim links at load time: four calls
// without arguments under the component's own names. The texts are zero-terminated UTF-16
// (or null) and stay readable until release.
#pragma once

extern "C" {
int init();
const char16_t* getLanguageISO();
const char16_t* getLicenseHardwareId();
void release();
}
