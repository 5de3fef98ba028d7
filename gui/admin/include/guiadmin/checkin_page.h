// The check-in page: the network configuration of the selected VCI shown and edited in a
// property list (logical number, WLAN region, WLAN infrastructure and ad-hoc settings, LAN
// settings), and on the main dialog's request validated and written into a toolkit device
// record. It never talks to the toolkit about the device itself.
#pragma once
#include "guiadmin/device_info.h"
#include "guiadmin/ip_address_ctrl.h"
#include "guiadmin/page_base.h"
#include "guiadmin/page_owner.h"
#include "guictl/device_button.h"
#include "guictl/mapping.h"
#include "guictl/property_list.h"
#include "tkcommon/c_string.h"
#include "vonda/vonda_toolkit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <cstdint>
#include <map>
#include <vector>

namespace gui {

// The page's validation results (the main dialog shows each as its message).
enum CheckinResult : int32_t {
    kCheckinOk = 0,
    kCheckinMissingNumber = 2101,
    kCheckinLanAddressMissing = 2111,
    kCheckinLanAddressInvalid = 2112,
    kCheckinLanMaskMissing = 2113,
    kCheckinLanMaskInvalid = 2114,
    kCheckinInfraAddressMissing = 2121,
    kCheckinInfraAddressInvalid = 2122,
    kCheckinInfraMaskMissing = 2123,
    kCheckinInfraMaskInvalid = 2124,
    kCheckinInfraKeyMissing = 2126,
    kCheckinInfraNoHexKey = 2128,
    kCheckinInfraNotHex = 2129,
    kCheckinAdhocAddressMissing = 2131,
    kCheckinAdhocAddressInvalid = 2132,
    kCheckinAdhocMaskMissing = 2133,
    kCheckinAdhocMaskInvalid = 2134,
    kCheckinAdhocKeyMissing = 2136,
    kCheckinAdhocNoHexKey = 2138,
    kCheckinAdhocNotHex = 2139,
    kCheckinSameAddress = 2151,
    kCheckinSameSubnet = 2152
};

// Bits of a key-type entry's value.
enum KeyTypeBits : int32_t {
    kKeyHex = 1,
    kKeyAscii = 2,
    kKeyWep = 16,
    kKeyWpa = 32,
    kKeyWpa2 = 64
};

// The key rule of one WLAN part: the typed key as the hex text the record takes, or the first
// failing code (`notHex` for a hex key that is none, `noHex` for a text that gives no valid hex
// key, `missing` for an empty one). A text key with a character beyond U+00FF has no byte form
// and gives `noHex`.
struct KeyRuleCodes {
    int32_t notHex, noHex, missing;
};
int32_t ApplyKeyRule(int32_t keyType, const tk::C_StringW& typed, const KeyRuleCodes& codes,
                     tk::C_String& hex);

class CMmiCheckinPage : public CMmiPageBase {
    Q_OBJECT

  public:
    enum ControlId : int32_t {
        kIdMessage = 1001,
        kIdNumber = 1012,
        kIdInfraDhcp = 1013,
        kIdLanDhcp = 1014,
        kIdInfraAddress = 1015,
        kIdInfraMask = 1016,
        kIdInfraGateway = 1017,
        kIdAdhocAddress = 1018,
        kIdAdhocMask = 1019,
        kIdLanAddress = 1020,
        kIdLanMask = 1021,
        kIdLanGateway = 1022,
        kIdInfraSsid = 1023,
        kIdInfraKey = 1024,
        kIdAdhocSsid = 1025,
        kIdAdhocKey = 1026,
        kIdInfraKeyType = 1027,
        kIdAdhocKeyType = 1028,
        kIdRegion = 1029,
        kIdLanMode = 1030,
        kIdList = 1031,
        kIdDevice = 1113
    };
    static constexpr int32_t kTemplateWidth = 345, kTemplateHeight = 225;
    static constexpr int32_t kRowCount = 25;
    static constexpr int32_t kTextLimit = 255; // SSIDs and keys
    // Items of the LAN address-mode list.
    enum LanMode : int32_t { kModeStatic = 4, kModeDhcp = 8, kModeAuto = 15 };

