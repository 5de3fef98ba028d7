// Shows one of the controls' windows for people to look at (scripts/screenshots.sh takes its
// picture): guictl_gallery <picture>. When the window is ready it prints "ready <window id>"
// and stays until its standard input closes (or a minute has passed).
//
// Pictures: header - the main dialogs' header band with the English texts, mid-animation;
// controls - every control of the set with sample rows: the device list, the page tabs with the
// property list of a check-in page, the selection list with its header, the numbered badges,
// the plain list, tabs at the bottom with device buttons.
#include "guictl/application.h"
#include "guictl/cool_scrollbar.h"
#include "guictl/device_button.h"
#include "guictl/dialog_texts.h"
#include "guictl/gui_configuration.h"
#include "guictl/header_static.h"
#include "guictl/language_font.h"
#include "guictl/list_ctrl.h"
#include "guictl/mapping.h"
#include "guictl/number_list.h"
#include "guictl/property_list.h"
#include "guictl/resources.h"
#include "guictl/tab_ctrl.h"
#include "picture_run.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// A window and the test that says it shows what it should.
struct Picture {
    // Owns the window and, through Qt's parent links, the controls in it. The ready test refers to
    // those controls, so it may be called only while the window lives.
    std::unique_ptr<QWidget> window;
    std::function<bool()> ready;
};

Picture header() {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("header"));
    // The band is a child of the window. Moving the unique_ptr into the Picture moves only the
    // ownership, not the widget, so the pointer the ready test captures stays valid.
    auto* band = new gui::CMmiHeaderStatic(window.get());
    band->setGeometry(gui::DialogRect(0, 0, 490, 45));
    // The window takes its size from the band, so the band's geometry has to be set first.
    window->setFixedSize(band->size());
    QString text;
    gui::GetText(gui::kTextWindow, QStringLiteral("General/Title_PodlinkToolkit"), text);
    band->SetTitle(text);
    gui::GetText(gui::kTextWindow, QStringLiteral("General/Menu_Administration"), text);
    band->SetCaption(text);
    band->CreatePictures(152, 153);
    band->StartAnimation();
    // Ready once the animation has moved past its first frame.
    return {std::move(window), [band] { return band->ActivityPicture()->CurrentFrame() >= 2; }};
}

// The result of the lookup is dropped on purpose of display: a missing text leaves the last part
// of its key, so "General/Static_DHCP" would show as "Static_DHCP" and not as a blank. The
// configuration has to be loaded before the pictures are built.
QString text(const char* key) {
    QString out;
    gui::GetText(gui::kTextWindow, QString::fromLatin1(key), out);
    return out;
}

gui::COLORREF scheme(int32_t index, int32_t brightness = 100) {
    return gui::CMmiLanguageFont::GetColor(index, brightness);
}

// Bars are twice the system width and arrows one and a half times the system height, so an arrow
// of 16 pixels becomes 24. selectionList subtracts the same doubled width from its last column, so
// the two must change together.
void wideBars(QAbstractScrollArea* area) {
    gui::EnableCoolScrollbars(area, gui::kSbBoth, gui::kCsbHotTracked,
                              2 * gui::SystemScrollBarWidth(),
                              gui::MulDiv(gui::SystemScrollArrowHeight(), 3, 2));
}

