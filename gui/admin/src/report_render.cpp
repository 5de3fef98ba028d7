/*
 * Turns an XML report into HTML with the XSLT stylesheet that the report itself names.
 * RenderReport reads the report, finds the stylesheet's href, resolves it to a file below the
 * report's folder, and runs the transformation with file writing and network access forbidden.
 * Each failing step returns at once with an error text, and ok is set only after the HTML has been
 * copied out. The libxslt loader and error handler are process-wide and are installed once, before
 * the first parse.
 */
#include "guiadmin/report_render.h"

#include "xml_reading.h"

#include "tkcommon/tk_trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace gui {
namespace {

// Options that substitute entities, load or apply DTDs, validate, or process XInclude. safeLoader
// removes them from whatever libxslt asks for before it adds kParseOptions.
constexpr int kUnsafeOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                               XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE;

// Takes a scheme prefix as the sign of a URL, even without slashes: "mailto:x" is one. A single
// letter before the colon is a drive, so "C:/a.xsl" is not.
bool isUrl(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return text.contains(QLatin1String("://")) ||
           (scheme.match(text).hasMatch() && !QFileInfo(text).isAbsolute() &&
            !(text.size() > 1 && text.at(1) == QLatin1Char(':')));
}

// What stylesheets import and documents they read are parsed as safely as the report; a URL
// that is not a local file is refused.
xmlDocPtr safeLoader(const xmlChar* uri, xmlDictPtr dict, int options, void*, xsltLoadType) {
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(uri));
    if (name.contains(QLatin1String("://")) && !name.startsWith(QLatin1String("file://")))
        return nullptr;
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) return nullptr;
    if (dict) {
        // The new context brings its own dictionary, which is given up for the caller's. Sharing
        // one lets libxslt compare names by pointer. The extra reference is needed because freeing
        // the context drops one.
        if (parser->dict) xmlDictFree(parser->dict);
        parser->dict = dict;
        xmlDictReference(dict);
    }
    xmlDocPtr doc = xmlCtxtReadFile(parser, reinterpret_cast<const char*>(uri), nullptr,
                                    (options & ~kUnsafeOptions) | kParseOptions);
    xmlFreeParserCtxt(parser);
    return doc;
}

// The libraries' complaints go to the trace, not to the terminal.
void traceComplaint(void*, const char* format, ...) {
    // Longer messages are cut to 511 characters by vsnprintf.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    tk::TkTrace(tk::kTraceDebug1, "report rendering: %s", text);
}

// call_once lets several threads render at the same time without installing the handlers twice.
// They then apply to all use of libxslt in the process.
void setUp() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xsltSetLoaderFunc(safeLoader);
        xsltSetGenericErrorFunc(nullptr, traceComplaint);
    });
}

// Freeing a stylesheet also frees the document it was built from, so that document must have no
// other owner.
struct StyleFree {
    void operator()(xsltStylesheet* s) const { xsltFreeStylesheet(s); }
};
struct PrefsFree {
    void operator()(xsltSecurityPrefs* p) const { xsltFreeSecurityPrefs(p); }
};
struct ContextFree {
    void operator()(xsltTransformContext* c) const { xsltFreeTransformContext(c); }
};

bool readBounded(const QString& path, QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestReport) return false;
    // Asks for one byte more than allowed, so a file that grew after the size check, or reports no
    // true size, is still noticed. A file of exactly kLargestReport bytes passes.
    bytes = file.read(kLargestReport + 1);
    return bytes.size() <= kLargestReport;
}

// The path goes along as the document's URL, against which relative references are resolved. The
// cast to int relies on the size limit of readBounded.
std::unique_ptr<xmlDoc, DocFree> parse(const QByteArray& bytes, const QString& path) {
    const QByteArray url = QFile::encodeName(path);
    return std::unique_ptr<xmlDoc, DocFree>(xmlReadMemory(bytes.constData(), int(bytes.size()),
                                                          url.constData(), nullptr, kParseOptions));
}