    explicit CMmiCheckinPage(QWidget* parent = nullptr);
    ~CMmiCheckinPage() override;

    void SetOwner(IMmiPageOwner* owner) { owner_ = owner; }
    // The last value is the main dialog's and not used here.
    void SetDevice(int32_t partType, int32_t hardwareId, int32_t number, int32_t serial,
                   const QString& subtitle, COLORREF textColour, COLORREF backColour,
                   int32_t unused = 0);
    void BuildRows(bool showWlan, int32_t partType);
    int32_t SetDeviceInfo(int32_t count, const CMmiInfoItem* items);
    int32_t SetDeviceInfo(const MmiInfoItems& items) {
        return SetDeviceInfo(int32_t(items.size()), items.data());
    }
    void ShowList(bool show);
    void HideControls(bool force);
    // Validates the fields and writes the record (VondadeviceInit first); 0 or the first
    // failing check-in code, the record then partly filled.
    int32_t BuildConfiguration(Vonda_DEVICE* record);
    bool GetNumberAndSerial(int32_t& number, int32_t& serial) const;
    void OnSelectNumber();

    // What the page shows, for the main dialog and the tests.
    CMmiPropertyList* List() const { return list_; }
    CTkDevice* DeviceButton() const { return device_; }
    QWidget* Control(int32_t id) const;
    // The property-list item of the built row with that id (0: categories), -1 when none.
    int32_t ItemOfRow(int32_t rowId) const;
    int32_t InfrastructureCategory() const { return infraCategory_; }
    int32_t AdhocCategory() const { return adhocCategory_; }
    int32_t LanCategory() const { return lanCategory_; }
    bool WlanRowsBuilt() const { return showWlan_; }
    int32_t Number() const { return number_; }

  protected:
    void focusInEvent(QFocusEvent* event) override;

  private:
    struct BuiltRow {
        int32_t item;  // the property list's index
        int32_t rowId; // 0 for a category
    };
    void CreateControls();
    void SetRowNumber(int32_t rowId, int32_t value);
    int32_t buildInfrastructure(Vonda_DEVICE* record);
    int32_t buildAdhoc(Vonda_DEVICE* record);
    int32_t buildLan(Vonda_DEVICE* record);
    bool categoryOn(int32_t category) const;
    void setCategoryOn(int32_t category, bool on);

    IMmiPageOwner* owner_ = nullptr;
    CMmiPropertyList* list_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* numberButton_ = nullptr;
    QCheckBox* infraDhcp_ = nullptr;
    QCheckBox* lanDhcp_ = nullptr;
    CMmiIpAddressCtrl* infraAddress_ = nullptr;
    CMmiIpAddressCtrl* infraMask_ = nullptr;
    CMmiIpAddressCtrl* infraGateway_ = nullptr;
    CMmiIpAddressCtrl* adhocAddress_ = nullptr;
    CMmiIpAddressCtrl* adhocMask_ = nullptr;
    CMmiIpAddressCtrl* lanAddress_ = nullptr;
    CMmiIpAddressCtrl* lanMask_ = nullptr;
    CMmiIpAddressCtrl* lanGateway_ = nullptr;
    QLineEdit* infraSsid_ = nullptr;
    QLineEdit* infraKey_ = nullptr;
    QLineEdit* adhocSsid_ = nullptr;
    QLineEdit* adhocKey_ = nullptr;
    QComboBox* infraKeyType_ = nullptr;
    QComboBox* adhocKeyType_ = nullptr;
    QComboBox* region_ = nullptr;
    QComboBox* lanMode_ = nullptr;
    CTkDevice* device_ = nullptr;
    std::map<int32_t, QPointer<QWidget>> controls_;
    std::vector<BuiltRow> rows_;
    bool haveRows_ = false;
    int32_t infraCategory_ = -1;
    int32_t adhocCategory_ = -1;
    int32_t lanCategory_ = -1;
    bool showWlan_ = false;
    int32_t number_ = 0;
    int32_t serial_ = 0;
    int32_t partType_ = 1;
    int32_t hardwareId_ = 25;
};

} // namespace gui
