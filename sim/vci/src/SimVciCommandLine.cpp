#include "simvci/SimVciCommandLine.h"

#include <textfmt/hex_text.h>
#include "vcicmd/VoltagePins.h"

#include <fstream>
#include <sstream>

namespace simvci {

namespace {

ScriptedReply& scriptFor(SimVciSettings& s, const std::string& line) {
    for (auto& [l, r] : s.scripts)
        if (l == line) return r;
    s.scripts.emplace_back(line, ScriptedReply{});
    return s.scripts.back().second;
}

// "LINE=>VALUE"
bool splitArrow(const std::string& v, std::string& line, std::string& value, std::string& error) {
    size_t at = v.find("=>");
    if (at == std::string::npos || at == 0) {
        error = "expected LINE=>VALUE, not '" + v + "'";
        return false;
    }
    line = v.substr(0, at);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    value = v.substr(at + 2);
    while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
    return true;
}

bool number(const std::string& v, uint32_t max, uint32_t& out, std::string& error) {
    if (!textfmt::parseDecimal(v, max, out)) {
        error = "'" + v + "' is not a number up to " + std::to_string(max);
        return false;
    }
    return true;
}

} // namespace

bool applySimVciDirective(const std::string& name, const std::string& value, SimVciSettings& out,
                          std::string& error) {
    uint32_t n = 0;
    std::string line, text;
    if (name == "address") {
        out.config.bindAddress = value;
    } else if (name == "port") {
        if (!number(value, 65535, n, error)) return false;
        out.config.port = uint16_t(n);
    } else if (name == "welcome") {
        std::string w;
        if (!unescapeText(value, w)) {
            error = "bad escape in the welcome line";
            return false;
        }
        // "none": the server greets with nothing at all.
        out.config.welcome = value == "none" ? "" : w + "\n";
    } else if (name == "idle-timeout-ms") {
        if (!number(value, 0x7FFFFFFF, n, error)) return false;
        out.config.idleTimeoutMs = n;
    } else if (name == "voltage") {
        size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "expected PIN=MV, not '" + value + "'";
            return false;
        }
        std::string pin = value.substr(0, eq);
        bool known = vcicmd::voltagePinIndex(pin) >= 0;
        std::string mv = value.substr(eq + 1);
        bool negative = !mv.empty() && mv[0] == '-';
        if (!known) {
            error = "unknown pin '" + pin + "'";
            return false;
        }
        if (!number(negative ? mv.substr(1) : mv, 1000000, n, error)) return false;
        out.config.voltagesMv[pin] = negative ? -long(n) : long(n);
    } else if (name == "reply" || name == "reply-raw") {
        if (!splitArrow(value, line, text, error)) return false;
        std::string bytes;
        if (!unescapeText(text, bytes)) {
            error = "bad escape in the reply for '" + line + "'";
            return false;
        }
        if (name == "reply") bytes += '\n';
        ScriptedReply& r = scriptFor(out, line);
        r.bytes = bytes;
        r.silent = r.drop = false;
    } else if (name == "split") {
        if (!splitArrow(value, line, text, error) || !number(text, 65535, n, error)) return false;
        scriptFor(out, line).splitAt = n;
    } else if (name == "conn-state") {
        out.config.connState = value != "off";
    } else if (name == "discovery") {
        out.config.discovery = value != "off";
    } else if (name == "discovery-ports") {
        // Six ports separated by commas.
        std::istringstream words(value);
        int i = 0;
        for (std::string w; std::getline(words, w, ',') && i < 6; ++i) {
            if (!number(w, 65535, n, error)) return false;
            out.config.discoveryPorts[i] = uint16_t(n);
        }
        if (i != 6) {
            error = "discovery-ports needs six ports";
            return false;
        }
        out.config.discovery = true;
    } else if (name == "discovery-repeat") {
        if (!number(value, 10, n, error)) return false;
        out.config.discoveryRepeat = int(n);
    } else if (name == "discovery-flood") {
        if (!number(value, 1000000, n, error)) return false;
        out.config.discoveryFlood = int(n);
    } else if (name == "extract-drops") {
        out.config.extractDrops = value != "off";
    } else if (name == "selftest-port") {
        if (!number(value, 65535, n, error)) return false;
        out.config.selfTestPort = uint16_t(n);
    } else if (name == "selftest") {
        // Answers separated by commas.
        out.config.selfTestAnswers.clear();
        std::istringstream words(value);
        for (std::string w; std::getline(words, w, ',');)
            if (!w.empty()) out.config.selfTestAnswers.push_back(w);
    } else if (name == "auth-keys") {
        out.config.authKeyFile = value;
    } else if (name == "wlan") {
        out.config.wlan = value != "off";
    } else if (name == "task") {
        // NAME=>PROGRAM ARGS..., words separated by blanks.
        if (!splitArrow(value, line, text, error)) return false;
        std::vector<std::string> words;
        std::istringstream in(text);
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.empty() || words[0][0] != '/') {
            error = "task '" + line + "' needs the absolute path of its program";
            return false;
        }
        out.config.tasks[line] = words;
    } else if (name == "pdufw-port") {
        if (!number(value, 65535, n, error)) return false;
        out.config.pdufwPort = uint16_t(n);
    } else if (name == "selftest-task") {
        out.config.selfTestTask = value;
    } else if (name == "selftest-log") {
        if (!unescapeText(value, out.config.selfTestLog)) {
            error = "bad escape in the self-test log";
            return false;
        }
    } else if (name == "file") {
        // PATH=>TEXT: an absolute path on the VCI and its content, with escapes.
        if (!splitArrow(value, line, text, error)) return false;
        std::string bytes;
        if (line.empty() || line[0] != '/' || !unescapeText(text, bytes)) {
            error = "file needs an absolute path and a content, not '" + value + "'";
            return false;
        }
        out.config.files[line] = bytes;
    } else if (name == "cyclic-logs") {
        if (!number(value, 10, n, error)) return false;
        out.config.cyclicLogs = int(n);
    } else if (name == "delay") {
        if (!splitArrow(value, line, text, error) || !number(text, 3600000, n, error)) return false;
        scriptFor(out, line).delayMs = n;
    } else if (name == "silent" || name == "drop") {
        if (value.empty()) {
            error = name + " needs a command line";
            return false;
        }
        ScriptedReply& r = scriptFor(out, value);
        (name == "silent" ? r.silent : r.drop) = true;
    } else {
        error = "unknown setting '" + name + "'";
        return false;
    }
    return true;
}

