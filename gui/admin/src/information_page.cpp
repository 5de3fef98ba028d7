/*
 * Shows device information as a property list whose rows come from a fixed table. SetDeviceInfo
 * derives three layout flags from the items, has BuildRows rebuild the list when one of them
 * changed, and then fills in the values. BuildRows notes in rows_ which list index belongs to
 * which item number, and later value changes go through that record. EnablePage swaps the list for
 * a message that no device is available.
 */
#include "guiadmin/information_page.h"

#include "guiadmin/device_entry.h"

#include "guictl/dialog_texts.h"
#include "tkcommon/c_string.h"
#include "guictl/tk_text.h"

namespace gui {
namespace {

struct InformationRow {
    int32_t rowId; // 0 for a category
    bool expanded;
    // window and item are joined as window/item to form the key of the row's label.
    const char* window;
    const char* item;
    int32_t device; // 0 network layout only, 1 both, 2 serial-port layout only
    bool reduced;   // also in the reduced layout
    bool wlan;      // part of the WLAN rows
};

// The order is the order of display, each category before its rows. Number 109 stands under both
// WLAN categories, so one value fills two rows. The row count must equal kRowCount: a shorter
// table would be padded with zeroed rows whose window is null.
const InformationRow kInformationRows[CMmiInformationPage::kRowCount] = {
    {0, true, "Information", "Group_GeneralInformation", 1, true, false},
    {101, false, "General", "Static_Name", 1, true, false},
    {102, false, "Information", "Static_SerialNumber", 0, true, false},
    {111, false, "General", "Static_ComPort", 2, false, false},
    {103, false, "Information", "Static_WorkingState", 1, true, false},
    {104, false, "General", "Static_WlanMode", 0, false, false},
    {105, false, "Information", "Static_WLANRegion", 0, false, true},
    {106, false, "Information", "Static_LastUsed", 0, true, false},
    {107, false, "Information", "Static_PowerSupply", 0, false, false},
    {108, false, "Information", "Static_HardwareStatus", 0, false, false},
    {0, false, "General", "Group_WLANParametersInfrastructure", 0, false, true},
    {120, false, "General", "Static_DHCP", 0, false, true},
    {121, false, "General", "Static_IP_Address", 0, false, true},
    {122, false, "General", "Static_Network_Mask", 0, false, true},
    {123, false, "General", "Static_Gateway", 0, false, true},
    {124, false, "General", "Static_SSID", 0, false, true},
    {109, false, "General", "Static_MAC_Address", 0, false, true},
    {0, false, "General", "Group_WLANParametersAdHoc", 0, false, true},
    {131, false, "General", "Static_IP_Address", 0, false, true},
    {132, false, "General", "Static_Network_Mask", 0, false, true},
    {133, false, "General", "Static_SSID", 0, false, true},
    {109, false, "General", "Static_MAC_Address", 0, false, true},
    {0, false, "General", "Group_LANParameters", 0, false, false},
    {144, false, "General", "Static_DHCP_AUTO", 0, false, false},
    {141, false, "General", "Static_IP_Address", 0, false, false},
    {142, false, "General", "Static_Network_Mask", 0, false, false},
    {110, false, "General", "Static_MAC_Address", 0, false, false},
    {143, false, "General", "Static_Gateway", 0, false, false},
    {0, true, "Information", "Group_TesterInformations", 1, true, false},
    {150, false, "Information", "Static_ToolkitVersion", 1, true, false},
    {151, false, "Information", "Static_TesterName", 1, true, false},
    {152, false, "General", "Static_Multicast", 1, false, false},
    {153, false, "General", "Static_Broadcast", 1, false, false},
    {0, false, "Information", "Group_HardwareVersion", 0, false, false},
    {160, false, "Information", "Static_HardwareVersion", 0, false, false},
    {0, false, "Information", "Group_SoftwareVersions", 0, false, false},
    {170, false, "Information", "Static_UBoot", 0, false, false},
    {171, false, "Information", "Static_LinuxOS", 0, false, false},
    {172, false, "Information", "Static_CommandServer", 0, false, false},
    {178, false, "Information", "Static_SwKastor", 0, false, false},
    {179, false, "Information", "Static_Atmel", 0, false, false},
    {173, false, "Information", "Static_WLANCardDriver", 0, false, false},
    {174, false, "Information", "Static_WLANCardVersion", 0, false, false},
    {175, false, "Information", "Static_PowerManagement_PIC", 0, false, false},
    {176, false, "Information", "Static_Security_PIC", 0, false, false},
    {177, false, "Information", "Static_ReleaseNumber", 0, false, false}};

// Returns the first match as a pointer into the caller's array, so it is good only as long as that
// array.
const CMmiInfoItem* findItem(int32_t count, const CMmiInfoItem* items, int32_t number) {
    for (int32_t i = 0; i < count; ++i)
        if (items[i].item == number) return &items[i];
    return nullptr;
}

} // namespace

CMmiInformationPage::CMmiInformationPage(QWidget* parent)
    : CMmiPageBase(parent, kTemplateWidth, kTemplateHeight) {
    list_ = new CMmiPropertyList(this);
    SetControlId(list_, kIdList);
    list_->setGeometry(rect());
    list_->SetFixedRowHeights(true);
    message_ = new QLabel(this);
    SetControlId(message_, kIdMessage);
    // Lies over the list's area, so EnablePage shows just one of the two at a time.
    message_->setGeometry(DialogRect(10, 10, 325, 40));
    message_->setWordWrap(true);

    // OnInitDialog
    SetLanguageFont(this);
    QString text;
    GetWindowText(QStringLiteral("General/NoDeviceAvailable"), text);
    message_->setText(text);
    message_->hide();
    SetUpScrollbars(list_);
    // Starts with the serial-port layout. Rows must exist from here on, as SetDeviceInfo does
    // nothing while haveRows_ is false.
    BuildRows(false, true, false);
    list_->hide(); // until the main dialog enables the page
}

// Fills the list anew for one layout. The value texts start out empty, so whoever rebuilds must
// set them again.
void CMmiInformationPage::BuildRows(bool wlan, bool serialPort, bool reduced) {
    if (haveRows_) {
        // Both are emptied together, because rows_ holds indexes into the list that end with its
        // content.
        rows_.clear();
        list_->ResetContent();
    }
    wlan_ = wlan;
    serialPort_ = serialPort;
    reduced_ = reduced;
    haveRows_ = true;
    rows_.reserve(kRowCount);
    for (const InformationRow& r : kInformationRows) {
        // A row must pass all four tests. The serial-port layout in full, for example, keeps 101,
        // 111 and 103 under the first category and 150 to 153 under the tester category; the WLAN
        // rows are all network rows and drop out here whatever wlan says.
        if (serialPort && r.device == 0) continue;
        if (!serialPort && r.device == 2) continue;
        if (reduced && !r.reduced) continue;
        if (r.wlan && !wlan) continue;
        QString label;
        GetText(kTextWindow,
                QStringLiteral("%1/%2").arg(QLatin1String(r.window), QLatin1String(r.item)), label);
        const int32_t item = r.rowId == 0 ? list_->AddCategory(label, r.expanded)
                                          : list_->AddTextItem(label, QString());
        // A negative index means the list did not take the row, so no value may be sent to it
        // later.
        if (item >= 0) rows_.push_back({item, r.rowId});
    }
}

// Takes the items of one device, picks the layout that suits them and fills the rows. Without rows
// or items it changes nothing; the result is 0 in either case.
int32_t CMmiInformationPage::SetDeviceInfo(int32_t count, const CMmiInfoItem* items) {
    if (!haveRows_ || count <= 0 || !items) return 0;
    const CMmiInfoItem* mac = findItem(count, items, 109);
    // WLAN rows are left out only when the MAC address item is present and is empty or equal to
    // kNoMac. A missing item counts as WLAN present.
    const bool wlan = !mac || (!mac->text.isEmpty() && mac->text != QLatin1String(kNoMac));
    const CMmiInfoItem* name = findItem(count, items, 101);
    const bool serialPort = name && name->text == QLatin1String("Osprey");
    const CMmiInfoItem* serial = findItem(count, items, 102);
    const long number = serial ? tk::C_String(ToCString(serial->text)).ToLong() : 0;
    // The lower bound is included, the upper one is not. A device without a serial item is tested
    // as number 0.
    const bool reduced = number >= kReducedFrom && number < kReducedTo;

    list_->setUpdatesEnabled(false);
    // Rebuilding gives the categories their expansion from the table again, so it is done only
    // when the layout differs.
    if (wlan != wlan_ || serialPort != serialPort_ || reduced != reduced_)
        BuildRows(wlan, serialPort, reduced);
    for (const BuiltRow& r : rows_) {
        if (r.rowId == 0) continue;
        // A row whose number is not among the items keeps its present text.
        if (const CMmiInfoItem* i = findItem(count, items, r.rowId))
            list_->SetValueText(r.item, i->text);
    }
    list_->setUpdatesEnabled(true);
    list_->viewport()->update();
    return 0;
}

// Does not stop at the first match, since 109 can be in two rows. Number 0 is refused because the
// categories share it.
void CMmiInformationPage::SetItemText(int32_t rowId, const QString& text) {
    for (const BuiltRow& r : rows_)
        if (r.rowId == rowId && rowId != 0) list_->SetValueText(r.item, text);
}

void CMmiInformationPage::EnablePage(bool on) {
    list_->setEnabled(on);
    list_->setVisible(on);
    message_->setVisible(!on);
}

// Gives the built rows in display order, with 0 for each category.
std::vector<int32_t> CMmiInformationPage::RowIds() const {
    std::vector<int32_t> ids;
    for (const BuiltRow& r : rows_)
        ids.push_back(r.rowId);
    return ids;
}

} // namespace gui
