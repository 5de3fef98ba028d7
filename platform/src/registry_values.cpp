/*
 * Keeps registry-style values in an INI file, registry.ini in the application data directory, with
 * the key path as section and the value name as entry. Each read loads the file anew, so nothing
 * is cached between calls. Numbers are stored as decimal text.
 */
#include "platform/registry_values.h"

#include "platform/ini_file.h"
#include "platform/paths.h"

#include <cstdlib>

namespace plat {

std::string registryValuesPath() {
    return joinPath(appDataDir(), "registry.ini");
}

std::optional<uint32_t> registryDword(const std::string& keyPath, const std::string& name) {
    const auto text = IniFile::load(registryValuesPath()).get(keyPath, name);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    // Base 0 accepts several notations: "31" and "0x1F" both give 31, and "010" is octal 8.
    const unsigned long value = std::strtoul(text->c_str(), &end, 0);
    // Trailing characters, as in "12x", or a number above 32 bits make the value count as absent.
    if (*end != '\0' || value > 0xFFFFFFFFul) return std::nullopt;
    return uint32_t(value);
}

bool setRegistryDword(const std::string& keyPath, const std::string& name, uint32_t value) {
    // The directory may not exist before the first write. A failure here is not reported by
    // itself; the caller gets the result of the write.
    makeDirs(appDataDir());
    return writeProfileString(registryValuesPath(), keyPath.c_str(), name.c_str(),
                              std::to_string(value).c_str());
}

std::optional<std::string> registryString(const std::string& keyPath, const std::string& name) {
    return IniFile::load(registryValuesPath()).get(keyPath, name);
}

bool setRegistryString(const std::string& keyPath, const std::string& name,
                       const std::string& value) {
    makeDirs(appDataDir());
    return writeProfileString(registryValuesPath(), keyPath.c_str(), name.c_str(), value.c_str());
}

} // namespace plat
