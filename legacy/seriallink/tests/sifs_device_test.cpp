// The slave-link device: what each locate mode makes, the image tables and the version list
// read from a firmware file, and a creation that runs out of memory at any step.
#include "container_bytes.h"
#include "legacy_fixture.h"

#include "legacysl/sifs_device.h"

#include "legacyfw/fw_status.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_resources.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using legacytest::LegacyTest;

class SlaveLinkDevice : public LegacyTest {};

// Counts the entries up to the null pointer that ends a name table; an entry that is an empty
// string still counts. A null table gives 0.
uint16_t imageCountOf(const char* const* names) {
    uint16_t n = 0;
    while (names && names[n])
        ++n;
    return n;
}

TEST_F(SlaveLinkDevice, EachLocateModeMakesItsLetterChannelsLinkAndImageTable) {
    struct Case {
        uint16_t mode;
        uint16_t letter;
        uint16_t channels;
        bool ipLink;
        const char* firstImage; // null: no default table
        uint16_t images;
        bool slaveLinkLetter;
    } cases[] = {
        {SIFS_MODE_PETREL, 'X', 50, true, "CS_X_SERVER_CODE", 5, true},
        {SIFS_MODE_PODLINK, 'W', 100, true, nullptr, 0, true},
        {SIFS_MODE_QUASAR, 'v', 256, true, nullptr, 0, true},
        {SIFS_MODE_OSPREY, 'D', 50, false, nullptr, 0, false},
        {0, 'Y', 50, false, "CS_Y_SERVER_CODE", 4, true},
        {7, 'Y', 50, false, "CS_Y_SERVER_CODE", 4, true},
    };
    // The last two rows show that a mode without a meaning of its own, 7 as well as 0, ends in the
    // same 'Y' device. Rows with a null firstImage expect a null table and a count of 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SIFSDevice* d = nullptr;
        ASSERT_EQ(SIFSCreateDevice(&d, nullptr, nullptr, c.mode), 0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->locateMode, c.mode);
        EXPECT_EQ(d->letter, c.letter);
        EXPECT_EQ(d->channelCount, c.channels);
        EXPECT_EQ(d->ipLink != nullptr, c.ipLink);
        if (c.firstImage) {
            ASSERT_NE(d->imageNames, nullptr);
            EXPECT_STREQ(d->imageNames[0], c.firstImage);
        } else {
            EXPECT_EQ(d->imageNames, nullptr);
        }
        EXPECT_EQ(d->imageCount, c.images);
        EXPECT_EQ(SIFSIsSlaveLinkLetter(d), c.slaveLinkLetter);
        // The buffers of their sizes, a reply buffer per channel, the link's locks and events.
        EXPECT_EQ(d->transmit.size, SIFS_TRANSMIT_RING_BYTES);
        EXPECT_EQ(d->stream.size, SIFS_STREAM_RING_BYTES);
        EXPECT_EQ(d->control.size, SIFS_CONTROL_RING_BYTES);
        EXPECT_EQ(d->monitorRings[5].bytes.size, SIFS_MONITOR_RING_BYTES);
        EXPECT_EQ(d->channelRings[SIFS_GROUP_SYSTEM][3].bytes.size, SIFS_CHANNEL_RING_BYTES);
        // The last slot shows that the reply buffers reach the end: for 256 channels it is slot
        // 255, so a loop that stopped one short would be noticed.
        EXPECT_GT(d->slots[c.channels - 1].reply.capacity, 0u);
        ASSERT_NE(d->link, nullptr);
        EXPECT_NE(d->link->transmitEvent, nullptr);
        EXPECT_NE(d->link->monitorLock, nullptr);
        EXPECT_EQ(SIFSLinkError(d), 0);
        EXPECT_EQ(SIFSDeviceOf(d), d);
        // The free sets d to null, so the old address is kept apart for the look-up below. The
        // test does not read through it; it asks only whether the address still counts as a
        // device.
        const SIFSDevice* gone = d;
        EXPECT_EQ(SIFSFreeDevice(&d), 0);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(SIFSDeviceOf(const_cast<SIFSDevice*>(gone)), nullptr) << "no longer known";
    }
    TLDeviceContext plain{};
    EXPECT_EQ(SIFSDeviceOf(&plain), nullptr) << "a context that is no slave-link device";
    EXPECT_EQ(SIFSFreeDevice(nullptr), 0);
}

TEST_F(SlaveLinkDevice, TheChannelSlotsKeepTheirCountWhenACardOfFewerChannelsIsMade) {
    SIFSDevice* d = nullptr;
    ASSERT_EQ(SIFSCreateDevice(&d, nullptr, nullptr, SIFS_MODE_PODLINK), 0);
    TLCardContext* card = nullptr;
    // The device was made with 100 slots, and this allocation brings channelCount down to 16. The
    // free has to go by slotCount: going by channelCount would leave the reply buffers of slots 16
    // to 99, 84 of them, unfreed.
    ASSERT_EQ(TLAllocateResources(d, 0, 16, &card), 0);
    *TLCardSlotOfDevice(d) = card;
    EXPECT_EQ(d->channelCount, 16) << "written by the allocation";
    EXPECT_EQ(d->slotCount, 100);
    EXPECT_EQ(SIFSFreeDevice(&d), 0) << "every slot's buffer freed (the leak check sees it)";
}

