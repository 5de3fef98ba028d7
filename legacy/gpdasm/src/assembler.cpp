/*
 * Turns source text into an Image in one reading and a patching step. While run goes through the
 * lines, statement sends directives to directive and instructions to opcode and operand, which
 * append to image_.code and reserve zero bytes for operands. When the source ends, the fixups fill
 * those bytes, so an operand may name a label or function defined further down. Callee names
 * become indices last, from calls_, which runs parallel to the function table. Failures throw
 * AsmError, so a caller gets a complete Image or none; build passes that Image on to the writer.
 */
#include "gpdasm/gpdasm.h"

#include "legacydrv/gpd_image_format.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace gpdasm {

namespace {

struct Fixup {
    uint32_t at;      // where the operand goes (code-relative)
    unsigned width;   // 1, 2, 4
    std::string expr; // an expression, or a function for `fn`
    bool function;
    // Kept here because line_ already stands at the last source line when fixups are resolved.
    int line;
};

// Inside single quotes, white space and ';' count as text, so ' ' and ';' stay whole as character
// tokens. The quotes remain in the token because number looks for them.
std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    std::string t;
    bool quote = false;
    for (char c : line) {
        if (c == '\'') quote = !quote;
        if (!quote && c == ';') break;
        if (!quote && std::isspace(static_cast<unsigned char>(c))) {
            if (!t.empty()) out.push_back(t), t.clear();
        } else {
            t += c;
        }
    }
    if (!t.empty()) out.push_back(t);
    return out;
}

// Takes the whole token or fails and leaves *v alone, which is how callers tell a number from a
// name. Base 0 reads 0x10 as 16, but also 010 as octal 8.
bool number(const std::string& s, int64_t* v) {
    if (s.size() == 3 && s[0] == '\'' && s[2] == '\'') {
        *v = static_cast<unsigned char>(s[1]);
        return true;
    }
    if (s.empty()) return false;
    char* end = nullptr;
    const long long n = std::strtoll(s.c_str(), &end, 0);
    if (*end) return false;
    *v = n;
    return true;
}

class Assembler {
  public:
    explicit Assembler(uint32_t version) { image_.version = version; }

    // The members are not reset, so one Assembler serves one source.
    Image run(const std::string& source) {
        image_.functions.push_back(Function{}); // index 0
        std::istringstream in(source);
        std::string line;
        while (std::getline(in, line)) {
            ++line_;
            statement(tokens(line));
        }
        // No .func follows the last function, so its codeBytes is set here.
        close();
        for (const Fixup& f : fixups_)
            put(f.at, f.width, f.function ? functionIndex(f.expr, f.line) : eval(f.expr, f));
        for (size_t i = 1; i < image_.functions.size(); ++i) {
            Function& fn = image_.functions[i];
            for (const std::string& callee : calls_[i])
                fn.callees.push_back(uint16_t(functionIndex(callee, 0)));
        }
        return image_;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw AsmError("line " + std::to_string(line_) + ": " + what);
    }
    uint32_t pos() const { return uint32_t(image_.code.size()); }
    void emit(uint8_t b) { image_.code.push_back(b); }
    // Little-endian, with the bits above width dropped: -3 in two bytes is FD FF, and 0x12345
    // becomes 45 23. The bytes must exist already, as this does not grow the code.
    void put(uint32_t at, unsigned width, int64_t v) {
        for (unsigned i = 0; i < width; ++i)
            image_.code[at + i] = uint8_t(uint64_t(v) >> (8 * i));
    }
    void operand(unsigned width, const std::string& expr, bool function = false) {
        if (!inFunction_) fail("code outside a function");
        // Taken before the resize, so '.' means the operand's first byte. Reserving the full width
        // now keeps later labels and positions right.
        const uint32_t at = pos();
        image_.code.resize(at + width);
        fixups_.push_back({at, width, expr, function, line_});
        int64_t index = 0;
        // An index written as a number stays off the callee list.
        if (function && !number(expr, &index)) noteCallee(expr);
    }
    void opcode(int64_t op) {
        if (!inFunction_) fail("code outside a function");
        if (op < 0 || op > 0x4FF) fail("no such opcode");
        // For 0x341 the prefix is 0x100 - 3 = FD, followed by 41; opcodes up to 0xFF get no
        // prefix.
        if (op >= 0x100) emit(uint8_t(0x100 - (op >> 8))); // FF, FE, FD, FC
        emit(uint8_t(op));
    }
    // Adds to the last function's list in order of first use, without duplicates. With calls= the
    // written list stands and operands add nothing.
    void noteCallee(const std::string& name) {
        if (explicitCalls_) return;
        auto& list = calls_[image_.functions.size() - 1];
        for (const std::string& c : list)
            if (c == name) return;
        list.push_back(name);
    }

