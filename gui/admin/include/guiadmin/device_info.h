// What the administration program knows in detail about each VCI: a chain of nodes, one per
// serial number, each holding the numbered information items of its last fill and when that
// was; and the configuration report of one node, "configuration.xml", with its stylesheet
// "toolkit_configuration.xsl" beside it.
//
// The chain is the main dialog's (its head has the key -1) and is used on one thread at a time.
#pragma once
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gui {

struct CMmiInfoItem {
    int32_t item = 0;
    QString text;
    bool operator==(const CMmiInfoItem&) const = default;
};
using MmiInfoItems = std::vector<CMmiInfoItem>;

// The 43 information items in the order every fill creates them.
constexpr int32_t kInfoItemCount = 43;
extern const int32_t kInfoItemNumbers[kInfoItemCount];

class CMmiDeviceInfo {
  public:
    static constexpr int32_t kHeadSerial = -1;
    // A node is fresh for this long after its fill.
    static constexpr uint32_t kFreshSeconds = 30;
    static constexpr const char* kReportName = "configuration.xml";
    static constexpr const char* kStylesheetName = "toolkit_configuration.xsl";
    // The stylesheet as the program carries it (resource "BINRES" 165).
    static constexpr int32_t kStylesheetResource = 165;

    explicit CMmiDeviceInfo(int32_t serial = kHeadSerial) : serial_(serial) {}
    ~CMmiDeviceInfo();
    CMmiDeviceInfo(const CMmiDeviceInfo&) = delete;
    CMmiDeviceInfo& operator=(const CMmiDeviceInfo&) = delete;

    // This node or a later one with that serial number; null when none.
    CMmiDeviceInfo* Find(int32_t serial);
    // Appends a node at the end unless one with that serial number exists (true then too);
    // false when no memory.
    bool Add(int32_t serial);
    // Fresh while fill time <= now < fill time + 30 s on the seconds of the UTC day; a node
    // never filled is stale. With restamp the fill time becomes now.
    bool IsStale(bool restamp);
    void SetItems(MmiInfoItems items);
    void Clear();
    int32_t GetCount() const { return int32_t(items_.size()); }
    const MmiInfoItems& GetItems() const { return items_; }
    // The first item with that number; nothing when there is none.
    void SetItemText(int32_t item, const QString& text);
    // The first item's text, empty when there is none.
    QString ItemText(int32_t item) const;
    int32_t GetSerial() const { return serial_; }
    uint32_t GetFillTime() const { return fillTime_; }

    // The report of this node's items, created or truncated and written in one piece; false
    // when it cannot be created or not every byte was written (a short file is removed).
    bool WriteConfigurationXml(const QString& path) const;
    // Places the stylesheet beside the report unless a file of its name is there (one the user
    // changed is kept). Written to a temporary file beside it and renamed, so it is either
    // whole or absent. True when the stylesheet is there afterwards.
    static bool WriteStylesheet(const QString& xmlPath);
    // The stylesheet's path for a report path: its folder (before the last '\', '/' or ':')
    // joined with the stylesheet's name.
    static QString StylesheetPath(const QString& xmlPath);

  private:
    int32_t serial_;
    uint32_t fillTime_ = 0;
    bool stamped_ = false;
    MmiInfoItems items_;
    std::unique_ptr<CMmiDeviceInfo> next_;
};

// The report's bytes for these items: the declaration, the stylesheet reference, the seven
// sections (Base, Infrastructure and Adhoc inside WLan), every item of a section in the items'
// order, escaped and in UTF-8, CR LF after each line but the last.
std::string BuildConfigurationXml(const MmiInfoItems& items);

} // namespace gui
