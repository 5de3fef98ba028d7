// Feeds arbitrary bytes as a bridge settings file to the bridge's own line parser and, as an
// INI text, to the platform's profile reader. Whatever the bytes, the values kept must obey
// the rules of their types.
#include "settings_loader.h"

#include "platform/ini_file.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ptb::BridgeSettings s;
    std::vector<std::string> log;
    ptb::ParseSettingsText(s, text, log);
    for (const auto& [req, rsp] : s.QRT.Pairs)
        if (req < 1 || req > 0x7FF || rsp < 1 || rsp > 0x7FF) abort();
    for (uint32_t id : s.DoIP.AltResourceIds)
        if (id == 0 || id == 0xFFFFFFFFu || id == 0xFFFFFFFEu) abort();
    if (s.BatteryConfig.DefaultMilliVolts == 0) abort();

    const plat::IniFile ini = plat::IniFile::parse(text);
    for (const auto& section : ini.sectionNames())
        for (const auto& key : ini.keys(section))
            if (!ini.get(section, key)) abort();
    plat::IniFile again = plat::IniFile::parse(ini.text());
    again.set("Fuzz", "Key", "Value");
    if (again.get("fuzz", "key") != std::string("Value")) abort();
    return 0;
}
