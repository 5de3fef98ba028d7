/*
 * Turns a J2534 ProtocolID and baud rate into a logical-link name. The protocol's row gives a key,
 * which is looked up in the settings file from the most specific form to the plain one; the first
 * mapping that is not empty wins, else the row's default serves. Names for ProtocolID 6 then pass
 * the ISO-TP check, except when the PCMflash profile turns that protocol into KWP over CAN.
 */
#include "link_names.h"

#include "bridge_settings.h"
#include "settings_values.h"

#include "platform/ini_file.h"

namespace ptb {

namespace {

constexpr size_t kMappingMaxChars = 255; // the reader's buffer of 256 bytes

struct ProtocolName {
    uint32_t protocolId;
    const char* key;
    const char* defaultName; // null: the key itself
};

// ProtocolIDs without a row have no name at all.
constexpr ProtocolName kProtocolNames[] = {
    {1, "J1850_VPW", nullptr},     {2, "J1850_PWM", nullptr},
    {3, "ISO9141", "KLine"},       {4, "KWP2000", "KLine"},
    {5, "CAN", "CanRawHS"},        {6, "ISO15765", "ISO15765HS"},
    {8, "ISO15765", "ISO15765HS"}, {9, "ISO15765FD", "ISO15765FD"},
    {10, "CANFD", "CanFd"},        {14, "DOIP", "DoIP"},
    {15, "CANFD", "CanFd"},        {16, "ISO15765FD", "ISO15765FD"},
    {0x8000, "DOIP", "DoIP"},
};

// Null for a ProtocolID without a row; callers must test it before use.
const ProtocolName* RowOf(uint32_t protocolId) {
    for (const auto& row : kProtocolNames)
        if (row.protocolId == protocolId) return &row;
    return nullptr;
}

// Qrt overrides the other settings: with it set, ProtocolID 6 stays ISO-TP.
bool PcmflashKwpOnCan(uint32_t protocolId) {
    const BridgeSettings& s = Settings();
    return protocolId == 6 && s.PcmflashProfileActive() && s.PCMflash.UseKwpOnCan && !s.Host.Qrt;
}

std::string SpaceTabTrimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

// The cut to 255 characters comes before the trimming, so leading blanks count towards the limit.
std::string ReadLogicalLinkMappings(const std::string& key) {
    const std::string& configured = Settings().SettingsFilePath;
    const std::string path = configured.empty() ? "ptbridge.ini" : configured;
    std::string value = plat::profileString(path, "LogicalLinkMappings", key, "");
    if (value.size() > kMappingMaxChars) value.resize(kMappingMaxChars);
    return SpaceTabTrimmed(value);
}

std::string DefaultLogicalLinkName(uint32_t protocolId) {
    const ProtocolName* row = RowOf(protocolId);
    return row && row->defaultName ? row->defaultName : "";
}

// The test ignores case but the name keeps its spelling: "IsoTp_1" stays, "CanRawHS" becomes
// "ISO15765".
std::string EnsureIsoTpLinkName(uint32_t protocolId, const std::string& name) {
    if (protocolId != 6) return name;
    const std::string upper = ToUpperAscii(name);
    if (upper.find("ISO15765") != std::string::npos || upper.find("ISOTP") != std::string::npos)
        return name;
    return "ISO15765";
}

std::string GetLogicalLinkName(uint32_t protocolId, uint32_t baudRate) {
    const bool kwpOnCan = PcmflashKwpOnCan(protocolId);
    const ProtocolName* row = RowOf(protocolId);
    // Past this line row is null only if kwpOnCan is set, and the code below reads row only when
    // it is not.
    if (!kwpOnCan && !row) return {};
    const std::string key = kwpOnCan ? "KWP2000CAN" : row->key;
    std::string lookups[3];
    size_t count = 0;
    // For ProtocolID 6 at 500000 the keys are "ISO15765_500000", "ISO15765_500k" and "ISO15765";
    // at 33333 the "k" form is left out.
    lookups[count++] = key + "_" + std::to_string(baudRate);
    if (baudRate >= 1000 && baudRate % 1000 == 0)
        lookups[count++] = key + "_" + std::to_string(baudRate / 1000) + "k";
    lookups[count++] = key;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = ReadLogicalLinkMappings(lookups[i]);
        // A KWP name skips the ISO-TP check, which would replace a name such as "KWP2000CAN" with
        // "ISO15765".
        if (!name.empty()) return kwpOnCan ? name : EnsureIsoTpLinkName(protocolId, name);
    }
    if (kwpOnCan) return key;
    return EnsureIsoTpLinkName(protocolId, row->defaultName ? row->defaultName : key);
}

} // namespace ptb
