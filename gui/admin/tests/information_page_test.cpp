// The information page: its three layouts by the device information, the rows kept while the
// layout stays, the tester rows, and the text shown without a device.
#include "admin_fixture.h"
#include "guiadmin/information_page.h"

#include <gtest/gtest.h>

namespace {

using gui::CMmiInformationPage;
using gui::MmiInfoItems;

// Each list gives the rows top to bottom by item number; a 0 is a heading row, as row 0 is
// labelled General. A number may stand twice: 109 closes two groups of the network rows.
const std::vector<int32_t> kSerialPortRows = {0, 101, 111, 103, 0, 150, 151, 152, 153};
const std::vector<int32_t> kReducedRows = {0, 101, 102, 103, 106, 0, 150, 151};
const std::vector<int32_t> kNetworkRows = {
    0,   101, 102, 103, 104, 105, 106, 107, 108, 0,   120, 121, 122, 123, 124,
    109, 0,   131, 132, 133, 109, 0,   144, 141, 142, 110, 143, 0,   150, 151,
    152, 153, 0,   160, 0,   170, 171, 172, 178, 179, 173, 174, 175, 176, 177};
// The network rows less 105 and the two whole groups that end in 109 (120 to 124 and 131 to 133),
// headings included.
const std::vector<int32_t> kNetworkRowsWithoutWlan = {
    0,   101, 102, 103, 104, 106, 107, 108, 0,   144, 141, 142, 110, 143, 0,   150,
    151, 152, 153, 0,   160, 0,   170, 171, 172, 178, 179, 173, 174, 175, 176, 177};

class InformationPage : public ::testing::Test {
  protected:
    void SetUp() override {
        admintest::loadSettings();
        page_ = std::make_unique<CMmiInformationPage>();
    }
    // RowIds and the list's items are paired by position, so both must count the heading rows
    // alike. The first row with the number wins, which matters for 109. The text for a missing row
    // differs from an empty value, so a test can tell the two apart.
    QString valueOf(int32_t rowId) const {
        const std::vector<int32_t> ids = page_->RowIds();
        const gui::MmiPropertyItemList& items = page_->List()->Items();
        int32_t n = 0;
        for (int32_t i = 0; i < items.Count(); ++i)
            if (ids[size_t(n++)] == rowId) return items.At(i).value;
        return QStringLiteral("(no row)");
    }
    std::unique_ptr<CMmiInformationPage> page_;
};

TEST_F(InformationPage, LayoutsByTheDeviceInformation) {
    struct Case {
        const char* name;
        MmiInfoItems items;
        const std::vector<int32_t>& rows;
    };
    // A missing item 109 keeps the WLAN rows; only an empty or all-zero one drops them. The serial
    // numbers test both ends of the reduced range: 400000 and 499999 are in, 500000 is out.
    const Case cases[] = {
        {"no item 109", {{101, "7"}, {102, "123456"}}, kNetworkRows},
        {"a WLAN MAC", {{101, "7"}, {109, "00AABBCCDDEE"}}, kNetworkRows},
        {"no WLAN", {{101, "7"}, {109, "000000000000"}}, kNetworkRowsWithoutWlan},
        {"empty WLAN MAC", {{101, "7"}, {109, ""}}, kNetworkRowsWithoutWlan},
        {"serial 400000: reduced", {{101, "7"}, {102, "400000"}}, kReducedRows},
        {"serial 499999: reduced", {{101, "7"}, {102, "499999"}}, kReducedRows},
        {"serial 500000", {{101, "7"}, {102, "500000"}}, kNetworkRows},
        {"serial port", {{101, "Osprey"}, {111, "25"}}, kSerialPortRows},
    };
    // One page runs through all cases, so each layout must also replace, or stay as, the one the
    // case before left.
    for (const Case& c : cases) {
        page_->SetDeviceInfo(c.items);
        EXPECT_EQ(page_->RowIds(), c.rows) << c.name;
    }
}

TEST_F(InformationPage, NoDeviceShowsTheSerialPortRowsThenItsText) {
    EXPECT_EQ(page_->RowIds(), kSerialPortRows);
    EXPECT_TRUE(page_->SerialPortLayout());
    // The page itself is never shown here; isVisibleTo tells whether the widget would show if the
    // page did.
    EXPECT_FALSE(page_->List()->isVisibleTo(page_.get()));
    page_->EnablePage(false);
    EXPECT_TRUE(page_->Message()->isVisibleTo(page_.get()));
    EXPECT_EQ(page_->Message()->text(), QStringLiteral("No VCI can be reached."));
    page_->EnablePage(true);
    EXPECT_TRUE(page_->List()->isVisibleTo(page_.get()));
    EXPECT_FALSE(page_->Message()->isVisibleTo(page_.get()));
    page_->SetDeviceInfo(0, nullptr); // nothing
    EXPECT_EQ(page_->RowIds(), kSerialPortRows);
}

TEST_F(InformationPage, ValuesAndTesterRowsKeptWhileTheLayoutStays) {
    // No item 109 and a serial number outside the reduced range give the network layout. Rows 150
    // and 152 are not among these items; SetItemText fills them separately.
    page_->SetDeviceInfo({{101, "7"}, {102, "123456"}, {170, "1.2.3"}, {124, "<&> garage"}});
    page_->SetItemText(150, QStringLiteral("Podlink Toolkit V1"));
    page_->SetItemText(152, QStringLiteral("LAN"));
    EXPECT_EQ(valueOf(170), QStringLiteral("1.2.3"));
    // Markup characters must come back as they went in, neither escaped nor dropped.
    EXPECT_EQ(valueOf(124), QStringLiteral("<&> garage"));
    EXPECT_EQ(valueOf(150), QStringLiteral("Podlink Toolkit V1"));
    // The next VCI brings no item 170: its row keeps the value.
    page_->SetDeviceInfo({{101, "8"}, {102, "223456"}});
    // 223456 gives the network layout again, so the rows stay and only the items brought are
    // overwritten.
    EXPECT_EQ(valueOf(101), QStringLiteral("8"));
    EXPECT_EQ(valueOf(170), QStringLiteral("1.2.3"));
    EXPECT_EQ(valueOf(150), QStringLiteral("Podlink Toolkit V1"));
    // A layout change builds the rows anew.
    page_->SetDeviceInfo({{101, "9"}, {102, "450000"}});
    // 450000 switches to the reduced rows. Row 150 exists there but starts empty, while 170 has no
    // row at all.
    EXPECT_EQ(valueOf(150), QString());
    EXPECT_EQ(valueOf(101), QStringLiteral("9"));
    EXPECT_EQ(valueOf(170), QStringLiteral("(no row)"));
    // Labels come from the language file.
    EXPECT_EQ(page_->List()->Items().At(1).label, QStringLiteral("Name"));
    EXPECT_EQ(page_->List()->Items().At(0).label, QStringLiteral("General"));
}

} // namespace
