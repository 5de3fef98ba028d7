/*
 * Turns toolkit device records into the entries and information texts that the admin GUI shows.
 * SetFromRecord reduces a record to a CMmiDeviceEntry through the RecordText and RecordValue
 * readers, and the entry then decides which pages show it and how it sorts. FillInformation works
 * from a filled entry: it writes the entry's own values into the CMmiDeviceInfo node with the same
 * serial number, then asks the toolkit for a fuller record and software list and writes those over
 * them. The entry must therefore be set before its information is filled. Failed reads mostly
 * become empty texts or zeros, not errors.
 */
#include "guiadmin/device_entry.h"

#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"
#include "guictl/tk_text.h"
#include "tkcommon/c_info_list.h"

#include <memory>

namespace gui {
namespace {

// A queried text is read with room for this many characters.
constexpr int32_t kQueriedTextChars = 256;
// Texts beyond this size are not read at all: no record of the toolkit holds one.
constexpr int32_t kLargestRecordText = 1 << 20;
// The limit counts UTF-16 units, as QString does, so a character stored as a surrogate pair takes
// two.
QString cut(const QString& text, int32_t maxChars) {
    return text.size() > maxChars ? text.left(maxChars) : text;
}

// The text stays empty if GetEnumText writes nothing to it.
QString enumText(const char* name, int32_t value) {
    QString text;
    GetEnumText(QString::fromLatin1(name), value, text);
    return text;
}

QString boolText(bool value) {
    return WindowText(value ? "General/bool_true" : "General/bool_false");
}

// The kNoMac placeholder becomes an empty text, so callers see one form for a missing address.
QString macText(Vonda_DEVICE* record, int32_t field) {
    const QString mac = RecordText(record, field, CMmiDeviceEntry::kMacChars);
    return mac == QLatin1String(kNoMac) ? QString() : mac;
}

// Automatic addressing is tested first and wins over DHCP when both values are set; static is what
// remains when neither is.
QString addressModeText(int32_t lanAuto, int32_t lanDhcp) {
    if (lanAuto) return WindowText("General/Static_AUTOIP");
    return WindowText(lanDhcp ? "General/Static_DHCP" : "General/Static_STATIC");
}

QString twoDigits(int32_t n) {
    return QString::asprintf("%02d", int(n));
}

// A toolkit text given back after use; empty when the call fails or gives none.
template <class Call> QString toolkitText(Call call) {
    // The pointer starts null so that a call which sets nothing leads to no delete. The text is
    // converted before it is given back, and it is given back even when the call reports an error.
    char* text = nullptr;
    const int32_t result = call(&text);
    QString out = result == 0 && text ? ToQString(text) : QString();
    if (text) VondaToolkitDeleteChar(text);
    return out;
}

// The items that read a queried field of the record.
void setQueriedItems(CMmiDeviceInfo& node, Vonda_DEVICE* record) {
    // Serves the items that show a record field unchanged; the others need a lookup or a choice
    // first.
    const auto text = [&](int32_t item, int32_t field) {
        node.SetItemText(item, RecordText(record, field, kQueriedTextChars));
    };
    const int32_t wlan = RecordValue(record, Vonda_DEV_WLAN_FLAGS);
    const int32_t mode = wlan & VONDA_WLAN_ADHOC_MODE ? 1 : wlan & VONDA_WLAN_INFRA_MODE ? 2 : 0;
    node.SetItemText(104, enumText("WLANMode", mode));
    node.SetItemText(106, QStringLiteral("%1 %2")
                              .arg(RecordValue(record, Vonda_DEV_LAST_USED))
                              .arg(WindowText("Information/Static_Days")));
    const int32_t flags = RecordValue(record, Vonda_DEV_FLAGS);
    // The vehicle flag is tested before the battery flag, so it decides when both are set. With
    // neither set the value is 1, the same as for vehicle power.
    node.SetItemText(107, enumText("PowerSupply", flags & kEntryFlagVehiclePower   ? 1
                                                  : flags & kEntryFlagBatteryPower ? 0
                                                                                   : 1));
    node.SetItemText(108, enumText("OKStatus", flags & kEntryFlagFault ? 0 : 1));
    text(109, Vonda_DEV_WLAN_MAC);
    node.SetItemText(120, boolText(RecordValue(record, Vonda_DEV_INFRA_DHCP) != 0));
    text(121, Vonda_DEV_INFRA_IP);
    text(122, Vonda_DEV_INFRA_MASK);
    text(123, Vonda_DEV_INFRA_GATEWAY);
    text(124, Vonda_DEV_INFRA_SSID);
    text(131, Vonda_DEV_ADHOC_IP);
    text(132, Vonda_DEV_ADHOC_MASK);
    text(133, Vonda_DEV_ADHOC_SSID);
    const int32_t lanDhcp = RecordValue(record, Vonda_DEV_LAN_DHCP);
    node.SetItemText(140, boolText(lanDhcp != 0));
    text(141, Vonda_DEV_LAN_IP);
    text(142, Vonda_DEV_LAN_MASK);
    text(110, Vonda_DEV_LAN_MAC);
    text(143, Vonda_DEV_LAN_GATEWAY);
    node.SetItemText(144, addressModeText(RecordValue(record, Vonda_DEV_LAN_AUTO), lanDhcp));
}

// The items that read a value of the VCI's software list; a missing value leaves its item.
void setListItems(CMmiDeviceInfo& node, SoftwareInfo** software) {
    std::vector<tk::C_InfoList::Pair> pairs;
    // The array ends at a null pointer, and a null array simply gives an empty list.
    for (SoftwareInfo** p = software; p && *p; ++p)
        pairs.push_back({(*p)->name, (*p)->version});
    // Pointers are taken only once pairs is complete, because a later push_back could reallocate
    // it and leave them dangling. The closing null marks the end for AddPairs, which gets no
    // count.
    std::vector<const tk::C_InfoList::Pair*> pointers;
    for (const tk::C_InfoList::Pair& p : pairs)
        pointers.push_back(&p);
    pointers.push_back(nullptr);
    tk::C_InfoList list;
    list.AddPairs(pointers.data());

    // The region goes through GetText to form its display text, while the values in the table
    // below are shown as they stand.
    if (const tk::C_String* region = list.FindValue("WLANREGION:INF")) {
        QString text;
        GetText(kTextWlanRegion, ToQString(*region), text);
        node.SetItemText(105, text);
    }
    // Each row ties an information item to the key looked up in the list, so another plain value
    // needs only another row here.
    static const struct {
        int32_t item;
        const char* key;
    } kValues[] = {{160, "HWVER:HWV"},   {170, "UBOOT:SYS"},        {171, "BOOTIMAGE:SYS"},
                   {172, "CSD:SYS"},     {178, "KASTOR:SYS"},       {179, "ATMEL:SYS"},
                   {173, "WLANDRV:SYS"}, {174, "WLAN_CARD_ID:HWV"}, {175, "PIC2:SYS"},
                   {176, "SECPIC:SYS"},  {177, "RELEASE:SYS"}};
    for (const auto& v : kValues)
        if (const tk::C_String* value = list.FindValue(v.key))
            node.SetItemText(v.item, ToQString(*value));
}

} // namespace

// The needed length is found by trying: the buffer starts at 256 and grows fourfold, through 1024
// and 4096 up to 1048576, as long as the toolkit reports it too small. Any other error ends the
// search with an empty text, and so does running past the last size. The cut to maxChars comes
// only after a complete read, so a small maxChars does not cause a retry.
QString RecordText(Vonda_DEVICE* record, int32_t field, int32_t maxChars) {
    for (int32_t size = 256; size <= kLargestRecordText; size *= 4) {
        // Zero filling matters because fromUtf16 gets no length and reads up to the first null; a
        // buffer left untouched reads as empty.
        std::vector<char16_t> buffer(size_t(size), u'\0');
        const int32_t result = VondadeviceGetTextW(record, field, 0, buffer.data(), size);
        if (result == VONDA_ERR_BUFFER_TOO_SMALL) continue;
        if (result != VONDA_OK) return QString();
        return cut(QString::fromUtf16(buffer.data()), maxChars);
    }
    return QString();
}

// A failed read and a stored 0 look the same to the caller.
int32_t RecordValue(Vonda_DEVICE* record, int32_t field) {
    int32_t value = 0;
    return VondadeviceGetValue(record, field, 0, &value) == VONDA_OK ? value : 0;
}

uint32_t ParseDottedQuad(const QString& text) {
    const QStringList fields = text.split(QLatin1Char('.'));
    if (fields.size() != 4) return 0;
    uint32_t address = 0;
    for (const QString& f : fields) {
        if (f.isEmpty() || f.size() > 3) return 0;
        // The digits are checked by hand because toUInt would also take signs or surrounding
        // spaces.
        for (const QChar c : f)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 0;
        const uint32_t value = f.toUInt();
        if (value > 255) return 0;
        address = address << 8 | value;
    }
    return address;
}

// Reverses ParseDottedQuad for valid addresses; 0 gives 0.0.0.0.
QString FormatDottedQuad(uint32_t a) {
    return QString::asprintf("%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF),
                             int((a >> 8) & 0xFF), int(a & 0xFF));
}

// Maps the toolkit's working state to a pair of display state and status class. Only states 1 and
// 2 look at the flags: with kEntryFlagWorkingHere they give display state 2, otherwise 1. Unlisted
// values, 6 among them, share display state 4.
MmiEntryState EntryStateOf(int32_t workingState, int32_t flags) {
    switch (workingState) {
    case 0:
    case 4:
        return {0, 6};
    case 1:
    case 2:
        return {flags & kEntryFlagWorkingHere ? 2 : 1, 7};
    case 3:
        return {3, 7};
    case 5:
        return {5, 5};
    case 7:
        return {7, 6};
    default:
        return {4, 5};
    }
}

QString DisplayStateText(int32_t displayState) {
    return enumText("DisplayState", displayState);
}

// The entry is reset first, so fields that a branch below does not set hold their defaults and
// nothing from an earlier record. Later steps use earlier results: partType decides the logical
// number and the medium, displayState the status text and availability, addressText the numeric
// address.
void CMmiDeviceEntry::SetFromRecord(Vonda_DEVICE* record) {
    *this = CMmiDeviceEntry{};
    partType = RecordValue(record, Vonda_DEV_PART_TYPE);
    hardwareId = RecordValue(record, Vonda_DEV_BOARD_CODE);
    field4 = RecordValue(record, Vonda_DEV_HW_VERSION);
    serialNumber = RecordValue(record, Vonda_DEV_SERIAL_NUMBER);
    // An Osprey part gets -1 whatever the record holds; the colour choice, the check-in page and
    // the sort order all depend on that sign.
    logicalNumber =
        partType == Vonda_PART_OSPREY ? -1 : RecordValue(record, Vonda_DEV_LOGICAL_NUMBER);
    days = RecordValue(record, Vonda_DEV_LAST_USED);
    field47 = RecordValue(record, Vonda_DEV_UPDATE_STATE);
    const int32_t flags = RecordValue(record, Vonda_DEV_FLAGS);
    powerState = flags & kEntryFlagVehiclePower ? 2 : flags & kEntryFlagBatteryPower ? 1 : -1;
    remote = flags & kEntryFlagRemote ? 1 : 0;
    selectedMark = 0;
    nameText = RecordText(record, Vonda_DEV_CONNECTED_APPLICATION, kTextChars);
    const MmiEntryState state = EntryStateOf(RecordValue(record, Vonda_DEV_WORKING_STATE), flags);
    displayState = state.displayState;
    statusClass = state.statusClass;
    statusText = cut(DisplayStateText(displayState), kTextChars);
    // Display state 0 comes from working states 0 and 4, and 3 from working state 3. So a device
    // in working state 3 is available unless kEntryFlagWorkingHere is set, and one in state 1 or 2
    // is not available either way.
    available = displayState == 0 || (displayState == 3 && !(flags & kEntryFlagWorkingHere));

    if (partType == Vonda_PART_OSPREY) {
        cable = 1;
    } else if (RecordValue(record, Vonda_DEV_ACCESS_MEDIUM) == Vonda_MEDIUM_LAN) {
        cable = 1;
        medium = kMediumCable;
        dhcp = RecordValue(record, Vonda_DEV_LAN_DHCP) != 0;
        addressText = RecordText(record, Vonda_DEV_LAN_IP, kAddressChars);
    } else {
        cable = 0;
        const int32_t wlan = RecordValue(record, Vonda_DEV_WLAN_FLAGS);
        if (wlan & VONDA_WLAN_ADHOC_MODE) {
            medium = kMediumAdhoc;
            addressText = RecordText(record, Vonda_DEV_ADHOC_IP, kAddressChars);
        }
        // Not an else branch: if both mode bits are set, this block runs second and its medium and
        // address replace the ad hoc ones.
        if (wlan & VONDA_WLAN_INFRA_MODE) {
            medium = kMediumInfrastructure;
            addressText = RecordText(record, Vonda_DEV_INFRA_IP, kAddressChars);
            dhcp = RecordValue(record, Vonda_DEV_INFRA_DHCP) != 0;
        }
    }
    address = ParseDottedQuad(addressText);

    // Colours are looked up by the two-digit number, so 7 asks for "07". A negative number on any
    // part other than Osprey leaves the colours at their defaults.
    if (logicalNumber >= 0)
        GetColorRange(twoDigits(logicalNumber), textColour, backColour);
    else if (partType == Vonda_PART_OSPREY)
        GetColorRange(QStringLiteral("Osprey"), textColour, backColour);
    lanMac = macText(record, Vonda_DEV_LAN_MAC);
    wlanMac = macText(record, Vonda_DEV_WLAN_MAC);
}

// The information and remote device pages take every entry, so they must be tested before
// availability, which all other pages require.
bool CMmiDeviceEntry::IsShownOnPage(int32_t page) const {
    if (page == kPageInformation || page == kPageRemoteDevices) return true;
    if (!available) return false;
    switch (page) {
    case kPageCheckin: {
        if (partType == Vonda_PART_OSPREY || partType == Vonda_PART_ZEPHRA) return false;
        if (logicalNumber < 0 || !cable) return false;
        const tk::CConfigurationBase* c = GetConfiguration();
        // A remote device needs the configuration to permit it; without a configuration object it
        // is kept off the page.
        return !remote || (c && c->values.remoteVciAllowConfig != 0);
    }
    case kPageSelfDiagnosis:
        return partType != Vonda_PART_ZEPHRA;
    case kPageSoftwareUpdate:
        return partType != Vonda_PART_OSPREY && partType != Vonda_PART_ZEPHRA;
    default:
        return true;
    }
}

// True when there is no list, no node for this serial number, or a node that reports itself stale.
bool CMmiDeviceEntry::NeedsRefresh(CMmiDeviceInfo* head) const {
    if (!head) return true;
    CMmiDeviceInfo* node = head->Find(serialNumber);
    return !node || node->IsStale(false);
}

// Each kind of cast has its own pair of bits. With castFlags 0x21 the non-broadcast text names
// only LAN (0x1) and the broadcast text only WLAN (0x20); with neither bit of a pair set, the text
// is the one for false.
QString DiscoveryMediaText(int32_t castFlags, bool broadcast) {
    const bool lan = castFlags & (broadcast ? 0x10 : 0x1);
    const bool wlan = castFlags & (broadcast ? 0x20 : 0x2);
    if (!lan && !wlan) return WindowText("General/bool_false");
    QStringList media;
    if (lan) media << enumText("VCIAccessMediumType", 0);
    if (wlan) media << enumText("VCIAccessMediumType", 1);
    return media.join(QStringLiteral(", "));
}

// Finds or adds the node for this device and refills it if it is stale. Returns 0 also when there
// is nothing to do or no node can be had, so only a non-zero value tells something: it is the
// toolkit's error from the device query.
int32_t CMmiDeviceEntry::FillInformation(CMmiDeviceInfo* head) const {
    if (!head) return 0;
    CMmiDeviceInfo* node = head->Find(serialNumber);
    if (!node) {
        if (!head->Add(serialNumber)) return 0;
        node = head->Find(serialNumber);
        if (!node) return 0;
    }
    if (!node->IsStale(false)) return 0;
    MmiInfoItems items;
    items.reserve(kInfoItemCount);
    // Every item is recreated empty before any is written, so texts from an earlier fill do not
    // linger when a value is now missing.
    for (const int32_t number : kInfoItemNumbers)
        items.push_back({number, QString()});
    node->SetItems(std::move(items));

    node->SetItemText(101, partType == Vonda_PART_OSPREY ? QStringLiteral("Osprey")
                                                         : QString::number(logicalNumber));
    if (partType != Vonda_PART_OSPREY) node->SetItemText(102, QString::number(serialNumber));
    node->SetItemText(103, statusText);
    // Items 106, 109 and 110 and the address item are written from the entry here and again by
    // setQueriedItems. If the query is skipped or fails, these values are what remains.
    node->SetItemText(106,
                      QStringLiteral("%1 %2").arg(days).arg(WindowText("Information/Static_Days")));
    node->SetItemText(109, wlanMac);
    node->SetItemText(110, lanMac);
    node->SetItemText(111, QString::number(hardwareId));
    // Picks the item for the medium in use, with the same numbers that setQueriedItems fills for
    // LAN, infrastructure and ad hoc addresses. An entry with no medium, such as an Osprey part,
    // writes none.
    const int32_t addressItem = medium == kMediumCable            ? 141
                                : medium == kMediumInfrastructure ? 121
                                : medium == kMediumAdhoc          ? 131
                                                                  : 0;
    if (addressItem) node->SetItemText(addressItem, FormatDottedQuad(address));
    node->SetItemText(150,
                      toolkitText([](char** t) { return VondaToolkitGetToolkitAPIVersion(t); }));
    node->SetItemText(151, toolkitText([](char** t) { return VondaToolkitGetTesterID(t); }));
    const tk::CConfigurationBase* c = GetConfiguration();
    const int32_t castFlags = c ? c->values.castFlags : 0;
    node->SetItemText(152, DiscoveryMediaText(castFlags, false));
    node->SetItemText(153, DiscoveryMediaText(castFlags, true));

    int32_t result = 0;
    // Osprey parts and unavailable devices are not queried; result stays 0 and the fill counts as
    // complete.
    if (partType != Vonda_PART_OSPREY && available) {
        Vonda_DEVICE record;
        VondadeviceInit(&record);
        SoftwareInfo** software = nullptr;
        result = VondaToolkitGetDeviceInfo(serialNumber, 2, &record, &software);
        if (result == 0) {
            setQueriedItems(*node, &record);
            setListItems(*node, software);
        }
        // Both releases run whether or not the query succeeded, and only after the items have been
        // written, since the helpers read from the record and the list.
        VondadeviceClear(&record);
        if (software) VondaToolkitDeleteArrayOfSoftwareInfo(&software);
    }
    // Skipped after a failed query, so that the node is not recorded as filled.
    if (result == 0) node->IsStale(true);
    return result;
}

// Orders by logical number, then serial number, availability and address, and gives -1, 0 or 1.
// Osprey parts, with logical number -1, come before numbered devices, and false sorts before true,
// so of two otherwise equal entries the unavailable one comes first.
int32_t CompareEntries(const CMmiDeviceEntry& a, const CMmiDeviceEntry& b) {
    // Compares instead of subtracting, which could overflow for the signed numbers and wrap for
    // the unsigned address.
    const auto order = [](auto x, auto y) { return x > y ? 1 : x < y ? -1 : 0; };
    if (int32_t c = order(a.logicalNumber, b.logicalNumber)) return c;
    if (int32_t c = order(a.serialNumber, b.serialNumber)) return c;
    if (int32_t c = order(a.available, b.available)) return c;
    return order(a.address, b.address);
}

} // namespace gui
