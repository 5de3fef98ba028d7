// One row of the selection dialog's device list, made from a toolkit device record: what the
// row shows and what Select and Find VCI act on. Plain data, copied and compared field by field
// (two lists are the same exactly when every field of every row is).
#pragma once
#include "vonda/vonda_toolkit.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace gui {

enum SelectionEntryKind : int32_t {
    kKindOther = 0,
    kKindSerialPort = 1, // part type 0
    kKindPartType3 = 2,
    kKindPartType4 = 3
};

enum SelectionMark : int32_t {
    kMarkNone = 0,
    kMarkSelected = 1,    // the VCI selected for the dialog's channel
    kMarkAutoSelected = 2 // that VCI, selected by the toolkit's automatic selection
};

// Flags of the record (field 1).
constexpr int32_t kFlagWorkingHere = 0x2;
constexpr int32_t kFlagAutoSelection = 0x20000;

// Text fields hold this many characters with their terminator; longer texts are cut.
constexpr int32_t kEntryTextChars = 40;
constexpr int32_t kEntryAddressChars = 20;

struct SelectionDeviceEntry {
    int32_t kind = kKindOther;
    int32_t modelCode = 0;     // field 3
    int32_t serialNumber = 0;  // field 10
    int32_t logicalNumber = 0; // field 9; -1 for the serial-port VCI
    int32_t displayState = 0;  // 0 to 7
    int32_t selectionMark = kMarkNone;
    int32_t selectable = 0;   // 1 when Select may act on it
    int32_t statusSymbol = 0; // 5, 6 or 7: the image of the state column
    uint32_t address = 0;     // IPv4, first octet in the top byte; 0 when none
    std::array<char16_t, kEntryTextChars> stateText{}; // language text of the display state
    std::array<char16_t, kEntryTextChars> infoText{};  // field 12, the connected application
    std::array<char16_t, kEntryAddressChars> addressText{};

    bool operator==(const SelectionDeviceEntry&) const = default;
};
using SelectionEntries = std::vector<SelectionDeviceEntry>;

// The state table: a working state (field 5) and the flags to what the row shows.
struct ShownState {
    int32_t displayState;
    int32_t statusSymbol;
    bool hiddenWhenAvailableOnly;
};
ShownState ShownStateOf(int32_t workingState, int32_t flags);
// Available, or in use by an automatic start without this tester working on it.
bool IsSelectableState(int32_t workingState, int32_t flags);

constexpr int32_t kDisplayStates = 8;
using EntryText40 = std::array<char16_t, kEntryTextChars>;
// The language's texts of the display states 0 to 7, looked up once on the GUI thread.
using DisplayStateTexts = std::array<EntryText40, kDisplayStates>;
DisplayStateTexts LookUpDisplayStateTexts();

struct SelectionListOptions {
    bool showDefaultDevice = false; // rows for VCIs numbered 0
    bool showAvailableOnly = false; // no rows for VCIs in the hidden states
};
// The row of one record; false when the options leave the record out. Reads only the record
// and the texts given, so any thread may call it.
bool MakeSelectionEntry(Vonda_DEVICE* record, const SelectionListOptions& options,
                        const DisplayStateTexts& stateTexts, SelectionDeviceEntry& entry);
// Marks the first row that is the selected VCI: the serial-port row when the serial-port VCI is
// selected, else the row with the selected serial number.
void MarkSelectedEntry(SelectionEntries& entries, int32_t selectedPartType, int32_t selectedSerial,
                       int32_t selectedFlags);
// Ascending by logical number, equal numbers by serial number.
void SortSelectionEntries(SelectionEntries& entries);

template <size_t N> QString EntryText(const std::array<char16_t, N>& text) {
    size_t n = 0;
    while (n < N && text[n] != u'\0')
        ++n;
    return QString::fromUtf16(text.data(), qsizetype(n));
}
// The text cut to N - 1 characters, the rest zero.
template <size_t N> void SetEntryText(std::array<char16_t, N>& out, const QString& text) {
    out.fill(u'\0');
    const qsizetype n = std::min<qsizetype>(text.size(), qsizetype(N) - 1);
    for (qsizetype i = 0; i < n; ++i)
        out[size_t(i)] = char16_t(text.at(i).unicode());
}

} // namespace gui
