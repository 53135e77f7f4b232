/*
 * Reads and writes single keys of an INI file. The file is split into lines that keep their own
 * line endings, and parse classifies each line as blank, comment, section header, key or other.
 * findSection, sectionEnd and findKey locate a key by case-insensitive names within the first
 * matching section. Reads return the trimmed, unquoted value, and the integer reader parses it
 * with base prefixes, wrapping modulo 2^32. Writes edit the line list in place, rejoin it and swap
 * the file in through a temporary file and a rename that keeps the old permission bits.
 */
#include "platform/Profile.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One line of the file; eol is "\n", "\r\n" or "" (last line without a line break), kept so that
// every line the write does not touch goes back byte for byte.
struct Line {
    std::string text;
    std::string eol;
};

// Other covers lines that are none of the rest, such as "[abc" without a closing bracket or an
// equals sign; "[a=b" becomes a Key named "[a".
enum class Kind { Blank, Comment, Section, Key, Other };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // key value, trimmed
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only ASCII letters; any other byte must match exactly.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

Parsed parse(std::string_view text, bool first) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // The byte order mark is stripped only on the file's first line, which is why callers pass
    // whether the line is first.
    if (first && text.starts_with(bom)) text.remove_prefix(bom.size());  // files saved by editors
    std::string_view t = trim(text);
    if (t.empty()) return {Kind::Blank, {}, {}};
    if (t.front() == ';') return {Kind::Comment, {}, {}};
    if (t.front() == '[') {
        std::size_t close = t.find(']');
        // Text after the bracket is ignored, so "[net] ; note" names section "net"; "[ ]" gives an
        // empty name.
        if (close != std::string_view::npos) return {Kind::Section, trim(t.substr(1, close - 1)), {}};
    }
    std::size_t eq = t.find('=');
    // Splits at the first equals sign, so "a=b=c" is key "a" with value "b=c".
    if (eq != std::string_view::npos) return {Kind::Key, trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
    return {Kind::Other, {}, {}};
}

// A final line break adds no empty line: "a\nb\n" gives two lines, each ending "\n", and "a\nb"
// gives a second line with empty eol; empty data gives no lines.
std::vector<Line> splitLines(const std::string& data) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back({data.substr(pos), ""});
            break;
        }
        // The nl > pos test keeps a line that is just "\n" from reading the previous line's last
        // byte as its carriage return.
        bool crlf = nl > pos && data[nl - 1] == '\r';
        std::size_t end = crlf ? nl - 1 : nl;
        lines.push_back({data.substr(pos, end - pos), crlf ? "\r\n" : "\n"});
        pos = nl + 1;
    }
    return lines;
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult readFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file is told apart from other open failures so that a write can create it while a
    // real error stops the write.
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    char buf[8192];
    for (;;) {  // ends at end of file or on an error; each pass consumes bytes
        ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::Failed;
        }
        // Bytes are appended to out, so the caller passes an empty string.
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

// Index of the header line of the first section called name, or none.
std::optional<std::size_t> findSection(const std::vector<Line>& lines, std::string_view name) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Parsed p = parse(lines[i].text, i == 0);
        if (p.kind == Kind::Section && sameName(p.name, name)) return i;
    }
    return std::nullopt;
}

// One past the last line of the section whose header is at index header.
std::size_t sectionEnd(const std::vector<Line>& lines, std::size_t header) {
    std::size_t i = header + 1;
    while (i < lines.size() && parse(lines[i].text, false).kind != Kind::Section) ++i;
    return i;
}

std::optional<std::size_t> findKey(const std::vector<Line>& lines, std::size_t header, std::size_t end,
                                   std::string_view key) {
    for (std::size_t i = header + 1; i < end; ++i) {
        Parsed p = parse(lines[i].text, false);
        // Only the first matching key in the range counts; later duplicates are neither read nor
        // updated.
        if (p.kind == Kind::Key && sameName(p.name, key)) return i;
    }
    return std::nullopt;
}

std::string_view unquote(std::string_view v) {
    // Quotes are removed only when the same quote ends the value: "\"x\"" gives x, while a lone
    // quote or mixed quotes stay as they are.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above every base used, so the digit loop stops at any other character.
    return 99;
}

