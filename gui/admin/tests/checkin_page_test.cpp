// The check-in page: its rows by part type, settings and the device information, the controls
// the information fills and the category boxes it ticks, and the configuration record it
// validates and writes (read back with the toolkit's own record functions); the number button.
#include "admin_fixture.h"
#include "guiadmin/checkin_page.h"
#include "guiadmin/select_number_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>

namespace {

using admintest::newRecord;
using admintest::Record;
using admintest::text;
using admintest::value;
using gui::CMmiCheckinPage;
using gui::MmiInfoItems;

// What value() gives for a record field that was not written. It is negative, so an absent field
// differs from a stored 0.
constexpr int32_t kAbsent = -VONDA_ERR_NO_VALUE;

// A WLAN-capable VCI as the information describes it: infrastructure with DHCP off, the LAN
// at 192.168.1.10.
MmiInfoItems wlanItems() {
    // The order counts: the row test below reaches item 109, the WLAN MAC, by its index 4. The
    // ad-hoc items 131 to 133 and the LAN gateway 143 are empty, so defaults and blank controls
    // can be checked.
    return {{101, "7"},
            {102, "123456"},
            {104, "Access point"},
            {105, "north america"},
            {109, "00AABBCCDDEE"},
            {120, "0"},
            {121, "10.0.0.20"},
            {122, "255.255.0.0"},
            {123, "10.0.0.1"},
            {124, "garage"},
            {131, ""},
            {132, ""},
            {133, ""},
            {140, "No"},
            {141, "192.168.1.10"},
            {142, "255.255.255.0"},
            {143, ""},
            {144, "Fixed address"}};
}

// The members are public because the case tables hold functions that get a CheckinPage& and work
// on it from outside; protected members could not be reached through that reference.
class CheckinPage : public ::testing::Test {
  public:
    // The page over settings, showing VCI 07 (serial 123456) with `items`.
    void open(const std::string& comServer = "", const std::string& sections = "",
              const MmiInfoItems& items = wlanItems(), int32_t partType = 1) {
        // The settings come before the page, which is built according to them.
        admintest::loadSettings(comServer, sections);
        page_ = std::make_unique<CMmiCheckinPage>();
        page_->SetOwner(&owner_);
        page_->resize(520, 600);
        page_->SetDevice(partType, 26, 7, 123456, QStringLiteral("Available"), 0, 0xFFFFFF);
        // The rows and their controls must exist before the information can fill them.
        // SetDeviceInfo() comes last and also settles, by item 109, whether the WLAN rows stay.
        page_->BuildRows(false, partType);
        page_->SetDeviceInfo(items);
        page_->show();
    }
    // Null when the id is unknown or its control has another type.
    template <class T> T* control(int32_t id) { return qobject_cast<T*>(page_->Control(id)); }
    gui::CMmiIpAddressCtrl* address(int32_t id) { return control<gui::CMmiIpAddressCtrl>(id); }
    // Fields of an address control as typed ("10.0..": two fields filled).
    void type(int32_t id, const QString& dotted) {
        const QStringList fields = dotted.split(QLatin1Char('.'));
        // value() gives an empty text past the end of the list, so "10.0" sets two fields and
        // clears the other two.
        for (int32_t i = 0; i < 4; ++i)
            address(id)->Field(i)->setText(fields.value(i));
    }
    void edit(int32_t id, const QString& t) { control<QLineEdit>(id)->setText(t); }
    void keyType(int32_t id, int32_t bits) {
        auto* list = control<QComboBox>(id);
        // Chosen by the stored value and not by position, since the settings decide which entries
        // the list has. A missing entry gives index -1 and fails the check below.
        list->setCurrentIndex(list->findData(bits));
        ASSERT_GE(list->currentIndex(), 0) << bits;
    }
    // A category that was not built has a negative index and counts as unticked.
    bool ticked(int32_t category) { return category >= 0 && page_->List()->IsItemOn(category); }
    void tick(int32_t category, bool on) { page_->List()->SetCategoryCheck(category, on); }
    int32_t configure(Record& r) { return page_->BuildConfiguration(r.get()); }
    // Asks for a fixed series of ids, so the result comes in this order whatever the order on the
    // page. An id outside the series goes unnoticed.
    std::vector<int32_t> rowIds() {
        std::vector<int32_t> ids;
        for (int32_t id : {101, 102, 104, 105, 120, 121, 122, 123, 124, 125, 126,
                           131, 132, 133, 134, 135, 140, 141, 142, 143, 144})
            if (page_->ItemOfRow(id) >= 0) ids.push_back(id);
        return ids;
    }