bool parseSimVciSettings(const std::string& text, SimVciSettings& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] == '#') continue;
        size_t sp = line.find(' ', start);
        std::string name = line.substr(start, sp == std::string::npos ? sp : sp - start);
        std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (name == "settings" || !applySimVciDirective(name, value, out, error)) {
            if (name == "settings") error = "settings files do not nest";
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

bool parseSimVciCommandLine(const std::vector<std::string>& args, SimVciSettings& out,
                            std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            out.help = true;
            continue;
        }
        if (a.rfind("--", 0) != 0 || a.size() == 2) {
            error = "unknown argument '" + a + "'";
            return false;
        }
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        std::string name = a.substr(2), value = args[++i];
        if (name == "settings") {
            std::ifstream f(value);
            if (!f) {
                error = "cannot read " + value;
                return false;
            }
            std::stringstream s;
            s << f.rdbuf();
            if (!parseSimVciSettings(s.str(), out, error)) {
                error = value + ": " + error;
                return false;
            }
        } else if (!applySimVciDirective(name, value, out, error)) {
            return false;
        }
    }
    return true;
}

void applySimVciScripts(const SimVciSettings& settings, CSimVciServer& server) {
    for (const auto& [line, reply] : settings.scripts)
        server.script(line, reply);
}

const char* simVciUsage() {
    return "usage: simvci [--settings FILE] [--address 127.x.y.z|any] [--port N]\n"
           "              [--welcome LINE|none] [--conn-state on] [--idle-timeout-ms MS]\n"
           "              [--extract-drops on] [--selftest-port 4002] [--selftest PS=37,END]\n"
           "              [--discovery on] [--discovery-ports MCL,MCW,BQL,BQW,BAL,BAW]\n"
           "              [--discovery-repeat N] [--discovery-flood N]\n"
           "              [--voltage PIN=MV]... [--reply LINE=>TEXT]... [--reply-raw "
           "LINE=>BYTES]...\n"
           "              [--split LINE=>N]... [--delay LINE=>MS]... [--silent LINE]...\n"
           "              [--drop LINE]...\n"
           "              [--auth-keys FILE] [--wlan off] [--task NAME=>PROGRAM ARGS]...\n"
           "              [--pdufw-port N] [--selftest-task NAME] [--selftest-log TEXT]\n"
           "              [--cyclic-logs N] [--file PATH=>TEXT]...\n"
           "A simulated command server of the VCI. Prints one ready line with its port, then\n"
           "one line per connection event and per command line received, until SIGINT or\n"
           "SIGTERM; after a restart (LAN or WLAN COMMIT) the ready line of its new address.\n";
}

} // namespace simvci
