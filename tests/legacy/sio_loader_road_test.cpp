// A whole RS232 load against the serial VCI stand-in's bootstrap peer on a simulated line:
// reset into the bootstrap loader, boot code, segments with their check words, restart.
#include "sio_road_fixture.h"

#include "legacycommon/lc_crc.h"
#include "legacysio/sio_loader.h"

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds address (4 bytes), size (2), data and CRC (2), numbers low byte first. The CRC covers the
// data alone. 700 bytes at 0x8000 start 00 80 00 00 BC 02 and make 708 bytes in all; data must
// stay below 65536 bytes to fit the size field.
Bytes segment(uint32_t address, const Bytes& data) {
    Bytes s{uint8_t(address),       uint8_t(address >> 8), uint8_t(address >> 16),
            uint8_t(address >> 24), uint8_t(data.size()),  uint8_t(data.size() >> 8)};
    for (uint8_t b : data)
        s.push_back(b);
    const uint16_t check = Crc16(data.data(), data.size());
    s.push_back(uint8_t(check));
    s.push_back(uint8_t(check >> 8));
    return s;
}

struct Row {
    const char* name;
    std::vector<std::string> options;
    uint8_t kindAfter;
};

class SioLoaderRoad : public sioroad::SioRoadTest, public ::testing::WithParamInterface<Row> {};

TEST_P(SioLoaderRoad, LoadsTheImageAndTheSlaveRestarts) {
    std::vector<std::string> options{"--peer", "boot"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    startPeer(6, options);

    // Bytes 4 and 5 are the count, 0x012C = 300, and must match the loop below. Unlike a segment,
    // this block ends without a check word.
    Bytes code{0xB0, 0x07, 0, 0, 0x2C, 0x01}; // 300 bytes of boot code
    for (int i = 0; i < 300; ++i)
        code.push_back(uint8_t(i * 3));
    const SioBootCode boot{1, code.data()};
    Bytes big(700);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i ^ 0x5A);
    const Bytes head{0, 0, 0, 0, 0, 0, 0, 0, 0xC6, 0x02, 0, 0},
        s1 = segment(0x8000, big), s2 = segment(0x9000, {1, 2, 3, 4}), end = segment(0, {});
    // No block count is passed to SioLoaderRun, so the segment of size 0 has to come last.
    const uint8_t* list[] = {head.data(), s1.data(), s2.data(), end.data()};

    link_.portNumber = 6;
    link_.kind = SIO_KIND_OSPREY;
    link_.requestedLoaderMode = SIO_MODE_CHECKED;
    int16_t r;
    int calls = 0;
    // A positive result asks for another call. After 1000 of them the loop gives up with r still
    // positive, so a stuck load fails the check below instead of hanging.
    while ((r = SioLoaderRun(&link_, &boot, list)) > 0 && ++calls < 1000) {
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(link_.kind, GetParam().kindAfter);
    EXPECT_EQ(link_.loaderAttempts, 0);
    EXPECT_EQ(logged("boot").size(), 1u);
    EXPECT_EQ(logged("handshake").size(), 1u);
    // Addresses are logged in hex, sizes in decimal. The exact list also shows the order and that
    // no segment was sent twice.
    EXPECT_EQ(logged("segment "), (std::vector<std::string>{"8000 700", "9000 4", "0 0"}));
    EXPECT_EQ(logged("restart").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Slaves, SioLoaderRoad,
    ::testing::Values(Row{"osprey", {}, SIO_KIND_OSPREY},
                      Row{"sync_w_accepted", {"--sync", "87"}, SIO_KIND_OSPREY},
                      Row{"break_reset_answer", {"--reset-answer", "250"}, SIO_KIND_BREAK}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
