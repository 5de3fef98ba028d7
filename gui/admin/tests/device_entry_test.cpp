// The device entries made from toolkit records: the state table, availability, access media and
// addresses, texts cut to their fields, badge colours, the page filter and the sort key, and the
// items a fill takes from the entry alone.
#include "admin_fixture.h"
#include "guiadmin/device_entry.h"

#include <gtest/gtest.h>

namespace {

using admintest::newRecord;
using admintest::Record;
using gui::CMmiDeviceEntry;

// The defaults describe an available VCI on the LAN, so a test case names just the fields it
// varies. A null text means that the record gets no such field at all. The struct holds bare
// pointers and owns nothing, so their texts must live until entryOf has returned.
struct Fields {
    int32_t partType = Vonda_PART_PODLINK;
    const char* number = "07";
    const char* serial = "123456";
    int32_t workingState = 0;
    int32_t flags = 0;
    int32_t medium = Vonda_MEDIUM_LAN;
    int32_t wlanFlags = 0;
    const char* lanIp = nullptr;
    const char* infraIp = nullptr;
    const char* adhocIp = nullptr;
    int32_t lanDhcp = 0;
    int32_t infraDhcp = 0;
    const char* lanMac = nullptr;
    const char* wlanMac = nullptr;
    const char* application = nullptr;
};

// Builds a record the way the toolkit would deliver it and converts it with SetFromRecord. The
// entry is returned by value and used after the local record has gone out of scope, so it must not
// depend on the record's storage.
CMmiDeviceEntry entryOf(const Fields& f) {
    Record r = newRecord();
    VondadevicePutValue(r.get(), Vonda_DEV_PART_TYPE, 0, f.partType);
    VondadevicePutText(r.get(), Vonda_DEV_LOGICAL_NUMBER, 0, f.number);
    VondadevicePutText(r.get(), Vonda_DEV_SERIAL_NUMBER, 0, f.serial);
    VondadevicePutValue(r.get(), Vonda_DEV_WORKING_STATE, 0, f.workingState);
    VondadevicePutValue(r.get(), Vonda_DEV_FLAGS, 0, f.flags);
    VondadevicePutValue(r.get(), Vonda_DEV_ACCESS_MEDIUM, 0, f.medium);
    VondadevicePutValue(r.get(), Vonda_DEV_WLAN_FLAGS, 0, f.wlanFlags);
    VondadevicePutValue(r.get(), Vonda_DEV_LAN_DHCP, 0, f.lanDhcp);
    VondadevicePutValue(r.get(), Vonda_DEV_INFRA_DHCP, 0, f.infraDhcp);
    // These three values are the same for all entries made here. Tests read them back as
    // hardwareId 26, days 12 and field47 -1, so changing one here breaks those expectations.
    VondadevicePutValue(r.get(), Vonda_DEV_BOARD_CODE, 0, 26);
    VondadevicePutValue(r.get(), Vonda_DEV_LAST_USED, 0, 12);
    VondadevicePutValue(r.get(), Vonda_DEV_UPDATE_STATE, 0, -1);
    // Optional texts are put only when a case supplies them. That keeps null pointers out of the
    // put call and lets a test see how an entry looks when the record lacks the field.
    if (f.lanIp) VondadevicePutText(r.get(), Vonda_DEV_LAN_IP, 0, f.lanIp);
    if (f.infraIp) VondadevicePutText(r.get(), Vonda_DEV_INFRA_IP, 0, f.infraIp);
    if (f.adhocIp) VondadevicePutText(r.get(), Vonda_DEV_ADHOC_IP, 0, f.adhocIp);
    if (f.lanMac) VondadevicePutText(r.get(), Vonda_DEV_LAN_MAC, 0, f.lanMac);
    if (f.wlanMac) VondadevicePutText(r.get(), Vonda_DEV_WLAN_MAC, 0, f.wlanMac);
    if (f.application)
        VondadevicePutText(r.get(), Vonda_DEV_CONNECTED_APPLICATION, 0, f.application);
    CMmiDeviceEntry e;
    e.SetFromRecord(r.get());
    return e;
}

class DeviceEntry : public ::testing::Test {
  protected:
    // Colours are looked up in these ranges. The first triple of a range is the background and the
    // second the text: number 07 lies in 01 to 09 and gives white on red.
    void SetUp() override {
        admintest::loadSettings("", "[Toolkit]\nColorRanges=2\n"
                                    "ColorRange1=01,09,255,0,0,255,255,255\n"
                                    "ColorRange2=Osprey,Osprey,0,0,255,255,255,0\n");
    }
};

TEST_F(DeviceEntry, WorkingStatesGiveDisplayStateIconAndAvailability) {
    struct Case {
        int32_t workingState, flags, display, statusClass, available;
    };
    // Flag value 2 acts differently by state. It turns working state 1 or 2 from display state 1
    // into 2, while state 3 keeps display state 3 but loses its availability. States without a row
    // of their own, such as 6, 8 and -3, end at display state 4 with status class 5.
    const Case cases[] = {
        {0, 0, 0, 6, 1}, {4, 0, 0, 6, 1}, {1, 0, 1, 7, 0},  {1, 2, 2, 7, 0}, {2, 0, 1, 7, 0},
        {2, 2, 2, 7, 0}, {3, 0, 3, 7, 1}, {3, 2, 3, 7, 0},  {5, 0, 5, 5, 0}, {7, 0, 7, 6, 0},
        {6, 0, 4, 5, 0}, {8, 0, 4, 5, 0}, {-3, 0, 4, 5, 0},
    };
    for (const Case& c : cases) {
        const CMmiDeviceEntry e = entryOf({.workingState = c.workingState, .flags = c.flags});
        EXPECT_EQ(e.displayState, c.display) << c.workingState << "/" << c.flags;
        EXPECT_EQ(e.statusClass, c.statusClass) << c.workingState;
        EXPECT_EQ(e.available, c.available) << c.workingState << "/" << c.flags;
        // This compares with the function's own answer, so it shows that the entry uses the same
        // text table. The literal checks after the loop tie that table to real words.
        EXPECT_EQ(e.statusText, gui::DisplayStateText(c.display));
    }
    EXPECT_EQ(gui::DisplayStateText(0), QStringLiteral("Available"));
    EXPECT_EQ(gui::DisplayStateText(6), QStringLiteral("DisplayState=6")); // no text for it
}

TEST_F(DeviceEntry, MediumAddressAndDhcpByAccessMediumAndWlanFlags) {
    struct Case {
        Fields f;
        int32_t medium;
        uint8_t cable;
        int32_t dhcp;
        const char* addressText;
        uint32_t address;
    };
    const Case cases[] = {
        {{.lanIp = "192.168.1.10"}, 1, 1, 0, "192.168.1.10", 0xC0A8010A},
        {{.lanIp = "DHCP", .lanDhcp = 1}, 1, 1, 1, "DHCP", 0},
        {{.lanIp = "999.1.1.1"}, 1, 1, 0, "999.1.1.1", 0}, // no address
        {{.lanIp = "1.2.3"}, 1, 1, 0, "1.2.3", 0},
        {{.lanIp = "192.168.100.200.17.123"}, 1, 1, 0, "192.168.100.200.17.123", 0}, // cut to 20
        {{.medium = 1, .wlanFlags = 2, .infraIp = "10.0.0.2", .infraDhcp = 1},
         2,
         0,
         1,
         "10.0.0.2",
         0x0A000002},
        {{.medium = 1, .wlanFlags = 1, .adhocIp = "169.254.1.2"},
         3,
         0,
         0,
         "169.254.1.2",
         0xA9FE0102},
        {{.medium = 1, .wlanFlags = 3, .infraIp = "10.0.0.2", .adhocIp = "169.254.1.2"},
         2,
         0,
         0,
         "10.0.0.2",
         0x0A000002}, // infrastructure tested second, so it wins
        {{.medium = 1}, 0, 0, 0, "", 0},
        {{.partType = 0, .lanIp = "192.168.1.10"}, 0, 1, 0, "", 0}, // serial port: no address
    };
    for (const Case& c : cases) {
        const CMmiDeviceEntry e = entryOf(c.f);
        EXPECT_EQ(e.medium, c.medium) << c.addressText;
        EXPECT_EQ(e.cable, c.cable) << c.addressText;
        EXPECT_EQ(e.dhcp, c.dhcp) << c.addressText;
        // The expectation is cut the same way as the field. The 22 characters of
        // 192.168.100.200.17.123 become 192.168.100.200.17.1, and shorter texts pass unchanged.
        EXPECT_EQ(e.addressText, QString::fromLatin1(c.addressText).left(20));
        EXPECT_EQ(e.address, c.address) << c.addressText;
    }
}

TEST_F(DeviceEntry, NumbersTextsColoursAndFlags) {
    // The temporary string behind c_str() lives until this whole statement ends, which covers the
    // call to entryOf. Moving the fields into a named variable first would leave the application
    // pointer dangling.
    const CMmiDeviceEntry e = entryOf({.flags = gui::kEntryFlagVehiclePower | gui::kEntryFlagRemote,
                                       .lanMac = "000000000000",
                                       .wlanMac = "00AABBCCDDEEFF00112233",
                                       .application = std::string(300, 'a').c_str()});
    EXPECT_EQ(e.logicalNumber, 7);
    EXPECT_EQ(e.serialNumber, 123456);
    EXPECT_EQ(e.hardwareId, 26);
    EXPECT_EQ(e.days, 12);
    EXPECT_EQ(e.field47, -1);
    EXPECT_EQ(e.powerState, 2);
    EXPECT_EQ(e.remote, 1);
    EXPECT_EQ(e.selectedMark, 0);
    EXPECT_EQ(e.lanMac, QString());                             // the "none" MAC
    EXPECT_EQ(e.wlanMac, QStringLiteral("00AABBCCDDEEFF0011")); // 18 characters
    EXPECT_EQ(e.nameText, QString(40, QLatin1Char('a')));       // a 300-character text cut
    EXPECT_EQ(e.textColour, gui::Rgb(255, 255, 255));
    EXPECT_EQ(e.backColour, gui::Rgb(255, 0, 0));

    // The power state has three outcomes: 2 for vehicle power above, 1 for battery power, and -1
    // when neither flag is set.
    EXPECT_EQ(entryOf({.flags = gui::kEntryFlagBatteryPower}).powerState, 1);
    EXPECT_EQ(entryOf({.flags = 0}).powerState, -1);
    // Part type 0 ignores the number in the record. 03 would fit the range 01 to 09, yet the
    // logical number is -1 and the colours come from the range named Osprey.
    const CMmiDeviceEntry osprey = entryOf({.partType = 0, .number = "03"});
    EXPECT_EQ(osprey.logicalNumber, -1);
    EXPECT_EQ(osprey.textColour, gui::Rgb(255, 255, 0)); // the range of "Osprey"
    EXPECT_EQ(osprey.backColour, gui::Rgb(0, 0, 255));
    const CMmiDeviceEntry outside = entryOf({.number = "12"});
    EXPECT_EQ(outside.textColour, 0u); // black on white
    EXPECT_EQ(outside.backColour, gui::Rgb(255, 255, 255));
}

TEST_F(DeviceEntry, PageFilter) {
    struct Case {
        Fields f;
        // Indexed by page number, so the position of a value in the row matters.
        bool pages[5];
    };
    // Pages 0 and 4 show all of these entries; pages 1 to 3 filter. A WLAN or remote entry loses
    // page 1 alone, part type 0 keeps page 2 but loses 1 and 3, and part type 4 loses all three
    // although it is available.
    const Case cases[] = {
        {{}, {true, true, true, true, true}},
        {{.workingState = 1}, {true, false, false, false, true}}, // not available
        {{.partType = 0}, {true, false, true, false, true}},
        {{.partType = 4}, {true, false, false, false, true}},
        {{.partType = 3}, {true, true, true, true, true}},
        {{.medium = 1, .wlanFlags = 2, .infraIp = "10.0.0.2"}, {true, false, true, true, true}},
        {{.flags = gui::kEntryFlagRemote}, {true, false, true, true, true}},
    };
    for (const Case& c : cases) {
        const CMmiDeviceEntry e = entryOf(c.f);
        for (int32_t page = 0; page < 5; ++page)
            EXPECT_EQ(e.IsShownOnPage(page), c.pages[page])
                << "part " << c.f.partType << " state " << c.f.workingState << " page " << page;
    }
    // Loaded after the loop because the table expects a remote entry to be judged without this
    // setting. SetUp loads the usual settings again before the next test.
    admintest::loadSettings("", "[MMI_Administration]\nRemoteVciAllowConfig=1\n");
    EXPECT_TRUE(entryOf({.flags = gui::kEntryFlagRemote}).IsShownOnPage(gui::kPageCheckin));
}

TEST_F(DeviceEntry, SortKeyIsNumberSerialAvailabilityAddress) {
    // Two untouched entries compare equal, so each case below can change one field of a fresh
    // entry and see the effect of that field alone.
    CMmiDeviceEntry a, b;
    EXPECT_EQ(gui::CompareEntries(a, b), 0);
    const struct {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(CMmiDeviceEntry&);
        int32_t expected; // a against b after b changed
    } cases[] = {
        {[](CMmiDeviceEntry& e) { e.logicalNumber = 1; }, -1},
        {[](CMmiDeviceEntry& e) { e.logicalNumber = -1; }, 1},
        {[](CMmiDeviceEntry& e) { e.serialNumber = 5; }, -1},
        {[](CMmiDeviceEntry& e) { e.available = 1; }, -1},
        {[](CMmiDeviceEntry& e) { e.address = 0xC0000001; }, -1}, // unsigned: top bit counts up
        {[](CMmiDeviceEntry& e) { e.nameText = QStringLiteral("x"); }, 0},
    };
    // Both directions are checked, since a sort needs the comparison to change its sign when the
    // arguments are swapped. The name is not part of the key and so gives 0 both ways.
    for (const auto& c : cases) {
        CMmiDeviceEntry changed;
        c.change(changed);
        EXPECT_EQ(gui::CompareEntries(a, changed), c.expected);
        EXPECT_EQ(gui::CompareEntries(changed, a), -c.expected);
    }
    // The first difference decides.
    CMmiDeviceEntry x, y;
    // The two fields disagree on purpose: serial 9 against 1 would put x last, but number 1
    // against 2 is looked at first and gives -1.
    x.logicalNumber = 1;
    x.serialNumber = 9;
    y.logicalNumber = 2;
    y.serialNumber = 1;
    EXPECT_EQ(gui::CompareEntries(x, y), -1);
}

TEST_F(DeviceEntry, FillOfAVciThatIsNotQueriedTakesTheEntrysItems) {
    // A driven clock makes the freshness limits exact. It has to outlive the fills and checks
    // below, which all read the time.
    admintest::DrivenUtc utc(5000);
    gui::CMmiDeviceInfo head;
    // Working state 1 gives available 0, which makes this the VCI that is not queried.
    CMmiDeviceEntry e = entryOf({.workingState = 1,
                                 .lanIp = "192.168.1.10",
                                 .lanMac = "0011223344AA",
                                 .wlanMac = "000000000000"});
    // Nothing is cached for this serial number yet, so a refresh is needed. A null head counts the
    // same way.
    EXPECT_TRUE(e.NeedsRefresh(&head));
    EXPECT_TRUE(e.NeedsRefresh(nullptr));
    EXPECT_EQ(e.FillInformation(&head), 0);
    EXPECT_FALSE(e.NeedsRefresh(&head));
    // The fill has added a node to the chain under the entry's serial number.
    const gui::CMmiDeviceInfo* node = head.Find(123456);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetCount(), gui::kInfoItemCount);
    // The items must stand in the order of kInfoItemNumbers, not merely be present.
    for (int32_t i = 0; i < gui::kInfoItemCount; ++i)
        EXPECT_EQ(node->GetItems()[size_t(i)].item, gui::kInfoItemNumbers[i]);
    EXPECT_EQ(node->ItemText(101), QStringLiteral("7"));
    EXPECT_EQ(node->ItemText(102), QStringLiteral("123456"));
    EXPECT_EQ(node->ItemText(103), QStringLiteral("Reserved"));
    EXPECT_EQ(node->ItemText(106), QStringLiteral("12 days ago"));
    EXPECT_EQ(node->ItemText(109), QString());
    EXPECT_EQ(node->ItemText(110), QStringLiteral("0011223344AA"));
    EXPECT_EQ(node->ItemText(111), QStringLiteral("26"));
    EXPECT_EQ(node->ItemText(141), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(node->ItemText(121), QString());
    // The world's settings: multicast and broadcast on both media.
    EXPECT_EQ(node->ItemText(152), QStringLiteral("LAN, WLAN"));
    EXPECT_EQ(node->ItemText(153), QStringLiteral("LAN, WLAN"));
    // The entry has no value for these items. ItemText also answers an empty text for an item that
    // does not exist, so it is the count check above that shows they are present.
    for (int32_t item : {104, 105, 107, 108, 120, 125, 126, 135, 144, 160, 170, 177})
        EXPECT_EQ(node->ItemText(item), QString()) << item;

    // Fresh: nothing is done, even with the items changed.
    head.Find(123456)->SetItemText(101, QStringLiteral("kept"));
    // 5029 is 29 seconds after the fill, so the marked text survives. At 5030 the age reaches 30,
    // the node is stale, and the next fill writes 7 over the mark.
    utc.set(5029);
    EXPECT_EQ(e.FillInformation(&head), 0);
    EXPECT_EQ(head.Find(123456)->ItemText(101), QStringLiteral("kept"));
    utc.set(5030);
    EXPECT_TRUE(e.NeedsRefresh(&head));
    EXPECT_EQ(e.FillInformation(&head), 0);
    EXPECT_EQ(head.Find(123456)->ItemText(101), QStringLiteral("7"));

    // An all-zero serial number is filed under node 0 and shown as an empty text. Item 101 carries
    // the name Osprey because the entry has no logical number.
    const CMmiDeviceEntry osprey = entryOf({.partType = 0, .serial = "000000"});
    EXPECT_EQ(osprey.FillInformation(&head), 0);
    EXPECT_EQ(head.Find(0)->ItemText(101), QStringLiteral("Osprey"));
    EXPECT_EQ(head.Find(0)->ItemText(102), QString());
    // Without a chain there is nowhere to store the items, and the fill still returns 0.
    EXPECT_EQ(osprey.FillInformation(nullptr), 0);
}

TEST_F(DeviceEntry, DiscoveryMediaTexts) {
    // The flag chooses which pair of bits is read: false looks at 0x3 and true at 0x30. The same
    // value 0x30 therefore gives No in one case and both media in the other.
    EXPECT_EQ(gui::DiscoveryMediaText(0x1, false), QStringLiteral("LAN"));
    EXPECT_EQ(gui::DiscoveryMediaText(0x2, false), QStringLiteral("WLAN"));
    EXPECT_EQ(gui::DiscoveryMediaText(0x30, false), QStringLiteral("No"));
    EXPECT_EQ(gui::DiscoveryMediaText(0x30, true), QStringLiteral("LAN, WLAN"));
    EXPECT_EQ(gui::DiscoveryMediaText(0x3, true), QStringLiteral("No"));
}

} // namespace
