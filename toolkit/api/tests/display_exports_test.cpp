// The display exports: what each one hands the VCI, and the picture text.
#include "export_fixture.h"

#include <functional>

namespace {

using exporttest::DeviceCall;

// Adds nothing to the shared fixture. A fresh device and server exist for each test, but no export
// reaches the device until select has put it on a channel.
class DisplayExports : public exporttest::ExportTest {};

// One table row. Trailing fields left out of expected default to 0 and empty text, so {"Values",
// 193} also demands zero values and no texts.
struct DisplayCase {
    const char* name;
    std::function<int32_t()> call;
    DeviceCall expected;
};

TEST_F(DisplayExports, EachExportReachesTheDeviceWithItsCommand) {
    // The same device sits on both channels, because the SetBuzzer row addresses channel 3 and the
    // other rows channel 2. The recorded call carries no channel, so a mix-up of arguments shows
    // in the values.
    select(2);
    select(3);
    const DisplayCase cases[] = {
        {"DeviceMmiSymbol",
         [] { return VondaToolkitDeviceMmiSymbol(2, 3, "arrow"); },
         {"Values", 191, 3, 0, 0, "arrow"}},
        {"DisplaySymbolOnPodVondaLCD",
         [] { return VondaToolkitDisplaySymbolOnPodVondaLCD(nullptr, 4, 2); },
         {"Values", 191, 4, 0, 0, ""}},
        {"DeviceMmiText",
         [] { return VondaToolkitDeviceMmiText(2, 1, "hello"); },
         {"Values", 192, 1, 0, 0, "hello"}},
        {"DisplayTextOnPodVondaLCD",
         [] { return VondaToolkitDisplayTextOnPodVondaLCD(2, nullptr, 2); },
         {"Values", 192, 2, 0, 0, ""}},
        {"DeviceMmiClear", [] { return VondaToolkitDeviceMmiClear(2); }, {"Values", 193}},
        {"ClearOnPodVondaLCD", [] { return VondaToolkitClearOnPodVondaLCD(2); }, {"Values", 193}},
        {"DeviceMmiLED", [] { return VondaToolkitDeviceMmiLED(2, 4, 1); }, {"Values", 194, 4, 1}},
        {"SetPodVondaLED",
         [] { return VondaToolkitSetPodVondaLED(4, 0, 2); },
         {"Values", 194, 4, 0}},
        {"DeviceMmiBuzzer",
         [] { return VondaToolkitDeviceMmiBuzzer(2, 300); },
         {"SetValue", 121, 300}},
        // The duration comes first: 500 on channel 3.
        {"SetBuzzer", [] { return VondaToolkitSetBuzzer(500, 3); }, {"SetValue", 121, 500}},
        {"DeviceMmiLedStatus",
         [] { return VondaToolkitDeviceMmiLedStatus(2, 2); },
         {"SetValue", 132, 2}},
        {"SetLedStatus", [] { return VondaToolkitSetLedStatus(2, 3); }, {"SetValue", 132, 3}},
        {"DeviceMmiProgress",
         [] { return VondaToolkitDeviceMmiProgress(2, 40); },
         {"SetValue", 133, 40}},
        {"SetProgressOnPodVonda",
         [] { return VondaToolkitSetProgressOnPodVonda(2, 41); },
         {"SetValue", 133, 41}},
        {"DeviceMmiBlockDisplay",
         [] { return VondaToolkitDeviceMmiBlockDisplay(2, 9); },
         {"SetValue", 134, 9}},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the count below would include the calls of earlier rows.
        device_.calls.clear();
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(device_.calls.size(), 1u);
        exporttest::expectCall(device_.calls[0], c.expected);
    }
    // The 300 can only come from the DeviceMmiBuzzer row, since the SetBuzzer row used 500 on
    // channel 3. Both buzzer exports therefore trace under the older name.
    EXPECT_TRUE(
        TraceRecorder::has(tk::kTraceEntry, "VondaToolkitSetBuzzer:  Channel:2,Duration:300"));
    EXPECT_TRUE(
        TraceRecorder::has(tk::kTraceEntry, "VondaToolkitDeviceMmiLedStatus:  Channel:2 Mode:2"));
}

// Unlike the LCD forms above, which turn null into an empty text, these answer 599 and send
// nothing. The entry trace is still written for the refused call, with the null shown as <NULL>.
TEST_F(DisplayExports, CurrentFormsRefuseNullTexts) {
    select(2);
    EXPECT_EQ(VondaToolkitDeviceMmiSymbol(2, 1, nullptr), 599);
    EXPECT_EQ(VondaToolkitDeviceMmiText(2, 1, nullptr), 599);
    EXPECT_TRUE(device_.calls.empty());
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceEntry,
                                   "VondaToolkitDeviceMmiText:  Channel:2,Line:1,Text:<NULL>"));
}

TEST_F(DisplayExports, PictureText) {
    select(2);
    // The file lies in the private current folder, so the bare name in the second row finds it
    // too.
    const std::string file = writeFile("logo.bin", std::string("\x01\xAB\xFF", 3));
    // A file is sent as the hexadecimal form of its bytes. Text already made of hexadecimal digits
    // goes out unchanged, and other text is encoded by character: A is 41 and Z is 5A, giving
    // 415A. A null sent skips the comparison.
    struct Row {
        std::string picture;
        const char* sent;
    } rows[] = {{file, "01ABFF"},
                {"logo.bin", "01ABFF"},
                {"0A1B", "0A1B"},
                {"AZ", "415A"},
                {"", ""},
                // A folder is no picture file.
                {here(), nullptr}};
    for (const Row& r : rows) {
        device_.calls.clear();
        EXPECT_EQ(VondaToolkitDeviceMmiPicture(2, r.picture.c_str()), 0);
        EXPECT_EQ(VondaToolkitShowPicture(2, r.picture.c_str()), 0);
        // Two calls, one from each export; the check after the loop also relies on this count
        // before it indexes.
        ASSERT_EQ(device_.calls.size(), 2u) << r.picture;
        for (const DeviceCall& c : device_.calls) {
            EXPECT_EQ(c.command, 170);
            if (r.sent) {
                EXPECT_EQ(c.t1, r.sent) << r.picture;
            }
        }
    }
    // The folder's own name as hexadecimal digits: two a character.
    EXPECT_EQ(device_.calls[0].t1.size(), 2 * here().size());
    device_.calls.clear();
    EXPECT_EQ(VondaToolkitShowPicture(2, nullptr), 0);
    EXPECT_EQ(device_.calls.at(0).t1, "");
}

TEST_F(DisplayExports, GetKeysIsNotSupportedAndTouchesNothing) {
    select(2);
    // A recognisable pattern, so that any write to the caller's variable shows. A null pointer
    // also gets 999 rather than 599.
    uint32_t keys = 0xA5A5A5A5u;
    EXPECT_EQ(VondaToolkitDeviceMmiGetKeys(2, &keys), 999);
    EXPECT_EQ(keys, 0xA5A5A5A5u);
    EXPECT_EQ(VondaToolkitDeviceMmiGetKeys(2, nullptr), 999);
    EXPECT_TRUE(device_.calls.empty());
    EXPECT_FALSE(TraceRecorder::has(tk::kTraceEntry, "VondaToolkitDeviceMmiGetKeys"));
    EXPECT_FALSE(TraceRecorder::has(tk::kTraceLeave, "VondaToolkitDeviceMmiGetKeys"));
}

} // namespace
