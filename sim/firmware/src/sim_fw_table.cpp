/*
 * Parses the line-based table text that describes a firmware file and turns the result into the
 * file's bytes. parseTable reads one statement a line into a Table, with number checking the
 * numeric fields and source fetching segment data; tableBytes then picks the writer for the chosen
 * layout. Statements depend on order: personality needs an image line before it, as does segment
 * outside the cld layout, and both go to the latest image.
 */
#include "simfirmware/sim_fw_table.h"

#include "simfirmware/sim_fw_crc.h"
#include "simfirmware/sim_fw_personality.h"
#include "simfirmware/sim_fw_source.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace simfw {
namespace {

// Accepts the whole string or nothing: strtoull must stop at the final zero. An overflowing value
// comes back as the largest unsigned long long, which exceeds every max passed here, so it is
// refused too.
bool number(const std::string& s, uint64_t max, uint64_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // Base 10 is named outright, so a leading zero does not mean octal: 010 is ten.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const unsigned long long v = std::strtoull(s.c_str(), &end, hex ? 16 : 10);
    if (!end || *end || s[0] == '-' || v > max) return false;
    *out = v;
    return true;
}

bool hexBytes(const std::string& s, std::vector<uint8_t>* out) {
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        uint64_t v = 0;
        // The prefix makes number read both digits as hex: 0102 gives 0x01 and 0x02, while 0G
        // stops at the G and fails.
        if (!number("0x" + s.substr(i, 2), 0xFF, &v)) return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

// The data of a segment source; false with a reason.
bool source(const std::string& spec, const std::string& folder, std::vector<uint8_t>* data,
            std::string* why) {
    const size_t colon = spec.find(':');
    const std::string kind = spec.substr(0, colon),
                      rest = colon == std::string::npos ? "" : spec.substr(colon + 1);
    if (kind == "hex") {
        if (hexBytes(rest, data)) return true;
        *why = "bad hex bytes";
    } else if (kind == "text") {
        data->assign(rest.begin(), rest.end());
        return true;
    } else if (kind == "fill") {
        // 3:0x5A splits into count 3 and byte 0x5A; the count limit is the same 0xFFFF that bounds
        // a file's data.
        const size_t c2 = rest.find(':');
        uint64_t count = 0, byte = 0;
        if (c2 != std::string::npos && number(rest.substr(0, c2), 0xFFFF, &count) &&
            number(rest.substr(c2 + 1), 0xFF, &byte)) {
            data->assign(size_t(count), uint8_t(byte));
            return true;
        }
        *why = "fill wants COUNT:BYTE";
    } else if (kind == "file") {
        // A relative path is taken from the given folder, not from the working directory.
        const std::string path = !rest.empty() && rest[0] == '/' ? rest : folder + "/" + rest;
        std::ifstream in(path, std::ios::binary);
        if (in) {
            data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (data->size() <= 0xFFFF) return true;
            *why = "file longer than a segment: " + path;
        } else {
            *why = "cannot read " + path;
        }
    } else {
        *why = "unknown source " + kind;
    }
    return false;
}

} // namespace

bool parseTable(const std::string& text, const std::string& folder, Table* table,
                std::string* error) {
    // Filled apart from the caller's table, which is thus unchanged after a failure.
    Table t;
    std::istringstream lines(text);
    std::string line;
    int number_ = 0;
    // number_ is captured by reference, so the message names the line being read at the time of
    // the call.
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(number_) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number_;
        // Tables with CRLF line ends leave the carriage return on the line, where it would become
        // part of a text: segment.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        std::istringstream words(line.substr(start));
        std::string word;
        words >> word;
        if (word == "layout") {
            std::string kind;
            words >> kind;
            if (kind == "plain")
                t.kind = Table::Kind::Plain;
            else if (kind == "gpd")
                t.kind = Table::Kind::Gpd;
            else if (kind == "image")
                t.kind = Table::Kind::Image;
            else if (kind == "cld")
                t.kind = Table::Kind::Cld;
            else if (kind == "source")
                t.kind = Table::Kind::Source;
            else
                return fail("unknown layout " + kind);
        } else if (word == "include" || word == "type") {
            std::string value;
            if (!(words >> value)) return fail(word + " wants a name");
            (word == "include" ? t.include : t.segmentType) = value;
        } else if (word == "crc32") {
            t.crc32 = true;
        } else if (word == "records") {
            std::string n;
            uint64_t v = 0;
            words >> n;
            // A missing count leaves n empty, which number refuses, so it fails here as zero does.
            if (!number(n, 255, &v) || v == 0) return fail("records wants 1 to 255");
            t.cld.recordBytes = unsigned(v);
        } else if (word == "image") {
            Image image;
            if (!(words >> image.name)) return fail("image wants a name");
            for (std::string field; words >> field;) {
                const size_t eq = field.find('=');
                uint64_t v = 0;
                // Without an equals sign the key is the whole field and the value empty, which no
                // branch below accepts.
                const std::string key = field.substr(0, eq);
                const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
                if (key == "version" && number(value, 0xFFFF, &v))
                    image.version = uint16_t(v);
                else if (key == "build" && number(value, 0xFF, &v))
                    image.build = uint8_t(v);
                else if (key == "date" && number(value, 0xFFFFFFFF, &v))
                    image.date = uint32_t(v);
                else
                    return fail("bad image field " + field);
            }
            t.container.images.push_back(image);
        } else if (word == "personality") {
            Personality p;
            if (!(words >> p.name)) return fail("personality wants a name");
            for (std::string field; words >> field;) {
                const size_t eq = field.find('=');
                // An empty key is refused, but an empty value such as mode= is allowed.
                if (eq == std::string::npos || eq == 0) return fail("bad setting " + field);
                p.values.push_back({field.substr(0, eq), field.substr(eq + 1)});
            }
            if (t.container.images.empty()) return fail("personality before any image");
            auto& segments = t.container.images.back().segments;
            // It goes in front of the segments already read because imagePersonality looks only at
            // segment 0.
            segments.insert(segments.begin(), personalitySegment(p));
        } else if (word == "segment") {
            std::string address, spec;
            uint64_t a = 0;
            words >> address;
            // The rest of the line is taken whole, so a text: source may hold spaces.
            std::getline(words, spec);
            spec.erase(0, spec.find_first_not_of(" \t"));
            if (!number(address, 0xFFFFFFFF, &a)) return fail("bad address " + address);
            Segment s;
            s.address = uint32_t(a);
            std::string why;
            if (!source(spec, folder, &s.data, &why)) return fail(why);
            // The kind known at this line decides, so layout cld has to stand above its segment
            // lines.
            if (t.kind == Table::Kind::Cld) {
                t.cld.blocks.push_back(s);
            } else {
                if (t.container.images.empty()) return fail("segment before any image");
                t.container.images.back().segments.push_back(s);
            }
        } else {
            return fail("unknown statement " + word);
        }
    }
    // tableBytes takes front() for this kind, so the count is checked before the table is handed
    // out.
    if (t.kind == Table::Kind::Image && t.container.images.size() != 1)
        return fail("an image file holds exactly one image");
    t.container.layout = t.kind == Table::Kind::Gpd ? Layout::Gpd : Layout::Plain;
    *table = t;
    return true;
}

std::vector<uint8_t> tableBytes(const Table& table) {
    std::vector<uint8_t> bytes;
    switch (table.kind) {
    case Table::Kind::Cld: {
        const std::string text = cldText(table.cld);
        bytes.assign(text.begin(), text.end());
        break;
    }
    case Table::Kind::Image:
        bytes = imageBytes(table.container.images.front());
        break;
    case Table::Kind::Source: {
        const std::string text = sourceText(table);
        bytes.assign(text.begin(), text.end());
        break;
    }
    // Plain and Gpd share one writer; parseTable has put the difference into container.layout.
    default:
        bytes = containerBytes(table.container);
        break;
    }
    // Appended last, behind the finished bytes of whichever layout was written.
    if (table.crc32) appendCrc32(bytes);
    return bytes;
}

} // namespace simfw
