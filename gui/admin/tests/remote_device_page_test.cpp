// The remote-device page over the real toolkit library: the table read from the device-pool
// file, the rows withdrawn and sent again around every change (the calls seen on their way to
// the library), the toolkit's refusal of the reserved serial numbers, and an added VCI that
// answers no discovery reached at its address.
#include "admin_fixture.h"
#include "guiadmin/remote_device_page.h"
#include "platform/ini_file.h"

#include "testkit/RealClock.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

using admintest::ToolkitCalls;
using admintest::VciWorld;
using gui::CMmiRemoteDeviceEditDlg;
using gui::CMmiRemoteDevicePage;

class RemoteDevicePage : public ::testing::Test {
  protected:
    // The pool file with these entries, then the page over it; the toolkit held, as the main
    // dialog holds it while the page is open.
    void open(const std::vector<std::string>& entries) {
        admintest::loadSettings();
        const std::string pool = VciWorld::get().file("toolkit_devices.ini");
        plat::writeProfileString(pool, "RemoteDevices", "Max",
                                 std::to_string(entries.size()).c_str());
        for (size_t i = 0; i < entries.size(); ++i)
            plat::writeProfileString(pool, "RemoteDevices",
                                     ("Device" + std::to_string(i + 1)).c_str(),
                                     entries[i].c_str());
        gui::LoadConfiguration(gui::ToolkitModuleFolder().c_str());
        // The page reads the file before the toolkit starts: a running toolkit saves it again in
        // its own form (the numbers without their leading zero) whenever its list changes, at a
        // moment its threads choose.
        page_ = std::make_unique<CMmiRemoteDevicePage>();
        page_->show();
        page_->LoadRemoteDevices();
        ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
        initialised_ = true;
        ToolkitCalls::get().clear();
    }
    void TearDown() override {
        page_.reset();
        release();
    }
    // The toolkit released: its server ends and saves its pool file.
    void release() {
        if (initialised_) VondaToolkitUnInitialiseToolkit();
        initialised_ = false;
    }
    std::vector<std::vector<std::string>> rows() const {
        std::vector<std::vector<std::string>> out;
        for (int32_t r = 0; r < page_->List()->GetItemCount(); ++r) {
            std::vector<std::string> row;
            for (int32_t c = 0; c < 4; ++c)
                row.push_back(page_->List()->GetItemText(r, c).toStdString());
            out.push_back(row);
        }
        return out;
    }
    // The remote entries the toolkit keeps in its pool file.
    static std::vector<std::string> pool() {
        const std::string file = VciWorld::get().file("toolkit_devices.ini");
        std::vector<std::string> out;
        const int max = plat::profileInt(file, "RemoteDevices", "Max", 0);
        for (int i = 1; i <= max && i < 1000; ++i)
            out.push_back(plat::profileString(file, "RemoteDevices",
                                              ("Device" + std::to_string(i)).c_str(), ""));
        return out;
    }
    static void fill(CMmiRemoteDeviceEditDlg& d, const char* serial, const char* number,
                     const std::string& address, const char* info) {
        d.Edit(CMmiRemoteDeviceEditDlg::kIdSerial)->setText(QString::fromLatin1(serial));
        d.Edit(CMmiRemoteDeviceEditDlg::kIdNumber)->setText(QString::fromLatin1(number));
        d.Edit(CMmiRemoteDeviceEditDlg::kIdAddress)->setText(QString::fromStdString(address));
        d.Edit(CMmiRemoteDeviceEditDlg::kIdInfo)->setText(QString::fromLatin1(info));
        d.accept();
    }

    std::unique_ptr<CMmiRemoteDevicePage> page_;
    bool initialised_ = false;
};

TEST_F(RemoteDevicePage, TableOfThePoolFile) {
    open({"123456/07/127.0.0.5/Garage", "short", "no slash at all",
          "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t", "", "185000/03/127.0.0.9/<&>"});
    EXPECT_EQ(rows(),
              (std::vector<std::vector<std::string>>{{"123456", "07", "127.0.0.5", "Garage"},
                                                     {"no slash at all", "", "", ""},
                                                     {"a", "b", "c", "d"},
                                                     {"185000", "03", "127.0.0.9", "<&>"}}));
    EXPECT_EQ(page_->RowCount(), 4);
    EXPECT_EQ(page_->List()->GetSelectedRow(), 0);
    EXPECT_EQ(page_->List()->headerItem()->text(0), QStringLiteral("Serial"));
    EXPECT_EQ(page_->List()->headerItem()->text(2), QStringLiteral("IP-Address"));
    EXPECT_EQ(page_->List()->GetColumnWidth(3), 160);
    EXPECT_EQ(ToolkitCalls::get().remoteCalls(),
              std::vector<std::string>{}); // loading sends nothing
}

