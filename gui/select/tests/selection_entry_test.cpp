// The rows of the selection list made from toolkit device records: the state table, which
// records are left out, the address by access medium, the mark of the selected VCI and the
// order.
#include "guiselect/selection_entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace gui;

// Frees a record with the toolkit's own VondadeviceFree, the counterpart of the VondadeviceNew in
// record(), so every return path of a test releases it.
struct RecordDeleter {
    void operator()(Vonda_DEVICE* d) const { VondadeviceFree(d); }
};
using Record = std::unique_ptr<Vonda_DEVICE, RecordDeleter>;

// The inputs of one record. The defaults describe a Podlink number 07 on the LAN in working state
// 0, so a case names only what it changes. Designated initialisers must follow the order of these
// members, so moving one breaks the cases below. A null text pointer means that the field is not
// put into the record at all.
struct Fields {
    int32_t partType = Vonda_PART_PODLINK;
    const char* number = "07";
    const char* serial = "123456";
    int32_t workingState = 0;
    int32_t flags = 0;
    int32_t boardCode = 0;
    const char* application = nullptr;
    int32_t medium = Vonda_MEDIUM_LAN;
    int32_t wlanFlags = 0;
    const char* lanIp = nullptr;
    const char* infraIp = nullptr;
    const char* adhocIp = nullptr;
};

Record record(const Fields& f) {
    Record r(VondadeviceNew());
    // Must come before the first put, as it sets up the fields that the puts then overwrite.
    VondadeviceInit(r.get());
    VondadevicePutValue(r.get(), Vonda_DEV_PART_TYPE, 0, f.partType);
    VondadevicePutText(r.get(), Vonda_DEV_LOGICAL_NUMBER, 0, f.number);
    VondadevicePutText(r.get(), Vonda_DEV_SERIAL_NUMBER, 0, f.serial);
    VondadevicePutValue(r.get(), Vonda_DEV_WORKING_STATE, 0, f.workingState);
    VondadevicePutValue(r.get(), Vonda_DEV_FLAGS, 0, f.flags);
    VondadevicePutValue(r.get(), Vonda_DEV_BOARD_CODE, 0, f.boardCode);
    VondadevicePutValue(r.get(), Vonda_DEV_ACCESS_MEDIUM, 0, f.medium);
    VondadevicePutValue(r.get(), Vonda_DEV_WLAN_FLAGS, 0, f.wlanFlags);
    // The application and the three addresses are put only when given; the others keep what
    // VondadeviceInit left. Number and serial are put without this check, so a case must not set
    // them to null.
    if (f.application)
        VondadevicePutText(r.get(), Vonda_DEV_CONNECTED_APPLICATION, 0, f.application);
    if (f.lanIp) VondadevicePutText(r.get(), Vonda_DEV_LAN_IP, 0, f.lanIp);
    if (f.infraIp) VondadevicePutText(r.get(), Vonda_DEV_INFRA_IP, 0, f.infraIp);
    if (f.adhocIp) VondadevicePutText(r.get(), Vonda_DEV_ADHOC_IP, 0, f.adhocIp);
    return r;
}

// Gives every display state a text of its own that contains its index, so a test can tell from an
// entry's text which element of the table was taken.
DisplayStateTexts stateTexts() {
    DisplayStateTexts texts{};
    for (int32_t s = 0; s < kDisplayStates; ++s)
        SetEntryText(texts[size_t(s)], QStringLiteral("state %1").arg(s));
    return texts;
}

// The entry of a record, or none when the options leave it out.
std::optional<SelectionDeviceEntry> entryOf(const Fields& f, SelectionListOptions o = {}) {
    // The record is freed when this function returns, while callers go on reading the entry's
    // texts. The entry therefore has to hold copies and no pointers into the record.
    Record r = record(f);
    SelectionDeviceEntry e;
    if (!MakeSelectionEntry(r.get(), o, stateTexts(), e)) return std::nullopt;
    return e;
}

