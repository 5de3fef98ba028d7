// The CS firmware's channel areas as both ends compute them, the offsets written out literally.
#include "dpr/dpr_boot.h"

#include <gtest/gtest.h>

namespace {

// Collects all that one dprComputeLayout call fills in, so that a test can compare the descriptors
// channel by channel. The arrays hold four entries, so index them by used and not by the requested
// count, which may be larger.
struct Layout {
    DprRingDesc a[4], b[4], c[4], d[4], e[4], extra;
    DprControlDesc control[4];
    uint16_t used;
};

// Without extra a null pointer stands in for the trace ring, and its share goes to the channels: a
// lone channel's a ring then has 2008 bytes instead of 1606. The ring's own descriptor stays zero.
Layout layout(uint16_t channels, bool extra) {
    Layout l{};
    l.used = dprComputeLayout(channels, DPR_CS_LAYOUT_BASE, l.a, l.b, l.c, l.d, l.control, l.e,
                              extra ? &l.extra : nullptr);
    return l;
}

} // namespace

TEST(DprBootLayout, UnitsAndSizesOfTheWorkedValues) {
    struct Row {
        uint16_t channels;
        bool extra;
        uint16_t aSize, cSize, eField, extraField;
    };
    // Each row follows from one unit: a and b take a unit less 4 bytes of indices, c and d two
    // units less 4. For four channels with the trace ring the unit is 464, which gives 460 and
    // 924; e counts 2-byte entries, 924 / 2 = 462, and the trace ring 8-byte ones, 924 / 8 = 115
    // rounded down.
    for (const Row& r : {Row{1, false, 2008, 4020, 2010, 0}, Row{1, true, 1606, 3216, 1608, 402},
                         Row{2, false, 994, 1992, 996, 0}, Row{4, false, 488, 980, 490, 0},
                         Row{4, true, 460, 924, 462, 115}}) {
        SCOPED_TRACE(std::to_string(r.channels) + (r.extra ? " extra" : ""));
        const Layout l = layout(r.channels, r.extra);
        EXPECT_EQ(l.used, r.channels);
        EXPECT_EQ(l.a[0].size, r.aSize);
        EXPECT_EQ(l.b[0].size, r.aSize);
        EXPECT_EQ(l.c[0].size, r.cSize);
        EXPECT_EQ(l.d[0].size, r.cSize);
        EXPECT_EQ(l.e[0].size, r.eField);
        if (r.extra) {
            EXPECT_EQ(l.extra.size, r.extraField);
        }
    }
}

// Four channels with the trace ring, every offset: both ends agree on these numbers.
TEST(DprBootLayout, FourChannelsWithTheTraceRingEndAt16250) {
    const Layout l = layout(4, true);
    const uint32_t unit = 464;
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The stride is six units for a to d, 104 bytes of control block and two units for e: 2784
        // + 104 + 928 = 3816.
        const uint32_t p = 58 + i * 3816;
        EXPECT_EQ(l.a[i].write, p);
        EXPECT_EQ(l.a[i].read, p + 2);
        EXPECT_EQ(l.a[i].data, p + 4);
        EXPECT_EQ(l.b[i].write, p + unit);
        EXPECT_EQ(l.c[i].write, p + 2 * unit);
        EXPECT_EQ(l.d[i].write, p + 4 * unit);
        EXPECT_EQ(l.control[i].first, p + 6 * unit);
        EXPECT_EQ(l.control[i].third, p + 6 * unit + 2);
        EXPECT_EQ(l.control[i].fourth, p + 6 * unit + 3);
        EXPECT_EQ(l.control[i].fifth, p + 6 * unit + 4);
        EXPECT_EQ(l.control[i].size, 100);
        EXPECT_EQ(l.e[i].write, p + 6 * unit + 104);
    }
    EXPECT_EQ(l.a[1].write, 3874u);
    EXPECT_EQ(l.extra.write, 15322u);
    EXPECT_EQ(l.extra.data + 2 * unit - 4, 16250u) << "below the debug area at 16,282";
    EXPECT_LT(16250u, uint32_t(DPR_DEBUG_AREA));
}

TEST(DprBootLayout, FiveChannelsAreFourAndNoneIsNothing) {
    EXPECT_EQ(layout(5, false).used, 4);
    EXPECT_EQ(layout(5, true).extra.write, layout(4, true).extra.write);
    // Calls the function directly because the helper starts from zeros and could not plant the
    // mark 77.
    Layout none{};
    none.a[0].write = 77;
    EXPECT_EQ(dprComputeLayout(0, DPR_CS_LAYOUT_BASE, none.a, none.b, none.c, none.d, none.control,
                               none.e, &none.extra),
              0);
    EXPECT_EQ(none.a[0].write, 77u) << "nothing filled";
    // No layout reaches beyond 16,204 bytes from its base.
    for (uint16_t n = 1; n <= 6; ++n)
        for (bool extra : {false, true}) {
            const Layout l = layout(n, extra);
            // Counts above 4 are cut to 4, so n - 1 would index past the arrays.
            const uint32_t last = l.used - 1;
            uint32_t end = l.e[last].data + 2u * l.e[last].size;
            if (extra) end = l.extra.data + 8u * l.extra.size;
            EXPECT_LE(end - DPR_CS_LAYOUT_BASE, 16204u) << n << (extra ? " extra" : "");
        }
}

TEST(DprBootLayout, MonitorRingsAreTheFixedPair) {
    DprRingDesc one, two;
    dprTwoRings(DPR_MONITOR_RINGS_BASE, &one, &two);
    EXPECT_EQ(one.write, 0x22u);
    EXPECT_EQ(one.read, 0x24u);
    EXPECT_EQ(one.data, 0x26u);
    EXPECT_EQ(one.size, 13000);
    // The second ring begins where the first one's data end: 0x26 + 13000 = 0x32EE.
    EXPECT_EQ(two.write, 0x32EEu);
    EXPECT_EQ(two.read, 0x32F0u);
    EXPECT_EQ(two.data, 0x32F2u);
    EXPECT_EQ(two.size, 3250);
    // The write index comes first. One of the 1024 places stays empty, so equal indices mean an
    // empty ring and never a full one.
    EXPECT_EQ(dprBootRingFree(0, 0), 1023u);
    EXPECT_EQ(dprBootRingFree(5, 6), 0u);
    EXPECT_EQ(dprBootRingFree(1023, 0), 0u);
}
