// The key readers of slave.ini shared by its sections: the common keys and the value forms.
// Each reads "= value" after its key; results: 0, or the SIStatus of slave_ini.h.
#pragma once
#include "legacysl/slave_ini.h"

#include <cstdint>

// The common keys (Channels, TLSlaveChannels, DebugLevel, the monitoring and CAN switches) into
// `common`: 1 when the key was one of them, 0 when not (nothing read), or an error.
int IniCommonKey(SlaveIniReader* r, const char* key, SlaveIniCommon* common);

// "= number" up to `max`: -609 without "=", `missing` without a number, -607 above `max`.
SIStatus IniNumberValue(SlaveIniReader* r, uint32_t max, SIStatus missing, uint32_t* value);
SIStatus IniU16Value(SlaveIniReader* r, SIStatus missing, uint16_t* field);
// "= address": -609 without "=", `missing` without an address.
SIStatus IniAddressValue(SlaveIniReader* r, SIStatus missing, uint32_t* field);
// Nothing, or "= TRUE": the field becomes 1; another word leaves it.
SIStatus IniFlagValue(SlaveIniReader* r, uint16_t* field);
// "= TRUE" (1) or "= FALSE" (0) into *value: -609 without "=", -600 without a word, -608 for
// another word (traced "INI parse error F (key)").
SIStatus IniBoolValue(SlaveIniReader* r, const char* key, bool* value);
// "= word" into r->token: -609 without "=", -600 without a word.
SIStatus IniWordValue(SlaveIniReader* r);

// Reads the keys up to the next section: the common keys into `common` first, then `key`
// (1 handled, 0 unknown, or an error). An unknown key is traced "INI parse error <letter>
// (<key>)" and ends the read with -608; with letter 0 it is skipped with the rest of its line.
using IniKeyHandler = int (*)(SlaveIniReader* r, SlaveIniConfig* config, const char* key);
SIStatus IniReadKeys(SlaveIniReader* r, SlaveIniConfig* config, SlaveIniCommon* common,
                     IniKeyHandler key, char unknownLetter, void (*accepted)(SlaveIniConfig*));

// A hardware section's keys into a new hardware record at the end of the list.
SIStatus IniHardwareSection(SlaveIniReader* r, SlaveIniConfig* config, const char* name);
