// The built-in rows of the command table: the commands the engine and the toolkit send, each
// with the reply a VCI at rest gives. Handlers that need state (voltages, closing) are added
// by the server itself.
#pragma once
#include <string>
#include <vector>

namespace simvci {

struct CommandRow {
    std::string key;   // "GROUP SUB"
    std::string reply; // reply text behind code 100 ("" for the code's fixed text)
};

const std::vector<CommandRow>& defaultCommandRows();

// Voltages of a VCI on a vehicle: battery 12 V, ignition off, cable identification 2 V / 2 V.
const std::vector<std::pair<const char*, long>>& defaultVoltagesMv();

} // namespace simvci