    // Each sign applies to the term after it: end-start+1 with end at 30 and start at 20 gives 11.
    // An empty term, as after a trailing '+', is looked up as a label and throws.
    int64_t eval(const std::string& expr, const Fixup& f) const {
        int64_t sum = 0;
        size_t i = 0;
        int sign = 1;
        while (i <= expr.size()) {
            size_t j = i;
            while (j < expr.size() && expr[j] != '+' && expr[j] != '-')
                ++j;
            const std::string term = expr.substr(i, j - i);
            int64_t v = 0;
            if (term == ".") {
                v = f.at;
            } else if (!number(term, &v)) {
                auto it = image_.labels.find(term);
                if (it == image_.labels.end())
                    throw AsmError("line " + std::to_string(f.line) + ": unknown label " + term);
                v = it->second;
            }
            sum += sign * v;
            if (j >= expr.size()) break;
            sign = expr[j] == '-' ? -1 : 1;
            i = j + 1;
        }
        return sum;
    }
    // A number is returned without a look at the table, so it may name an index that has no
    // function. If two functions share a name, the first one is found.
    int64_t functionIndex(const std::string& name, int line) const {
        int64_t v = 0;
        if (number(name, &v)) return v;
        for (size_t i = 1; i < image_.functions.size(); ++i)
            if (image_.functions[i].name == name) return int64_t(i);
        throw AsmError("line " + std::to_string(line) + ": unknown function " + name);
    }

    // The code length of the function that is open.
    void close() {
        if (!inFunction_) return;
        Function& f = image_.functions.back();
        // Reads back() and pos(), so it has to run before the next function is pushed and its
        // header emitted.
        f.codeBytes = pos() - f.codeAt;
        inFunction_ = false;
    }

    int64_t value(const std::vector<std::string>& t, size_t i) const {
        int64_t v = 0;
        if (i >= t.size() || !number(t[i], &v)) fail("a number is missing");
        return v;
    }

    // Empty text gives an empty list, so bw= is accepted; an empty item between two commas fails.
    std::vector<uint32_t> list(const std::string& text) const {
        std::vector<uint32_t> out;
        std::stringstream s(text);
        std::string item;
        while (std::getline(s, item, ',')) {
            int64_t v = 0;
            if (!number(item, &v)) fail("bad list " + text);
            out.push_back(uint32_t(v));
        }
        return out;
    }

    void function(const std::vector<std::string>& t) {
        if (t.size() < 2) fail(".func needs a name");
        close();
        Function f;
        f.name = t[1];
        // Set again by calls=, even an empty one, which then gives a function without callees
        // whatever its operands name.
        explicitCalls_ = false;
        // Paired with the push to image_.functions below, so that calls_[i] belongs to
        // functions[i].
        calls_.emplace_back();
        for (size_t i = 2; i < t.size(); ++i) {
            const size_t eq = t[i].find('=');
            if (eq == std::string::npos) fail("bad option " + t[i]);
            const std::string key = t[i].substr(0, eq), v = t[i].substr(eq + 1);
            int64_t n = 0;
            if (key == "autos" && number(v, &n)) {
                f.autos = uint16_t(n);
            } else if (key == "kind" && number(v, &n)) {
                f.kind = uint16_t(n);
            } else if (key == "bw") {
                for (uint32_t o : list(v))
                    f.backwalls.push_back(uint16_t(o));
            } else if (key == "calls") {
                explicitCalls_ = true;
                std::stringstream s(v);
                std::string name;
                while (std::getline(s, name, ','))
                    calls_.back().push_back(name);
            } else {
                fail("bad option " + t[i]);
            }
        }
        // The header counts as part of the function, so codeAt points at it, while a label after
        // the .func line lies behind it.
        f.codeAt = pos();
        image_.functions.push_back(f);
        inFunction_ = true;
        emit(uint8_t(f.autos));
        emit(uint8_t(f.autos >> 8));
        // The header's size depends on the version. With backwalls, autos=5 bw=1,3 emits 05 00 02
        // 00 01 00 03 00, eight bytes before the first instruction.
        if (GpdHasBackwalls(image_.version)) {
            emit(uint8_t(f.backwalls.size()));
            emit(uint8_t(f.backwalls.size() >> 8));
            for (uint16_t o : f.backwalls) {
                emit(uint8_t(o));
                emit(uint8_t(o >> 8));
            }
        }
    }

