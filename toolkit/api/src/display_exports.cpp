// The exports that drive the VCI's own user interface: display symbols and text lines, LEDs,
// buzzer, progress bar, display block and pictures. Two generations stand side by side.
#include "api_frame.h"
#include "export_support.h"
#include "local_paths.h"

#include "tkserver/server_commands.h"
#include "vonda/vonda_toolkit.h"

#include <vector>

namespace tk {
namespace {

// The values arrive as copies and their addresses go to the server call, so whatever is written
// back into them ends with this function. The caller learns the outcome only through record, which
// is read after the call.
int32_t dispatch(int32_t channel, int32_t command, int32_t value1, int32_t value2, const char* text,
                 C_ApiCall& record) {
    // The third value and the second to fourth texts are unused by the display commands and go out
    // as null.
    TkApiDispatchValues(channel, command, &value1, &value2, nullptr, TkApiIn(text),
                        TkApiIn(nullptr), TkApiIn(nullptr), record);
    return record.GetPublicResult();
}

// The current forms refuse a null text; the earlier ones send it as an empty one.
int32_t dispatchRequired(int32_t channel, int32_t command, int32_t value, const char* text,
                         C_ApiCall& record) {
    // The refusal comes before dispatch, so a null text costs no server call; an empty text is not
    // null and is still sent.
    if (!text) return TkApiFail(record, kPublicAccessViolation);
    return dispatch(channel, command, value, 0, text, record);
}

// What a picture argument sends: the bytes of the file of that name, else the text itself when
// it is hexadecimal already, else the bytes of the text, as upper-case hexadecimal digits.
C_String pictureText(const char* picture) {
    // A null picture becomes an empty text here, so the steps below never handle a null pointer.
    C_String text(picture ? picture : "");
    std::vector<uint8_t> content;
    // The file test has to come first: a file whose name happens to be made of hexadecimal digits,
    // such as "CAFE", is sent by its content and not as the two bytes CA FE. If no such file can
    // be read, "CAFE" goes out unchanged, while "Hi" is no hexadecimal text and becomes "4869".
    if (TkApiReadFile(TkApiAbsolutePath(text.GetData()).GetData(), content))
        text.SetHex(content.data(), int32_t(content.size()));
    else if (!text.IsHex())
        text.ToHex();
    return text;
}

// Both picture exports end here, so they accept the same three kinds of argument and send the same
// command.
int32_t showPicture(int32_t channel, const char* picture, C_ApiCall& record) {
    // The converted text is kept in a local because GetData only lends a pointer into it, which
    // has to stay valid until the server call returns.
    const C_String text = pictureText(picture);
    return TkApiSetStringResult(channel, SHOW_PICTURE, text.GetData(), record);
}

} // namespace
} // namespace tk

using namespace tk;

extern "C" {

// The current form puts the channel first and refuses a null symbol. Its work runs inside
// TkApiGuarded, which is given kPublicServerException as the int32_t result for a call that ends
// in an exception.
VONDA_EXPORT int32_t VondaToolkitDeviceMmiSymbol(int32_t channel, int32_t slot,
                                                 const char* symbol) {
    return TkApiGuarded("VondaToolkitDeviceMmiSymbol", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceMmiSymbol", false);
        // The trace line is written before the symbol is tested, so a refused call shows up in the
        // trace too. The symbol may still be null at this point and therefore goes through
        // TkApiShown.
        record.TraceExport("Channel:%d,Slot:%d,Symbol:%s", int(channel), int(slot),
                           TkApiShown(symbol));
        return dispatchRequired(channel, MMI_SHOWSYMBOL, slot, symbol, record);
    });
}

