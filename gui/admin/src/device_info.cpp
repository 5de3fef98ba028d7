/*
 * Keeps what is known of devices in a singly linked chain of nodes, each with a serial number, and
 * turns a node's items into an XML report. Find and Add walk from the node they are called on, so
 * call them on the head to cover the whole chain. The items set by SetItems feed
 * BuildConfigurationXml, which sorts them into sections by the table kElements.
 * WriteConfigurationXml saves that text, and WriteStylesheet is a separate call that puts the
 * stylesheet beside it. The report refers to the stylesheet by bare name, so both must lie in one
 * folder.
 */
#include "guiadmin/device_info.h"

#include "guiadmin/utc_clock.h"
#include "guictl/resources.h"
#include "guictl/utf8_encoder.h"
#include "tkcommon/xml_escape.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <new>
#include <unistd.h>

// Resources of a static library register only when asked (outside any namespace).
static void registerAdminResources() {
    Q_INIT_RESOURCE(guiadmin);
}

namespace gui {

// The same numbers in the same order as the rows of kElements. A number added here alone would
// have no element, and the report would leave it out.
const int32_t kInfoItemNumbers[kInfoItemCount] = {
    101, 102, 111, 103, 104, 105, 106, 107, 108, 109, 120, 121, 122, 123, 124,
    125, 126, 131, 132, 133, 134, 135, 140, 141, 142, 110, 143, 150, 151, 152,
    153, 160, 170, 171, 172, 178, 179, 173, 174, 175, 176, 177, 144};

namespace {

constexpr const char* kLineEnd = "\r\n";

struct ReportElement {
    int32_t item;
    const char* section;
    const char* element;
};

// Maps an item number to its place in the report. The number is the key because element names
// repeat: IpAddress stands for 121, 131 and 141 in three different sections. A section name must
// match one that BuildConfigurationXml passes to appendSection, or its items silently stay out.
const ReportElement kElements[] = {{101, "General", "ColorNumber"},
                                   {102, "General", "SerialNumber"},
                                   {111, "General", "ComPort"},
                                   {103, "General", "WorkingState"},
                                   {104, "Base", "Mode"},
                                   {105, "Base", "Region"},
                                   {106, "General", "LastUsed"},
                                   {107, "General", "PowerSupply"},
                                   {108, "Hardware", "State"},
                                   {109, "Base", "MacAddress"},
                                   {120, "Infrastructure", "DHCP"},
                                   {121, "Infrastructure", "IpAddress"},
                                   {122, "Infrastructure", "Mask"},
                                   {123, "Infrastructure", "Gateway"},
                                   {124, "Infrastructure", "SSID"},
                                   {125, "Infrastructure", "KeyMode"},
                                   {126, "Infrastructure", "Key"},
                                   {131, "Adhoc", "IpAddress"},
                                   {132, "Adhoc", "Mask"},
                                   {133, "Adhoc", "SSID"},
                                   {134, "Adhoc", "KeyMode"},
                                   {135, "Adhoc", "Key"},
                                   {140, "Lan", "DHCP"},
                                   {141, "Lan", "IpAddress"},
                                   {142, "Lan", "Mask"},
                                   {110, "Lan", "MacAddress"},
                                   {143, "Lan", "Gateway"},
                                   {150, "General", "ToolkitVersion"},
                                   {151, "General", "CurrentTester"},
                                   {152, "General", "Multicast"},
                                   {153, "General", "Broadcast"},
                                   {160, "Hardware", "Version"},
                                   {170, "Software", "UBoot"},
                                   {171, "Software", "OS"},
                                   {172, "Software", "CSD"},
                                   {178, "Software", "Kastor"},
                                   {179, "Software", "Atmel"},
                                   {173, "Software", "WLanDrv"},
                                   {174, "Software", "WLanVer"},
                                   {175, "Software", "PmPic"},
                                   {176, "Software", "SecPic"},
                                   {177, "Software", "Release"},
                                   {144, "Lan", "AUTO"}};

// Gives nullptr for a number without a row, which appendSection takes as an item to skip.
const ReportElement* elementOf(int32_t item) {
    for (const ReportElement& e : kElements)
        if (e.item == item) return &e;
    return nullptr;
}

// Writes one section with those items whose table row names it. The elements follow the order of
// items, not that of kElements, and the section's tags are written even when no item belongs to
// it.
void appendSection(std::string& out, const char* section, const MmiInfoItems& items) {
    out.append("<").append(section).append(">").append(kLineEnd);
    for (const CMmiInfoItem& i : items) {
        const ReportElement* e = elementOf(i.item);
        if (!e || std::strcmp(e->section, section) != 0) continue;
        // The text is escaped while still UTF-16 and encoded afterwards, so an ampersand in a
        // value cannot break the markup and the bytes agree with the UTF-8 declaration.
        const tk::C_StringW text =
            tk::TkXmlEscape(reinterpret_cast<const char16_t*>(i.text.utf16()));
        out.append("<").append(e->element).append(">");
        AppendUtf8(out, text.GetData(), size_t(text.GetLength()));
        out.append("</").append(e->element).append(">").append(kLineEnd);
    }
    out.append("</").append(section).append(">").append(kLineEnd);
}

// A path named in the Windows manner, for the file calls.
QByteArray localPath(const QString& path) {
    QString local = path;
    // To the file calls a backslash is an ordinary character: without this, reports\a.xml would be
    // one oddly named file instead of a.xml in the folder reports.
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QFile::encodeName(local);
}

// Every byte or nothing: false on any error or a short write.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take only part: of 1000 bytes with 600 taken, the next round offers the
        // remaining 400.
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

CMmiDeviceInfo::~CMmiDeviceInfo() {
    // The chain is freed from the head without recursing through every node.
    std::unique_ptr<CMmiDeviceInfo> next = std::move(next_);
    // The move empties the node's own link before the node is deleted, so each destructor finds
    // nothing further to free.
    while (next)
        next = std::move(next->next_);
}

// Searches this node and those after it, not earlier ones. The chain keeps ownership of the node
// returned.
CMmiDeviceInfo* CMmiDeviceInfo::Find(int32_t serial) {
    for (CMmiDeviceInfo* node = this; node; node = node->next_.get())
        if (node->serial_ == serial) return node;
    return nullptr;
}

// True means the serial is in the chain afterwards, whether it was there before or is new. False
// means there was no memory for the node, and the chain is unchanged.
bool CMmiDeviceInfo::Add(int32_t serial) {
    CMmiDeviceInfo* last = this;
    for (CMmiDeviceInfo* node = this; node; node = node->next_.get()) {
        if (node->serial_ == serial) return true;
        last = node;
    }
    // The loop has left last at the final node, whose link is empty, so the reset drops no
    // existing node.
    last->next_.reset(new (std::nothrow) CMmiDeviceInfo(serial));
    return last->next_ != nullptr;
}

// Answers for the stamp as it was before this call; restamp then starts a new period whatever the
// answer. An unstamped node is stale, and so is one exactly kFreshSeconds old.
bool CMmiDeviceInfo::IsStale(bool restamp) {
    const uint32_t now = UtcSecondsOfDay();
    // A clock reading below the stamp also counts as stale. This covers a seconds-of-day clock
    // starting again: a stamp of 86390 read at 10 is not fresh.
    const bool fresh = stamped_ && fillTime_ <= now && now < fillTime_ + kFreshSeconds;
    if (restamp) {
        fillTime_ = now;
        stamped_ = true;
    }
    return !fresh;
}

void CMmiDeviceInfo::SetItems(MmiInfoItems items) {
    items_ = std::move(items);
}

// Drops the items only: the node stays in the chain and keeps its stamp, so IsStale answers as
// before.
void CMmiDeviceInfo::Clear() {
    items_.clear();
}

// Changes an item that SetItems already supplied. An unknown number is ignored, not added.
void CMmiDeviceInfo::SetItemText(int32_t item, const QString& text) {
    for (CMmiInfoItem& i : items_)
        if (i.item == item) {
            i.text = text;
            return;
        }
}

// An unknown number gives a null string, which isEmpty cannot tell from an item with empty text.
QString CMmiDeviceInfo::ItemText(int32_t item) const {
    for (const CMmiInfoItem& i : items_)
        if (i.item == item) return i.text;
    return QString();
}

std::string BuildConfigurationXml(const MmiInfoItems& items) {
    std::string out;
    out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>").append(kLineEnd);
    out.append("<?xml-stylesheet type=\"text/xsl\" encoding=\"UTF-8\" href=\"")
        .append(CMmiDeviceInfo::kStylesheetName)
        .append("\" ?>")
        .append(kLineEnd);
    out.append("<Configuration>").append(kLineEnd);
    appendSection(out, "General", items);
    appendSection(out, "Lan", items);
    // Base, Infrastructure and Adhoc are nested in this element, while the other sections stand
    // directly under the root.
    out.append("<WLan>").append(kLineEnd);
    appendSection(out, "Base", items);
    appendSection(out, "Infrastructure", items);
    appendSection(out, "Adhoc", items);
    out.append("</WLan>").append(kLineEnd);
    appendSection(out, "Hardware", items);
    appendSection(out, "Software", items);
    out.append("</Configuration>");
    return out;
}

bool CMmiDeviceInfo::WriteConfigurationXml(const QString& path) const {
    const std::string bytes = BuildConfigurationXml(items_);
    const QByteArray file = localPath(path);
    // O_TRUNC empties an earlier report at once, so after a failure neither the old nor the new
    // one remains.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = writeAll(fd, bytes.data(), bytes.size());
    // Closed even after a failed write, so the descriptor does not leak. The result counts because
    // some file systems report a write error only here.
    const bool closed = ::close(fd) == 0;
    if (written && closed) return true;
    ::unlink(file.constData()); // a half report would only mislead the preview
    return false;
}

// Replaces the file name by the stylesheet's: /tmp/r/a.xml gives the folder /tmp/r, a slash and
// kStylesheetName. A path without a separator gives the bare name.
QString CMmiDeviceInfo::StylesheetPath(const QString& xmlPath) {
    qsizetype cut = -1;
    for (const QChar separator : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':')})
        cut = std::max(cut, xmlPath.lastIndexOf(separator));
    QString folder = cut >= 0 ? xmlPath.left(cut) : QString();
    // The cut removed the separator, so one is put back, unless the folder still ends in one, as
    // reports//a.xml does.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) &&
        !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    return folder + QLatin1String(kStylesheetName);
}