    // Declared before page_, which keeps a pointer to it: members are destroyed in reverse order,
    // so the page goes first.
    admintest::OwnerStandIn owner_;
    std::unique_ptr<CMmiCheckinPage> page_;
};

TEST_F(CheckinPage, RowsByPartTypeLanSettingAndWlanInformation) {
    struct Case {
        const char* name;
        std::string comServer;
        MmiInfoItems items;
        int32_t partType;
        std::vector<int32_t> rows;
        bool lanCategory;
    };
    MmiInfoItems noWlan = wlanItems();
    // Index 4 is item 109. Twelve zeros and an empty text both mean that there is no WLAN, and its
    // rows go. An item that is missing altogether says nothing, and the rows stay.
    noWlan[4].text = QStringLiteral("000000000000");
    MmiInfoItems emptyMac = wlanItems();
    emptyMac[4].text.clear();
    MmiInfoItems withoutMac = wlanItems();
    withoutMac.erase(withoutMac.begin() + 4);
    const std::vector<int32_t> wlan = {101, 102, 104, 105, 120, 121, 122, 123,
                                       124, 125, 126, 131, 132, 133, 134, 135};
    std::vector<int32_t> wlanLan = wlan;
    // The LAN setting adds 140 to 143 for part type 1. Row 144 is not among them; it belongs to
    // part type 3 and to the types that show every row.
    wlanLan.insert(wlanLan.end(), {140, 141, 142, 143});
    const Case cases[] = {
        {"default settings: no LAN", "", wlanItems(), 1, wlan, false},
        {"LAN settings on", "DisableLANSettings=0\n", wlanItems(), 1, wlanLan, true},
        {"no WLAN MAC", "", noWlan, 1, {101, 102, 104}, false},
        {"empty WLAN MAC", "", emptyMac, 1, {101, 102, 104}, false},
        {"item 109 missing", "", withoutMac, 1, wlan, false},
        {"part type 3",
         "DisableLANSettings=0\n",
         wlanItems(),
         3,
         {101, 102, 141, 142, 143, 144},
         true},
        {"other part types show every row",
         "DisableLANSettings=0\n",
         wlanItems(),
         2,
         {101, 102, 104, 105, 120, 121, 122, 123, 124, 125, 126,
          131, 132, 133, 134, 135, 140, 141, 142, 143, 144},
         true},
    };
    for (const Case& c : cases) {
        open(c.comServer, "", c.items, c.partType);
        EXPECT_EQ(rowIds(), c.rows) << c.name;
        EXPECT_EQ(page_->LanCategory() >= 0, c.lanCategory) << c.name;
        // Three rows are left when the MAC rules WLAN out, and then the flag is false. Part type 3
        // has six rows, none of them for WLAN, and the flag is still true: it tells that the
        // information did not rule WLAN out, not that such rows exist.
        EXPECT_EQ(page_->WlanRowsBuilt(), c.rows.size() > 3) << c.name;
    }
}

TEST_F(CheckinPage, InformationFillsControlsAndTicksCompleteWlanParts) {
    struct Case {
        const char* name;
        MmiInfoItems change;
        bool infraTicked, adhocTicked;
    };
    // A part is ticked when its count is exactly 3, one each for address, mask and SSID. A missing
    // or invalid one leaves 2, and DHCP adds 2 to make 5; neither ticks the box. The gateway is
    // present in the items and does not count, or the first case would come to 4.
    const Case cases[] = {
        // Address, mask and SSID: 3.
        {"fixed address", {}, true, false},
        // With DHCP on the same items add up to 5.
        {"DHCP on", {{120, "1"}}, false, false},
        {"DHCP shown as yes", {{120, "Yes"}}, false, false},
        {"no SSID: the default name, no count", {{124, ""}}, false, false},
        {"no mask: the default mask, no count", {{122, ""}}, false, false},
        {"ad hoc complete",
         {{131, "169.254.0.7"}, {132, "255.255.0.0"}, {133, "street"}},
         true,
         true},
        {"an address that is none", {{121, "999.1.1.1"}}, false, false},
    };
    for (const Case& c : cases) {
        MmiInfoItems items = wlanItems();
        for (const auto& change : c.change)
            for (auto& i : items)
                if (i.item == change.item) i.text = change.text;
        // Each case starts from a fresh page, because information that was filled in before would
        // otherwise mix with the changed items.
        open("DisableLANSettings=0\n", "", items);
        EXPECT_EQ(ticked(page_->InfrastructureCategory()), c.infraTicked) << c.name;
        EXPECT_EQ(ticked(page_->AdhocCategory()), c.adhocTicked) << c.name;
        if (c.infraTicked) {
            EXPECT_TRUE(page_->List()->Items().At(page_->InfrastructureCategory()).shown)
                << c.name; // expanded
        }
    }

    // The last case left an invalid address behind, so the page is opened again with the unchanged
    // items.
    open("DisableLANSettings=0\n");
    uint32_t a = 0;
    EXPECT_EQ(address(CMmiCheckinPage::kIdInfraAddress)->GetAddress(a), 4);
    EXPECT_EQ(a, 0x0A000014u);
    EXPECT_EQ(address(CMmiCheckinPage::kIdInfraMask)->GetAddress(a), 4);
    EXPECT_EQ(a, 0xFFFF0000u);
    // Item 132 is empty in the information. The mask gets a default in that case, while the ad-hoc
    // address below stays blank.
    EXPECT_EQ(address(CMmiCheckinPage::kIdAdhocMask)->GetAddress(a), 4);
    EXPECT_EQ(a, 0xFFFFFF00u); // the default mask
    EXPECT_TRUE(address(CMmiCheckinPage::kIdAdhocAddress)->IsBlank());
    EXPECT_TRUE(address(CMmiCheckinPage::kIdLanGateway)->IsBlank());
    EXPECT_EQ(control<QLineEdit>(CMmiCheckinPage::kIdInfraSsid)->text(), QStringLiteral("garage"));
    // Item 133 is empty, so the default name appears.
    EXPECT_EQ(control<QLineEdit>(CMmiCheckinPage::kIdAdhocSsid)->text(), QStringLiteral("Wayfare"));
    EXPECT_EQ(control<QComboBox>(CMmiCheckinPage::kIdRegion)->currentText(),
              QStringLiteral("North America")); // found without regard to case
    // The information carries no key type, so the first entry stays selected.
    EXPECT_EQ(control<QComboBox>(CMmiCheckinPage::kIdInfraKeyType)->currentIndex(), 0);
    // Keys are never shown.
    EXPECT_EQ(control<QLineEdit>(CMmiCheckinPage::kIdInfraKey)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(control<QLineEdit>(CMmiCheckinPage::kIdAdhocKey)->echoMode(), QLineEdit::Password);
    // The rows of plain text show the items; the number row the button's record.
    EXPECT_EQ(page_->List()->Items().At(page_->ItemOfRow(104)).value,
              QStringLiteral("Access point"));
    gui::MmiButtonValue number;
    ASSERT_TRUE(gui::GetButtonValue(page_->Control(CMmiCheckinPage::kIdNumber), number));
    // The number 7 is shown with two digits.
    EXPECT_EQ(number.text, QStringLiteral("07"));
    EXPECT_EQ(page_->List()->Items().At(page_->ItemOfRow(102)).value, QStringLiteral("123456"));
}

TEST_F(CheckinPage, ConfigurationRecordsAndTheirCodes) {
    // `edit` changes the opened page and may be null for no change. `check` reads the record back
    // and runs only where code 0 is expected.
    struct Case {
        const char* name;
        std::string comServer;
        std::function<void(CheckinPage&)> edit;
        int32_t code;
        std::function<void(Vonda_DEVICE*)> check;
    };
    // A key type joins two parts, the encoding and the form in which the key is typed, hex digits
    // or text.
    const int32_t infraHex = gui::kKeyWep | gui::kKeyHex;
    const int32_t wepAscii = gui::kKeyWep | gui::kKeyAscii;
    const int32_t wpaAscii = gui::kKeyWpa | gui::kKeyAscii;
    const auto infraOn = [](CheckinPage& t) { t.tick(t.page_->InfrastructureCategory(), true); };
    const auto key = [infraOn](int32_t type, QString k) {
        // The returned function runs later, inside the loop, so it takes the type, the key and
        // infraOn by value.
        return [=](CheckinPage& t) {
            infraOn(t);
            t.keyType(CMmiCheckinPage::kIdInfraKeyType, type);
            t.edit(CMmiCheckinPage::kIdInfraKey, k);
        };
    };
    // The codes go by part: 2101 for the number, 211x for the LAN, 212x for infrastructure, 213x
    // for ad hoc and 215x for conflicts between addresses. Matching faults of the two WLAN parts
    // lie 10 apart, as 2121 and 2131 for a missing address or 2128 and 2138 for a bad key length.
    // A partly filled WLAN address is refused even while its part is unticked.
    const Case cases[] = {
        {"default: no LAN, 22 absent in the conflict check", "",
         key(wpaAscii, QStringLiteral("secret")), 0,
         [](Vonda_DEVICE* r) {
             // With the LAN settings off the fields are not written at all. A 0 for DHCP would be
             // a statement about the LAN; an absent field is none.
             EXPECT_EQ(value(r, Vonda_DEV_LAN_IP), kAbsent);
             EXPECT_EQ(value(r, Vonda_DEV_LAN_DHCP), kAbsent);
             EXPECT_EQ(value(r, Vonda_DEV_PART_TYPE), 1);
             EXPECT_EQ(text(r, Vonda_DEV_LOGICAL_NUMBER), "07");
             EXPECT_EQ(text(r, Vonda_DEV_SERIAL_NUMBER), "123456");
             // The record takes the short form of the region that the list shows as "North
             // America".
             EXPECT_EQ(text(r, Vonda_DEV_WLAN_REGION), "US");
             EXPECT_EQ(value(r, Vonda_DEV_INFRA_DHCP), 0);
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_IP), "10.0.0.20");
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_MASK), "255.255.0.0");
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_GATEWAY), "10.0.0.1");
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_SSID), "garage");
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_ENCODING), "WPA");
             // A text key is stored as the hex codes of its characters: "secret" is 73 65 63 72 65
             // 74.
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_KEY), "736563726574");
             EXPECT_EQ(value(r, Vonda_DEV_WLAN_FLAGS), VONDA_WLAN_INFRA_PRESENT);
             EXPECT_EQ(text(r, Vonda_DEV_ADHOC_SSID), "");
         }},
        {"WLAN parts unticked: no WLAN fields", "", nullptr, 0,
         [](Vonda_DEVICE* r) {
             // The flags field is written even when no WLAN part is, so it reads 0 here and not
             // kAbsent.
             EXPECT_EQ(value(r, Vonda_DEV_WLAN_FLAGS), 0);
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_IP), "");
         }},
        {"empty hex key", "", key(infraHex, QString()), 2129, nullptr},
        {"hex key that is none", "", key(infraHex, QStringLiteral("00112233445566778899AABBCZ")),
         2129, nullptr},
        {"hex WEP key of 26 digits", "",
         key(infraHex, QStringLiteral("00112233445566778899aabbcc")), 0,
         [](Vonda_DEVICE* r) {
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_KEY), "00112233445566778899aabbcc"); // as typed
             // 26 digits are 13 bytes or 104 bits; with the 24 bits of the initialisation vector
             // WEP counts that as 128.
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_ENCODING), "WEP128");
         }},
        {"hex WEP key of 24 digits", "", key(infraHex, QStringLiteral("00112233445566778899AABB")),
         2128, nullptr},
        {"empty WEP text key", "", key(wepAscii, QString()), 2128, nullptr},
        {"empty WPA text key", "", key(wpaAscii, QString()), 2126, nullptr},
        {"one WPA character", "", key(wpaAscii, QStringLiteral("k")), 2128, nullptr},
        {"13 WEP characters", "", key(wepAscii, QStringLiteral("abcdefghijklm")), 0,
         [](Vonda_DEVICE* r) {
             // 13 characters give the same 26 digits that the hex form needs, which is why 12
             // characters, 24 digits, are refused in the next case. Converted text has capital hex
             // letters, while typed hex keeps its own.
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_KEY), "6162636465666768696A6B6C6D");
         }},
        {"12 WEP characters", "", key(wepAscii, QStringLiteral("abcdefghijkl")), 2128, nullptr},
        {"a character beyond one byte", "", key(wpaAscii, QStringLiteral("pass\u0101word")), 2128,
         nullptr},
        {"a Latin-1 character", "", key(wpaAscii, QStringLiteral("\u00E4bcd")), 0,
         [](Vonda_DEVICE* r) { EXPECT_EQ(text(r, Vonda_DEV_INFRA_KEY), "E4626364"); }},
        {"partly filled gateway while unticked", "",
         [](CheckinPage& t) { t.type(CMmiCheckinPage::kIdInfraGateway, QStringLiteral("10.0")); },
         2122, nullptr},
        {"partly filled mask while unticked", "",
         [](CheckinPage& t) { t.type(CMmiCheckinPage::kIdInfraMask, QStringLiteral("255")); }, 2124,
         nullptr},
        {"partly filled ad-hoc address while unticked", "",
         [](CheckinPage& t) { t.type(CMmiCheckinPage::kIdAdhocAddress, QStringLiteral("1.2.3")); },
         2132, nullptr},
        {"infrastructure without an address", "",
         [infraOn](CheckinPage& t) {
             infraOn(t);
             t.address(CMmiCheckinPage::kIdInfraAddress)->ClearAddress();
         },
         2121, nullptr},
        {"infrastructure address 0.0.0.0", "",
         [infraOn](CheckinPage& t) {
             infraOn(t);
             t.type(CMmiCheckinPage::kIdInfraAddress, QStringLiteral("0.0.0.0"));
         },
         2121, nullptr},
        {"infrastructure by DHCP", "",
         [infraOn](CheckinPage& t) {
             infraOn(t);
             t.control<QCheckBox>(CMmiCheckinPage::kIdInfraDhcp)->setChecked(true);
             // With DHCP ticked a blank address is no fault; without it the same blank gives 2121,
             // as above.
             t.address(CMmiCheckinPage::kIdInfraAddress)->ClearAddress();
             // Here the key is set before its type, the other way round than in `key`. Both orders
             // work, since the pair is judged when the record is built.
             t.edit(CMmiCheckinPage::kIdInfraKey, QStringLiteral("0011"));
             t.keyType(CMmiCheckinPage::kIdInfraKeyType, gui::kKeyWpa | gui::kKeyHex);
         },
         0,
         [](Vonda_DEVICE* r) {
             // The word "DHCP" takes the place of the address, and the mask is left out although
             // its control still holds 255.255.0.0.
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_IP), "DHCP");
             EXPECT_EQ(value(r, Vonda_DEV_INFRA_DHCP), 1);
             EXPECT_EQ(text(r, Vonda_DEV_INFRA_MASK), "");
         }},
        {"no number", "",
         [](CheckinPage& t) { t.page_->SetDevice(1, 26, -1, 123456, QString(), 0, 0); }, 2101,
         nullptr},
        {"LAN fixed", "DisableLANSettings=0\n",
         [](CheckinPage& t) { t.type(CMmiCheckinPage::kIdLanGateway, "192.168.1.1"); }, 0,
         [](Vonda_DEVICE* r) {
             // Both flags are written as 0, which marks a fixed address; the address, mask and
             // gateway then follow as typed.
             EXPECT_EQ(value(r, Vonda_DEV_LAN_DHCP), 0);
             EXPECT_EQ(value(r, Vonda_DEV_LAN_AUTO), 0);
             EXPECT_EQ(text(r, Vonda_DEV_LAN_IP), "192.168.1.10");
             EXPECT_EQ(text(r, Vonda_DEV_LAN_MASK), "255.255.255.0");
             EXPECT_EQ(text(r, Vonda_DEV_LAN_GATEWAY), "192.168.1.1");
         }},
        {"LAN by DHCP", "DisableLANSettings=0\n",
         [](CheckinPage& t) {
             t.control<QCheckBox>(CMmiCheckinPage::kIdLanDhcp)->setChecked(true);
         },
         0,
         [](Vonda_DEVICE* r) {
             EXPECT_EQ(value(r, Vonda_DEV_LAN_DHCP), 1);
             EXPECT_EQ(text(r, Vonda_DEV_LAN_IP), "DHCP");
         }},
        {"LAN without a mask", "DisableLANSettings=0\n",
         [](CheckinPage& t) { t.address(CMmiCheckinPage::kIdLanMask)->ClearAddress(); }, 2113,
         nullptr},
        {"LAN address partly filled", "DisableLANSettings=0\n",
         [](CheckinPage& t) { t.type(CMmiCheckinPage::kIdLanAddress, "192.168.1"); }, 2112,
         nullptr},
        {"LAN gateway partly filled", "DisableLANSettings=0\n",
         [](CheckinPage& t) { t.type(CMmiCheckinPage::kIdLanGateway, "192"); }, 2112, nullptr},
        {"LAN unticked: nothing of it", "DisableLANSettings=0\n",
         [](CheckinPage& t) {
             t.tick(t.page_->LanCategory(), false);
             // A blank address would be a fault in a ticked LAN part. Unticked, the part is left
             // out of the record and the blank does not matter.
             t.address(CMmiCheckinPage::kIdLanAddress)->ClearAddress();
         },
         0, [](Vonda_DEVICE* r) { EXPECT_EQ(value(r, Vonda_DEV_LAN_IP), kAbsent); }},
        {"LAN and WLAN in one subnet", "DisableLANSettings=0\n",
         [infraOn](CheckinPage& t) {
             infraOn(t);
             t.type(CMmiCheckinPage::kIdInfraAddress, "192.168.1.20");
             t.edit(CMmiCheckinPage::kIdInfraKey, QStringLiteral("secret"));
             t.keyType(CMmiCheckinPage::kIdInfraKeyType, gui::kKeyWpa | gui::kKeyAscii);
         },
         2152, nullptr},
        {"LAN and WLAN on one address", "DisableLANSettings=0\n",
         [infraOn](CheckinPage& t) {
             infraOn(t);
             // Equal addresses also share a subnet, so 2151 has to be tested before 2152.
             t.type(CMmiCheckinPage::kIdInfraAddress, "192.168.1.10");
             t.edit(CMmiCheckinPage::kIdInfraKey, QStringLiteral("secret"));
             t.keyType(CMmiCheckinPage::kIdInfraKeyType, gui::kKeyWpa | gui::kKeyAscii);
         },
         2151, nullptr},
        {"ad-hoc WEP key of 10 digits", "DisableLANSettings=0\n",
         [](CheckinPage& t) {
             t.tick(t.page_->AdhocCategory(), true);
             t.type(CMmiCheckinPage::kIdAdhocAddress, "192.168.1.99");
             // Ten digits are 5 bytes. The rule wants 26 digits for WEP, so this shorter key
             // length is refused.
             t.edit(CMmiCheckinPage::kIdAdhocKey, QStringLiteral("0123456789"));
             t.keyType(CMmiCheckinPage::kIdAdhocKeyType, gui::kKeyWep | gui::kKeyHex);
         },
         2138, nullptr}, // the key is checked before the addresses
        {"LAN and ad hoc in one subnet", "DisableLANSettings=0\n",
         [](CheckinPage& t) {
             t.tick(t.page_->AdhocCategory(), true);
             t.type(CMmiCheckinPage::kIdAdhocAddress, "192.168.1.99");
             // The key is valid this time, so the same address as in the case before now leads to
             // the subnet conflict.
             t.edit(CMmiCheckinPage::kIdAdhocKey, QStringLiteral("00112233445566778899AABBCC"));
             t.keyType(CMmiCheckinPage::kIdAdhocKeyType, gui::kKeyWep | gui::kKeyHex);
         },
         2152, nullptr},
        {"ad-hoc hex key that is none", "",
         [](CheckinPage& t) {
             t.tick(t.page_->AdhocCategory(), true);
             t.type(CMmiCheckinPage::kIdAdhocAddress, "169.254.3.4");
             // Two characters would also be too short, but the code for text that is not hex takes
             // precedence.
             t.edit(CMmiCheckinPage::kIdAdhocKey, QStringLiteral("xy"));
             t.keyType(CMmiCheckinPage::kIdAdhocKeyType, gui::kKeyWep | gui::kKeyHex);
         },
         2139, nullptr},
        {"ad hoc without an address", "",
         [](CheckinPage& t) { t.tick(t.page_->AdhocCategory(), true); }, 2131, nullptr},
        {"ad hoc written", "",
         [](CheckinPage& t) {
             t.tick(t.page_->AdhocCategory(), true);
             t.type(CMmiCheckinPage::kIdAdhocAddress, "169.254.3.4");
             // The edit cuts the 300 characters to its limit while they are set, so the record
             // never sees the longer name.
             t.edit(CMmiCheckinPage::kIdAdhocSsid, QString(300, QLatin1Char('s')));
             t.edit(CMmiCheckinPage::kIdAdhocKey, QStringLiteral("abcdefghijklm"));
             t.keyType(CMmiCheckinPage::kIdAdhocKeyType, gui::kKeyWep | gui::kKeyAscii);
         },
         0,
         [](Vonda_DEVICE* r) {
             EXPECT_EQ(text(r, Vonda_DEV_ADHOC_IP), "169.254.3.4");
             // No mask was typed; this is the default that the page filled in for the empty item
             // 132.
             EXPECT_EQ(text(r, Vonda_DEV_ADHOC_MASK), "255.255.255.0");
             EXPECT_EQ(text(r, Vonda_DEV_ADHOC_SSID), std::string(255, 's')); // the edit's limit
             EXPECT_EQ(text(r, Vonda_DEV_ADHOC_ENCODING), "WEP128");
             EXPECT_EQ(text(r, Vonda_DEV_ADHOC_KEY), "6162636465666768696A6B6C6D");
             EXPECT_EQ(value(r, Vonda_DEV_WLAN_FLAGS), VONDA_WLAN_ADHOC_PRESENT);
         }},
        {"ad hoc empty WEP text key", "",
         [](CheckinPage& t) {
             t.tick(t.page_->AdhocCategory(), true);
             t.type(CMmiCheckinPage::kIdAdhocAddress, "169.254.3.4");
             // An empty WEP text key gets the code for a wrong length. The infrastructure part
             // makes the same choice for WEP with 2128 and has a separate code, 2126, for an empty
             // WPA key.
             t.keyType(CMmiCheckinPage::kIdAdhocKeyType, gui::kKeyWep | gui::kKeyAscii);
             t.edit(CMmiCheckinPage::kIdAdhocKey, QString());
         },
         2138, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.comServer);
        // The information ticked the infrastructure part; each case ticks what it writes.
        tick(page_->InfrastructureCategory(), false);
        if (c.edit) c.edit(*this);
        // A new record for each case, so that a field read as absent was really not written and is
        // not left over from before.
        Record r = newRecord();
        EXPECT_EQ(configure(r), c.code);
        if (c.check && c.code == 0) c.check(r.get());
    }
}

