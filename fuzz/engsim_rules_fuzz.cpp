// Rule files of the scripted ECU come from test authors' hands: any text must parse without
// a crash, and every rule it yields must match requests safely.
#include "engsim/SimRules.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    engsim::SimRuleSet set = engsim::parseRules(text);
    for (const engsim::SimRule& rule : set.rules)
        engsim::ruleMatches(rule, data, size, 0x7E8);
    return 0;
}