// Leaves an existing stylesheet untouched. A new one is written under a temporary name and linked
// into place when complete, so no reader finds half a file under the final name.
bool CMmiDeviceInfo::WriteStylesheet(const QString& xmlPath) {
    const QByteArray target = localPath(StylesheetPath(xmlPath));
    if (::access(target.constData(), F_OK) == 0) return true;
    static std::once_flag registered;
    // The resources must be registered before the first load below; call_once keeps this to one
    // time even with several threads.
    std::call_once(registered, registerAdminResources);
    const QByteArray data = LoadResourceData("BINRES", kStylesheetResource);
    if (data.isEmpty()) return false;
    // mkstemp replaces the six X in this buffer. The temporary file lies beside the target because
    // a hard link cannot cross file systems.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    ::fchmod(fd, 0644); // a stylesheet for every reader, as a file written plainly would be
    const bool written = writeAll(fd, data.constData(), size_t(data.size()));
    // close stands first in the condition so that it runs even when the write failed.
    bool placed = ::close(fd) == 0 && written;
    // link() refuses an existing name: a stylesheet that appeared meanwhile is kept too.
    if (placed) placed = ::link(temporary.constData(), target.constData()) == 0 || errno == EEXIST;
    ::unlink(temporary.constData());
    return placed && ::access(target.constData(), F_OK) == 0;
}

} // namespace gui
