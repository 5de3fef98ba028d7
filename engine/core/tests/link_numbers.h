// The first link of each protocol's range, as the core's tests use them.
#pragma once
#include <cstdint>

constexpr uint8_t ISO_LINK = 0;
constexpr uint8_t TP20_LINK = 200;
constexpr uint8_t TP16_LINK = 210;
constexpr uint8_t KLINE_LINK = 220;
constexpr uint8_t RAW_LINK = 222;