TEST_F(RemoteDevicePage, ChangedSerialIsWithdrawnBeforeTheNewOneIsSent) {
    open({"123456/07/127.0.0.5/Garage", "234567/08/127.0.0.6/Hall"});
    admintest::ModalAnswer<CMmiRemoteDeviceEditDlg> answer([](CMmiRemoteDeviceEditDlg& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Edit Data"));
        EXPECT_EQ(d.Edit(CMmiRemoteDeviceEditDlg::kIdSerial)->text(), QStringLiteral("123456"));
        EXPECT_EQ(d.Edit(CMmiRemoteDeviceEditDlg::kIdInfo)->text(), QStringLiteral("Garage"));
        fill(d, "654321", "07", "127.0.0.5", "Garage");
    });
    page_->List()->setCurrentItem(page_->List()->topLevelItem(0));
    ASSERT_TRUE(page_->EditRemoteDevice(0));
    EXPECT_EQ(
        ToolkitCalls::get().remoteCalls(),
        (std::vector<std::string>{"123456/07|127.0.0.5|Garage|0", "234567/08|127.0.0.6|Hall|0",
                                  "654321/07|127.0.0.5|Garage|1", "234567/08|127.0.0.6|Hall|1"}));
    EXPECT_EQ(page_->RowCount(), 2);
    EXPECT_EQ(page_->List()->GetSelectedRow(), 0);
    release();
    EXPECT_EQ(pool(),
              (std::vector<std::string>{"654321/7/127.0.0.5/Garage", "234567/8/127.0.0.6/Hall"}));
}

TEST_F(RemoteDevicePage, CancelChangesNothingAndDeletingTheLastRowSendsNothingMore) {
    open({"123456/07/127.0.0.5/Garage"});
    admintest::ModalAnswer<CMmiRemoteDeviceEditDlg> cancel(
        [](CMmiRemoteDeviceEditDlg& d) { d.reject(); });
    EXPECT_FALSE(page_->EditRemoteDevice(-1));
    EXPECT_EQ(ToolkitCalls::get().remoteCalls(), std::vector<std::string>{});
    EXPECT_EQ(page_->RowCount(), 1);

    page_->List()->setCurrentItem(page_->List()->topLevelItem(0));
    page_->OnDelete();
    EXPECT_EQ(ToolkitCalls::get().remoteCalls(),
              std::vector<std::string>{"123456/07|127.0.0.5|Garage|0"});
    EXPECT_EQ(page_->RowCount(), 0);
    EXPECT_EQ(page_->List()->GetItemCount(), 0);
    page_->OnDelete(); // no row: nothing
    EXPECT_EQ(ToolkitCalls::get().remoteCalls().size(), 1u);
}

TEST_F(RemoteDevicePage, ReservedSerialIsListedButRefusedByTheToolkit) {
    open({});
    for (const char* serial : {"185000", "123456"}) {
        admintest::ModalAnswer<CMmiRemoteDeviceEditDlg> answer(
            [serial](CMmiRemoteDeviceEditDlg& d) { fill(d, serial, "07", "127.0.0.5", "Bench"); });
        ASSERT_TRUE(page_->EditRemoteDevice(-1));
    }
    EXPECT_EQ(rows(),
              (std::vector<std::vector<std::string>>{{"185000", "07", "127.0.0.5", "Bench"},
                                                     {"123456", "07", "127.0.0.5", "Bench"}}));
    EXPECT_EQ(page_->List()->GetSelectedRow(), 1);
    // Sent each time, refused each time; the other serial taken.
    const std::vector<std::string> calls = ToolkitCalls::get().remoteCalls();
    const std::vector<int> results = ToolkitCalls::get().remoteResultsSoFar();
    ASSERT_EQ(calls.size(), 4u); // 1 sent; then 1 withdrawn, 2 sent
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].rfind("185000/", 0) == 0)
            EXPECT_NE(results[i], 0) << calls[i];
        else
            EXPECT_EQ(results[i], 0) << calls[i];
    release();
    EXPECT_EQ(pool(), std::vector<std::string>{"123456/7/127.0.0.5/Bench"});
}

TEST_F(RemoteDevicePage, AddedVciThatAnswersNoDiscoveryIsListedByTheToolkit) {
    servertest::SimVciProcess vci(9, 345678, ""); // no discovery ports: reached by address only
    ASSERT_FALSE(vci.address().empty());
    open({});
    admintest::ModalAnswer<CMmiRemoteDeviceEditDlg> answer(
        [&](CMmiRemoteDeviceEditDlg& d) { fill(d, "345678", "09", vci.address(), "Workshop 2"); });
    ASSERT_TRUE(page_->EditRemoteDevice(-1));
    EXPECT_TRUE(vci.waitForCommand("CONN GETMCINFO"));
    // The VCI has the question; the toolkit lists it once its answer has been taken in.
    std::vector<std::string> serials;
    for (const uint64_t until = testkit::realMs() + 10000; testkit::realMs() < until;
         testkit::realSleepMs(10)) {
        Vonda_DEVICE** devices = nullptr;
        ASSERT_EQ(VondaToolkitGetDeviceList(0, &devices), 0);
        serials.clear();
        for (Vonda_DEVICE** p = devices; p && *p; ++p)
            serials.push_back(admintest::text(*p, Vonda_DEV_SERIAL_NUMBER));
        VondadeviceDeleteArray(&devices);
        if (!serials.empty()) break;
    }
    EXPECT_EQ(serials, std::vector<std::string>{"345678"});
    release();
    // The row landed in the pool file; its location text is the one typed until the VCI's own
    // answer, which the toolkit takes over, has come in.
    const std::vector<std::string> rows = pool();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("345678/9/" + vci.address() + "/", 0), 0u) << rows[0];
}

} // namespace