TEST_F(CheckinPage, KeyTypeListsFollowTheEncodingSettings) {
    struct Case {
        std::string sections;
        std::vector<int32_t> infra, adhoc;
    };
    // The values the lists store, as sums: 16 for WEP, 32 for WPA or 64 for WPA2, plus 2 for text
    // or 1 for hex digits. 34 is 32 + 2, a WPA key typed as text.
    const int32_t wepA = 18, wepH = 17, wpaA = 34, wpaH = 33, wpa2A = 66, wpa2H = 65;
    // Without settings infrastructure offers WEP and WPA and ad hoc only WEP; WPA2 has to be
    // switched on for both. Within an encoding, text comes before hex.
    const Case cases[] = {
        {"", {wepA, wepH, wpaA, wpaH}, {wepA, wepH}},
        {"[WLAN_INFRASTRUCTURE]\nEncodingWEP=0\nEncodingWPA=0\nEncodingWPA2=1\n"
         "[WLAN_ADHOC]\nEncodingWEP=0\nEncodingWPA2=1\n",
         {wpa2A, wpa2H},
         {wpa2A, wpa2H}},
        // All off counts as WEP.
        {"[WLAN_INFRASTRUCTURE]\nEncodingWEP=0\nEncodingWPA=0\n[WLAN_ADHOC]\nEncodingWEP=0\n",
         {wepA, wepH},
         {wepA, wepH}},
    };
    for (const Case& c : cases) {
        open("", c.sections);
        // The casts give both pairs one type, which the braced list of the loop needs.
        for (const auto& [id, expected] :
             {std::pair{int32_t(CMmiCheckinPage::kIdInfraKeyType), c.infra},
              std::pair{int32_t(CMmiCheckinPage::kIdAdhocKeyType), c.adhoc}}) {
            auto* list = control<QComboBox>(id);
            std::vector<int32_t> values;
            for (int32_t i = 0; i < list->count(); ++i)
                values.push_back(list->itemData(i).toInt());
            EXPECT_EQ(values, expected) << c.sections;
            EXPECT_EQ(list->currentIndex(), 0);
        }
    }
}

