// How the texts of the bridge's settings file become values. Each reader leaves the field as
// it was when the text does not hold a value of its type.
#pragma once
#include "bridge_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ptb {

// White space of the classic locale removed at both ends, in place.
void TrimSpaces(std::string& text);
std::string Trimmed(std::string text);
bool EqualsNoCase(const std::string& a, const std::string& b);
std::string ToUpperAscii(std::string text);
std::string ToLowerAscii(std::string text);

// "1", or "true", "yes", "on" in any case.
bool ReadBool(const std::string& text);
// "1" or "true" in any case only.
bool ReadStrictBool(const std::string& text);
// strtoul with base 0 on 32 bits: decimal, "0x" hexadecimal, "0" octal, a sign, trailing text
// ignored. False (field unchanged) when empty, not a number, or above 4294967295.
bool ReadUnsigned(const std::string& text, uint32_t& field);
// atoi: optional sign and decimal digits, 0 without digits.
int32_t ReadDecimal(const std::string& text);
// Millivolts from "12.6", "12.6 V", "13" (volts up to 1000) or "13800" (millivolts).
bool ReadVoltage(const std::string& text, uint32_t& millivolts);
// "0x7E0:0x7E8, 0x7E1->0x7E9, 0x7E2/0x7EA": 11-bit pairs; the list changes only when at least
// one pair is kept.
void ReadIdPairs(const std::string& text, std::vector<IdPair>& pairs);
// Comma list of unsigned values without 0, 0xFFFFFFFF and 0xFFFFFFFE; always replaces the list.
void ReadResourceIdList(const std::string& text, std::vector<uint32_t>& ids);

} // namespace ptb
