// One VCI of the toolkit's device list as the administration program shows it, made from a
// toolkit device record: its kind, numbers, state, medium and address, texts and badge colours.
// Plain data, copied and compared field by field. Also the page filter of the main dialog, the
// list's sort key and the fill of the VCI's information node.
#pragma once
#include "guiadmin/device_info.h"
#include "guictl/mapping.h"
#include "vonda/vonda_toolkit.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace gui {

enum MmiEntryMedium : int32_t {
    kMediumNone = 0,
    kMediumCable = 1,
    kMediumInfrastructure = 2,
    kMediumAdhoc = 3
};

// The MAC address text of a VCI without one.
constexpr const char* kNoMac = "000000000000";

// The index of a device's picture by its part type and hardware id.
inline int32_t pictureOf(int32_t partType, int32_t hardwareId) {
    switch (partType) {
    case Vonda_PART_OSPREY:
        return 1;
    case Vonda_PART_UNIDENTIFIED:
        return 3;
    case Vonda_PART_ZEPHRA:
        return 5;
    default:
        return hardwareId == 36 ? 4 : 2;
    }
}

// Flag bits of the record (field 1).
constexpr int32_t kEntryFlagWorkingHere = 0x2;
constexpr int32_t kEntryFlagVehiclePower = 0x4;
constexpr int32_t kEntryFlagBatteryPower = 0x8;
constexpr int32_t kEntryFlagFault = 0x10;
constexpr int32_t kEntryFlagRemote = 0x100;
constexpr int32_t kEntryFlagAutoSelection = 0x20000;

// The pages of the main dialog, as the page filter knows them.
enum MmiPage : int32_t {
    kPageInformation = 0,
    kPageCheckin = 1,
    kPageSelfDiagnosis = 2,
    kPageSoftwareUpdate = 3,
    kPageRemoteDevices = 4
};

struct CMmiDeviceEntry {
    static constexpr int32_t kTextChars = 40;
    static constexpr int32_t kAddressChars = 20;
    static constexpr int32_t kMacChars = 18;

    int32_t partType = 0;
    int32_t hardwareId = 0;
    int32_t field4 = 0;
    int32_t serialNumber = 0;
    int32_t logicalNumber = 0; // -1 for the serial-port VCI
    int32_t displayState = 0;
    int32_t selectedMark = 0; // 0 none, 1 selected on the automatic-selection channel, 2 so
                              // and chosen by the automatic selection
    int32_t available = 0;
    int32_t statusClass = 0; // 5, 6 or 7: the list's icon
    int32_t powerState = -1; // 2 vehicle, 1 battery, -1 unknown
    int32_t medium = kMediumNone;
    int32_t remote = 0;
    int32_t dhcp = 0;
    uint8_t cable = 0;
    int32_t days = 0;
    uint32_t address = 0; // first octet in the top byte; 0 when none
    int32_t field47 = 0;
    QString statusText;  // at most 40 characters: the display state's language text
    QString nameText;    // at most 40: the connected application
    QString addressText; // at most 20
    QString lanMac;      // at most 18; "000000000000" is kept as empty
    QString wlanMac;
    COLORREF textColour = 0;
    COLORREF backColour = 0;

    bool operator==(const CMmiDeviceEntry&) const = default;

    // Fills every field from the record (texts cut to their lengths).
    void SetFromRecord(Vonda_DEVICE* record);
    // The main dialog's page filter.
    bool IsShownOnPage(int32_t page) const;
    // No head, no node for the serial number, or a stale node.
    bool NeedsRefresh(CMmiDeviceInfo* head) const;
    // Fills the node of the serial number (made when missing) unless it is fresh: the items of
    // the entry and the process, then for an available network VCI what the toolkit reads of
    // it. The toolkit's result, 0 also when nothing had to be done or no node could be made.
    int32_t FillInformation(CMmiDeviceInfo* head) const;
};
using MmiDeviceEntries = std::vector<CMmiDeviceEntry>;

// The display state and list icon of a working state (field 5) with the record's flags.
struct MmiEntryState {
    int32_t displayState;
    int32_t statusClass;
};
MmiEntryState EntryStateOf(int32_t workingState, int32_t flags);
// The language text of a display state ("DisplayState" enumeration).
QString DisplayStateText(int32_t displayState);

// The media on which multicast (or broadcast) discovery is on, by the flags of the settings
// (0x1, 0x2 multicast LAN and WLAN; 0x10, 0x20 broadcast): their texts joined by ", ", or
// the text of "General/bool_false" when neither is on.
QString DiscoveryMediaText(int32_t castFlags, bool broadcast);

// The list's sort key: logical number, serial number, available flag, address; -1, 0 or 1.
int32_t CompareEntries(const CMmiDeviceEntry& a, const CMmiDeviceEntry& b);

// Dotted decimal of four fields of 0 to 255 and nothing else; 0 for any other text.
uint32_t ParseDottedQuad(const QString& text);
QString FormatDottedQuad(uint32_t address);

// A record's text field whatever its length (the toolkit answers only whole texts), cut to
// `maxChars` characters; empty when the field holds none.
QString RecordText(Vonda_DEVICE* record, int32_t field, int32_t maxChars);
// A number field; 0 when it holds none.
int32_t RecordValue(Vonda_DEVICE* record, int32_t field);

} // namespace gui