TEST(SelectionEntry, WorkingStatesGiveDisplayStateSymbolAndSelectability) {
    struct Case {
        int32_t workingState;
        int32_t flags;
        int32_t display;
        int32_t symbol;
        bool hidden;
        bool selectable;
    };
    // The columns are working state, flags, then the expected display state, symbol, hidden and
    // selectable. kFlagWorkingHere turns display 1 into 2 for states 1 and 2; in state 3 the
    // display stays 3 but the row can no longer be selected. The values 8 and -1 lie outside the
    // states 0 to 7 and must give the same as 5 and 6: display 4, symbol 5, hidden.
    const Case cases[] = {
        {0, 0, 0, 6, false, true},
        {0, kFlagWorkingHere, 0, 6, false, true},
        {1, 0, 1, 7, false, false},
        {1, kFlagWorkingHere, 2, 7, false, false},
        {2, 0, 1, 7, false, false},
        {2, kFlagWorkingHere, 2, 7, false, false},
        {3, 0, 3, 7, false, true},
        {3, kFlagWorkingHere, 3, 7, false, false},
        {4, 0, 0, 6, false, false},
        {5, 0, 4, 5, true, false},
        {6, 0, 4, 5, true, false},
        {7, 0, 7, 6, false, false},
        {8, 0, 4, 5, true, false},
        {-1, 0, 4, 5, true, false},
        {3, kFlagAutoSelection, 3, 7, false, true},
    };
    // Each case is checked twice: on the two state functions directly, then on an entry built from
    // a record with the same state and flags.
    for (const Case& c : cases) {
        const ShownState shown = ShownStateOf(c.workingState, c.flags);
        EXPECT_EQ(shown.displayState, c.display) << c.workingState << " " << c.flags;
        EXPECT_EQ(shown.statusSymbol, c.symbol) << c.workingState << " " << c.flags;
        EXPECT_EQ(shown.hiddenWhenAvailableOnly, c.hidden) << c.workingState;
        EXPECT_EQ(IsSelectableState(c.workingState, c.flags), c.selectable)
            << c.workingState << " " << c.flags;
        // The entry carries the same, with the state's text.
        const auto e = entryOf({.workingState = c.workingState, .flags = c.flags});
        // Hidden states must give an entry here too, because hiding takes effect only with
        // showAvailableOnly, which the default options leave off.
        ASSERT_TRUE(e) << c.workingState;
        EXPECT_EQ(e->displayState, c.display);
        EXPECT_EQ(e->statusSymbol, c.symbol);
        EXPECT_EQ(e->selectable, c.selectable ? 1 : 0);
        // The text is chosen by display state, not by working state: a record in working state 5
        // reads "state 4".
        EXPECT_EQ(EntryText(e->stateText), QStringLiteral("state %1").arg(c.display));
    }
}