// ApplyKeyRule() without the page. It returns 0 or one of the three codes passed to it, which lets
// the page use the 212x codes for infrastructure and the 213x codes for ad hoc.
TEST_F(CheckinPage, KeyRuleAlone) {
    struct Case {
        int32_t type;
        // 16-bit characters, so that the table can hold some that do not fit into one byte.
        std::u16string key;
        int32_t code;
        const char* hex;
    };
    // For WPA two bytes are the least: "abcd" as hex or "ab" as text gives four digits and passes.
    // "ABC" holds only one whole byte and gets the length code, not the one for text that is no
    // hex.
    const Case cases[] = {
        {gui::kKeyWpa | gui::kKeyHex, u"", 1, ""},
        {gui::kKeyWpa | gui::kKeyHex, u"A", 1, ""},       // one digit decodes to nothing
        {gui::kKeyWpa | gui::kKeyHex, u"ABC", 2, ""},     // three digits: too short
        {gui::kKeyWpa | gui::kKeyHex, u"ABCDEFG", 1, ""}, // an odd last character no digit
        {gui::kKeyWpa | gui::kKeyHex, u"ab\u0101d", 1, ""},
        {gui::kKeyWpa | gui::kKeyHex, u"abcd", 0, "abcd"},
        {gui::kKeyWpa | gui::kKeyAscii, u"", 3, ""},
        {gui::kKeyWpa | gui::kKeyAscii, u"ab", 0, "6162"},
        {gui::kKeyWpa | gui::kKeyAscii, u"\u00FF\u0001", 0, "FF01"},
        {gui::kKeyWpa | gui::kKeyAscii, u"\u0100", 2, ""},
        {gui::kKeyWep | gui::kKeyAscii, u"abcdefghijklmn", 2, ""}, // 28 digits
    };
    for (const Case& c : cases) {
        // Starts with a text that no case expects, so a success that forgets to store the key is
        // noticed.
        tk::C_String hex("unchanged");
        // In order, the codes stand for a hex key that is none, a wrong length or character, and
        // an empty text key.
        const int32_t code =
            gui::ApplyKeyRule(c.type, tk::C_StringW(c.key.c_str()), {1, 2, 3}, hex);
        EXPECT_EQ(code, c.code) << std::string(c.key.begin(), c.key.end());
        if (code == 0) {
            // For a refused key the output is not compared; the empty texts in those rows of the
            // table are mere fillers.
            EXPECT_STREQ(hex.GetData(), c.hex);
        }
    }
}

