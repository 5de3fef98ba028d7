// The information page: read-only, what the program knows about the selected VCI (general data,
// WLAN and LAN settings, hardware and software versions) and about the tester (toolkit version,
// tester name, discovery media), in a property list of text rows. Three layouts: the network
// layout, the serial-port layout and the reduced layout of some VCI kinds.
#pragma once
#include "guiadmin/device_info.h"
#include "guiadmin/page_base.h"
#include "guictl/property_list.h"

#include <QLabel>

#include <cstdint>
#include <vector>

namespace gui {

class CMmiInformationPage : public CMmiPageBase {
    Q_OBJECT

  public:
    enum ControlId : int32_t { kIdMessage = 1001, kIdList = 1016 };
    static constexpr int32_t kTemplateWidth = 345, kTemplateHeight = 225;
    static constexpr int32_t kRowCount = 46;
    // Serial numbers of this range get the reduced layout.
    static constexpr int32_t kReducedFrom = 400000, kReducedTo = 500000;

    explicit CMmiInformationPage(QWidget* parent = nullptr);

    void BuildRows(bool wlan, bool serialPort, bool reduced);
    int32_t SetDeviceInfo(int32_t count, const CMmiInfoItem* items);
    int32_t SetDeviceInfo(const MmiInfoItems& items) {
        return SetDeviceInfo(int32_t(items.size()), items.data());
    }
    // The value of every built row with that id.
    void SetItemText(int32_t rowId, const QString& text);
    // The list shown and the no-device text hidden, or the reverse.
    void EnablePage(bool on);

    CMmiPropertyList* List() const { return list_; }
    QLabel* Message() const { return message_; }
    // The ids of the built rows in order (0 for a category).
    std::vector<int32_t> RowIds() const;
    bool WlanShown() const { return wlan_; }
    bool SerialPortLayout() const { return serialPort_; }
    bool ReducedLayout() const { return reduced_; }

  private:
    struct BuiltRow {
        int32_t item;
        int32_t rowId;
    };
    CMmiPropertyList* list_ = nullptr;
    QLabel* message_ = nullptr;
    std::vector<BuiltRow> rows_;
    bool haveRows_ = false;
    bool wlan_ = false;
    bool serialPort_ = false;
    bool reduced_ = false;
};

} // namespace gui