    // Two bytes of offset, one of count, then the data: .globalinit 0x10 1 2 appends 10 00 02 01
    // 02.
    void records(std::vector<uint8_t>& to, const std::vector<std::string>& t) {
        const int64_t offset = value(t, 1);
        // Cannot wrap below zero, because value has already failed if the offset is missing.
        const size_t n = t.size() - 2;
        if (n > 255) fail("a record holds at most 255 bytes");
        to.push_back(uint8_t(offset));
        to.push_back(uint8_t(offset >> 8));
        to.push_back(uint8_t(n));
        for (size_t i = 2; i < t.size(); ++i)
            to.push_back(uint8_t(value(t, i)));
    }

    void directive(const std::vector<std::string>& t) {
        const std::string& d = t[0];
        if (d == ".version") {
            // Headers already emitted have the layout of the earlier version, so it may not change
            // after the first .func.
            if (image_.functions.size() > 1) fail(".version after a function");
            image_.version = uint32_t(value(t, 1));
        } else if (d == ".stack") {
            image_.stackWords = uint16_t(value(t, 1));
        } else if (d == ".globals") {
            image_.globalSize = uint16_t(value(t, 1));
        } else if (d == ".comparams") {
            image_.comParamSize = uint16_t(value(t, 1));
        } else if (d == ".value") {
            image_.value = uint32_t(value(t, 1));
        } else if (d == ".globalinit") {
            records(image_.globalRecords, t);
        } else if (d == ".staticinit") {
            records(image_.staticRecords, t);
        } else if (d == ".gbackwall") {
            for (size_t i = 1; i < t.size(); ++i)
                image_.globalBackwalls.push_back(uint32_t(value(t, i)));
        } else if (d == ".cbackwall") {
            for (size_t i = 1; i < t.size(); ++i)
                image_.comParamBackwalls.push_back(uint32_t(value(t, i)));
        } else if (d == ".block") {
            // Also sets present, so a .block after .noblock brings the block back.
            image_.block = {true, uint32_t(value(t, 1)), uint32_t(value(t, 2)),
                            uint16_t(value(t, 3)), uint16_t(value(t, 4))};
        } else if (d == ".noblock") {
            image_.block.present = false;
        } else if (d == ".protocol" && t.size() > 1) {
            // With too few words, this and the other length-checked directives match no branch and
            // are reported as unknown.
            image_.protocolName = t[1];
        } else if (d == ".state" && t.size() > 1) {
            image_.states.push_back(t[1]);
        } else if (d == ".file" && t.size() > 3) {
            image_.files.push_back({t[1], uint32_t(value(t, 2)), uint32_t(value(t, 3))});
        } else if (d == ".dfunc" && t.size() > 2) {
            image_.debugFunctions.push_back({t[1], t[2]});
        } else if (d == ".nodebug") {
            image_.debug = false;
        } else if (d == ".codebase") {
            image_.codeBase = uint32_t(value(t, 1));
        } else if (d == ".line") {
            // Marks the next byte to be emitted; ahead of a .func that is the function's header.
            image_.lines.push_back({uint32_t(value(t, 1)), pos()});
        } else if (d == ".func") {
            function(t);
        } else {
            fail("unknown directive " + d);
        }
    }

