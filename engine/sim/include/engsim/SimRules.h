// Rules of a scripted ECU: request -> answer lines that let an engine process answer requests
// without anyone scripting it in-process. The engine program reads them from the file named by
// the environment variable ENGSIM_SCRIPT (at initFirmwareEngine or can_iOpen).
//
// Format, one rule per line:
//
//     [rx=<id>] <request> -> <reply> [| <reply> ...]
//
//   <request>  hex bytes in pairs, blanks allowed between pairs: "22F190" or "22 F1 90".
//              "??" matches any one byte; a "*" at the end matches any rest (also none).
//              Without "*" a request matches only with exactly this length.
//   rx=<id>    hex CAN identifier: the rule applies only to the channel whose USDT response
//              identifier it is (one ECU among several of a functional request).
//   <reply>    [@<runs>] <hex bytes>    an answer, <runs> engine-task runs after the step
//                                       before it (the request's confirmation, or the previous
//                                       reply); without "@" in the same run
//              [@<runs>] timeout        the transport reports a time-out
//              [@<runs>] error=<n>      the transport reports a failure with protocol error n
//                                       (decimal or 0x hex, 0 to 65535)
//              none                     accepted and confirmed, no answer
//              refuse                   the transport refuses the request
//              ("none" and "refuse" stand alone; nothing follows a timeout or an error)
//   "#" starts a comment; blank lines are skipped. The first matching rule wins.
//
// Example:
//     22F190    -> 62F190 57565720414243          # identification
//     3101FF00* -> 7F3178 | @20 7F3178 | @20 7101FF00
//     rx=7E9 3E00 -> 7E00
//     1003      -> refuse
//
// Limits: lines up to 16384 characters, requests and answers 1 to 4095 bytes, 64 replies per
// rule, @runs up to 1000000, files up to 4 MiB. parseRules reports a line that breaks a rule with
// its number and keeps the other lines; the engine refuses a file with such a line (a mistyped
// rule would leave the ECU silent where the file meant an answer).
#pragma once
#include "engsim/SimReaction.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engsim {

constexpr size_t SIM_RULE_MAX_LINE = 16384;
constexpr size_t SIM_RULE_MAX_BYTES = 4095;
constexpr size_t SIM_RULE_MAX_REPLIES = 64;
constexpr uint32_t SIM_RULE_MAX_RUNS = 1000000;
constexpr size_t SIM_RULE_MAX_FILE = 4u << 20;

constexpr int16_t SIM_RULE_ANY_BYTE = -1;

struct SimRule {
    std::optional<uint32_t> responseId; // rx= qualifier
    std::vector<int16_t> request;       // byte values, SIM_RULE_ANY_BYTE for "??"
    bool anyRest = false;               // trailing "*"
    SimReaction reaction;
    uint32_t line = 0;
};

// One line: true with a rule, or with none for a blank or comment line; false with the reason.
bool parseRuleLine(std::string_view line, std::optional<SimRule>& rule, std::string& error);

struct SimRuleSet {
    std::vector<SimRule> rules;
    std::vector<std::string> errors; // "line <n>: <reason>"
};
SimRuleSet parseRules(std::string_view text);

// Whether a request given to a channel (with this USDT response identifier) matches the rule.
bool ruleMatches(const SimRule& rule, const uint8_t* request, size_t length,
                 uint32_t usdtResponseId);

} // namespace engsim