// The administration dialog's device list: one column, badges with the VCIs' numbers.
gui::CMmiListCtrl* deviceList(QWidget* parent) {
    auto* list = new gui::CMmiListCtrl(parent);
    list->setGeometry(gui::DialogRect(5, 5, 130, 267));
    list->setHeaderHidden(true);
    list->SetExtendedStyle(gui::CMmiListCtrl::kExFullRowSelect | gui::CMmiListCtrl::kExGridLines);
    list->SetShowSelectionAlways(true);
    // The rows name their pictures by small numbers such as 3 or 7, not by the ids listed here.
    // Reordering this list would therefore change what the rows show.
    list->SetImageList(
        gui::LoadImageList({131, 133, 134, 135, 137, 140, 141, 142, 136, 138, 139}, QSize(32, 32)));
    list->SetRowColors(gui::CMmiLanguageFont::GetStandardColor(100),
                       gui::CMmiLanguageFont::GetStandardColor(101));
    wideBars(list);
    // The only column fills the list, less one pixel. maximumViewportSize leaves scroll bars out
    // of account and follows from the widget's size, so the geometry must be set before this line.
    list->InsertColumn(0, QString(), gui::CMmiListCtrl::kFormatLeft,
                       list->maximumViewportSize().width() - 1);
    struct Row {
        const char* text;
        const char* badge;
        int32_t image;
        gui::COLORREF back;
    };
    const Row rows[] = {{"01 / LAN\navailable", "01", 3, scheme(2)},
                        {"02 / WLAN\nin use", "02", 5, scheme(3, 30)},
                        {"07 / LAN\navailable", "07", 3, scheme(7)},
                        {"D\nserial port", "Osprey", 4, scheme(10)},
                        {"12 / LAN\nnot reached", "12", 7, scheme(6, 30)}};
    int32_t row = 0;
    for (const Row& r : rows) {
        list->InsertItem(row, QString::fromLatin1(r.text));
        gui::MmiRowStyle style;
        // Comes before the assignments because it would overwrite them. The fields not named below
        // keep what it puts there.
        gui::InitRowStyle(style);
        style.columnB = 0;
        style.imageB = r.image;
        style.textFormat = 0;
        style.badgeTextColour = gui::Rgb(0, 0, 0);
        style.badgeBackColour = r.back;
        // The row number rises only here, after both calls of this pass have used it, so the style
        // goes to the row just inserted.
        list->SetRowStyle(row++, style);
    }
    list->SetItemSelected(2, true);
    return list;
}

// A check-in page: its property list with categories, check boxes and value controls.
QWidget* checkinPage() {
    // Made without a parent; whoever calls this has to hand the page over, as controls() does by
    // adding it to the tabs.
    auto* page = new QWidget;
    auto* list = new gui::CMmiPropertyList(page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);
    wideBars(list);
    // The value controls are children of the viewport and not of the page. Qt clips a child to its
    // parent, so they cannot paint over the list's scroll bars or frame.
    QWidget* host = list->viewport();
    auto* number = new QPushButton(QStringLiteral(".."), host);
    gui::SetControlId(number, 1012);
    gui::SetButtonValue(number, {QStringLiteral("07"), gui::Rgb(0, 0, 0), scheme(7)});
    auto* region = new QComboBox(host);
    region->addItems({QStringLiteral("Europe"), QStringLiteral("United States")});
    auto* dhcp = new QCheckBox(host);
    auto* address = new QLineEdit(QStringLiteral("192.168.10.17"), host);
    auto* mask = new QLineEdit(QStringLiteral("255.255.255.0"), host);
    auto* ssid = new QLineEdit(QStringLiteral("workshop"), host);
    auto* encoding = new QComboBox(host);
    encoding->addItems(
        {text("General/Text_Encoding_WPA2_ASCII"), text("General/Text_Encoding_WPA2_HEX")});
    auto* key = new QLineEdit(QStringLiteral("4B65792D3132"), host);
    auto* lanDhcp = new QCheckBox(host);
    auto* lanAddress = new QLineEdit(QStringLiteral("10.0.0.8"), host);

    // The order of the calls is the order of the entries, and each item is added after the
    // category it is meant for. Moving a line can thus move an item into another category.
    list->AddCategory(text("Information/Group_GeneralInformation"), true);
    list->AddControlItem(text("Checkin/Button_SelectName"), number);
    list->AddTextItem(text("Information/Static_SerialNumber"), QStringLiteral("417006"));
    list->AddTextItem(text("General/Static_WlanMode"), QStringLiteral("Infrastructure"));
    list->AddControlItem(text("Information/Static_WLANRegion"), region);
    // The number AddCategory returns is kept because SetCategoryCheck needs it. Infrastructure is
    // checked, ad hoc and LAN are unchecked, and the general category gets no such call.
    const int32_t infrastructure =
        list->AddCategory(text("General/Group_WLANParametersInfrastructure"), true);
    list->SetCategoryCheck(infrastructure, true);
    list->AddControlItem(text("General/Static_DHCP"), dhcp);
    list->AddControlItem(text("General/Static_IP_Address"), address);
    list->AddControlItem(text("General/Static_Network_Mask"), mask);
    list->AddControlItem(text("General/Static_SSID"), ssid);
    list->AddControlItem(text("General/Static_Encoding"), encoding);
    list->AddControlItem(text("General/Static_Key"), key);
    const int32_t adHoc = list->AddCategory(text("General/Group_WLANParametersAdHoc"), false);
    list->SetCategoryCheck(adHoc, false);
    list->AddTextItem(text("General/Static_IP_Address"), QStringLiteral("169.254.1.7"));
    const int32_t lan = list->AddCategory(text("General/Group_LANParameters"), true);
    list->SetCategoryCheck(lan, false);
    list->AddControlItem(text("General/Static_DHCP"), lanDhcp);
    list->AddControlItem(text("General/Static_IP_Address"), lanAddress);
    // Done last, when all entries are in. The item number is turned into a row by the list, since
    // the two need not be equal. An entry added or removed further up can change which one is
    // selected.
    list->setCurrentRow(list->RowOfItem(7));
    return page;
}