TEST_F(CheckinPage, NumberButtonChoosesAnotherNumber) {
    // The 0 stands for no number and must not mark anything as taken: the dialog is expected to
    // show 7, 8 and 12.
    owner_.numbers = {7, 8, 0, 12};
    open();
    // The infrastructure part is ticked by the information but has no key, and the record built at
    // the end would be refused for that.
    tick(page_->InfrastructureCategory(), false);
    struct Case {
        const char* name;
        std::function<void(gui::CMmiSelectNumberDlg&)> answer;
        int32_t number;
    };
    // The cases run one after another on the same page, and each expects 7 as the current number
    // at its start. The one that changes it to 9 therefore has to be the last.
    const Case cases[] = {
        {"cancel", [](gui::CMmiSelectNumberDlg& d) { d.reject(); }, 7},
        {"the same number",
         [](gui::CMmiSelectNumberDlg& d) {
             // Rows count from 0 and numbers from 1, so row 6 is number 7 and row 8 is number 9.
             d.List()->SetItemSelected(6);
             d.accept();
         },
         7},
        {"number 9",
         [](gui::CMmiSelectNumberDlg& d) {
             d.List()->SetItemSelected(8);
             d.accept();
         },
         9},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> seen;
        int32_t shownNumber = 0;
        // Set up before the click, because the click does not return until the modal dialog has
        // been closed.
        admintest::ModalAnswer<gui::CMmiSelectNumberDlg> answer([&](gui::CMmiSelectNumberDlg& d) {
            for (int32_t row = 0; row < d.List()->count(); ++row) {
                gui::MmiNumberItem item;
                d.List()->GetNumberItem(row, item);
                if (item.taken) seen.push_back(item.number);
            }
            gui::MmiNumberItem current;
            d.List()->GetNumberItem(d.List()->GetSelectedRow(), current);
            shownNumber = current.number;
            // Comes after the lists were read, since the answer closes the dialog.
            c.answer(d);
        });
        control<QPushButton>(CMmiCheckinPage::kIdNumber)->click();
        // Without an answer `seen` and `shownNumber` would keep their starting values and the
        // checks below would say nothing.
        ASSERT_TRUE(answer.answered()) << c.name;
        EXPECT_EQ(seen, (std::vector<int32_t>{7, 8, 12})) << c.name;
        EXPECT_EQ(shownNumber, 7) << c.name; // the current number, though in use
        EXPECT_EQ(page_->Number(), c.number) << c.name;
        // The device button's kind follows the number as well, so both places must change
        // together.
        EXPECT_EQ(page_->DeviceButton()->GetKind(), c.number) << c.name;
        int32_t number = 0, serial = 0;
        EXPECT_TRUE(page_->GetNumberAndSerial(number, serial));
        EXPECT_EQ(number, c.number);
        // Choosing another number leaves the serial number alone; it is still the same VCI.
        EXPECT_EQ(serial, 123456);
        gui::MmiButtonValue value;
        ASSERT_TRUE(gui::GetButtonValue(page_->Control(CMmiCheckinPage::kIdNumber), value));
        EXPECT_EQ(value.text, QString::asprintf("%02d", int(c.number))) << c.name;
        // The new number has to reach the record too, again with two digits.
        if (c.number == 9) {
            Record r = newRecord();
            EXPECT_EQ(configure(r), 0);
            EXPECT_EQ(text(r.get(), Vonda_DEV_LOGICAL_NUMBER), "09");
        }
    }
}