TEST_F(SlaveLinkDevice, TheVersionsOfTheNamedImagesAreReadFromTheFileAndTraced) {
    using fwtest::image;
    const std::string path = tmp_.file("firmware.frm");
    ASSERT_TRUE(
        fwtest::writeFile(path, fwtest::plainContainer({{"A", image(312, 5, 120315, {})},
                                                        {"B", image(201, 0, 991231, {})}})));
    auto viewer = openViewer();
    ASSERT_TRUE(viewer);
    // Each entry keeps its index in imageVersions whether or not the file has that image, and the
    // null at the end is not counted, so the count is 4.
    const char* const names[] = {"A", "", "MISSING", "B", nullptr};
    SIFSDevice* d = nullptr;
    ASSERT_EQ(SIFSCreateDevice(&d, path.c_str(), names, SIFS_MODE_PETREL), 0);
    EXPECT_EQ(d->imageNames, names) << "the caller's table replaces the default";
    ASSERT_EQ(d->imageCount, 4);
    // The first two numbers of an image make its version, the first times 100 plus the second: 312
    // and 5 give 31205, 201 and 0 give 20100. The third number has no part in it.
    EXPECT_EQ(d->imageVersions[0], 31205u);
    EXPECT_EQ(d->imageVersions[1], 0u);
    EXPECT_EQ(d->imageVersions[2], 0u);
    EXPECT_EQ(d->imageVersions[3], 20100u);
    EXPECT_EQ(drain(*viewer),
              "\nFile version list:\n#----------------#\nA: 31205\nMISSING: 0\nB: 20100\n");
    EXPECT_EQ(SIFSFreeDevice(&d), 0);

    // A default table and no file: versions of 0, nothing traced.
    ASSERT_EQ(SIFSCreateDevice(&d, nullptr, nullptr, 0), 0); // any other mode: Harrier
    ASSERT_EQ(d->imageCount, imageCountOf(d->imageNames));
    for (uint16_t i = 0; i < d->imageCount; ++i)
        EXPECT_EQ(d->imageVersions[i], 0u);
    EXPECT_EQ(drain(*viewer), "");
    EXPECT_EQ(SIFSFreeDevice(&d), 0);
}

TEST_F(SlaveLinkDevice, AFirmwareFileThatCannotBeReadFailsTheCreationButTheDeviceFrees) {
    SIFSDevice* d = nullptr;
    // Nothing was written under this name, so the read fails when the device already exists. The
    // caller gets both the error and a device, and has to free it as after a success.
    EXPECT_EQ(SIFSCreateDevice(&d, tmp_.file("none.frm").c_str(), nullptr, SIFS_MODE_PETREL),
              FW_BAD_CONTAINER);
    ASSERT_NE(d, nullptr) << "handed out, so that the caller frees it";
    EXPECT_EQ(SIFSFreeDevice(&d), 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(SIFSCreateDevice(nullptr, nullptr, nullptr, SIFS_MODE_PETREL), SI_INVALID_PARAMETER);
}

TEST_F(SlaveLinkDevice, RunningOutOfMemoryAtAnyStepGivesMinus2AndFreesCleanly) {
    for (uint16_t mode : {SIFS_MODE_PETREL, SIFS_MODE_QUASAR, SIFS_MODE_OSPREY}) {
        SCOPED_TRACE(mode);
        uint32_t failures = 0;
        // n is the number of allocations let through before they fail, so the first round fails at
        // once and each later one gets a step further. The round in which the creation succeeds
        // ends the loop.
        for (uint32_t n = 0;; ++n) {
            ASSERT_LT(n, 5000u) << "the creation never succeeded";
            SIFSDevice* d = nullptr;
            OSFailAllocationsAfter(n);
            const SIStatus r = SIFSCreateDevice(&d, nullptr, nullptr, mode);
            // Lifted before the free and the checks, so that only the creation runs short of
            // memory.
            OSAllowAllAllocations();
            // Runs in the successful round too, because the break comes after it. Whatever the
            // creation left in d, the free has to give 0 and leave null.
            EXPECT_EQ(SIFSFreeDevice(&d), 0);
            EXPECT_EQ(d, nullptr);
            if (r == 0) break;
            ASSERT_EQ(r, SI_NO_MEMORY) << "allocation " << n;
            ++failures;
        }
        // Each round before the last failed at one more allocation, so with a reply buffer per
        // channel there are more than 256 failures for the 256 channels of Quasar and more than 50
        // for the others.
        EXPECT_GT(failures, uint32_t(mode == SIFS_MODE_QUASAR ? 256 : 50))
            << "every channel's reply buffer is a step of its own";
    }
}

} // namespace