// The selection dialog's list: a header, marks, badges and states in four columns.
gui::CMmiListCtrl* selectionList(QWidget* parent, const QRect& where) {
    auto* list = new gui::CMmiListCtrl(parent);
    list->setGeometry(where);
    list->SetExtendedStyle(gui::CMmiListCtrl::kExFullRowSelect | gui::CMmiListCtrl::kExGridLines);
    list->SetShowSelectionAlways(true);
    list->SetImageList(
        gui::LoadImageList({131, 133, 134, 135, 137, 140, 141, 142, 136, 138, 139}, QSize(32, 32)));
    gui::CMmiLanguageFont fonts;
    QFont bold;
    // Fills the QFont that the list and then its header are given, so it has to run before both.
    fonts.CreateFont(bold, list, 1);
    list->setFont(bold);
    list->InsertColumn(0, QString(), gui::CMmiListCtrl::kFormatCenter, 44);
    list->InsertColumn(1, text("Selection/Heading_Podlink"), gui::CMmiListCtrl::kFormatCenter, 120);
    list->InsertColumn(2, text("Selection/Heading_Status"), gui::CMmiListCtrl::kFormatLeft, 150);
    // The last column takes what is left beside the wide scroll bar: 44 + 120 + 150 = 314 for the
    // other columns, plus 2 pixels. With a system bar of 17 pixels and the width 514 that is 514 -
    // 34 - 316 = 164. Changing a column above means changing the 316.
    list->InsertColumn(3, text("Selection/Heading_Info"), gui::CMmiListCtrl::kFormatLeft,
                       where.width() - 2 * gui::SystemScrollBarWidth() - 316);
    list->SubclassHeader(&bold);
    wideBars(list);
    struct Row {
        const char* number;
        const char* state;
        const char* info;
        // Picture numbers for the first three columns, in column order.
        int32_t mark, kind, status;
        gui::COLORREF back;
    };
    const Row rows[] = {{"01", "available", "Bay 1", 1, 3, 5, scheme(2)},
                        {"02", "in use", "Bay 2", 0, 8, 7, scheme(3)},
                        {"D", "available", "Serial port", 0, 4, 5, scheme(10)},
                        {"07", "not reached", "Test bench", 2, 9, -2, scheme(7)}};
    int32_t row = 0;
    for (const Row& r : rows) {
        // The first column gets no text, only its mark; the texts start at column 1.
        list->InsertItem(row, QString());
        list->SetItemText(row, 1, QString::fromLatin1(r.number));
        list->SetItemText(row, 2, QString::fromLatin1(r.state));
        list->SetItemText(row, 3, QString::fromLatin1(r.info));
        // Filled by position, so it depends on the order of the fields in MmiRowStyle. After the
        // first value come pairs of column and picture: for the first row column 0 with 1, column
        // 1 with 3 and column 2 with 5. The last two values are the badge's text and background
        // colours.
        const gui::MmiRowStyle style{1,     0, r.mark, 1, r.kind, 2, r.status, 0, gui::Rgb(0, 0, 0),
                                     r.back};
        list->SetRowStyle(row++, style);
    }
    list->SetItemSelected(1, true);
    return list;
}

