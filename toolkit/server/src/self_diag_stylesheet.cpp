// The stylesheet of the self-diagnosis reports, compiled into the library and written beside
// the first report of a folder, so a browser shows the report without the installation.
#include "tkserver/self_diag.h"

namespace tk {
namespace {

// The text starts right behind the opening bracket because an XML declaration must be the first
// thing in a document; a line break before it would make the stylesheet unreadable to an XML
// parser. The delimiter XSL is needed because the text holds a bracket followed by a quote, as
// after FileName in the concat call, where a plain raw string would end. The root element picks
// the page, LogFile or LogFileOsprey. A missing element leaves an empty cell in a fixed row and no
// row in a for-each. The result is green only when NumErrors is exactly 0; absent or 00 counts as
// error.
constexpr char kStylesheet[] = R"XSL(<?xml version="1.0" encoding="UTF-8"?>
<!-- Shows a VCI self-diagnosis report as an HTML page. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="UTF-8" indent="yes"/>

<xsl:template name="page-head">
  <xsl:param name="title"/>
  <head>
    <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
    <title><xsl:value-of select="$title"/></title>
    <style type="text/css">
      body { font-family: Arial, Helvetica, sans-serif; font-size: 10pt; color: #202020; }
      h1 { font-size: 16pt; color: #1f3a60; }
      h2 { font-size: 12pt; color: #1f3a60; border-bottom: 1px solid #1f3a60; margin-top: 18pt; }
      table { border-collapse: collapse; }
      th { background: #d8e0ea; text-align: left; padding: 2pt 6pt; }
      td { padding: 2pt 6pt; border-bottom: 1px solid #e0e0e0; vertical-align: top; }
      td.key { font-weight: bold; width: 14em; }
      .error { color: #b00000; font-weight: bold; }
      .ok { color: #007000; font-weight: bold; }
      pre { background: #f4f4f4; padding: 4pt; font-size: 9pt; }
    </style>
  </head>
</xsl:template>

<xsl:template name="row">
  <xsl:param name="key"/>
  <xsl:param name="value"/>
  <tr><td class="key"><xsl:value-of select="$key"/></td><td><xsl:value-of select="$value"/></td></tr>
</xsl:template>

<xsl:template name="file-text">
  <xsl:param name="title"/>
  <xsl:param name="text"/>
  <xsl:if test="string-length(normalize-space($text)) &gt; 0">
    <h2><xsl:value-of select="$title"/></h2>
    <pre><xsl:value-of select="$text"/></pre>
  </xsl:if>
</xsl:template>

<xsl:template match="LogFile">
  <html>
    <xsl:call-template name="page-head">
      <xsl:with-param name="title" select="concat('Self diagnosis ', FileName)"/>
    </xsl:call-template>
    <body>
      <h1>VCI self diagnosis</h1>

      <h2>Device information</h2>
      <table>
        <xsl:for-each select="Test/DeviceInformation/SerialNumber">
          <xsl:call-template name="row">
            <xsl:with-param name="key">Serial number</xsl:with-param>
            <xsl:with-param name="value" select="."/>
          </xsl:call-template>
        </xsl:for-each>
        <xsl:call-template name="row">
          <xsl:with-param name="key">Colour number</xsl:with-param>
          <xsl:with-param name="value" select="Test/DeviceInformation/ColorNumber"/>
        </xsl:call-template>
        <xsl:call-template name="row">
          <xsl:with-param name="key">Defect flag</xsl:with-param>
          <xsl:with-param name="value" select="Test/DeviceInformation/DefectFlag"/>
        </xsl:call-template>
        <xsl:for-each select="Test/DeviceInformation/Versions/Version">
          <xsl:call-template name="row">
            <xsl:with-param name="key" select="Type"/>
            <xsl:with-param name="value" select="Value"/>
          </xsl:call-template>
        </xsl:for-each>
      </table>

      <h2>Test information</h2>
      <table>
        <xsl:call-template name="row">
          <xsl:with-param name="key">Tester</xsl:with-param>
          <xsl:with-param name="value" select="Test/TestInformation/TesterName"/>
        </xsl:call-template>
        <xsl:for-each select="Test/TestInformation/Name">
          <xsl:call-template name="row">
            <xsl:with-param name="key">Test</xsl:with-param>
            <xsl:with-param name="value" select="."/>
          </xsl:call-template>
        </xsl:for-each>
        <xsl:call-template name="row">
          <xsl:with-param name="key">Software version</xsl:with-param>
          <xsl:with-param name="value" select="Test/TestInformation/SoftwareVersion"/>
        </xsl:call-template>
        <xsl:call-template name="row">
          <xsl:with-param name="key">Date</xsl:with-param>
          <xsl:with-param name="value" select="Test/TestInformation/Date"/>
        </xsl:call-template>
        <xsl:call-template name="row">
          <xsl:with-param name="key">Time</xsl:with-param>
          <xsl:with-param name="value" select="Test/TestInformation/Time"/>
        </xsl:call-template>
        <xsl:for-each select="Test/TestInformation/Settings/Setting">
          <xsl:call-template name="row">
            <xsl:with-param name="key" select="Testcase"/>
            <xsl:with-param name="value" select="Value"/>
          </xsl:call-template>
        </xsl:for-each>
      </table>

      <h2>Test result</h2>
      <table>
        <tr>
          <td class="key">Result</td>
          <td>
            <xsl:attribute name="class">
              <xsl:choose>
                <xsl:when test="Test/TestResult/NumErrors = '0'">ok</xsl:when>
                <xsl:otherwise>error</xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
            <xsl:value-of select="Test/TestResult/Result"/>
          </td>
        </tr>
        <xsl:call-template name="row">
          <xsl:with-param name="key">Errors</xsl:with-param>
          <xsl:with-param name="value" select="Test/TestResult/NumErrors"/>
        </xsl:call-template>
        <xsl:call-template name="row">
          <xsl:with-param name="key">Warnings</xsl:with-param>
          <xsl:with-param name="value" select="Test/TestResult/NumWarnings"/>
        </xsl:call-template>
        <xsl:call-template name="row">
          <xsl:with-param name="key">New defect flag</xsl:with-param>
          <xsl:with-param name="value" select="Test/TestResult/NewDefectFlag"/>
        </xsl:call-template>
        <xsl:for-each select="Test/Testcases/TestCase[Name = 'WLAN card test']">
          <xsl:call-template name="row">
            <xsl:with-param name="key">WLAN card test</xsl:with-param>
            <xsl:with-param name="value" select="Result"/>
          </xsl:call-template>
        </xsl:for-each>
      </table>

      <xsl:if test="Test/Initialisation/* or Test/Testcases/TestCase/LogMessage or Test/Testcases/TestCase/Error">
        <h2>Messages and errors</h2>
        <table>
          <xsl:for-each select="Test/Initialisation/*[not(self::Error)]">
            <xsl:call-template name="row">
              <xsl:with-param name="key" select="name()"/>
              <xsl:with-param name="value" select="."/>
            </xsl:call-template>
          </xsl:for-each>
          <xsl:for-each select="Test/Initialisation/Error | Test/Testcases/TestCase/Error">
            <tr class="error"><td class="key"><xsl:value-of select="Type"/></td><td><xsl:value-of select="Text"/></td></tr>
          </xsl:for-each>
          <xsl:for-each select="Test/Testcases/TestCase/LogMessage">
            <xsl:call-template name="row">
              <xsl:with-param name="key">Message</xsl:with-param>
              <xsl:with-param name="value" select="."/>
            </xsl:call-template>
          </xsl:for-each>
        </table>
      </xsl:if>

      <h2>Test cases</h2>
      <table>
        <tr><th>Number</th><th>Name</th><th>Result</th></tr>
        <xsl:for-each select="Test/Testcases/TestCase">
          <tr>
            <td><xsl:value-of select="Number"/></td>
            <td><xsl:value-of select="Name"/></td>
            <td><xsl:value-of select="Result"/></td>
          </tr>
        </xsl:for-each>
      </table>

      <h2>Device list</h2>
      <table>
        <tr>
          <th>Serial</th><th>Name</th><th>Type</th><th>Visible</th><th>Connected</th>
          <th>Medium</th><th>IP address</th><th>MAC LAN</th><th>MAC WLAN</th>
          <th>Selection</th><th>Auto selection</th><th>Remote</th><th>Deregistration</th>
        </tr>
        <xsl:for-each select="DeviceList/Device">
          <tr>
            <td><xsl:value-of select="Serial"/></td>
            <td><xsl:value-of select="Name"/></td>
            <td><xsl:value-of select="Type"/></td>
            <td><xsl:value-of select="Visible"/></td>
            <td><xsl:value-of select="Connected"/></td>
            <td><xsl:value-of select="Accessmedium"/></td>
            <td><xsl:value-of select="IpAddress"/></td>
            <td><xsl:value-of select="MacLAN"/></td>
            <td><xsl:value-of select="MacWLAN"/></td>
            <td><xsl:value-of select="Selection"/></td>
            <td><xsl:value-of select="AutoSelection"/></td>
            <td><xsl:value-of select="Remote"/></td>
            <td><xsl:value-of select="Deregister"/></td>
          </tr>
        </xsl:for-each>
      </table>

      <xsl:call-template name="file-text">
        <xsl:with-param name="title">Tester network</xsl:with-param>
        <xsl:with-param name="text" select="FileTesterNet"/>
      </xsl:call-template>
      <xsl:call-template name="file-text">
        <xsl:with-param name="title">VCI network</xsl:with-param>
        <xsl:with-param name="text" select="FileNetwork"/>
      </xsl:call-template>
      <xsl:call-template name="file-text">
        <xsl:with-param name="title">Multicast and broadcast</xsl:with-param>
        <xsl:with-param name="text" select="FileMultiBroadCast"/>
      </xsl:call-template>
      <xsl:call-template name="file-text">
        <xsl:with-param name="title">Ping</xsl:with-param>
        <xsl:with-param name="text" select="FilePing"/>
      </xsl:call-template>
      <xsl:call-template name="file-text">
        <xsl:with-param name="title">DHCP</xsl:with-param>
        <xsl:with-param name="text" select="FileDHCP"/>
      </xsl:call-template>
      <xsl:call-template name="file-text">
        <xsl:with-param name="title">WLAN roaming</xsl:with-param>
        <xsl:with-param name="text" select="FileRoaming"/>
      </xsl:call-template>
      <xsl:call-template name="file-text">
        <xsl:with-param name="title">Original log</xsl:with-param>
        <xsl:with-param name="text" select="OriginalFile"/>
      </xsl:call-template>
    </body>
  </html>
</xsl:template>

<xsl:template match="LogFileOsprey">
  <html>
    <xsl:call-template name="page-head">
      <xsl:with-param name="title">Self diagnosis of a serial VCI</xsl:with-param>
    </xsl:call-template>
    <body>
      <h1>Self diagnosis of a serial VCI</h1>
      <pre><xsl:value-of select="."/></pre>
    </body>
  </html>
</xsl:template>

</xsl:stylesheet>
)XSL";

} // namespace

// Hands out a view of the array itself, so nothing is copied or allocated and the caller has
// nothing to free. The array has static storage, which keeps the view valid for the whole run of
// the program. It lives in an unnamed namespace, so other source files reach the text only through
// this function. Element names in the text, such as Test/TestResult/NumErrors, are matched by
// exact spelling, upper and lower case included, so renaming one in the report without changing it
// here leaves its cell empty and raises no error.
std::string_view TkSelfDiagStylesheet() {
    // sizeof counts the terminating zero of the literal, and the subtraction takes it off: for the
    // literal abc, sizeof is 4 and the view has 3 characters. With the zero left in, a file
    // written from the view would end in a zero byte, which XML does not allow. The length is
    // fixed at compile time, without a strlen over the text, but this holds only while kStylesheet
    // is an array; for a pointer, sizeof would give the pointer's size, 8 on a 64-bit system, and
    // the view would stop after 7 characters.
    return {kStylesheet, sizeof kStylesheet - 1};
}

} // namespace tk