TEST(SelectionEntry, OptionsLeaveOutNumberZeroAndHiddenStates) {
    struct Case {
        Fields fields;
        SelectionListOptions options;
        bool listed;
    };
    // Cases that set no number use 07, so the rule for number 0 cannot disturb them. State 1 stays
    // listed with showAvailableOnly although it is not selectable: the option follows the hidden
    // mark of the state, not selectability.
    const Case cases[] = {
        {{.number = "00"}, {}, false},
        {{.number = "00"}, {.showDefaultDevice = true}, true},
        {{.number = "01"}, {}, true},
        {{.workingState = 5}, {}, true},
        {{.workingState = 5}, {.showAvailableOnly = true}, false},
        {{.workingState = 6}, {.showAvailableOnly = true}, false},
        {{.workingState = 7}, {.showAvailableOnly = true}, true},
        {{.workingState = 1}, {.showAvailableOnly = true}, true},
        // The serial-port VCI has no number of its own: never left out as number 0.
        {{.partType = Vonda_PART_OSPREY, .number = "00"}, {}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entryOf(c.fields, c.options).has_value(), c.listed)
            << c.fields.number << " state " << c.fields.workingState;
}

TEST(SelectionEntry, KindNumbersAndTexts) {
    // The record says number 03, yet the entry must carry -1: for this part type the record's
    // number is ignored.
    const auto port = entryOf({.partType = Vonda_PART_OSPREY, .number = "03", .serial = "000000"});
    ASSERT_TRUE(port);
    EXPECT_EQ(port->kind, kKindSerialPort);
    EXPECT_EQ(port->logicalNumber, -1);
    EXPECT_EQ(port->address, 0u);

    // Two part types share kKindOther, so the kind alone does not tell them apart.
    const std::pair<int32_t, int32_t> kinds[] = {{Vonda_PART_PODLINK, kKindOther},
                                                 {Vonda_PART_DEVICE, kKindOther},
                                                 {Vonda_PART_UNIDENTIFIED, kKindPartType3},
                                                 {Vonda_PART_ZEPHRA, kKindPartType4}};
    for (const auto& [partType, kind] : kinds)
        EXPECT_EQ(entryOf({.partType = partType})->kind, kind) << partType;

    // Longer than the info field, to force the cut. It needs a name because Fields keeps only the
    // pointer, which must stay valid until entryOf returns.
    const std::string longName(60, 'a');
    const auto e = entryOf(
        {.number = "12", .serial = "654321", .boardCode = 36, .application = longName.c_str()});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->logicalNumber, 12);
    EXPECT_EQ(e->serialNumber, 654321);
    EXPECT_EQ(e->modelCode, 36);
    // Building an entry never marks it; the mark is set afterwards by MarkSelectedEntry, over the
    // whole list.
    EXPECT_EQ(e->selectionMark, kMarkNone);
    // Cut to the field, its last character the terminator.
    EXPECT_EQ(EntryText(e->infoText), QString(kEntryTextChars - 1, QChar('a')));
    EXPECT_EQ(e->infoText.back(), u'\0');
}

TEST(SelectionEntry, AddressFollowsTheAccessMedium) {
    struct Case {
        Fields fields;
        uint32_t address;
        const char* text;
    };
    const Case cases[] = {
        {{.lanIp = "192.168.1.20", .infraIp = "10.0.0.2"}, 0xC0A80114u, "192.168.1.20"},
        {{.medium = Vonda_MEDIUM_WLAN,
          .wlanFlags = VONDA_WLAN_INFRA_MODE,
          .lanIp = "1.1.1.1",
          .infraIp = "10.0.0.2",
          .adhocIp = "169.254.0.9"},
         0x0A000002u,
         "10.0.0.2"},
        {{.medium = Vonda_MEDIUM_WLAN,
          .wlanFlags = VONDA_WLAN_ADHOC_MODE,
          .infraIp = "10.0.0.2",
          .adhocIp = "169.254.0.9"},
         0xA9FE0009u,
         "169.254.0.9"},
        // Both modes: the infrastructure address wins.
        {{.medium = Vonda_MEDIUM_WLAN,
          .wlanFlags = VONDA_WLAN_ADHOC_MODE | VONDA_WLAN_INFRA_MODE,
          .infraIp = "10.0.0.2",
          .adhocIp = "169.254.0.9"},
         0x0A000002u,
         "10.0.0.2"},
        {{.medium = Vonda_MEDIUM_WLAN, .infraIp = "10.0.0.2"}, 0u, ""},
        {{.medium = Vonda_MEDIUM_WLAN_OTHER, .lanIp = "1.2.3.4"}, 0u, ""},
        {{.lanIp = "DHCP"}, 0u, "DHCP"},
        {{.partType = Vonda_PART_OSPREY, .lanIp = "1.2.3.4"}, 0u, ""},
    };
    for (const Case& c : cases) {
        const auto e = entryOf(c.fields);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->address, c.address) << c.text;
        EXPECT_EQ(EntryText(e->addressText).toStdString(), c.text);
    }
}

// Builds an entry directly, without a record, for the functions that work on a finished list. Only
// these three fields are set.
SelectionDeviceEntry row(int32_t number, int32_t serial, int32_t kind = kKindOther) {
    SelectionDeviceEntry e;
    e.logicalNumber = number;
    e.serialNumber = serial;
    e.kind = kind;
    return e;
}