gui::CMmiNumberListCtrl* numberList(QWidget* parent, const QRect& where) {
    auto* list = new gui::CMmiNumberListCtrl(parent);
    list->setGeometry(where);
    list->SetImageList(gui::LoadImageList({131, 137, 135, 136, 138, 139}, QSize(32, 32)));
    gui::LogFont face;
    // Turns 24 points into pixels: at 96 dpi 24 * 96 / 72 = 32. As in a Windows LOGFONT, the minus
    // sign asks for the height of the characters and not of the whole cell.
    face.height = -gui::MulDiv(24, gui::LogicalDpiY(list), 72);
    face.weight = 700;
    face.faceName = QStringLiteral("Arial");
    list->setFont(gui::ToQFont(face));
    wideBars(list);
    // Numbers shown as taken. They get the system's button text and grey text colours instead of a
    // scheme colour.
    const QList<int32_t> used = {2, 5};
    for (int32_t number = 1; number <= 12; ++number) {
        gui::MmiNumberItem item;
        item.number = number;
        item.taken = used.contains(number);
        if (item.taken) {
            item.textColour = gui::ToColorRef(gui::SysColor(gui::kColorBtnText));
            item.backColour = gui::ToColorRef(gui::SysColor(gui::kColorGrayText));
        } else {
            item.textColour = gui::Rgb(0, 0, 0);
            // The remainder by 3 spreads three scheme colours over the free numbers: 3, 6, 9 and
            // 12 get colour 3; 1, 4, 7 and 10 get colour 2; 8 and 11 get colour 7, since 2 and 5
            // are taken.
            item.backColour = scheme(number % 3 == 0 ? 3 : number % 3 == 1 ? 2 : 7, 70);
        }
        list->InsertNumberItem(
            number - 1, QStringLiteral("%1000000").arg(number, 2, 10, QLatin1Char('0')), 2, &item);
    }
    // Rows count from 0 while numbers count from 1, so row 6 is number 7, one of the free ones.
    list->SetItemSelected(6);
    return list;
}

// The remote-device page's plain list.
gui::CMmiListCtrl* remoteList(QWidget* parent, const QRect& where) {
    auto* list = new gui::CMmiListCtrl(parent);
    list->setGeometry(where);
    // This list gets neither pictures nor row styles, unlike the other two of its class.
    list->SetOwnerDraw(false);
    list->SetExtendedStyle(gui::CMmiListCtrl::kExFullRowSelect | gui::CMmiListCtrl::kExGridLines);
    list->SetShowSelectionAlways(true);
    list->InsertColumn(0, QStringLiteral("Serial"), gui::CMmiListCtrl::kFormatLeft, 80);
    list->InsertColumn(1, QStringLiteral("Nr"), gui::CMmiListCtrl::kFormatLeft, 80);
    list->InsertColumn(2, QStringLiteral("IP-Address"), gui::CMmiListCtrl::kFormatLeft, 120);
    list->InsertColumn(3, QStringLiteral("Info"), gui::CMmiListCtrl::kFormatLeft, 160);
    wideBars(list);
    const char* rows[][4] = {{"417006", "07", "10.0.0.8", "Workshop, bay 3"},
                             {"417112", "11", "10.0.0.9", "Test bench"},
                             {"418020", "14", "192.168.10.30", "Body shop"}};
    int32_t row = 0;
    for (const auto& r : rows) {
        list->InsertItem(row, QString::fromLatin1(r[0]));
        // Starts at 1 because InsertItem has already placed the text of column 0. The bound 4
        // matches both the inner array size and the four columns inserted above.
        for (int32_t c = 1; c < 4; ++c)
            list->SetItemText(row, c, QString::fromLatin1(r[c]));
        ++row;
    }
    list->SetItemSelected(1, true);
    return list;
}

// A self-diagnosis page's name and power buttons.
QWidget* devicePage() {
    auto* page = new QWidget;
    const gui::MmiImageList names =
        gui::LoadImageList({131, 137, 135, 136, 138, 139}, QSize(32, 32));
    auto* name = new gui::CTkDevice(page);
    name->setGeometry(8, 8, 180, 52);
    name->SetImageList(names);
    // The second argument is std::nullopt here and an empty QString for the power button below, so
    // the picture covers both an absent and an empty value.
    name->SetDevice(QStringLiteral("07"), std::nullopt, 2, gui::Rgb(0, 0, 0), scheme(7), 1, 417006);
    auto* power = new gui::CTkDevice(page);
    power->setGeometry(200, 8, 180, 52);
    power->SetImageList(gui::LoadImageList({131, 143, 144}, QSize(32, 32)));
    power->SetDevice(QStringLiteral("Mains"), QString(), 1, gui::Rgb(0, 0, 0), scheme(3, 70), 1, 0);
    auto* pressed = new gui::CTkDevice(page);
    pressed->setGeometry(392, 8, 110, 52);
    // This button has no image list and passes -1 as its picture number.
    pressed->SetDevice(QStringLiteral("12"), std::nullopt, -1, gui::Rgb(255, 255, 255), scheme(0),
                       1, 418020);
    // Shows the pressed look without a click; setDown emits no signal.
    pressed->setDown(true);
    return page;
}