    // Takes a copy because labels are cut off its front. The rest of a line runs as a statement of
    // its own: op 0x41 b 5 emits 41, then handles b 5.
    void statement(std::vector<std::string> t) {
        // Labels go first, so one may precede a directive: before .func on the same line it marks
        // the header. A lone ':' is no label and fails as an unknown statement.
        while (!t.empty() && t[0].size() > 1 && t[0].back() == ':') {
            const std::string label = t[0].substr(0, t[0].size() - 1);
            if (image_.labels.count(label)) fail("label defined twice: " + label);
            image_.labels[label] = pos();
            t.erase(t.begin());
        }
        if (t.empty()) return;
        if (t[0][0] == '.') return directive(t);
        const std::string& m = t[0];
        auto arg = [&](size_t i) -> const std::string& {
            if (i >= t.size()) fail(m + " needs an operand");
            return t[i];
        };
        if (m == "op") {
            opcode(value(t, 1));
            // Operands may follow on the same line.
            std::vector<std::string> rest(t.begin() + 2, t.end());
            if (!rest.empty()) statement(rest);
        } else if (m == "b" || m == "w" || m == "d") {
            operand(m == "b" ? 1 : m == "w" ? 2 : 4, arg(1));
            std::vector<std::string> rest(t.begin() + 2, t.end());
            if (!rest.empty()) statement(rest);
        } else if (m == "fn") {
            operand(1, arg(1), true);
            std::vector<std::string> rest(t.begin() + 2, t.end());
            if (!rest.empty()) statement(rest);
        } else if (m == "bytes") {
            if (!inFunction_) fail("code outside a function");
            for (size_t i = 1; i < t.size(); ++i)
                emit(uint8_t(value(t, i)));
        } else if (m == "push8") {
            opcode(0x41), operand(1, arg(1));
        } else if (m == "push16") {
            opcode(0x42), operand(2, arg(1));
        } else if (m == "push32") {
            opcode(0x43), operand(4, arg(1));
        } else if (m == "call") {
            opcode(0xB8), operand(1, arg(1), true);
        } else if (m == "callargs") {
            opcode(0xB6), operand(1, arg(1), true);
        } else if (m == "args") {
            opcode(0xB5);
        } else if (m == "ret") {
            opcode(0xBB);
        } else if (m == "retval") {
            opcode(0xB9);
        } else if (m == "retclose") {
            opcode(0xBA);
        } else if (m == "jf" || m == "jfz" || m == "jfnz") {
            // The distance counts from the operand, not the opcode: jf at 20 has its operand at
            // 21, so a label at 30 stores 9.
            opcode(m == "jf" ? 0xA5 : m == "jfz" ? 0xAB : 0xA9), operand(2, arg(1) + "-.");
        } else if (m == "jb") {
            // Subtracts the other way round to keep a backward distance positive: jb at 40 with
            // its label at 30 stores 41 - 30 = 11.
            opcode(0xA7), operand(2, ".-" + arg(1));
        } else {
            fail("unknown statement " + m);
        }
    }

    Image image_;
    std::vector<Fixup> fixups_;
    // Starts with one empty list to match the unused function 0.
    std::vector<std::vector<std::string>> calls_{{}};
    bool inFunction_ = false;
    bool explicitCalls_ = false;
    int line_ = 0;
};

} // namespace

// Compares names alone, so unlike functionIndex it does not read digits as an index.
uint16_t Image::index(const std::string& function) const {
    for (size_t i = 1; i < functions.size(); ++i)
        if (functions[i].name == function) return uint16_t(i);
    throw AsmError("unknown function " + function);
}

Image assemble(const std::string& source, uint32_t version) {
    return Assembler(version).run(source);
}

std::vector<uint8_t> build(const std::string& source, uint32_t version, Layout* layout,
                           Image* image) {
    Image made = assemble(source, version);
    std::vector<uint8_t> bytes = write(made, {}, layout);
    // Moved after write has read it; if assembling or writing throws, the caller's image stays as
    // it was.
    if (image) *image = std::move(made);
    return bytes;
}

} // namespace gpdasm
