/*
 * Shows a device's number and its LAN and WLAN settings as rows of a property list, and turns what
 * the user entered into a device record. The controls are created once and live on the list's
 * viewport, while the rows are rebuilt from a table whenever new device information arrives. The
 * device has to be set before its information, because the part type decides which rows exist.
 * Building the record reads the controls of the categories that are present and switched on, and
 * stops at the first code other than kCheckinOk.
 */
#include "guiadmin/checkin_page.h"

#include "guiadmin/device_entry.h"
#include "guiadmin/select_number_dialog.h"
#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"
#include "guictl/resources.h"
#include "guictl/tk_text.h"

#include <QFocusEvent>

#include <algorithm>
#include <initializer_list>

namespace gui {
namespace {

// The rows of the page, in order. The WLAN part is the region row and the two WLAN categories
// with their rows; the LAN part the LAN category with its rows.
enum class RowKind { kCategory, kText, kControl };
// One line of the table from which BuildRows makes the list. rowId is also the item number under
// which SetDeviceInfo receives the row's value, so the two numberings must stay the same.
struct CheckinRow {
    int32_t rowId; // 0 for a category
    bool expanded;
    int8_t check; // -1 none, 0 off, 1 on
    const char* window;
    const char* item;
    int32_t mask;    // bit 0 part type 1, bit 1 part type 3
    int32_t control; // 0 for a text row
    bool wlan;
    bool lan;
};

// Mask 3 keeps a row for both part types. The two DHCP rows of the LAN part exclude each other
// that way: 140 is the check box with mask 1, 144 the mode list with mask 2.
const CheckinRow kCheckinRows[CMmiCheckinPage::kRowCount] = {
    {0, true, -1, "Information", "Group_GeneralInformation", 3, 0, false, false},
    {101, false, -1, "Checkin", "Button_SelectName", 3, CMmiCheckinPage::kIdNumber, false, false},
    {102, false, -1, "Information", "Static_SerialNumber", 3, 0, false, false},
    {104, false, -1, "General", "Static_WlanMode", 1, 0, false, false},
    {105, false, -1, "Information", "Static_WLANRegion", 1, CMmiCheckinPage::kIdRegion, true,
     false},
    {0, false, 0, "General", "Group_WLANParametersInfrastructure", 1, 0, true, false},
    {120, false, -1, "General", "Static_DHCP", 1, CMmiCheckinPage::kIdInfraDhcp, true, false},
    {121, false, -1, "General", "Static_IP_Address", 1, CMmiCheckinPage::kIdInfraAddress, true,
     false},
    {122, false, -1, "General", "Static_Network_Mask", 1, CMmiCheckinPage::kIdInfraMask, true,
     false},
    {123, false, -1, "General", "Static_Gateway", 1, CMmiCheckinPage::kIdInfraGateway, true, false},
    {124, false, -1, "General", "Static_SSID", 1, CMmiCheckinPage::kIdInfraSsid, true, false},
    {125, false, -1, "General", "Static_Encoding", 1, CMmiCheckinPage::kIdInfraKeyType, true,
     false},
    {126, false, -1, "General", "Static_Key", 1, CMmiCheckinPage::kIdInfraKey, true, false},
    {0, false, 0, "General", "Group_WLANParametersAdHoc", 1, 0, true, false},
    {131, false, -1, "General", "Static_IP_Address", 1, CMmiCheckinPage::kIdAdhocAddress, true,
     false},
    {132, false, -1, "General", "Static_Network_Mask", 1, CMmiCheckinPage::kIdAdhocMask, true,
     false},
    {133, false, -1, "General", "Static_SSID", 1, CMmiCheckinPage::kIdAdhocSsid, true, false},
    {134, false, -1, "General", "Static_Encoding", 1, CMmiCheckinPage::kIdAdhocKeyType, true,
     false},
    {135, false, -1, "General", "Static_Key", 1, CMmiCheckinPage::kIdAdhocKey, true, false},
    {0, false, 1, "General", "Group_LANParameters", 3, 0, false, true},
    {140, false, -1, "General", "Static_DHCP", 1, CMmiCheckinPage::kIdLanDhcp, false, true},
    {144, false, -1, "General", "Static_DHCP", 2, CMmiCheckinPage::kIdLanMode, false, true},
    {141, false, -1, "General", "Static_IP_Address", 3, CMmiCheckinPage::kIdLanAddress, false,
     true},
    {142, false, -1, "General", "Static_Network_Mask", 3, CMmiCheckinPage::kIdLanMask, false, true},
    {143, false, -1, "General", "Static_Gateway", 3, CMmiCheckinPage::kIdLanGateway, false, true}};
// Zero-based positions of the three checkable categories in the table above. Inserting or removing
// a row before one of them means changing these too, or BuildRows remembers the wrong item as a
// category.
constexpr int32_t kInfraRow = 5, kAdhocRow = 13, kLanRow = 19;

QString text(const char* window, const char* item) {
    QString out;
    GetText(kTextWindow, QStringLiteral("%1/%2").arg(QLatin1String(window), QLatin1String(item)),
            out);
    return out;
}

bool disableLan() {
    const tk::CConfigurationBase* c = GetConfiguration();
    // Without a configuration the LAN rows are left out as well.
    return !c || c->values.disableLANSettings != 0;
}

// An address control's state as the configuration reads it.
struct AddressState {
    bool partly;  // one to three of its fields filled
    bool missing; // not all four filled, or 0.0.0.0
    uint32_t value;
};
AddressState stateOf(const CMmiIpAddressCtrl* control) {
    uint32_t value = 0;
    const int32_t filled = control->GetAddress(value);
    return {filled >= 1 && filled <= 3, filled != 4 || value == 0, value};
}

int32_t selectedValue(const QComboBox* list) {
    // With no current entry the value is 0, which has none of the key type flags set.
    return list->currentIndex() >= 0 ? list->currentData().toInt() : 0;
}

// The item's text as an address for a control: dotted decimal only; 0 when it is none.
void setAddress(CMmiIpAddressCtrl* control, const QString& text) {
    const uint32_t a = ParseDottedQuad(text);
    if (a == 0)
        control->ClearAddress();
    else
        control->SetAddress(a);
}

QString limited(const QLineEdit* edit) {
    return edit->text().left(CMmiCheckinPage::kTextLimit);
}

tk::C_String narrow(const QString& text) {
    return ToCString(text);
}

} // namespace

// Checks the typed key and gives it back as hex digits. ASCII keys are converted, hex keys are
// kept as typed. hex is written on success alone, so callers must look at the code first. The
// caller passes its own codes, which lets the infrastructure and ad hoc parts share the rule.
int32_t ApplyKeyRule(int32_t keyType, const tk::C_StringW& typed, const KeyRuleCodes& codes,
                     tk::C_String& hex) {
    tk::C_StringW key = typed;
    if (keyType & kKeyAscii) {
        for (int32_t i = 0; i < key.GetLength(); ++i)
            if (uint32_t(*key.GetAt(i)) > 0xFF) return codes.noHex;
        key.ToHex();
    } else {
        // Decoded just as a test: text that yields nothing is refused, and otherwise the typed
        // digits themselves go on.
        tk::C_StringW decoded = typed;
        decoded.FromHex();
        if (decoded.IsEmpty()) return codes.notHex;
    }
    // A 104-bit WEP key is 13 bytes, so 26 hex digits: 13 ASCII characters or 26 typed digits
    // pass. This test comes before the general minimum below.
    if ((keyType & kKeyWep) && key.GetLength() != 26) return codes.noHex;
    // The length is counted in hex digits. For a WPA key typed as ASCII, an empty field is
    // missing, "a" becomes "61" and is too short, and "ab" becomes "6162" and passes.
    if (key.GetLength() < 4) return key.IsEmpty() ? codes.missing : codes.noHex;
    hex = tk::C_String(key.GetData());
    return kCheckinOk;
}

CMmiCheckinPage::CMmiCheckinPage(QWidget* parent)
    : CMmiPageBase(parent, kTemplateWidth, kTemplateHeight) {
    list_ = new CMmiPropertyList(this);
    SetControlId(list_, kIdList);
    list_->setGeometry(rect());
    message_ = new QLabel(this);
    SetControlId(message_, kIdMessage);
    message_->setGeometry(DialogRect(10, 10, 325, 40));
    message_->setWordWrap(true);

    // OnInitDialog
    SetLanguageFont(this);
    message_->hide();
    message_->setText(WindowText("Checkin/Message_CouldNotFindInitialOrAvailablePodVondaOnLAN"));
    SetUpScrollbars(list_);
    // The order matters: the controls need the list's viewport as their parent, and BuildRows
    // looks the controls up by id, so they have to exist before it runs. The first build leaves
    // out the WLAN rows until device information has come.
    CreateControls();
    BuildRows(false, partType_);
}

CMmiCheckinPage::~CMmiCheckinPage() {
    // The controls are the page's, not the list's: they go before the list clears its items.
    list_->ResetContent();
}

// An id that belongs to neither the list, the message nor a created control gives null.
QWidget* CMmiCheckinPage::Control(int32_t id) const {
    if (id == kIdList) return list_;
    if (id == kIdMessage) return message_;
    const auto at = controls_.find(id);
    return at == controls_.end() ? nullptr : at->second.data();
}

// Creates the controls hidden and at a placeholder position, registers them by id, and fills the
// choice lists from the configuration. The controls outlive the rows: BuildRows merely attaches
// them to new items.
void CMmiCheckinPage::CreateControls() {
    QWidget* host = list_->viewport();
    const auto place = [&](QWidget* w, int32_t id) {
        SetControlId(w, id);
        controls_[id] = w;
        w->setGeometry(QRect(QPoint(1, 1), QPoint(100, 80)));
        w->hide();
    };
    numberButton_ = new QPushButton(QStringLiteral(".."), host);
    place(numberButton_, kIdNumber);
    SetButtonValue(numberButton_, MmiButtonValue{});
    connect(numberButton_, &QPushButton::clicked, this, &CMmiCheckinPage::OnSelectNumber);
    infraDhcp_ = new QCheckBox(host);
    place(infraDhcp_, kIdInfraDhcp);
    lanDhcp_ = new QCheckBox(host);
    place(lanDhcp_, kIdLanDhcp);
    CMmiIpAddressCtrl** addresses[] = {&infraAddress_, &infraMask_,  &infraGateway_, &adhocAddress_,
                                       &adhocMask_,    &lanAddress_, &lanMask_,      &lanGateway_};
    // The ids from here on are counted up through the eight address fields, the four text fields
    // and the three lists. The constants in the header must follow in just this order, or a row
    // would show another field's control.
    int32_t id = kIdInfraAddress;
    for (CMmiIpAddressCtrl** a : addresses) {
        *a = new CMmiIpAddressCtrl(host);
        place(*a, id++);
    }
    QLineEdit** edits[] = {&infraSsid_, &infraKey_, &adhocSsid_, &adhocKey_};
    for (QLineEdit** e : edits) {
        *e = new QLineEdit(host);
        (*e)->setMaxLength(kTextLimit);
        place(*e, id++);
    }
    // No key is ever shown: what is typed is echoed as dots.
    infraKey_->setEchoMode(QLineEdit::Password);
    adhocKey_->setEchoMode(QLineEdit::Password);
    QComboBox** lists[] = {&infraKeyType_, &adhocKeyType_, &region_};
    for (QComboBox** l : lists) {
        *l = new QComboBox(host);
        place(*l, id++);
    }
    device_ = new CTkDevice(this);
    SetControlId(device_, kIdDevice);
    controls_[kIdDevice] = device_;
    device_->setGeometry(QRect(QPoint(1, 1), QPoint(100, 80)));
    device_->hide();
    lanMode_ = new QComboBox(host);
    place(lanMode_, kIdLanMode);

    // The mode is stored as item data and read back by buildLan, so the visible texts can be
    // translated freely. SetDeviceInfo finds an entry by its text.
    lanMode_->addItem(WindowText("General/Static_AUTOIP"), int32_t(kModeAuto));
    lanMode_->addItem(WindowText("General/Static_DHCP"), int32_t(kModeDhcp));
    lanMode_->addItem(WindowText("General/Static_STATIC"), int32_t(kModeStatic));

    const tk::CConfigurationBase* c = GetConfiguration();
    const tk::C_SettingsData defaults;
    const tk::C_SettingsData& s = c ? c->settingsData : defaults;
    const auto add = [](QComboBox* l, const char* key, int32_t value) {
        l->addItem(WindowText(key), value);
    };
    // The entries depend on the settings. Their data combines a protocol flag with the ASCII or
    // hex flag; the first chooses the encoding name in the record, the second the way ApplyKeyRule
    // reads the key.
    if (s.infraWep) {
        add(infraKeyType_, "General/Text_Encoding_WEP_ASCII", kKeyWep | kKeyAscii);
        add(infraKeyType_, "General/Text_Encoding_WEP_HEX", kKeyWep | kKeyHex);
    }
    if (s.infraWpa) {
        add(infraKeyType_, "General/Text_Encoding_WPA_ASCII", kKeyWpa | kKeyAscii);
        add(infraKeyType_, "General/Text_Encoding_WPA_HEX", kKeyWpa | kKeyHex);
    }
    if (s.infraWpa2) {
        add(infraKeyType_, "General/Text_Encoding_WPA2_ASCII", kKeyWpa2 | kKeyAscii);
        add(infraKeyType_, "General/Text_Encoding_WPA2_HEX", kKeyWpa2 | kKeyHex);
    }
    if (s.adhocWep) {
        add(adhocKeyType_, "General/Text_Encoding_WEP_ASCII", kKeyWep | kKeyAscii);
        add(adhocKeyType_, "General/Text_Encoding_WEP_HEX", kKeyWep | kKeyHex);
    }
    if (s.adhocWpa2) {
        add(adhocKeyType_, "General/Text_Encoding_WPA2_ASCII", kKeyWpa2 | kKeyAscii);
        add(adhocKeyType_, "General/Text_Encoding_WPA2_HEX", kKeyWpa2 | kKeyHex);
    }
    infraKeyType_->setCurrentIndex(0);
    adhocKeyType_->setCurrentIndex(0);

    // The WLAN regions of the language file, sorted by their texts.
    std::vector<std::pair<QString, QString>> regions; // text, key
    if (tk::CConfigurationBase* configuration = GetConfiguration()) {
        tk::C_String key, value;
        // The first call passes index 0 to begin, the later ones pass -1 to go on from there,
        // until the call returns false.
        for (int32_t index = 0;
             configuration->GetNextTranslation(kTextWlanRegion, index, key, value); index = -1)
            regions.emplace_back(ToQString(value), ToQString(key));
    }
    // Pairs compare by text first and by key second, so regions with equal texts still have a
    // fixed order. The key travels as item data and is what goes into the record.
    std::sort(regions.begin(), regions.end());
    for (const auto& [shown, key] : regions)
        region_->addItem(shown, key);
    region_->setCurrentIndex(region_->count() > 0 ? 0 : -1);

    device_->SetImageList(LoadImageList({131, 137, 135, 136, 138, 139}, QSize(32, 32)));
}

// Makes the list anew from the table, keeping the rows that fit the part type, the LAN setting and
// the WLAN choice. A part type other than 1 and 3 passes both mask tests, so it gets the rows of
// both.
void CMmiCheckinPage::BuildRows(bool showWlan, int32_t partType) {
    // Reset before filtering, so a category that is left out reads as -1. BuildConfiguration and
    // categoryOn take that to mean the part does not exist.
    infraCategory_ = adhocCategory_ = lanCategory_ = -1;
    if (haveRows_) {
        // The remembered item numbers go together with the list's content, since they would point
        // at wrong rows after the rebuild.
        rows_.clear();
        list_->ResetContent();
    }
    showWlan_ = showWlan;
    rows_.reserve(kRowCount);
    haveRows_ = true;
    const bool noLan = disableLan();
    for (int32_t i = 0; i < kRowCount; ++i) {
        const CheckinRow& r = kCheckinRows[i];
        if (partType == 1 && !(r.mask & 1)) continue;
        if (partType == 3 && !(r.mask & 2)) continue;
        if (r.lan && noLan) continue;
        if (r.wlan && !showWlan) continue;
        const QString label = text(r.window, r.item);
        int32_t item;
        if (r.rowId == 0)
            item = list_->AddCategory(label, r.expanded);
        else if (r.control)
            item = list_->AddControlItem(label, Control(r.control));
        else
            item = list_->AddTextItem(label, QString());
        // A row the list refused is not recorded, so ItemOfRow later reports it as absent.
        if (item < 0) continue;
        rows_.push_back({item, r.rowId});
        if (i == kInfraRow) infraCategory_ = item;
        if (i == kAdhocRow) adhocCategory_ = item;
        if (i == kLanRow) lanCategory_ = item;
        if (r.rowId == 0 && r.check >= 0) list_->SetCategoryCheck(item, r.check == 1);
    }
}

// Gives -1 for a row that was filtered out. Categories share the id 0, so they cannot be told
// apart here; their items are kept in the three category members.
int32_t CMmiCheckinPage::ItemOfRow(int32_t rowId) const {
    for (const BuiltRow& r : rows_)
        if (r.rowId == rowId) return r.item;
    return -1;
}

void CMmiCheckinPage::SetRowNumber(int32_t rowId, int32_t value) {
    const int32_t item = ItemOfRow(rowId);
    if (item < 0) return;
    // The current row is noted and put back, so that writing a value does not move the user's
    // selection.
    const int32_t selected = list_->currentRow();
    list_->SetValueText(item, QString::number(value));
    if (selected >= 0) list_->setCurrentRow(selected);
}

// Takes over the device's identity and shows it in the picture and on the number button. It does
// not rebuild the rows; SetDeviceInfo does that with the part type stored here, so it has to be
// called afterwards.
void CMmiCheckinPage::SetDevice(int32_t partType, int32_t hardwareId, int32_t number,
                                int32_t serial, const QString& subtitle, COLORREF textColour,
                                COLORREF backColour, int32_t) {
    // The number 7 becomes "07", and a negative number gives an empty caption. For an Osprey the
    // caption is replaced by the name below.
    QString caption = number >= 0 ? QString::asprintf("%02d", int(number)) : QString();
    int32_t picture;
    if (partType == Vonda_PART_OSPREY) {
        picture = 1;
        caption = QStringLiteral("Osprey");
    } else if (partType == Vonda_PART_UNIDENTIFIED) {
        picture = 3;
    } else if (partType == Vonda_PART_ZEPHRA) {
        picture = 5;
    } else {
        picture = hardwareId == 36 ? 4 : 2;
    }
    number_ = number;
    serial_ = serial;
    partType_ = partType;
    hardwareId_ = hardwareId;
    list_->setEnabled(true);
    // HideControls disables the controls it hides, so those attached to rows are enabled again
    // here.
    for (const MmiPropertyItem& item : list_->Items().Items())
        if (item.control) item.control->setEnabled(true);
    // The number handed over here is what counts later: GetNumberAndSerial and BuildConfiguration
    // ask device_ for it and do not read number_.
    device_->SetDevice(caption, subtitle, picture, textColour, backColour, number, serial);
    SetButtonValue(numberButton_, MmiButtonValue{caption, textColour, backColour});
    list_->viewport()->update();
    SetRowNumber(102, serial);
}

// Rebuilds the rows for the device and fills them and their controls from the items. Without rows
// or items it changes nothing; the return value is 0 either way.
int32_t CMmiCheckinPage::SetDeviceInfo(int32_t count, const CMmiInfoItem* items) {
    if (!haveRows_ || !items || count <= 0) return 0;
    // The WLAN rows are shown unless item 109 is there and is empty or holds the no-MAC text. If
    // the item is missing altogether, they are shown.
    bool wlan = true;
    for (int32_t i = 0; i < count; ++i)
        if (items[i].item == 109) {
            wlan = !items[i].text.isEmpty() && items[i].text != QLatin1String(kNoMac);
            break;
        }
    list_->setUpdatesEnabled(false);
    // Has to come before BuildRows: that clears the items, and with them the way to reach the
    // attached controls, which would then stay visible on the viewport without a row. Updates are
    // off so the steps between are not painted.
    HideControls(true);
    BuildRows(wlan, partType_);
    for (const BuiltRow& r : rows_) {
        if (r.rowId == 0) continue;
        for (int32_t i = 0; i < count; ++i)
            if (items[i].item == r.rowId) list_->SetValueText(r.item, items[i].text);
    }

    // Counts what the device really reported for the two WLAN categories. The totals decide at the
    // end whether a category is switched on.
    int32_t infra = 0, adhoc = 0;
    for (int32_t i = 0; i < count; ++i) {
        const QString& t = items[i].text;
        switch (items[i].item) {
        case 105: {
            // MatchFixedString compares the whole text without regard to case. A region that is
            // not in the list leaves the choice as it was.
            const int32_t at = region_->findText(t, Qt::MatchFixedString);
            if (at >= 0) region_->setCurrentIndex(at);
            break;
        }
        case 120:
            // A number, or the yes text the device information writes for it.
            infraDhcp_->setChecked(tk::C_String(ToCString(t)).ToInt() != 0 ||
                                   t == WindowText("General/bool_true"));
            if (infraDhcp_->isChecked()) infra += 2;
            break;
        case 121:
        case 131: {
            CMmiIpAddressCtrl* c = items[i].item == 121 ? infraAddress_ : adhocAddress_;
            setAddress(c, t);
            if (ParseDottedQuad(t) != 0) ++(items[i].item == 121 ? infra : adhoc);
            break;
        }
        case 122:
        case 132: {
            CMmiIpAddressCtrl* c = items[i].item == 122 ? infraMask_ : adhocMask_;
            const uint32_t a = ParseDottedQuad(t);
            if (a == 0) {
                // A usual mask is offered when none was reported, but it is not counted, so a
                // default alone does not help to switch the category on. The network names below
                // follow the same rule.
                c->SetAddress(0xFFFFFF00); // 255.255.255.0
            } else {
                c->SetAddress(a);
                ++(items[i].item == 122 ? infra : adhoc);
            }
            break;
        }
        case 123:
            setAddress(infraGateway_, t);
            break;
        case 124:
        case 133: {
            QLineEdit* e = items[i].item == 124 ? infraSsid_ : adhocSsid_;
            if (t.isEmpty()) {
                e->setText(items[i].item == 124 ? QStringLiteral("workshop")
                                                : QStringLiteral("Wayfare"));
            } else {
                e->setText(t.left(kTextLimit));
                ++(items[i].item == 124 ? infra : adhoc);
            }
            break;
        }
        case 125:
        case 134:
            // The current key type comes as a text the lists do not hold: they stay on their
            // first entry.
            break;
        case 126:
            infraKey_->setText(t.left(kTextLimit));
            break;
        case 135:
            adhocKey_->setText(t.left(kTextLimit));
            break;
        case 140:
            lanDhcp_->setChecked(t == WindowText("General/bool_true"));
            break;
        case 141:
            setAddress(lanAddress_, t);
            break;
        case 142:
            setAddress(lanMask_, t);
            break;
        case 143:
            setAddress(lanGateway_, t);
            break;
        case 144: {
            // Static is the fallback: a text that is neither the auto nor the DHCP one selects the
            // static entry.
            QString mode = WindowText("General/Static_STATIC");
            for (const char* key : {"General/Static_AUTOIP", "General/Static_DHCP"})
                if (t == WindowText(key)) mode = WindowText(key);
            for (int32_t e = 0; e < lanMode_->count(); ++e)
                if (lanMode_->itemText(e).startsWith(mode, Qt::CaseInsensitive)) {
                    lanMode_->setCurrentIndex(e);
                    break;
                }
            break;
        }
        default:
            break;
        }
    }
    // Three points switch a category on. For infrastructure, DHCP counts 2 and a network name 1,
    // or address, mask and name count 1 each. Ad hoc has no DHCP, so it needs address, mask and
    // name.
    setCategoryOn(infraCategory_, infra == 3);
    setCategoryOn(adhocCategory_, adhoc == 3);

    list_->setUpdatesEnabled(true);
    list_->viewport()->update();
    if (list_->count() > 0) list_->setCurrentRow(0);
    return 0;
}

bool CMmiCheckinPage::categoryOn(int32_t category) const {
    return category >= 0 && list_->IsItemOn(category);
}

void CMmiCheckinPage::setCategoryOn(int32_t category, bool on) {
    // Does nothing for a missing category or when the state is already right. Switching on also
    // opens the category; switching off leaves it as open or closed as it was.
    if (category < 0 || categoryOn(category) == on) return;
    list_->SetCategoryCheck(category, on);
    if (on) list_->SetCategoryExpanded(category, true);
}

void CMmiCheckinPage::ShowList(bool show) {
    // The list and the message exclude each other, so exactly one of them is set visible.
    list_->setVisible(show);
    message_->setVisible(!show);
}

void CMmiCheckinPage::HideControls(bool force) {
    for (const MmiPropertyItem& item : list_->Items().Items()) {
        QWidget* c = item.control;
        // In Qt a widget on a hidden parent does not count as visible. Without force such controls
        // are skipped and stay enabled; SetDeviceInfo passes force to reach them too.
        if (!c || (!force && !c->isVisible())) continue;
        c->setEnabled(false);
        c->hide();
    }
}

bool CMmiCheckinPage::GetNumberAndSerial(int32_t& number, int32_t& serial) const {
    number = device_->GetKind();
    serial = serial_;
    // Number 0 passes here but not in BuildConfiguration, which asks for at least 1. Both outputs
    // are written even when the result is false.
    return number >= 0 && serial >= 1;
}

void CMmiCheckinPage::focusInEvent(QFocusEvent* event) {
    CMmiPageBase::focusInEvent(event);
    if (list_->count() > 0) list_->setCurrentRow(0);
}

void CMmiCheckinPage::OnSelectNumber() {
    CMmiSelectNumberDlg dialog(this);
    if (owner_) dialog.SetNumbersInUse(owner_->GetUsedNumbers());
    dialog.SetNumber(number_);
    dialog.SetHardwareId(hardwareId_);
    dialog.exec();
    const int32_t chosen = dialog.GetNumber();
    // A dialog that gives no number from 1 up, or the number already in use here, changes nothing.
    if (chosen < 1 || chosen == number_) return;
    number_ = chosen;
    const QString caption = QString::asprintf("%02d", int(chosen));
    COLORREF textColour = 0, backColour = 0;
    GetColorRange(caption, textColour, backColour);
    // Handing the number to device_ is what makes it take effect, since BuildConfiguration reads
    // it from there. The button and row 101 merely show it.
    device_->SetDevice(caption, QString(), CMmiSelectNumberDlg::PictureOf(hardwareId_), textColour,
                       backColour, chosen, serial_);
    SetButtonValue(numberButton_, MmiButtonValue{caption, textColour, backColour});
    list_->viewport()->update();
    SetRowNumber(101, chosen);
}

// Writes the LAN part. An unidentified part takes its mode from the list, the others from the DHCP
// check box. The DHCP and auto flags are both written each time, so at most one of them is set and
// static mode leaves both at 0.
int32_t CMmiCheckinPage::buildLan(Vonda_DEVICE* record) {
    int32_t mode;
    if (partType_ == Vonda_PART_UNIDENTIFIED) {
        mode = selectedValue(lanMode_);
        VondadevicePutValue(record, Vonda_DEV_LAN_DHCP, 0, mode == kModeDhcp);
        VondadevicePutValue(record, Vonda_DEV_LAN_AUTO, 0, mode == kModeAuto);
    } else {
        VondadevicePutValue(record, Vonda_DEV_LAN_DHCP, 0, lanDhcp_->isChecked());
        mode = lanDhcp_->isChecked() ? kModeDhcp : kModeStatic;
        VondadevicePutValue(record, Vonda_DEV_LAN_AUTO, 0, 0);
    }
    if (mode == kModeDhcp) {
        VondadevicePutText(record, Vonda_DEV_LAN_IP, 0, "DHCP");
    } else if (mode == kModeAuto) {
        VondadevicePutText(record, Vonda_DEV_LAN_IP, 0, "AUTO");
    } else {
        const AddressState address = stateOf(lanAddress_);
        if (address.partly) return kCheckinLanAddressInvalid;
        if (address.missing) return kCheckinLanAddressMissing;
        VondadevicePutValue(record, Vonda_DEV_LAN_IP, 0, int32_t(address.value));
        const AddressState mask = stateOf(lanMask_);
        if (mask.partly) return kCheckinLanMaskInvalid;
        if (mask.missing) return kCheckinLanMaskMissing;
        VondadevicePutValue(record, Vonda_DEV_LAN_MASK, 0, int32_t(mask.value));
        const AddressState gateway = stateOf(lanGateway_);
        // The gateway is optional: left empty it is skipped without an error, but half filled it
        // is refused with the code of the LAN address.
        if (gateway.partly) return kCheckinLanAddressInvalid;
        if (!gateway.missing)
            VondadevicePutValue(record, Vonda_DEV_LAN_GATEWAY, 0, int32_t(gateway.value));
    }
    return kCheckinOk;
}

// Writes the infrastructure part. With DHCP the address, mask and gateway fields are not read; the
// network name, encoding and key are written in both cases.
int32_t CMmiCheckinPage::buildInfrastructure(Vonda_DEVICE* record) {
    VondadevicePutValue(record, Vonda_DEV_INFRA_DHCP, 0, infraDhcp_->isChecked());
    if (infraDhcp_->isChecked()) {
        VondadevicePutText(record, Vonda_DEV_INFRA_IP, 0, "DHCP");
    } else {
        const AddressState address = stateOf(infraAddress_);
        if (address.partly) return kCheckinInfraAddressInvalid;
        if (address.missing) return kCheckinInfraAddressMissing;
        VondadevicePutValue(record, Vonda_DEV_INFRA_IP, 0, int32_t(address.value));
        const AddressState mask = stateOf(infraMask_);
        if (mask.partly) return kCheckinInfraMaskInvalid;
        if (mask.missing) return kCheckinInfraMaskMissing;
        VondadevicePutValue(record, Vonda_DEV_INFRA_MASK, 0, int32_t(mask.value));
        const AddressState gateway = stateOf(infraGateway_);
        // A half-filled gateway has already been refused by BuildConfiguration, so what is missing
        // here is an empty or zero one, and it is simply left out.
        if (!gateway.missing)
            VondadevicePutValue(record, Vonda_DEV_INFRA_GATEWAY, 0, int32_t(gateway.value));
    }
    VondadevicePutText(record, Vonda_DEV_INFRA_SSID, 0, narrow(limited(infraSsid_)));
    const int32_t type = selectedValue(infraKeyType_);
    VondadevicePutText(record, Vonda_DEV_INFRA_ENCODING, 0,
                       type & kKeyWpa    ? "WPA"
                       : type & kKeyWpa2 ? "WPA2"
                                         : "WEP128");
    tk::C_String hex;
    // Kept in a variable because utf16() points into the string's own buffer, which must live
    // until ApplyKeyRule has its copy.
    const QString key = limited(infraKey_);
    const int32_t rule =
        ApplyKeyRule(type, tk::C_StringW(reinterpret_cast<const char16_t*>(key.utf16())),
                     {kCheckinInfraNotHex, kCheckinInfraNoHexKey, kCheckinInfraKeyMissing}, hex);
    if (rule != kCheckinOk) return rule;
    VondadevicePutText(record, Vonda_DEV_INFRA_KEY, 0, hex);
    return kCheckinOk;
}

// Writes the ad hoc part. There is no DHCP and no gateway here, so address and mask are both
// required. An encoding other than WPA2 is written as WEP128.
int32_t CMmiCheckinPage::buildAdhoc(Vonda_DEVICE* record) {
    const AddressState address = stateOf(adhocAddress_);
    if (address.partly) return kCheckinAdhocAddressInvalid;
    if (address.missing) return kCheckinAdhocAddressMissing;
    VondadevicePutValue(record, Vonda_DEV_ADHOC_IP, 0, int32_t(address.value));
    const AddressState mask = stateOf(adhocMask_);
    if (mask.partly) return kCheckinAdhocMaskInvalid;
    if (mask.missing) return kCheckinAdhocMaskMissing;
    VondadevicePutValue(record, Vonda_DEV_ADHOC_MASK, 0, int32_t(mask.value));
    VondadevicePutText(record, Vonda_DEV_ADHOC_SSID, 0, narrow(limited(adhocSsid_)));
    const int32_t type = selectedValue(adhocKeyType_);
    VondadevicePutText(record, Vonda_DEV_ADHOC_ENCODING, 0, type & kKeyWpa2 ? "WPA2" : "WEP128");
    tk::C_String hex;
    const QString key = limited(adhocKey_);
    const int32_t rule =
        ApplyKeyRule(type, tk::C_StringW(reinterpret_cast<const char16_t*>(key.utf16())),
                     {kCheckinAdhocNotHex, kCheckinAdhocNoHexKey, kCheckinAdhocKeyMissing}, hex);
    if (rule != kCheckinOk) return rule;
    VondadevicePutText(record, Vonda_DEV_ADHOC_KEY, 0, hex);
    return kCheckinOk;
}

// Checks the input and fills the record, returning the first problem found. After an error the
// record is only partly filled and must not be sent; the caller still has to clear it, as it does
// after success.
int32_t CMmiCheckinPage::BuildConfiguration(Vonda_DEVICE* record) {
    VondadeviceInit(record);
    const int32_t number = device_->GetKind();
    if (number < 1) return kCheckinMissingNumber;
    // Half-typed addresses are refused even when the category is switched off or DHCP is chosen;
    // the later builders would not look at them then. Empty fields pass here.
    if (infraCategory_ >= 0) {
        if (stateOf(infraAddress_).partly) return kCheckinInfraAddressInvalid;
        if (stateOf(infraMask_).partly) return kCheckinInfraMaskInvalid;
        if (stateOf(infraGateway_).partly) return kCheckinInfraAddressInvalid;
    }
    if (adhocCategory_ >= 0) {
        if (stateOf(adhocAddress_).partly) return kCheckinAdhocAddressInvalid;
        if (stateOf(adhocMask_).partly) return kCheckinAdhocMaskInvalid;
    }
    VondadevicePutValue(record, Vonda_DEV_PART_TYPE, 0, partType_);
    VondadevicePutValue(record, Vonda_DEV_LOGICAL_NUMBER, 0, number);
    VondadevicePutValue(record, Vonda_DEV_SERIAL_NUMBER, 0, serial_);
    if (lanCategory_ >= 0 && categoryOn(lanCategory_))
        if (const int32_t r = buildLan(record)) return r;
    // The language-independent key is written, not the translated text. This depends on the WLAN
    // rows being shown and not on either category being switched on.
    if (showWlan_ && region_->currentIndex() >= 0)
        VondadevicePutText(record, Vonda_DEV_WLAN_REGION, 0,
                           narrow(region_->currentData().toString()));
    // A flag is added after its part was built without error, so the record names just the parts
    // it really holds.
    int32_t wlanFlags = 0;
    if (infraCategory_ >= 0 && categoryOn(infraCategory_)) {
        if (const int32_t r = buildInfrastructure(record)) return r;
        wlanFlags |= VONDA_WLAN_INFRA_PRESENT;
    }
    if (adhocCategory_ >= 0 && categoryOn(adhocCategory_)) {
        if (const int32_t r = buildAdhoc(record)) return r;
        wlanFlags |= VONDA_WLAN_ADHOC_PRESENT;
    }
    VondadevicePutValue(record, Vonda_DEV_WLAN_FLAGS, 0, wlanFlags);

    int32_t lan = 0;
    // The addresses are read back from the record, so parts that were not written or give no
    // number drop out of the comparison.
    if (VondadeviceGetValue(record, Vonda_DEV_LAN_IP, 0, &lan) == VONDA_OK && lan != 0) {
        for (const int32_t field : {int32_t(Vonda_DEV_INFRA_IP), int32_t(Vonda_DEV_ADHOC_IP)}) {
            int32_t wlan = 0;
            if (VondadeviceGetValue(record, field, 0, &wlan) != VONDA_OK || wlan == 0) continue;
            // Tested before the subnet, because equal addresses also share a subnet and would
            // otherwise get the less exact code.
            if (wlan == lan) return kCheckinSameAddress;
            // The comparison uses the first three bytes and not the masks entered: 0x0A000105 and
            // 0x0A000109 both give 0x0A000100 and are refused, while 0x0A000205 gives 0x0A000200
            // and is accepted.
            if ((uint32_t(wlan) & 0xFFFFFF00u) == (uint32_t(lan) & 0xFFFFFF00u))
                return kCheckinSameSubnet;
        }
    }
    return kCheckinOk;
}

} // namespace gui
