// Single registry values of the original (a 32-bit number or a text under a key path): a small
// settings file "registry.ini" in the application-data folder, one section per key path, so tests
// and installers set them without a registry.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace plat {

std::string registryValuesPath();
// The value, or nothing when the file, the key or the value is missing or not a number.
std::optional<uint32_t> registryDword(const std::string& keyPath, const std::string& name);
bool setRegistryDword(const std::string& keyPath, const std::string& name, uint32_t value);
// A text value (REG_SZ): nothing when the file, the key or the value is missing.
std::optional<std::string> registryString(const std::string& keyPath, const std::string& name);
bool setRegistryString(const std::string& keyPath, const std::string& name,
                       const std::string& value);

} // namespace plat
