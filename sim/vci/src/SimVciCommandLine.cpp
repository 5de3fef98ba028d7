/*
 * Turns command line options and settings files into one SimVciSettings. Both ways end in
 * applySimVciDirective(), which checks a single name and value and stores the result:
 * parseSimVciCommandLine() hands it each option without the dashes, parseSimVciSettings() each
 * line of a file. Settings of the server itself land in out.config, while replies, delays and the
 * like are gathered per command line in out.scripts, which applySimVciScripts() later passes to a
 * server. The first error ends the parsing, and each level puts its own place in front of the
 * message.
 */
#include "simvci/SimVciCommandLine.h"

#include <textfmt/hex_text.h>
#include "vcicmd/VoltagePins.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

namespace simvci {

namespace {

// Every directive of a settings file is also an option ("--port 0"); "--settings" reads a file.
const OPT_tOption kOptions[] = {
    {"--settings", "FILE",
     "reads a settings file: one directive a line, \"port 0\"; '#'\n"
     "starts a comment line"},
    {"--address", "127.x.y.z|any", "the listen address (127.0.0.1; any: a free one)"},
    {"--port", "N", "the port (4349; 0: any free port, the ready line names it)"},
    {"--welcome", "LINE|none", "the welcome line (100 LAN 07 123456 available V12 40)"},
    {"--conn-state", "on|off", "CONN ATTACH reserves the VCI; GETSTATUS, READINFO follow it"},
    {"--idle-timeout-ms", "MS", "a silent connection is closed after MS (30000)"},
    {"--extract-drops", "on|off", "FILE EXTRACT of an existing archive cuts the connection"},
    {"--selftest-port", "N", "the self-test progress server on this port (4002)"},
    {"--selftest", "PS=37,END", "its answers to \"PS?\", in turn (the last repeats)"},
    {"--discovery", "on|off", "answers WHO-IS requests (multicast and broadcast)"},
    {"--discovery-ports", "A,B,C,D,E,F",
     "multicast LAN, WLAN; broadcast requests LAN, WLAN;\n"
     "answers LAN, WLAN"},
    {"--discovery-repeat", "N", "each answer sent N times"},
    {"--discovery-flood", "N", "behind each answer, N answers of VCIs that do not exist"},
    {"--voltage", "PIN=MV", "mV of a pin of \"PM GETVOLTAGE\" (OBD16=12345)"},
    {"--auth-keys", "FILE",
     "the attach handshake's key file (default: vciauth.keys of\n"
     "$VCI_PROGRAMDATA, else built-in keys)"},
    {"--wlan", "on|off", "off: no WLAN, \"WLAN GETMACADDR\" answers 000000000000"},
    {"--task", "NAME=>PROGRAM ARGS",
     "UTASK START NAME runs PROGRAM (absolute path); \"pdufw\"\n"
     "defaults to the engine built beside simvci"},
    {"--pdufw-port", "N", "PDUFW_PORT of the task's environment (0: a free port)"},
    {"--task-port", "NAME=>PORT",
     "the start of task NAME is answered once it listens on PORT of the\n"
     "VCI's address"},
    {"--selftest-task", "NAME", "the self-test: its progress starts again, LOGFILE.001 is made"},
    {"--selftest-log", "TEXT", "that log's text (escapes)"},
    {"--cyclic-logs", "N", "/cyclic_0.log to /cyclic_N-1.log on the VCI"},
    {"--file", "PATH=>TEXT", "a file on the VCI and its content (escapes)"},
    {"--reply", "LINE=>TEXT",
     "a reply for a command line or \"GROUP SUB\": TEXT with escapes,\n"
     "one LF added"},
    {"--reply-raw", "LINE=>BYTES", "the bytes exactly (escapes \\n \\r \\t \\\\ \\xHH)"},
    {"--split", "LINE=>N", "the reply goes out in two writes, the first of N bytes"},
    {"--trickle", "LINE=>MS", "the reply goes out a byte at a time, MS apart"},
    {"--delay", "LINE=>MS", "the reply comes MS later"},
    {"--silent", "LINE", "never answered"},
    {"--drop", "LINE", "the connection is closed instead"},
};

// Points at kOptions, the same table parseSimVciCommandLine() indexes with the number it gets from
// the option scan, so an option is added in one place.
const OPT_tUsage kUsage = {
    "simvci",
    "[options]",
    "The simulated command server of the VCI: welcome line, voltages by pin, scripted replies\n"
    "and delays per command, the attach handshake, user tasks (the engine) and restarts.",
    kOptions,
    OPT_COUNT(kOptions),
    "A COMMIT (LAN or WLAN) restarts the VCI when its script drops the connection or answers\n"
    "with a success code. A number set by SYSTEM SETNAME is its number in discovery from its\n"
    "next restart.\n"
    "Environment: VCI_PROGRAMDATA (the key file's folder), VCI_SIM_DIR.\n"
    "Prints its ready line with its port, then one line per connection event and per command\n"
    "line received. Exit codes: 0 after SIGINT or SIGTERM, 1 cannot listen, 2 bad command line\n"
    "or settings file.\n"};

// Finds the entry of a command line or adds an empty one, so several directives for one line add
// up: "reply X=>A" and "delay X=>500" fill the same ScriptedReply. Use the reference before the
// next entry is added.
ScriptedReply& scriptFor(SimVciSettings& s, const std::string& line) {
    for (auto& [l, r] : s.scripts)
        if (l == line) return r;
    s.scripts.emplace_back(line, ScriptedReply{});
    return s.scripts.back().second;
}

// "LINE=>VALUE"
bool splitArrow(const std::string& v, std::string& line, std::string& value, std::string& error) {
    // The first arrow splits, so the value may hold further ones. "PM GETVOLTAGE =>  5" gives "PM
    // GETVOLTAGE" and "5": blanks around the arrow go, all others stay. A reply that must begin
    // with a blank can write it as an escape, since escapes are resolved after this split.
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

// A regular file that can be read; false with a message naming it.
bool readableFile(const std::string& path, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // A directory passes stat() and may well be readable too, so the type is tested on its own.
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a file";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The limit is what lets callers narrow the result: with a max of 65535 the cast to uint16_t loses
// nothing.
bool number(const std::string& v, uint32_t max, uint32_t& out, std::string& error) {
    if (!textfmt::parseDecimal(v, max, out)) {
        error = "'" + v + "' is not a number up to " + std::to_string(max);
        return false;
    }
    return true;
}

} // namespace

// Takes the name without its dashes. A directive given twice replaces the earlier value, except
// that those working on scripts change only their own fields of the entry. On false, out may
// already be partly changed, so the caller must give up the whole settings object.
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
        // The LF is added here, so the value is written without one. An empty value therefore
        // still greets with a bare LF, unlike "none".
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
        // The sign is cut off before the digits are parsed: "OBD16=-500" parses 500 and stores
        // -500. Both directions share the limit of 1000000.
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
        // A reply given after "silent" or "drop" for the same line wins over them; a delay, split
        // or trickle set before stays in force.
        ScriptedReply& r = scriptFor(out, line);
        r.bytes = bytes;
        r.silent = r.drop = false;
    } else if (name == "split") {
        // The order matters: text is filled by splitArrow(), and number() runs only when that
        // succeeded.
        if (!splitArrow(value, line, text, error) || !number(text, 65535, n, error)) return false;
        scriptFor(out, line).splitAt = n;
    } else if (name == "trickle") {
        if (!splitArrow(value, line, text, error) || !number(text, 60000, n, error)) return false;
        scriptFor(out, line).trickleMs = n;
    } else if (name == "conn-state") {
        // Only "off" switches it off; every other word counts as on. The other on/off directives
        // read their value the same way.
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
        // With five ports the loop ends with i at 5 and the directive fails, although those five
        // are stored already.
        if (i != 6) {
            error = "discovery-ports needs six ports";
            return false;
        }
        // Naming the ports switches discovery on by itself; a later "discovery off" still turns it
        // off again.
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
        // Empty pieces are skipped: "PS=37,,END" makes two answers. An empty value leaves the list
        // empty, and the self-test server then answers END at once.
        for (std::string w; std::getline(words, w, ',');)
            if (!w.empty()) out.config.selfTestAnswers.push_back(w);
    } else if (name == "auth-keys") {
        // A key file named here must be there: the built-in keys would answer in its place.
        if (!readableFile(value, error)) return false;
        out.config.authKeyFile = value;
    } else if (name == "wlan") {
        out.config.wlan = value != "off";
    } else if (name == "task") {
        // NAME=>PROGRAM ARGS..., words separated by blanks.
        if (!splitArrow(value, line, text, error)) return false;
        std::vector<std::string> words;
        std::istringstream in(text);
        // Words are cut at white space and there is no quoting, so an argument cannot contain a
        // blank. Extraction gives no empty word, which is why words[0][0] below exists once the
        // list is not empty.
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.empty() || words[0][0] != '/') {
            error = "task '" + line + "' needs the absolute path of its program";
            return false;
        }
        // The first word is the program and the rest are its arguments; CImpl::setTasks() takes
        // them apart.
        out.config.tasks[line] = words;
    } else if (name == "task-port") {
        if (!splitArrow(value, line, text, error) || !number(text, 65535, n, error)) return false;
        out.config.taskPorts[line] = uint16_t(n);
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
        // line can be empty although splitArrow() succeeded, when only blanks stand before the
        // arrow; that test has to come before line[0].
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
        // The value is the command line itself, with no arrow. The flag is only added, so a reply
        // text stored earlier stays in the entry. When both flags are set the server lets the drop
        // win.
        ScriptedReply& r = scriptFor(out, value);
        (name == "silent" ? r.silent : r.drop) = true;
    } else {
        error = "unknown setting '" + name + "'";
        return false;
    }
    return true;
}

