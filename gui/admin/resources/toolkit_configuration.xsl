<?xml version="1.0" encoding="UTF-8"?>
<!-- The device configuration report of the administration program: four tables side by side,
     general information, WLAN, LAN and software. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:template name="row">
    <xsl:param name="type"/>
    <xsl:param name="value"/>
    <tr>
      <td class="type"><xsl:value-of select="$type"/></td>
      <td class="data"><xsl:value-of select="$value"/>&#160;</td>
    </tr>
  </xsl:template>

  <xsl:template name="group">
    <xsl:param name="title"/>
    <tr><td class="group" colspan="2"><xsl:value-of select="$title"/></td></tr>
  </xsl:template>

  <xsl:template match="/Configuration">
    <html>
      <head>
        <title>Podlink Toolkit - device configuration</title>
        <style type="text/css">
          body { font-family: Verdana, sans-serif; font-size: 9px; background-color: #E0E0FF; }
          h1 { font-size: 12px; font-weight: bold; text-decoration: underline; }
          table.block { border-collapse: collapse; }
          td.title { font-weight: bold; padding-bottom: 4px; }
          th { text-align: left; font-weight: bold; padding: 2px 6px 2px 0px; }
          td.type { padding: 2px 6px 2px 0px; white-space: nowrap; }
          td.data { background-color: #FFFFFF; border-right: 1px solid #000000;
                    border-bottom: 1px solid #000000; padding: 2px 4px; }
          td.group { font-style: italic; padding-top: 6px; }
          td.cell { vertical-align: top; padding-right: 16px; }
        </style>
      </head>
      <body>
        <h1><b><u>Podlink Toolkit - device configuration</u></b></h1>
        <table>
          <tr>
            <td class="cell">
              <table class="block">
                <tr><td class="title" colspan="2">General information:</td></tr>
                <tr><th>Type</th><th>Version/Data</th></tr>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Colornumber</xsl:with-param>
                  <xsl:with-param name="value" select="General/ColorNumber"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Serialnumber</xsl:with-param>
                  <xsl:with-param name="value" select="General/SerialNumber"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Device state</xsl:with-param>
                  <xsl:with-param name="value" select="Hardware/State"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">HW-Version</xsl:with-param>
                  <xsl:with-param name="value" select="Hardware/Version"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Working State</xsl:with-param>
                  <xsl:with-param name="value" select="General/WorkingState"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Last used</xsl:with-param>
                  <xsl:with-param name="value" select="General/LastUsed"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Powersupply</xsl:with-param>
                  <xsl:with-param name="value" select="General/PowerSupply"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Toolkitversion</xsl:with-param>
                  <xsl:with-param name="value" select="General/ToolkitVersion"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Tester</xsl:with-param>
                  <xsl:with-param name="value" select="General/CurrentTester"/>
                </xsl:call-template>
              </table>
            </td>
            <td class="cell">
              <table class="block">
                <tr><td class="title" colspan="2">WLAN configuration:</td></tr>
                <tr><th>Type</th><th>Data</th></tr>
                <xsl:call-template name="group">
                  <xsl:with-param name="title">General</xsl:with-param>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">MAC address</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Base/MacAddress"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Mode</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Base/Mode"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Region</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Base/Region"/>
                </xsl:call-template>
                <xsl:call-template name="group">
                  <xsl:with-param name="title">Infrastructure</xsl:with-param>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">DHCP</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Infrastructure/DHCP"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">IP address</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Infrastructure/IpAddress"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Mask</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Infrastructure/Mask"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">SSID</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Infrastructure/SSID"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Encryption</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Infrastructure/KeyMode"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Key</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Infrastructure/Key"/>
                </xsl:call-template>
                <xsl:call-template name="group">
                  <xsl:with-param name="title">Ad-Hoc</xsl:with-param>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">IP address</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Adhoc/IpAddress"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Mask</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Adhoc/Mask"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">SSID</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Adhoc/SSID"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Encryption</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Adhoc/KeyMode"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Key</xsl:with-param>
                  <xsl:with-param name="value" select="WLan/Adhoc/Key"/>
                </xsl:call-template>
              </table>
            </td>
            <td class="cell">
              <table class="block">
                <tr><td class="title" colspan="2">LAN configuration:</td></tr>
                <tr><th>Type</th><th>Data</th></tr>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">MAC address</xsl:with-param>
                  <xsl:with-param name="value" select="Lan/MacAddress"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">get IP from:</xsl:with-param>
                  <xsl:with-param name="value" select="Lan/AUTO"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">IP address</xsl:with-param>
                  <xsl:with-param name="value" select="Lan/IpAddress"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Mask</xsl:with-param>
                  <xsl:with-param name="value" select="Lan/Mask"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Gateway</xsl:with-param>
                  <xsl:with-param name="value" select="Lan/Gateway"/>
                </xsl:call-template>
              </table>
            </td>
            <td class="cell">
              <table class="block">
                <tr><td class="title" colspan="2">Software:</td></tr>
                <tr><th>Type</th><th>Version/Data</th></tr>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">UBoot</xsl:with-param>
                  <xsl:with-param name="value" select="Software/UBoot"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">OS</xsl:with-param>
                  <xsl:with-param name="value" select="Software/OS"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">CSD</xsl:with-param>
                  <xsl:with-param name="value" select="Software/CSD"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">PmPic</xsl:with-param>
                  <xsl:with-param name="value" select="Software/PmPic"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">KASTOR</xsl:with-param>
                  <xsl:with-param name="value" select="Software/Kastor"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">SecPic</xsl:with-param>
                  <xsl:with-param name="value" select="Software/SecPic"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Atmel</xsl:with-param>
                  <xsl:with-param name="value" select="Software/Atmel"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">Release</xsl:with-param>
                  <xsl:with-param name="value" select="Software/Release"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">WLanDrv</xsl:with-param>
                  <xsl:with-param name="value" select="Software/WLanDrv"/>
                </xsl:call-template>
                <xsl:call-template name="row">
                  <xsl:with-param name="type">WLan type:</xsl:with-param>
                  <xsl:with-param name="value" select="Software/WLanVer"/>
                </xsl:call-template>
              </table>
            </td>
          </tr>
        </table>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
