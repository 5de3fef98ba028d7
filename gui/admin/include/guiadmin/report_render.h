// The preview's stand-in for a web browser: an XML report rendered to HTML with libxslt through
// the stylesheet its xml-stylesheet instruction names, looked up in the report's own folder.
// Neither the report nor the stylesheet is parsed with network access, a DTD or entities
// loaded; the transformation may not write files, make folders or use the network.
#pragma once
#include <QString>

#include <cstdint>

namespace gui {

// Larger reports and stylesheets are not read.
constexpr int64_t kLargestReport = 16 << 20;

struct RenderedReport {
    bool ok = false;
    QString html;  // the page, when ok
    QString error; // why not, otherwise
};
RenderedReport RenderReport(const QString& xmlPath);

// The stylesheet's file that an xml-stylesheet href names for a report in `folder`: a relative
// path below the folder; empty for an absolute path, a URL or a path that climbs out ("..").
QString StylesheetFileOf(const QString& folder, const QString& href);

} // namespace gui
