// Reading and writing the REGEDIT4 text. Strings that would not survive a
// line-oriented quoted form (control characters, inner zeros, no terminator)
// are written as hex(1) so that every value reads back byte for byte.
#include "platform/win32/RegistryFile.h"

#include <cstdio>
#include <string>

namespace ndx::reg {

namespace {

// Run compares the whole first line with this, so leading blanks or a byte order mark make the
// file fail to parse.
constexpr std::string_view kHeader = "REGEDIT4";
constexpr size_t kHexBytesPerLine = 24;

// Escapes only the backslash and the quote, the same two that ReadQuoted accepts: C:\x is written
// as "C:\\x".
void AppendQuoted(std::string& out, std::string_view s)
{
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// A REG_SZ that the quoted form holds exactly: one terminating zero, nothing
// below 0x20 before it.
bool IsPlainString(const Value& v)
{
    // The last byte must be zero because the quoted form drops it and ValueLine adds it back. An
    // empty string is a single zero byte; a REG_SZ with no bytes at all goes out as hex(1).
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0) return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i)
        if (v.data[i] < 0x20) return false;
    return true;
}

void AppendHex(std::string& out, const std::vector<BYTE>& data)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out += ',';
            // Breaks after every 24 bytes: the comma stays on the old line, followed by a
            // backslash that ValueLine takes as a sign to continue. Breaking at a comma means no
            // byte is split.
            if (i % kHexBytesPerLine == 0) out += "\\\n  ";
        }
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
}

