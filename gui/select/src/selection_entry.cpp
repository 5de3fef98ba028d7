/*
 * Turns a toolkit device record into one row of the selection list, then marks and orders the
 * finished rows. MakeSelectionEntry reads the record's fields, lets ShownStateOf map the working
 * state to what is displayed, and either rejects the record or fills the entry. The state texts
 * are looked up beforehand and passed in, so building a row needs no text lookup.
 * MarkSelectedEntry relies on the kMarkNone that each new entry starts with.
 */
#include "guiselect/selection_entry.h"

#include "guictl/dialog_texts.h"
#include "guictl/tk_text.h"
#include "tkcommon/c_string.h"

#include <algorithm>

namespace gui {
namespace {

// A number field of the record; 0 when it holds none.
int32_t valueOf(Vonda_DEVICE* record, int32_t field) {
    int32_t value = 0;
    return VondadeviceGetValue(record, field, 0, &value) == VONDA_OK ? value : 0;
}

int32_t kindOf(int32_t partType) {
    switch (partType) {
    case Vonda_PART_OSPREY:
        return kKindSerialPort;
    case Vonda_PART_UNIDENTIFIED:
        return kKindPartType3;
    case Vonda_PART_ZEPHRA:
        return kKindPartType4;
    default:
        return kKindOther;
    }
}

// The field that holds the VCI's address for its access medium, 0 for none.
int32_t addressField(Vonda_DEVICE* record) {
    switch (valueOf(record, Vonda_DEV_ACCESS_MEDIUM)) {
    case Vonda_MEDIUM_LAN:
        return Vonda_DEV_LAN_IP;
    case Vonda_MEDIUM_WLAN: {
        const int32_t wlan = valueOf(record, Vonda_DEV_WLAN_FLAGS);
        // Infrastructure mode wins when both mode bits are set; with neither, the row gets no
        // address.
        if (wlan & VONDA_WLAN_INFRA_MODE) return Vonda_DEV_INFRA_IP;
        if (wlan & VONDA_WLAN_ADHOC_MODE) return Vonda_DEV_ADHOC_IP;
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace

ShownState ShownStateOf(int32_t workingState, int32_t flags) {
    switch (workingState) {
    case 0:
    case 4:
        // State 4 looks the same as state 0, but IsSelectableState accepts only 0, so an entry can
        // look available and still refuse selection.
        return {0, 6, false};
    case 1:
    case 2:
        // The working-here flag only changes the display state, 2 instead of 1; the symbol stays
        // 7.
        return {flags & kFlagWorkingHere ? 2 : 1, 7, false};
    case 3:
        return {3, 7, false};
    case 7:
        return {7, 6, false};
    default: // 5, 6, above 7 and whatever the toolkit does not name
        return {4, 5, true};
    }
}

bool IsSelectableState(int32_t workingState, int32_t flags) {
    return workingState == 0 || (workingState == 3 && !(flags & kFlagWorkingHere));
}

DisplayStateTexts LookUpDisplayStateTexts() {
    DisplayStateTexts texts{};
    for (int32_t state = 0; state < kDisplayStates; ++state) {
        QString text;
        GetEnumText(QStringLiteral("DisplayState"), state, text);
        SetEntryText(texts[size_t(state)], text);
    }
    return texts;
}

bool MakeSelectionEntry(Vonda_DEVICE* record, const SelectionListOptions& options,
                        const DisplayStateTexts& stateTexts, SelectionDeviceEntry& entry) {
    const int32_t partType = valueOf(record, Vonda_DEV_PART_TYPE);
    // Serial ports get -1, which passes the zero check below and sorts ahead of number 0 and up.
    const int32_t logicalNumber =
        partType == Vonda_PART_OSPREY ? -1 : valueOf(record, Vonda_DEV_LOGICAL_NUMBER);
    // An unreadable number also arrives here as 0. Both early returns come before the entry is
    // written, so on false the caller's entry is unchanged.
    if (logicalNumber == 0 && !options.showDefaultDevice) return false;
    const int32_t workingState = valueOf(record, Vonda_DEV_WORKING_STATE);
    const int32_t flags = valueOf(record, Vonda_DEV_FLAGS);
    const ShownState shown = ShownStateOf(workingState, flags);
    if (shown.hiddenWhenAvailableOnly && options.showAvailableOnly) return false;

    entry = SelectionDeviceEntry{};
    entry.logicalNumber = logicalNumber;
    entry.displayState = shown.displayState;
    entry.statusSymbol = shown.statusSymbol;
    entry.selectionMark = kMarkNone;
    entry.serialNumber = valueOf(record, Vonda_DEV_SERIAL_NUMBER);
    entry.modelCode = valueOf(record, Vonda_DEV_BOARD_CODE);
    entry.kind = kindOf(partType);
    // A text longer than the toolkit's text limit reads as empty; any other is cut to the field.
    std::vector<char> application(VONDA_TEXT_CAP, '\0');
    VondadeviceGetText(record, Vonda_DEV_CONNECTED_APPLICATION, 0, application.data(),
                       int32_t(application.size()));
    SetEntryText(entry.infoText, ToQString(application.data()));
    // The display state is used directly as an index, so each value ShownStateOf returns, at
    // present up to 7, must stay below kDisplayStates.
    entry.stateText = stateTexts[size_t(shown.displayState)];
    entry.selectable = IsSelectableState(workingState, flags) ? 1 : 0;
    if (partType != Vonda_PART_OSPREY) {
        if (const int32_t field = addressField(record)) {
            // Zero-filled, so a read that writes nothing leaves an empty text.
            char text[kEntryAddressChars] = {};
            VondadeviceGetText(record, field, 0, text, int32_t(sizeof text));
            entry.address = tk::C_String(text).ToIpAddress(true);
            SetEntryText(entry.addressText, ToQString(text));
        }
    }
    return true;
}

void MarkSelectedEntry(SelectionEntries& entries, int32_t selectedPartType, int32_t selectedSerial,
                       int32_t selectedFlags) {
    for (SelectionDeviceEntry& e : entries) {
        const bool serialPort = selectedPartType == Vonda_PART_OSPREY && e.kind == kKindSerialPort;
        // A selected serial port matches by kind, whatever its serial number. The first match ends
        // the search, so one call marks at most one row.
        if (serialPort || e.serialNumber == selectedSerial) {
            e.selectionMark =
                selectedFlags & kFlagAutoSelection ? kMarkAutoSelected : kMarkSelected;
            return;
        }
    }
}

void SortSelectionEntries(SelectionEntries& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const SelectionDeviceEntry& a, const SelectionDeviceEntry& b) {
                  // Entries sharing a number are ordered by serial: two fives with 500006 and
                  // 500005 list 500005 first.
                  if (a.logicalNumber != b.logicalNumber) return a.logicalNumber < b.logicalNumber;
                  return a.serialNumber < b.serialNumber;
              });
}

} // namespace gui
