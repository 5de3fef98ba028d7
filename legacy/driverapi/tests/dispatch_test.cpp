// The result codes and the letter dispatch over recording back-end rows.
#include "recording_rows.h"

#include "legacydrv/si_api.h"
#include "legacydrv/tl_api.h"
#include "legacydrv/tl_dispatch.h"
#include "legacydrv/tl_status.h"

#include <gtest/gtest.h>
#include <memory>

namespace legacytest {
namespace {

// A TL result and the SI status expected for it.
struct StatusRow {
    uint32_t tl;
    int si;
};

TEST(ResultCodes, SIStatusFromTLMapsEveryListedCodeAndOnlyTheLow16Bits) {
    // The upper half is dropped before the lookup: 0x10000 counts as 0x0000 and gives 0, 0x1FFCD
    // counts as 0xFFCD and gives -37. Several different codes share -415, so the mapping cannot be
    // turned round.
    const StatusRow rows[] = {
        {0x0000, 0},    {0x0001, 1},    {0xFFC8, -413}, {0xFFCB, -415}, {0xFFCC, -412},
        {0xFFCD, -37},  {0xFFCE, -411}, {0xFFCF, -410}, {0xFFD3, -202}, {0xFF9E, -415},
        {0xFF9F, -415}, {0xFFD0, -415}, {0xFFD1, -415}, {0xFFD2, -415}, {0xFFC9, -415},
        {0x0002, -415}, {0x10000, 0},   {0x1FFCD, -37}, {0xFFBF, -415}, {0xFFE1, -415},
    };
    // The code is printed in hex with a failure, since the loop alone would not tell which row it
    // was.
    for (const StatusRow& r : rows)
        EXPECT_EQ(SIStatusFromTL(r.tl), r.si) << std::hex << r.tl;
}

// Status 3 and 0xFF give the same result, so a byte above the small values is still an error and
// not a success.
TEST(ResultCodes, SlaveStatusBytesMapToTheirTLResults) {
    EXPECT_EQ(TLMapSlaveStatus(0), 0);
    EXPECT_EQ(TLMapSlaveStatus(1), -49);
    EXPECT_EQ(TLMapSlaveStatus(2), -65);
    EXPECT_EQ(TLMapSlaveStatus(3), -97);
    EXPECT_EQ(TLMapSlaveStatus(0xFF), -97);
    // The 16-bit forms the slave-link back-ends hand on.
    EXPECT_EQ(uint16_t(TLMapSlaveStatus(1)), TL_BLOCKED);
    EXPECT_EQ(uint16_t(TLMapSlaveStatus(2)), TL_SLAVE_STATUS_2);
    EXPECT_EQ(uint16_t(TLMapSlaveStatus(3)), TL_NOT_FOR_HARDWARE);
}

// A device with one card and one channel, as the resource allocation leaves them.
struct Device {
    // The letter is stored first because the slot lookup at the end depends on it.
    explicit Device(uint16_t letter) {
        device.letter = letter;
        card->letter = letter;
        card->device = &device;
        card->channelCount = 1;
        card->channels = channel.get();
        channel->card = card.get();
        channel->device = &device;
        handle.channel = channel.get();
        // A letter without a card slot, such as 'B', gives null here. The card then hangs on the
        // channel alone.
        if (TLCardContext** slot = TLCardSlotOfDevice(&device)) *slot = card.get();
    }
    TLDeviceContext device{};
    std::unique_ptr<TLCardContext> card = std::make_unique<TLCardContext>();
    std::unique_ptr<TLChannelContext> channel = std::make_unique<TLChannelContext>();
    TLChannelHandle handle{};
};

// What one letter is expected to lead to. The slots are names of recorded functions, compared with
// the text of the recorded calls.
struct LetterRow {
    uint16_t letter;
    TLFamily family;
    const char* frameSlot; // null: no back-end call
    // May equal `frameSlot`. Then one function serves both transmits, and a result set for it
    // shows up in both.
    const char* messageSlot;
    TLStatus noCall; // the result without a call
    // Null where the voltage query must end without a call. It is kept apart from the family
    // because 'v' transmits through the slave link but reads its voltage through the Quasar's
    // function.
    const char* voltageSlot;
};

// 'J' and 'B' both make no call but differ in the result: 'J' belongs to a family and gives TL_OK,
// while 'B' and 0 belong to none and give TL_NOT_FOR_LETTER.
const LetterRow kLetters[] = {
    {'A', TLFamily::Dpr, "TLACTransmit", "TLACTransmit", 0, "SIACGetBatteryVoltage"},
    {'C', TLFamily::Dpr, "TLACTransmit", "TLACTransmit", 0, "SIACGetBatteryVoltage"},
    {'V', TLFamily::Quasar, "TLVCITransmitFrame", "TLVCITransmitMessage", 0,
     "SIQuasarGetBatteryVoltage"},
    {'D', TLFamily::Osprey, "TLDTransmitFrame", "TLDTransmitMessage", 0, "SIDGetBatteryVoltage"},
    {'W', TLFamily::SlaveLink, "TLFSTransmitFrame", "TLFSTransmitMessage", 0,
     "SIFSGetBatteryVoltage"},
    {'X', TLFamily::SlaveLink, "TLFSTransmitFrame", "TLFSTransmitMessage", 0,
     "SIFSGetBatteryVoltage"},
    {'Y', TLFamily::SlaveLink, "TLFSTransmitFrame", "TLFSTransmitMessage", 0,
     "SIFSGetBatteryVoltage"},
    {'v', TLFamily::SlaveLink, "TLFSTransmitFrame", "TLFSTransmitMessage", 0,
     "SIQuasarGetBatteryVoltage"},
    {'J', TLFamily::Kestrel, nullptr, nullptr, TL_OK, nullptr},
    {'B', TLFamily::None, nullptr, nullptr, TL_NOT_FOR_LETTER, nullptr},
    {0, TLFamily::None, nullptr, nullptr, TL_NOT_FOR_LETTER, nullptr},
};

class Dispatch : public ::testing::TestWithParam<LetterRow> {
  protected:
    RecordingRows rows_;
};

TEST_P(Dispatch, TransmitsReachTheLettersBackEndWithTheirArgumentsUnchanged) {
    const LetterRow row = GetParam();
    Device d(row.letter);
    EXPECT_EQ(TLFamilyOfLetter(row.letter), row.family);
    const uint8_t cc[] = {40, 1, 0, 0, 0}, data[] = {1, 2, 3}, option[] = {9};
    // The result is set for the frame function alone, so the message transmit shows whether it
    // went to the same function or to another.
    RecordingRows::setResult(row.frameSlot ? row.frameSlot : "", 0x1234);

    // Frame and message differ in their first number, data length and option, so a mixed-up or
    // swapped call is visible in the recorded text.
    const TLStatus frame = TransmitFrameTL(&d.handle, 7, cc, data, 3, option, 1);
    const TLStatus message = TransmitMessageTL(&d.handle, 8, cc, data, 2, nullptr, 0);
    // For 'J', 'B' and 0 both transmits must give the row's fixed result without reaching a
    // back-end.
    if (!row.frameSlot) {
        EXPECT_EQ(frame, row.noCall);
        EXPECT_EQ(message, row.noCall);
        EXPECT_TRUE(RecordingRows::calls().empty());
        return;
    }
    const std::string ch = CallLog::text(d.channel.get());
    const std::string args = "," + CallLog::text(cc) + "," + CallLog::text(data);
    // The Dpr function serves frames and messages alike and takes one more argument that tells
    // them apart: 4 for a frame, 5 for a message.
    const bool dpr = row.family == TLFamily::Dpr;
    EXPECT_EQ(frame, 0x1234);
    // For 'A' and 'C' the message goes to the function whose result was set and gives 0x1234. For
    // the others it goes to a function with no set result and gives 0.
    EXPECT_EQ(message, std::string(row.messageSlot) == row.frameSlot ? 0x1234 : 0);
    // Comparing the whole list checks the order too, and that no further call was made.
    EXPECT_EQ(
        RecordingRows::calls(),
        (std::vector<std::string>{std::string(row.frameSlot) + "(" + ch + ",7" + args + ",3," +
                                      CallLog::text(option) + ",1" + (dpr ? ",4)" : ")"),
                                  std::string(row.messageSlot) + "(" + ch + ",8" + args + ",2,0,0" +
                                      (dpr ? ",5)" : ")")}));
}

TEST_P(Dispatch, BatteryVoltageReachesTheLettersSystemInterface) {
    const LetterRow row = GetParam();
    Device d(row.letter);
    uint16_t mv = 0;
    // A value unlike the default error, so the check below proves that the back-end's status is
    // handed back unaltered.
    RecordingRows::setResult(row.voltageSlot ? row.voltageSlot : "", -101);
    const SIStatus r = SIGetBatteryVoltage(&d.device, &mv);
    if (!row.voltageSlot) {
        // 'J' has no system interface: like a letter outside the table.
        EXPECT_EQ(r, SI_INVALID_PARAMETER);
        EXPECT_EQ(mv, 0);
        EXPECT_TRUE(RecordingRows::calls().empty());
        return;
    }
    EXPECT_EQ(r, -101);
    // `mv` began at 0, so the 12000 was written during the call, although the status was negative:
    // an error does not wipe the value.
    EXPECT_EQ(mv, 12000);
    // The system interface gets the device, where the transmits get the channel.
    EXPECT_EQ(RecordingRows::calls(), (std::vector<std::string>{std::string(row.voltageSlot) + "(" +
                                                                CallLog::text(&d.device) + ")"}));
}

INSTANTIATE_TEST_SUITE_P(EveryLetter, Dispatch, ::testing::ValuesIn(kLetters),
                         [](const ::testing::TestParamInfo<LetterRow>& info) {
                             // 'V' becomes "V" and 'v' becomes "vl", which keeps the names apart
                             // even where case does not count. Letter 0 cannot be a character of a
                             // test name, so it is called "none".
                             return info.param.letter ? std::string(1, char(info.param.letter)) +
                                                            (info.param.letter >= 'a' ? "l" : "")
                                                      : std::string("none");
                         });

TEST(DispatchDefaults, EmptyRowsAndSlotsGiveTheOperationsDefault) {
    RecordingRows rows;
    // One empty slot in a row that is otherwise there; the Quasar below loses its whole row. Both
    // must end in the same default.
    rows.dpr().TLACTransmit = nullptr;
    // The changed row takes effect with the install.
    rows.install();
    TLSetQuasarRow(nullptr);
    Device merlin('A'), quasar('V'), plover('W');
    uint16_t mv = 0;
    // The null arguments are harmless here, as no back-end is there to read them.
    EXPECT_EQ(TransmitFrameTL(&merlin.handle, 0, nullptr, nullptr, 0, nullptr, 0),
              TL_NOT_FOR_LETTER);
    EXPECT_EQ(TransmitMessageTL(&quasar.handle, 0, nullptr, nullptr, 0, nullptr, 0),
              TL_NOT_FOR_LETTER);
    // The default depends on the operation: the transmits give TL_NOT_FOR_LETTER, the voltage
    // query SI_INVALID_PARAMETER.
    EXPECT_EQ(SIGetBatteryVoltage(&quasar.device, &mv), SI_INVALID_PARAMETER);
    EXPECT_TRUE(RecordingRows::calls().empty());
    // The other families still reach their rows.
    EXPECT_EQ(SIGetBatteryVoltage(&plover.device, &mv), 0);
    EXPECT_EQ(RecordingRows::calls().size(), 1u);
}

TEST(DispatchDefaults, RecordsThatLeadNowhereGiveTheDefaultWithoutACall) {
    RecordingRows rows;
    Device d('A');
    TLChannelHandle empty{};
    // A channel without a card, so the way from handle to letter breaks off one step later than
    // with the empty handle.
    TLChannelContext orphan{};
    TLChannelHandle noCard{&orphan};
    uint16_t mv = 7;
    EXPECT_EQ(TransmitFrameTL(nullptr, 0, nullptr, nullptr, 0, nullptr, 0), TL_NOT_FOR_LETTER);
    EXPECT_EQ(TransmitFrameTL(&empty, 0, nullptr, nullptr, 0, nullptr, 0), TL_NOT_FOR_LETTER);
    EXPECT_EQ(TransmitFrameTL(&noCard, 0, nullptr, nullptr, 0, nullptr, 0), TL_NOT_FOR_LETTER);
    EXPECT_EQ(SIGetBatteryVoltage(nullptr, &mv), SI_INVALID_PARAMETER);
    // The device is complete here. The missing place for the value alone is enough to refuse the
    // query before the back-end is called.
    EXPECT_EQ(SIGetBatteryVoltage(&d.device, nullptr), SI_INVALID_PARAMETER);
    EXPECT_TRUE(RecordingRows::calls().empty());
    // The route functions take the same broken records and answer with family None, so their
    // callers need no check of their own beforehand.
    EXPECT_EQ(TLRouteOfChannel(&noCard).family, TLFamily::None);
    EXPECT_EQ(TLRouteOfDevice(nullptr).family, TLFamily::None);
}

TEST(DispatchDefaults, EachFamilyHasItsCardSlot) {
    struct SlotRow {
        uint16_t letter;
        // A pointer to member names the expected field without a device, so one table serves the
        // fresh device of each turn.
        TLCardContext* TLDeviceContext::*slot;
    };
    // 'V' shares the slot of 'A' and 'C' although its family is Quasar, so the slot cannot be told
    // from the family name.
    const SlotRow slots[] = {
        {'A', &TLDeviceContext::cardDpr},       {'C', &TLDeviceContext::cardDpr},
        {'V', &TLDeviceContext::cardDpr},       {'D', &TLDeviceContext::cardD},
        {'W', &TLDeviceContext::cardSlaveLink}, {'X', &TLDeviceContext::cardSlaveLink},
        {'Y', &TLDeviceContext::cardSlaveLink}, {'v', &TLDeviceContext::cardSlaveLink},
        {'J', &TLDeviceContext::cardJ},
    };
    for (const SlotRow& s : slots) {
        TLDeviceContext device{};
        device.letter = s.letter;
        // Addresses are compared, not contents: every slot of the fresh device is null, so equal
        // values would prove nothing.
        EXPECT_EQ(TLCardSlotOfDevice(&device), &(device.*s.slot)) << char(s.letter);
    }
    TLDeviceContext other{};
    other.letter = 'B';
    EXPECT_EQ(TLCardSlotOfDevice(&other), nullptr);
}

} // namespace
} // namespace legacytest