TEST_F(CheckinPage, NoDeviceHidesAndRefusesEverything) {
    open();
    // Negative part type and number stand for no device.
    page_->SetDevice(-1, 0, -2, 0, QString(), 0, 0);
    page_->HideControls(true);
    for (const gui::MmiPropertyItem& item : page_->List()->Items().Items()) {
        // Rows of plain text have no control of their own.
        if (item.control) {
            EXPECT_FALSE(item.control->isVisible());
        }
    }
    int32_t number = 0, serial = 0;
    EXPECT_FALSE(page_->GetNumberAndSerial(number, serial));
    Record r = newRecord();
    // The same code as for a VCI without a number: the number is missing here too.
    EXPECT_EQ(configure(r), 2101);
    // The message takes the place of the list, so hiding the one must show the other. Both are
    // judged relative to the page, whether or not the page itself is on screen.
    page_->ShowList(false);
    EXPECT_FALSE(page_->List()->isVisibleTo(page_.get()));
    EXPECT_TRUE(page_->Control(CMmiCheckinPage::kIdMessage)->isVisibleTo(page_.get()));
    EXPECT_EQ(gui::ControlText(page_->Control(CMmiCheckinPage::kIdMessage)),
              QStringLiteral("No new or available VCI was found on the LAN."));
    // Enter and Escape leave the page.
    page_->show();
    QTest::keyClick(page_.get(), Qt::Key_Escape);
    EXPECT_TRUE(page_->isVisible());
}

} // namespace