void AppendValue(std::string& out, const Value& v)
{
    // An empty name is the key's default value, which the text form writes as @.
    if (v.name.empty()) out += '@';
    else AppendQuoted(out, v.name);
    out += '=';
    char buf[32];
    if (IsPlainString(v)) {
        // The length leaves out the terminating zero.
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        // Built from the lowest byte up, so the text does not depend on the host's byte order: 2a
        // 00 00 00 becomes dword:0000002a. A REG_DWORD of another length falls through to hex(4),
        // which keeps its exact bytes.
        const DWORD d = static_cast<DWORD>(v.data[0]) | static_cast<DWORD>(v.data[1]) << 8 |
                        static_cast<DWORD>(v.data[2]) << 16 | static_cast<DWORD>(v.data[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(d));
        out += buf;
    } else {
        if (v.type == REG_BINARY) {
            out += "hex:";
        } else {
            std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
            out += buf;
        }
        AppendHex(out, v.data);
    }
    out += '\n';
}

// Recurses one call per key level, writing a parent before its subkeys. Subkeys pass always as
// true so that a key with no values still gets a section and survives a reload; a root without
// values needs none, as it exists in every tree.
void AppendKey(std::string& out, const std::string& path, const Key& key, bool always)
{
    if (always || !key.values.empty()) {
        out += '[';
        out += path;
        out += "]\n";
        for (const Value& v : key.values) AppendValue(out, v);
        out += '\n';
    }
    for (const auto& [name, child] : key.subkeys) AppendKey(out, path + '\\' + name, *child, true);
}

// Cursor over one logical line.
struct Cursor {
    std::string_view s;
    size_t at = 0;
    bool End() const { return at >= s.size(); }
    // Returns a zero at the end of the line, so callers can compare the next character without
    // testing End first.
    char Peek() const { return End() ? '\0' : s[at]; }
    void SkipBlanks()
    {
        while (!End() && (s[at] == ' ' || s[at] == '\t')) ++at;
    }
    // Moves only on a full match, which lets ValueLine try one form after another from the same
    // position.
    bool Take(std::string_view word)
    {
        if (s.substr(at, word.size()) != word) return false;
        at += word.size();
        return true;
    }
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects the cursor on the opening quote and leaves it just past the closing one. Text after that
// is left for the caller to judge.
bool ReadQuoted(Cursor& c, std::string& out, std::string& what)
{
    if (!c.Take("\"")) {
        what = "expected a quoted string";
        return false;
    }
    out.clear();
    while (!c.End()) {
        char ch = c.s[c.at++];
        if (ch == '"') return true;
        if (ch == '\\') {
            // A backslash as the last character on the line is an error too, because quoted
            // strings cannot continue on the next line.
            if (c.End() || (c.Peek() != '\\' && c.Peek() != '"')) {
                what = "unknown escape in a quoted string (only \\\\ and \\\" are used)";
                return false;
            }
            ch = c.s[c.at++];
        }
        out += ch;
    }
    what = "unterminated quoted string";
    return false;
}

// Bytes may have one or two digits: "1,ff" gives 01 ff. "123" fails for want of a comma after 12,
// and a trailing comma fails because a byte must follow it.
bool ReadHexBytes(std::string_view list, std::vector<BYTE>& out, std::string& what)
{
    out.clear();
    Cursor c{list};
    c.SkipBlanks();
    // An empty list is valid: AppendHex writes nothing for a value without data, and this reads it
    // back.
    if (c.End()) return true;
    for (;;) {
        c.SkipBlanks();
        int digits = 0;
        int byte = 0;
        while (!c.End() && HexValue(c.Peek()) >= 0 && digits < 2) {
            byte = byte * 16 + HexValue(c.s[c.at++]);
            ++digits;
        }
        if (digits == 0) {
            what = "expected a hexadecimal byte";
            return false;
        }
        out.push_back(static_cast<BYTE>(byte));
        c.SkipBlanks();
        if (c.End()) return true;
        if (!c.Take(",")) {
            what = "expected ',' between hexadecimal bytes";
            return false;
        }
    }
}

std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

class Parser {
public:
    Parser(std::string_view text, Tree& tree, ParseError& err) : text(text), tree(tree), err(err) {}

    bool Run()
    {
        // A file of zero bytes loads as an empty registry; any other text must start with the
        // header line.
        if (text.empty()) return true;
        std::string_view line;
        if (!NextLine(line) || line != kHeader) return Fail("the first line is not \"REGEDIT4\"");
        while (NextLine(line)) {
            Cursor c{line};
            c.SkipBlanks();
            if (c.End() || c.Peek() == ';') continue;
            if (c.Peek() == '[') {
                if (!Section(TrimRight(line.substr(c.at)))) return false;
            } else if (c.Peek() == '"' || c.Peek() == '@') {
                if (!ValueLine(c)) return false;
            } else {
                return Fail("unexpected text (expected a [key] or a \"name\"=value line)");
            }
        }
        return true;
    }

private:
    // Handles LF and CRLF endings and a last line without a newline. At the end pos may lie one
    // past the text, hence the >= test.
    bool NextLine(std::string_view& line)
    {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        // Continuation lines come through here too, so an error inside a long hex value reports
        // the physical line it was found on.
        ++lineNo;
        return true;
    }

    bool Fail(std::string what)
    {
        err.line = lineNo;
        err.what = std::move(what);
        return false;
    }

    bool Section(std::string_view s)
    {
        if (s.size() < 2 || s.back() != ']') return Fail("a key line must end with ']'");
        // Only the outer brackets go, so a key name may itself contain ']'.
        s = s.substr(1, s.size() - 2);
        size_t cut = s.find('\\');
        const int root = RootFromName(s.substr(0, cut));
        if (root < 0) return Fail("unknown root key");
        Key* key = &tree.roots[root];
        size_t depth = 0;
        // Walks the path one name at a time. For ROOT\A\B, cut starts at the first backslash; the
        // loop adds A, then B, and stops when no backslash is left. A line naming only a root
        // skips the loop.
        while (cut != std::string_view::npos) {
            s.remove_prefix(cut + 1);
            cut = s.find('\\');
            std::string_view name = s.substr(0, cut);
            if (!IsValidKeyName(name)) return Fail("invalid key name");
            // Also bounds the recursion in AppendKey when the loaded tree is saved.
            if (++depth > kMaxKeyDepth)
                return Fail("a key nested deeper than " + std::to_string(kMaxKeyDepth) + " levels");
            bool created = false;
            key = key->AddSubkey(name, created);
        }
        // Later value lines go to this key until the next section line.
        current = key;
        return true;
    }

    bool ValueLine(Cursor& c)
    {
        if (current == nullptr) return Fail("a value before the first [key]");
        std::string name;
        std::string what;
        // After @ the name stays empty, which is how the default value is stored.
        if (!c.Take("@") && !ReadQuoted(c, name, what)) return Fail(what);
        if (!IsValidValueName(name)) return Fail("invalid value name");
        c.SkipBlanks();
        if (!c.Take("=")) return Fail("expected '=' after the value name");
        c.SkipBlanks();
        std::vector<BYTE> data;
        DWORD type = REG_SZ;
        if (c.Peek() == '"') {
            std::string s;
            if (!ReadQuoted(c, s, what)) return Fail(what);
            data.assign(s.begin(), s.end());
            // Restores the terminating zero that AppendValue left out, so "" becomes one zero
            // byte.
            data.push_back(0);
        } else if (c.Take("dword:")) {
            std::string_view digits = TrimRight(c.s.substr(c.at));
            // Eight digits fill 32 bits exactly, so the multiplication below cannot overflow.
            if (digits.empty() || digits.size() > 8) return Fail("a dword needs 1 to 8 hexadecimal digits");
            DWORD d = 0;
            for (char ch : digits) {
                if (HexValue(ch) < 0) return Fail("a dword needs 1 to 8 hexadecimal digits");
                d = d * 16 + static_cast<DWORD>(HexValue(ch));
            }
            type = REG_DWORD;
            data = {static_cast<BYTE>(d), static_cast<BYTE>(d >> 8), static_cast<BYTE>(d >> 16),
                    static_cast<BYTE>(d >> 24)};
            c.at = c.s.size();
        } else if (c.Take("hex")) {
            type = REG_BINARY;
            if (c.Take("(")) {
                size_t close = c.s.find(')', c.at);
                // A missing ')' gives an empty view and so ends in the same error as hex().
                std::string_view digits = c.s.substr(c.at, close == std::string_view::npos ? 0 : close - c.at);
                if (digits.empty() || digits.size() > 8) return Fail("hex(type) needs a hexadecimal type");
                type = 0;
                for (char ch : digits) {
                    if (HexValue(ch) < 0) return Fail("hex(type) needs a hexadecimal type");
                    type = type * 16 + static_cast<DWORD>(HexValue(ch));
                }
                c.at = close + 1;
            }
            if (!c.Take(":")) return Fail("expected ':' after hex");
            // Long byte lists continue on the next line after a backslash.
            std::string list;
            std::string_view part = TrimRight(c.s.substr(c.at));
            // Each pass drops the backslash, keeps the piece and fetches the next line with its
            // indent removed, so "01,\" and "  02" join to "01,02". Blanks after the backslash are
            // tolerated.
            while (!part.empty() && part.back() == '\\') {
                part.remove_suffix(1);
                list += part;
                std::string_view next;
                if (!NextLine(next)) return Fail("the file ends inside a continued hex value");
                Cursor n{next};
                n.SkipBlanks();
                part = TrimRight(next.substr(n.at));
            }
            list += part;
            if (!ReadHexBytes(list, data, what)) return Fail(what);
            // The list has been used up, perhaps several lines further on, while c still views the
            // first line; moving it to the end satisfies the check for leftover text.
            c.at = c.s.size();
        } else {
            return Fail("unknown value form (expected \"text\", dword: or hex:)");
        }
        c.SkipBlanks();
        if (!c.End()) return Fail("unexpected text after the value");
        current->SetValue(name, type, std::move(data));
        return true;
    }

    // A view, not a copy: the caller's text must outlive the parser.
    std::string_view text;
    Tree& tree;
    ParseError& err;
    size_t pos = 0;
    int lineNo = 0;
    Key* current = nullptr;
};

} // namespace

std::string FormatRegistryText(const Tree& tree)
{
    std::string out(kHeader);
    out += "\n\n";
    // Roots are written in index order, so equal trees give equal text. With nothing in them the
    // output is just the header and a blank line, which parses back as an empty tree.
    for (int r = 0; r < kRootCount; ++r) AppendKey(out, RootName(r), tree.roots[r], false);
    return out;
}

// On failure the tree keeps what was read before the fault, so the caller must discard it.
bool ParseRegistryText(std::string_view text, Tree& tree, ParseError& err)
{
    return Parser(text, tree, err).Run();
}

} // namespace ndx::reg