// The href of the document's xml-stylesheet instruction; empty without one.
QString stylesheetHref(const xmlDoc* doc) {
    // Looks only at the top level of the document, where the instruction stands beside the root
    // element. An instruction without an href is passed over and the search goes on.
    for (const xmlNode* n = doc->children; n; n = n->next) {
        if (n->type != XML_PI_NODE || !n->name || !n->content) continue;
        if (QString::fromUtf8(reinterpret_cast<const char*>(n->name)) !=
            QLatin1String("xml-stylesheet"))
            continue;
        static const QRegularExpression href(
            QStringLiteral("href\\s*=\\s*(\"([^\"]*)\"|'([^']*)')"));
        const auto m = href.match(QString::fromUtf8(reinterpret_cast<const char*>(n->content)));
        // Group 2 holds a value in double quotes and group 3 one in single quotes. For
        // href='a.xsl' group 2 is null, so group 3 is taken.
        if (m.hasMatch()) return m.captured(2).isNull() ? m.captured(3) : m.captured(2);
    }
    return QString();
}

} // namespace

// Resolves href below folder, or returns an empty text when it is empty, a URL, absolute, or
// climbs out of the folder. "style\main.xsl" gives style/main.xsl below folder.
QString StylesheetFileOf(const QString& folder, const QString& href) {
    QString relative = href;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (relative.isEmpty() || isUrl(relative) || QFileInfo(relative).isAbsolute() ||
        (relative.size() > 1 && relative.at(1) == QLatin1Char(':')))
        return QString();
    // Cleaning must come before the test for "..": "a/../../b.xsl" shows only as "../b.xsl" that
    // it leaves the folder.
    const QString clean = QDir::cleanPath(relative);
    if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"))) return QString();
    return QDir(folder).filePath(clean);
}

RenderedReport RenderReport(const QString& xmlPath) {
    // Must precede the stylesheet parse, because imports are already loaded through safeLoader
    // there.
    setUp();
    RenderedReport out;
    QString path = xmlPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QByteArray bytes;
    if (!readBounded(path, bytes)) {
        out.error = QStringLiteral("The report %1 cannot be read.").arg(path);
        return out;
    }
    const auto doc = parse(bytes, path);
    if (!doc) {
        out.error = QStringLiteral("The report %1 is no XML document.").arg(path);
        return out;
    }
    const QString href = stylesheetHref(doc.get());
    const QString sheetPath = StylesheetFileOf(QFileInfo(path).absolutePath(), href);
    QByteArray sheetBytes;
    if (sheetPath.isEmpty() || !readBounded(sheetPath, sheetBytes)) {
        out.error = QStringLiteral("The report's stylesheet '%1' cannot be read.").arg(href);
        return out;
    }
    // Released from its smart pointer because a successful parse hands the document to the
    // stylesheet. Keeping both owners would free it twice.
    xmlDocPtr sheetDoc = parse(sheetBytes, sheetPath).release();
    std::unique_ptr<xsltStylesheet, StyleFree> style(sheetDoc ? xsltParseStylesheetDoc(sheetDoc)
                                                              : nullptr);
    if (!style) {
        if (sheetDoc) xmlFreeDoc(sheetDoc); // not taken over by a failed parse
        out.error = QStringLiteral("The stylesheet %1 is no XSLT stylesheet.").arg(sheetPath);
        return out;
    }
    std::unique_ptr<xsltSecurityPrefs, PrefsFree> prefs(xsltNewSecurityPrefs());
    // Reading local files is not in this list, so a stylesheet can still open them with
    // document().
    for (const xsltSecurityOption option : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                            XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
        xsltSetSecurityPrefs(prefs.get(), option, xsltSecurityForbid);
    // Declared after doc, style and prefs, so it is destroyed before them. The context points to
    // all three.
    std::unique_ptr<xsltTransformContext, ContextFree> context(
        xsltNewTransformContext(style.get(), doc.get()));
    if (!prefs || !context || xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) != 0) {
        out.error = QStringLiteral("The report cannot be rendered.");
        return out;
    }
    std::unique_ptr<xmlDoc, DocFree> result(
        xsltApplyStylesheetUser(style.get(), doc.get(), nullptr, nullptr, nullptr, context.get()));
    // A transformation stopped by a refused access still shows what it made.
    if (!result) {
        out.error = QStringLiteral("The report %1 cannot be rendered.").arg(path);
        return out;
    }
    xmlChar* html = nullptr;
    int length = 0;
    // libxslt can report success and still give no text when the result is empty, hence the extra
    // test for null.
    if (xsltSaveResultToString(&html, &length, result.get(), style.get()) != 0 || !html) {
        out.error = QStringLiteral("The report %1 cannot be rendered.").arg(path);
        return out;
    }
    out.html = QString::fromUtf8(reinterpret_cast<const char*>(html), length);
    // libxml2 allocated the buffer, so it must go back through xmlFree. The QString already has
    // its own copy.
    xmlFree(html);
    out.ok = true;
    return out;
}

} // namespace gui