// The earlier form takes the same three arguments in the opposite order, with the channel last.
// Swapping the two integers still compiles, so callers moving between the generations have to
// watch the order.
VONDA_EXPORT int32_t VondaToolkitDisplaySymbolOnPodVondaLCD(const char* symbol, int32_t slot,
                                                            int32_t channel) {
    return TkApiGuarded("VondaToolkitDisplaySymbolOnPodVondaLCD", int32_t(kPublicServerException),
                        [&] {
                            C_ApiCall record("VondaToolkitDisplaySymbolOnPodVondaLCD", true);
                            // This goes straight to dispatch and not through dispatchRequired, so
                            // a null symbol is no error here. The slot travels as the first value
                            // and the second stays 0.
                            return dispatch(channel, MMI_SHOWSYMBOL, slot, 0, symbol, record);
                        });
}

VONDA_EXPORT int32_t VondaToolkitDeviceMmiText(int32_t channel, int32_t line, const char* text) {
    return TkApiGuarded("VondaToolkitDeviceMmiText", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceMmiText", false);
        record.TraceExport("Channel:%d,Line:%d,Text:%s", int(channel), int(line), TkApiShown(text));
        // The line number is sent as given; no range is tested on this side.
        return dispatchRequired(channel, MMI_SHOWTEXT, line, text, record);
    });
}

// The argument order differs from VondaToolkitDeviceMmiText: line, text, then channel. The command
// and its values are the same for both.
VONDA_EXPORT int32_t VondaToolkitDisplayTextOnPodVondaLCD(int32_t line, const char* text,
                                                          int32_t channel) {
    return TkApiGuarded("VondaToolkitDisplayTextOnPodVondaLCD", int32_t(kPublicServerException),
                        [&] {
                            C_ApiCall record("VondaToolkitDisplayTextOnPodVondaLCD", true);
                            return dispatch(channel, MMI_SHOWTEXT, line, 0, text, record);
                        });
}