// The platform's integer reader with base 0; it wraps modulo 2^32 instead of clamping.
std::uint32_t toUnsigned(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned base = 10;
    // A base prefix needs a character after the '0': "0" alone reads as 0, "0x1F" reads as 31,
    // "08" stays decimal and reads as 8.
    if (i + 1 < s.size() && s[i] == '0') {
        char p = lower(s[i + 1]);
        base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
        if (base != 10) i += 2;
    }
    std::uint32_t v = 0;
    for (; i < s.size() && static_cast<unsigned>(digitValue(s[i])) < base; ++i)
        v = v * base + static_cast<std::uint32_t>(digitValue(s[i]));
    // Overflow wraps through unsigned arithmetic, and a minus sign negates modulo 2^32, so "-1"
    // reads as 4294967295.
    return negative ? 0u - v : v;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    int interrupts = 0;
    while (done < data.size()) {  // each pass writes bytes, fails, or uses up one of a few retries
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // Up to 99 interrupted writes are retried; after that, or on any other error or a
        // zero-byte write, the whole write fails.
        if (n < 0 && errno == EINTR && ++interrupts < 100) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes data beside path and renames it over path, so readers see the old file or the new one, never half.
bool replaceFile(const std::string& path, const std::string& data, std::optional<mode_t> mode) {
    // The process id in the name keeps two processes writing the same file from sharing one
    // temporary.
    std::string temp = path + ".tmp." + std::to_string(::getpid());
    // The mode 0666 is still reduced by the umask; for a new file mode is empty, so the umask
    // alone decides.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Permissions are set before any data is written, and fsync runs before the rename so the new
    // name never points at unflushed data.
    bool ok = (!mode || ::fchmod(fd, *mode) == 0) && writeAll(fd, data) && ::fsync(fd) == 0;
    // close always runs, and its failure counts as a failed write too.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; the file is already complete, so a failure here is not reported.
    std::size_t slash = path.rfind('/');
    // For "a.ini" the directory is ".", for "/a.ini" it is "/", and for "cfg/a.ini" it is "cfg".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool writeProfile(const std::string& section, const std::string& key, const std::string& value,
                  const std::string& path) {
    // A line break in any part would split the entry and corrupt the file.
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) return false;

    std::string data;
    // A missing file is treated as empty, so the write creates it.
    ReadResult r = readFile(path, data);
    if (r == ReadResult::Failed) return false;
    std::optional<mode_t> mode;
    if (r == ReadResult::Ok) {
        struct stat st {};
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type;
        // if stat fails, the new file gets umask defaults.
        if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }

    std::vector<Line> lines = splitLines(data);
    std::string eol = "\n";
    // New lines use the first line's ending; an empty file, or one whose only line has no break,
    // falls back to "\n".
    if (!lines.empty() && !lines.front().eol.empty()) eol = lines.front().eol;
    Line entry{key + "=" + value, eol};

    auto insertAt = [&](std::size_t at, std::vector<Line> added) {
        // If the line before the insertion point has no break (the file's last line), it gets one,
        // so the new line does not run into it.
        if (at > 0 && lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    };

    if (auto header = findSection(lines, section)) {
        std::size_t end = sectionEnd(lines, *header);
        if (auto at = findKey(lines, *header, end, key)) {
            // Only the text is replaced; the line keeps its ending, but its spacing and quotes
            // become plain key=value.
            lines[*at].text = entry.text;
        } else {
            std::size_t last = end - 1;
            while (last > *header && parse(lines[last].text, false).kind == Kind::Blank) --last;
            insertAt(last + 1, {entry});
        }
    } else {
        std::vector<Line> added;
        // A blank separator line goes in only when the file is not empty and its last line is not
        // already blank.
        if (!lines.empty() && parse(lines.back().text, lines.size() == 1).kind != Kind::Blank)
            added.push_back({"", eol});
        added.push_back({"[" + section + "]", eol});
        added.push_back(entry);
        insertAt(lines.size(), std::move(added));
    }

    std::string out;
    out.reserve(data.size() + entry.text.size() + section.size() + 8);
    for (const Line& l : lines) out += l.text + l.eol;
    return replaceFile(path, out, mode);
}

// The unquoted value of the key, or none when the file, the section or the key is missing.
std::optional<std::string> readValue(const std::string& section, const std::string& key, const std::string& path) {
    std::string data;
    // A read failure is treated the same as a missing file.
    if (readFile(path, data) != ReadResult::Ok) return std::nullopt;
    std::vector<Line> lines = splitLines(data);
    auto header = findSection(lines, section);
    if (!header) return std::nullopt;
    auto at = findKey(lines, *header, sectionEnd(lines, *header), key);
    if (!at) return std::nullopt;
    return std::string(unquote(parse(lines[*at].text, false).value));
}

}  // namespace

unsigned GetPrivateProfileIntW(const std::string& section, const std::string& key, int defaultValue,
                               const std::string& path) {
    // A negative default wraps as well, so -1 comes back as 4294967295.
    const unsigned fallback = static_cast<unsigned>(defaultValue);
    try {
        std::optional<std::string> v = readValue(section, key, path);
        // An empty value, including "\"\"" after unquoting, also gives the default.
        if (!v || v->empty()) return fallback;
        return toUnsigned(*v);
    } catch (...) {
        return fallback;
    }
}

std::string GetPrivateProfileStringW(const std::string& section, const std::string& key,
                                     const std::string& defaultValue, const std::string& path) {
    try {
        return readValue(section, key, path).value_or(defaultValue);
    } catch (...) {
        return defaultValue;
    }
}

bool WritePrivateProfileStringW(const std::string& section, const std::string& key, const std::string& value,
                                const std::string& path) {
    try {
        return writeProfile(section, key, value, path);
    } catch (...) {
        return false;
    }
}