// Collects the marks in list order, so one comparison shows both that the right row is marked and
// that no other is.
std::vector<int32_t> marks(const SelectionEntries& entries) {
    std::vector<int32_t> out;
    for (const SelectionDeviceEntry& e : entries)
        out.push_back(e.selectionMark);
    return out;
}

TEST(SelectionEntry, TheSelectedVciIsMarkedOnce) {
    struct Case {
        int32_t partType, serial, flags;
        std::vector<int32_t> marks;
    };
    // Expected marks stand in row order: 0 for none, 1 for selected, 2 when the flags hold
    // kFlagAutoSelection. Serial 999 matches no row and leaves all of them unmarked.
    const Case cases[] = {
        {Vonda_PART_PODLINK, 200, 0, {0, 1, 0, 0}},
        {Vonda_PART_PODLINK, 200, kFlagAutoSelection, {0, 2, 0, 0}},
        {Vonda_PART_PODLINK, 999, 0, {0, 0, 0, 0}},
        // The serial-port VCI is found by its kind, whatever its serial.
        {Vonda_PART_OSPREY, 999, 0, {0, 0, 1, 0}},
        // The first of two equal serials only.
        {Vonda_PART_PODLINK, 100, 0, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, since MarkSelectedEntry changes the entries in place. Rows 1
        // and 4 share serial 100.
        SelectionEntries entries{row(1, 100), row(2, 200), row(-1, 0, kKindSerialPort),
                                 row(3, 100)};
        MarkSelectedEntry(entries, c.partType, c.serial, c.flags);
        EXPECT_EQ(marks(entries), c.marks) << c.serial;
    }
}

TEST(SelectionEntry, SortedByNumberThenSerial) {
    // The two rows with number 5 start with the higher serial in front, so only a comparison by
    // serial can put 500005 before 500006. The serial port's -1 must come before number 0.
    SelectionEntries entries{row(5, 500006), row(2, 1), row(-1, 0, kKindSerialPort), row(5, 500005),
                             row(0, 7)};
    SortSelectionEntries(entries);
    std::vector<std::pair<int32_t, int32_t>> order;
    for (const SelectionDeviceEntry& e : entries)
        order.emplace_back(e.logicalNumber, e.serialNumber);
    // The outer parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(order, (std::vector<std::pair<int32_t, int32_t>>{
                         {-1, 0}, {0, 7}, {2, 1}, {5, 500005}, {5, 500006}}));
}

TEST(SelectionEntry, EntriesEqualExactlyWhenEveryFieldIs) {
    const SelectionDeviceEntry a = *entryOf({.application = "App", .lanIp = "10.1.1.1"});
    SelectionDeviceEntry b = a;
    EXPECT_EQ(a, b);
    const std::vector<std::function<void(SelectionDeviceEntry&)>> changes = {
        [](SelectionDeviceEntry& e) { e.kind = kKindPartType4; },
        [](SelectionDeviceEntry& e) { e.modelCode = 1; },
        [](SelectionDeviceEntry& e) { e.serialNumber += 1; },
        [](SelectionDeviceEntry& e) { e.logicalNumber += 1; },
        [](SelectionDeviceEntry& e) { e.displayState = 3; },
        [](SelectionDeviceEntry& e) { e.selectionMark = kMarkSelected; },
        [](SelectionDeviceEntry& e) { e.selectable = 0; },
        [](SelectionDeviceEntry& e) { e.statusSymbol = 7; },
        [](SelectionDeviceEntry& e) { e.address += 1; },
        [](SelectionDeviceEntry& e) { e.stateText[38] = u'x'; },
        [](SelectionDeviceEntry& e) { e.infoText[0] = u'B'; },
        [](SelectionDeviceEntry& e) { e.addressText[18] = u'1'; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // Starting again from a keeps the changes from adding up; otherwise an earlier difference
        // would hide a field that the comparison misses.
        b = a;
        changes[i](b);
        EXPECT_NE(a, b) << i;
    }
}

} // namespace