Picture controls() {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("controls"));
    // Fits the fixed positions below with a margin of 8: the right-hand lists end at 740 + 514 =
    // 1254 and the lower tabs at 470 + 784 = 1254, and the lowest edges lie at 452 + 190 = 642 and
    // 420 + 222 = 642. Moving a control means checking these sums again.
    window->setFixedSize(1262, 650);
    // Every control below gets this pointer as parent, so the window frees them and the returned
    // pointers can be ignored.
    QWidget* w = window.get();
    deviceList(w);

    auto* tabs = new gui::CMmiTabCtrl(w);
    tabs->setGeometry(gui::DialogRect(140, 5, 345, 240));
    QWidget* checkin = checkinPage();
    // The empty widgets only stand behind their tabs, so that the row of tabs is complete. The
    // check-in page is added second, which is why index 1 is selected.
    tabs->AddTab(text("Start/Button_Information"), new QWidget);
    tabs->AddTab(text("Start/Button_Checkin"), checkin);
    tabs->AddTab(text("Start/Button_Selfdiagnosis"), new QWidget);
    tabs->AddTab(text("Start/Button_SoftwareUpdate"), new QWidget);
    tabs->AddTab(text("Start/Button_RemoteDevice"), new QWidget);
    tabs->SelectTab(1);

    selectionList(w, QRect(740, 8, 514, 196));
    numberList(w, QRect(740, 212, 514, 186));
    remoteList(w, QRect(8, 452, 450, 190));

    auto* bottom = new gui::CMmiTabCtrl(w);
    bottom->setGeometry(470, 420, 784, 222);
    bottom->SetTabStyle(gui::CMmiTabCtrl::kTabBottom);
    QWidget* devices = devicePage();
    bottom->AddTab(text("SelfDiagnosis/Group_DiagnosisMultiplexer"), devices);
    bottom->AddTab(text("SoftwareUpdate/Group_SoftwareUpdatePackages"), new QWidget);
    bottom->AddTab(text("SelfDiagnosis/Group_Logging"), new QWidget);
    bottom->SelectTab(0);

    // QPointer turns null if the page is destroyed, so the ready test then answers false instead
    // of following a dead pointer. isVisible is true only once the window and every parent in
    // between are shown, so the test waits for the window as well as for the tab.
    QPointer<QWidget> shown = checkin;
    return {std::move(window), [shown] { return shown && shown->isVisible(); }};
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = gui::ToolkitModuleFolder();
    // Precedes the QApplication because Qt reads its environment variables while that object is
    // built. StartProgram follows later but before any picture, as the pictures look up their
    // texts while they are built.
    gui::PrepareProgramEnvironment(folder);
    QApplication application(argc, argv);
    gui::SetUpApplication(application);
    gui::StartProgram(folder);
    // The count is tested first, so argv[1] is read only when there is exactly one argument.
    const bool known =
        argc == 2 && (std::strcmp(argv[1], "header") == 0 || std::strcmp(argv[1], "controls") == 0);
    if (!known) {
        std::fprintf(stderr, "usage: guictl_gallery header|controls\n");
        return 2;
    }
    // Only the two known names get this far, so anything but "header" means controls. Declared
    // after the application, the picture is destroyed before it, as Qt demands of widgets.
    Picture picture = std::strcmp(argv[1], "header") == 0 ? header() : controls();
    picture.window->move(0, 0);
    picture.window->show();

    // Picture stays in this scope for the whole run, which keeps the window and the pointers in
    // the ready test valid. The result becomes the program's exit code.
    const int result = gallery::RunForPicture(application, *picture.window, picture.ready);
    gui::ReleaseConfiguration();
    return result;
}
