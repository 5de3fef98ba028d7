/*
 * Keeps a simulated flash as a text file of "monitor", "size" and "entry" lines, with a log beside
 * it that grows line by line. writeFlashFile() and readFlashFile() share this format, and the
 * reader passes over lines it can't parse, so a damaged line costs only itself. flashSignature()
 * joins the same entry lines into one string, which lets a caller detect a change by comparing
 * strings.
 */
#include "dprsim/flash_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dprsim {
namespace {

bool number(const std::string& text, uint32_t* value) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // Base 0 takes decimal, 0x hexadecimal and leading-zero octal, so "010" gives 8. An empty text
    // needs its own test, because strtoul() would end at the terminator and return 0 as if it had
    // read a number.
    if (text.empty() || *end || v > 0xFFFFFFFFul) return false;
    *value = uint32_t(v);
    return true;
}

std::string entryLine(const flashmon::Entry& e) {
    char line[160];
    std::snprintf(line, sizeof line, "entry %s %c %u %u 0x%X 0x%X", e.name.c_str(), char(e.type),
                  unsigned(e.kind), unsigned(e.length), unsigned(e.value), unsigned(e.crc));
    return line;
}

} // namespace

std::string flashFilePath(const std::string& boardPath) {
    // Only the last extension goes: "a.b.txt" gives "a.b.flash", and a path without a dot just
    // gets the suffix.
    const size_t dot = boardPath.rfind('.');
    return (dot == std::string::npos ? boardPath : boardPath.substr(0, dot)) + ".flash";
}

std::string flashLogPath(const std::string& flashPath) {
    return flashPath + "log";
}

FlashFile readFlashFile(const std::string& path) {
    FlashFile flash;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "monitor") {
            std::string v, k;
            words >> v >> k;
            uint32_t version = 0, kind = 0;
            if (v == "none") {
                flash.monitor = false;
            } else if (number(v, &version) && number(k, &kind) && version <= 0xFFFF &&
                       kind <= 0xFF) {
                flash.monitor = true;
                flash.monitorVersion = uint16_t(version);
                flash.monitorKind = uint8_t(kind);
            }
        } else if (what == "size") {
            std::string v;
            words >> v;
            uint32_t size = 0;
            if (number(v, &size)) flash.size = size;
        } else if (what == "entry") {
            std::string name, type, kind, length, value, crc, personality;
            words >> name >> type >> kind >> length >> value >> crc >> personality;
            FlashFileEntry f;
            uint32_t k = 0;
            // Words missing from a short line stay empty and fail number(), so the entry is
            // dropped. A missing personality is allowed.
            if (name.empty() || name.size() > 20 || type.size() != 1 || !number(kind, &k) ||
                k > 0xFF || !number(length, &f.entry.length) || !number(value, &f.entry.value) ||
                !number(crc, &f.entry.crc))
                continue;
            f.entry.name = name;
            f.entry.type = uint8_t(type[0]);
            f.entry.kind = uint8_t(k);
            f.personality = personality;
            flash.entries.push_back(std::move(f));
        }
    }
    return flash;
}

bool writeFlashFile(const std::string& path, const FlashFile& flash) {
    // The new text goes to a second file first. The inner block closes that stream before the
    // rename, and on POSIX the rename replaces the old file in one step.
    const std::string aside = path + ".new";
    {
        std::ofstream out(aside, std::ios::trunc);
        if (flash.monitor)
            out << "monitor " << flash.monitorVersion << " " << unsigned(flash.monitorKind) << "\n";
        else
            out << "monitor none\n";
        out << "size " << flash.size << "\n";
        for (const FlashFileEntry& f : flash.entries) {
            out << entryLine(f.entry);
            if (!f.personality.empty()) out << " " << f.personality;
            out << "\n";
        }
        if (!out) return false;
    }
    return std::rename(aside.c_str(), path.c_str()) == 0;
}

void appendFlashLog(const std::string& flashPath, const std::string& line) {
    // The temporary stream closes at the end of the statement, so the line isn't held back in a
    // buffer.
    std::ofstream(flashLogPath(flashPath), std::ios::app) << line << "\n";
}

std::vector<std::string> readFlashLog(const std::string& flashPath) {
    std::vector<std::string> lines;
    std::ifstream in(flashLogPath(flashPath));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string flashSignature(const std::vector<flashmon::Entry>& entries) {
    std::string s;
    for (const flashmon::Entry& e : entries)
        s += entryLine(e) + "\n";
    return s;
}

} // namespace dprsim