// Directives before a bad line stay applied in out. Blank and comment lines are counted too, so
// the number in the message is the one an editor shows.
bool parseSimVciSettings(const std::string& text, SimVciSettings& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Lets files with CR LF line ends through; otherwise the CR would become part of the
        // value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] == '#') continue;
        // "  port 0" has start 2 and sp 6, which gives the name "port" and the value "0". Only the
        // one blank after the name is removed: further blanks, also at the end of the line, belong
        // to the value.
        size_t sp = line.find(' ', start);
        std::string name = line.substr(start, sp == std::string::npos ? sp : sp - start);
        std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
        // applySimVciDirective() does not know "settings", so testing the name first replaces a
        // misleading "unknown setting" with a message that tells the reason.
        if (name == "settings" || !applySimVciDirective(name, value, out, error)) {
            if (name == "settings") error = "settings files do not nest";
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    return true;
}

// A settings file is applied in full at the moment its option is handled, into the same out.
// Options handled after it therefore overwrite its values, and those handled before it can be
// overwritten by it.
bool parseSimVciCommandLine(const std::vector<std::string>& args, SimVciSettings& out,
                            std::string& error) {
    return plat::scanOptions(simVciUsage(), args, out.help, error, [&](int i, const char* value) {
        // Skips the two dashes: "--port" becomes "port", the name a settings file uses.
        const std::string name = kOptions[i].name + 2;
        if (name != "settings") return applySimVciDirective(name, value, out, error);
        if (!readableFile(value, error)) return false;
        std::ifstream f(value);
        std::stringstream text;
        text << f.rdbuf();
        // Tests the file stream and not text: an empty file sets the fail bit of text only and
        // passes as a file without directives, while a file that did not open is neither good nor
        // at its end.
        if (!f.good() && !f.eof()) {
            error = std::string("cannot read ") + value;
            return false;
        }
        if (!parseSimVciSettings(text.str(), out, error)) {
            error = std::string(value) + ": " + error;
            return false;
        }
        return true;
    });
}

// Goes through CSimVciServer::script(), which takes the server's lock, so it can be used before or
// after start(). A script counts for commands handled after it was set.
void applySimVciScripts(const SimVciSettings& settings, CSimVciServer& server) {
    for (const auto& [line, reply] : settings.scripts)
        server.script(line, reply);
}

const OPT_tUsage& simVciUsage() {
    return kUsage;
}

} // namespace simvci