VONDA_EXPORT int32_t VondaToolkitDeviceMmiClear(int32_t channel) {
    return TkApiGuarded("VondaToolkitDeviceMmiClear", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceMmiClear", false);
        record.TraceExport("Channel:%d", int(channel));
        // Clearing needs neither values nor text, so it calls dispatch directly; dispatchRequired
        // would refuse the null text.
        return dispatch(channel, MMI_CLEARSCREEN, 0, 0, nullptr, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitClearOnPodVondaLCD(int32_t channel) {
    return TkApiGuarded("VondaToolkitClearOnPodVondaLCD", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitClearOnPodVondaLCD", true);
        return dispatch(channel, MMI_CLEARSCREEN, 0, 0, nullptr, record);
    });
}

// This command uses both values of dispatch, the LED first and its flag second. The flag is not
// reduced to 0 or 1: a caller passing 2 sends 2.
VONDA_EXPORT int32_t VondaToolkitDeviceMmiLED(int32_t channel, int32_t led, int32_t on) {
    return TkApiGuarded("VondaToolkitDeviceMmiLED", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceMmiLED", false);
        record.TraceExport("Channel:%d,LED:%d,Flag:%d", int(channel), int(led), int(on));
        return dispatch(channel, MMI_SHOWLED, led, on, nullptr, record);
    });
}

// Here the channel comes last, while the pair of LED and flag keeps its order from
// VondaToolkitDeviceMmiLED.
VONDA_EXPORT int32_t VondaToolkitSetPodVondaLED(int32_t led, int32_t on, int32_t channel) {
    return TkApiGuarded("VondaToolkitSetPodVondaLED", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetPodVondaLED", true);
        return dispatch(channel, MMI_SHOWLED, led, on, nullptr, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitDeviceMmiBuzzer(int32_t channel, int32_t duration) {
    return TkApiGuarded("VondaToolkitDeviceMmiBuzzer", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetBuzzer", false);
        record.TraceExport("Channel:%d,Duration:%d", int(channel), int(duration));
        // One value and no text are enough for this command, so it uses the glue call for a single
        // value instead of dispatch. The duration is passed on unchanged.
        return TkApiSetValueResult(channel, SET_BUZZER, duration, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitSetBuzzer(int32_t duration, int32_t channel) {
    return TkApiGuarded("VondaToolkitSetBuzzer", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetBuzzer", true);
        return TkApiSetValueResult(channel, SET_BUZZER, duration, record);
    });
}

// The mode is one value for SET_LEDSTATE, whereas VondaToolkitDeviceMmiLED names a single LED and
// its flag with MMI_SHOWLED.
VONDA_EXPORT int32_t VondaToolkitDeviceMmiLedStatus(int32_t channel, int32_t mode) {
    return TkApiGuarded("VondaToolkitDeviceMmiLedStatus", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceMmiLedStatus", false);
        record.TraceExport("Channel:%d Mode:%d", int(channel), int(mode));
        return TkApiSetValueResult(channel, SET_LEDSTATE, mode, record);
    });
}

// This earlier name already has the channel first and writes its own argument line, so it differs
// from VondaToolkitDeviceMmiLedStatus only in the name it reports.
VONDA_EXPORT int32_t VondaToolkitSetLedStatus(int32_t channel, int32_t mode) {
    return TkApiGuarded("VondaToolkitSetLedStatus", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetLedStatus", false);
        record.TraceExport("Channel:%d Mode:%d", int(channel), int(mode));
        return TkApiSetValueResult(channel, SET_LEDSTATE, mode, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitDeviceMmiProgress(int32_t channel, int32_t percent) {
    return TkApiGuarded("VondaToolkitDeviceMmiProgress", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceMmiProgress", false);
        record.TraceExport("Channel:%d Percent:%d", int(channel), int(percent));
        // The percentage is not clamped to 0 to 100 here; a value such as 120 reaches the server
        // call as it is.
        return TkApiSetValueResult(channel, SHOW_PROGRESS, percent, record);
    });
}

// The argument order, trace text and command equal those of VondaToolkitDeviceMmiProgress, so a
// change to one belongs in the other as well.
VONDA_EXPORT int32_t VondaToolkitSetProgressOnPodVonda(int32_t channel, int32_t percent) {
    return TkApiGuarded("VondaToolkitSetProgressOnPodVonda", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitSetProgressOnPodVonda", false);
        record.TraceExport("Channel:%d Percent:%d", int(channel), int(percent));
        return TkApiSetValueResult(channel, SHOW_PROGRESS, percent, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitDeviceMmiBlockDisplay(int32_t channel, int32_t duration) {
    return TkApiGuarded("VondaToolkitDeviceMmiBlockDisplay", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceMmiBlockDisplay", false);
        record.TraceExport("Channel:%d,Duration:%d", int(channel), int(duration));
        return TkApiSetValueResult(channel, BLOCK_DISPLAY, duration, record);
    });
}

// Unlike the current symbol and text exports, this one does not refuse a null argument:
// pictureText turns it into an empty text first.
VONDA_EXPORT int32_t VondaToolkitDeviceMmiPicture(int32_t channel, const char* picture) {
    return TkApiGuarded("VondaToolkitDeviceMmiPicture", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceMmiPicture", false);
        record.TraceExport("Channel:%d Picture:%s", int(channel), TkApiShown(picture));
        return showPicture(channel, picture, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitShowPicture(int32_t channel, const char* picture) {
    return TkApiGuarded("VondaToolkitShowPicture", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitShowPicture", false);
        record.TraceExport("Channel:%d Picture:%s", int(channel), TkApiShown(picture));
        // The trace line above shows the argument as the caller gave it; the conversion to
        // hexadecimal digits happens only in this call.
        return showPicture(channel, picture, record);
    });
}

// The result is a constant returned without a C_ApiCall, and the caller's keys variable keeps its
// old content, so it must not be read as an answer.
VONDA_EXPORT int32_t VondaToolkitDeviceMmiGetKeys(int32_t /*channel*/, uint32_t* /*keys*/) {
    // The VCI's keys cannot be read; nothing is traced or written.
    return kDeviceNotSupported;
}

} // extern "C"
