#include "builtin_encoding.h"

#include "../package/frame.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#include <strings.h>
#endif

namespace quillmark {
namespace {

// What the platform makes of a few bytes taken on their own.
enum class Outcome : unsigned char {
    One,        // exactly one character
    Invalid,    // no character, or more than one
    Incomplete, // the start of a longer sequence
    Shift,      // taken without a character: a shift of state
};

struct Converter {
#if defined(_WIN32)
    UINT codePage;
#else
    iconv_t iconv;
#endif
    unsigned char length[256]; // of the sequence each first byte starts; 0 for a single byte
    // Expat asks about each sequence twice or more (is it a name character, then which one):
    // the last answer is kept.
    unsigned char last[4];
    int lastLength;
    int lastValue;
    // Answers for two-byte sequences, a table per first byte made when that byte first leads
    // one (0: not asked yet): the platform's converter costs about a thousand instructions a
    // call, a table look-up a few.
    int* pairs[256];
};

// A map entry while the platform's part still has to say how long the sequence is.
constexpr int kLead = -100;

bool open(Converter* c, const char* name);
void close(Converter* c);
Outcome convertBytes(Converter* c, const unsigned char* bytes, int n, std::uint32_t* character);
// Fills the map's single bytes (kLead for the first bytes of longer sequences). False for an
// encoding whose state shifts.
bool describeBytes(Converter* c, int map[256]);
// Replaces each kLead by its sequence length (-2 to -4), or -1 when nothing starts there.
// False when the length is not given by the first byte.
bool describeSequences(Converter* c, int map[256]);

// The name with an "x-" prefix taken off: documents use x-sjis, x-euc-jp ... for names the
// platform knows without it.
const char* unprefixed(const char* name) {
    return (name[0] == 'x' || name[0] == 'X') && name[1] == '-' ? name + 2 : nullptr;
}

#if defined(_WIN32)

struct NamedPage {
    const char* name;
    UINT codePage;
};
constexpr NamedPage kNamedPages[] = {
    {"shift_jis", 932},   {"sjis", 932},           {"ms_kanji", 932}, {"csshiftjis", 932},
    {"windows-31j", 932}, {"euc-jp", 20932},       {"eucjp", 20932},  {"euc-kr", 949},
    {"euckr", 949},       {"ks_c_5601-1987", 949}, {"uhc", 949},      {"gbk", 936},
    {"gb2312", 936},      {"euc-cn", 936},         {"big5", 950},     {"cn-big5", 950},
    {"csbig5", 950},      {"koi8-r", 20866},       {"koi8-u", 21866}, {"macintosh", 10000},
    {"mac", 10000},       {"tis-620", 874},        {"latin2", 28592}, {"latin3", 28593},
    {"latin4", 28594},    {"latin5", 28599},       {"latin9", 28605}, {"cyrillic", 28595},
    {"arabic", 28596},    {"greek", 28597},        {"hebrew", 28598}, {"latin1", 28591},
};

// The number after a prefix, when nothing else follows it.
UINT numberAfter(const char* name, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    if (_strnicmp(name, prefix, n) != 0 || !name[n]) return 0;
    UINT number = 0;
    for (const char* p = name + n; *p; ++p) {
        if (*p < '0' || *p > '9' || number > 99999) return 0;
        number = number * 10 + static_cast<UINT>(*p - '0');
    }
    return number;
}

// Windows names its code pages by number: windows-1252, cp1252, ibm866, iso-8859-2 ... and a
// few by the names web pages use.
UINT codePageOf(const char* name) {
    for (const NamedPage& page : kNamedPages)
        if (_stricmp(name, page.name) == 0) return page.codePage;
    for (const char* prefix : {"windows-", "cp", "ibm", "ibm-", "ms"})
        if (UINT number = numberAfter(name, prefix)) return number;
    for (const char* prefix : {"iso-8859-", "iso8859-", "iso_8859-"}) {
        UINT part = numberAfter(name, prefix);
        if (part >= 1 && part <= 16) return 28590 + part;
    }
    return 0;
}

bool open(Converter* c, const char* name) {
    UINT codePage = codePageOf(name);
    if (!codePage && unprefixed(name)) codePage = codePageOf(unprefixed(name));
    // Code pages of more than two bytes a character are stateful or not told apart by their
    // first byte (UTF-7, the ISO-2022 pages, GB18030).
    CPINFO info;
    if (!codePage || !IsValidCodePage(codePage) || !GetCPInfo(codePage, &info) ||
        info.MaxCharSize > 2)
        return false;
    c->codePage = codePage;
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2)
        for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1]; ++b) c->length[b] = 2;
    return true;
}

void close(Converter*) {}

Outcome convertBytes(Converter* c, const unsigned char* bytes, int n, std::uint32_t* character) {
    wchar_t out[2];
    int count = MultiByteToWideChar(c->codePage, MB_ERR_INVALID_CHARS,
                                    reinterpret_cast<const char*>(bytes), n, out, 2);
    // Two UTF-16 units are a character above U+FFFF, which Expat does not take either.
    if (count != 1 || (out[0] >= 0xD800 && out[0] <= 0xDFFF)) return Outcome::Invalid;
    *character = out[0];
    return Outcome::One;
}

bool describeBytes(Converter* c, int map[256]) {
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<unsigned char>(b);
        std::uint32_t character = 0;
        if (c->length[b])
            map[b] = kLead;
        else
            map[b] = convertBytes(c, &byte, 1, &character) == Outcome::One
                         ? static_cast<int>(character)
                         : -1;
    }
    return true;
}

bool describeSequences(Converter*, int map[256]) {
    for (int b = 0; b < 256; ++b)
        if (map[b] == kLead) map[b] = -2;
    return true;
}

#else

bool open(Converter* c, const char* name) {
    // Python's name for Windows' Korean code page, which glibc does not know.
    if (strcasecmp(name, "ks_c_5601-1987") == 0) name = "CP949";
    c->iconv = iconv_open("WCHAR_T", name);
    if (c->iconv == reinterpret_cast<iconv_t>(-1) && unprefixed(name))
        c->iconv = iconv_open("WCHAR_T", unprefixed(name));
    return c->iconv != reinterpret_cast<iconv_t>(-1);
}

void close(Converter* c) {
    iconv_close(c->iconv);
}

static_assert(sizeof(wchar_t) == 4, "glibc's WCHAR_T is UCS-4");

Outcome convertBytes(Converter* c, const unsigned char* bytes, int n, std::uint32_t* character) {
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
    std::size_t inLeft = static_cast<std::size_t>(n);
    std::uint32_t out[2];
    char* to = reinterpret_cast<char*>(out);
    std::size_t toLeft = sizeof out;
    constexpr auto kFailed = static_cast<std::size_t>(-1);
    bool converted = iconv(c->iconv, &in, &inLeft, &to, &toLeft) != kFailed;
    int error = errno;
    // Converters that combine characters hold the last one back until the input ends.
    if (converted) converted = iconv(c->iconv, nullptr, nullptr, &to, &toLeft) != kFailed;
    std::size_t count = (sizeof out - toLeft) / sizeof out[0];
    if (!converted) {
        iconv(c->iconv, nullptr, nullptr, nullptr, nullptr); // back to the initial state
        return error == EINVAL && count == 0 ? Outcome::Incomplete : Outcome::Invalid;
    }
    if (count == 0) return Outcome::Shift;
    if (count > 1) return Outcome::Invalid;
    *character = out[0];
    return Outcome::One;
}

bool describeBytes(Converter* c, int map[256]) {
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<unsigned char>(b);
        std::uint32_t character = 0;
        switch (convertBytes(c, &byte, 1, &character)) {
        case Outcome::One:
            map[b] = character <= 0xFFFF ? static_cast<int>(character) : -1;
            break;
        case Outcome::Invalid:
            map[b] = -1;
            break;
        case Outcome::Incomplete:
            map[b] = kLead;
            break;
        case Outcome::Shift:
            return false;
        }
    }
    return true;
}

constexpr unsigned kRefused = ~0u;

// The lengths (as bits 1 << length) of the sequences that go on from the first n bytes of s,
// or kRefused. Each further byte is tried: a length the first byte does not settle, or a
// shift of state, refuses the encoding.
unsigned lengthsAfter(Converter* c, unsigned char s[4], int n) {
    unsigned lengths = 0;
    bool longer[256] = {};
    bool anyLonger = false;
    for (int b = 0; b < 256; ++b) {
        s[n] = static_cast<unsigned char>(b);
        std::uint32_t character = 0;
        switch (convertBytes(c, s, n + 1, &character)) {
        case Outcome::One:
            lengths |= 1u << (n + 1);
            break;
        case Outcome::Invalid:
            break;
        case Outcome::Incomplete:
            longer[b] = anyLonger = true;
            break;
        case Outcome::Shift:
            return kRefused;
        }
    }
    if (anyLonger && (lengths || n + 1 == 4)) return kRefused;
    for (int b = 0; b < 256 && anyLonger; ++b) {
        if (!longer[b]) continue;
        s[n] = static_cast<unsigned char>(b);
        unsigned more = lengthsAfter(c, s, n + 1);
        if (more == kRefused) return kRefused;
        lengths |= more;
    }
    return lengths & (lengths - 1) ? kRefused : lengths;
}

bool describeSequences(Converter* c, int map[256]) {
    for (int b = 0; b < 256; ++b) {
        if (map[b] != kLead) continue;
        unsigned char s[4] = {static_cast<unsigned char>(b)};
        unsigned lengths = lengthsAfter(c, s, 1);
        if (lengths == kRefused) return false;
        int n = lengths == 0 ? 0 : lengths == 4 ? 2 : lengths == 8 ? 3 : 4;
        c->length[b] = static_cast<unsigned char>(n);
        map[b] = n ? -n : -1;
    }
    return true;
}

#endif

// Expat's own rule for a description: ASCII's characters that mean something in markup stand
// for themselves, and no other byte stands for one of them.
bool keepsMarkup(const int map[256]) {
    auto markup = [](int c) {
        return c >= 0 && c < 0x80 &&
               (c == '\t' || c == '\n' || c == '\r' || (c >= ' ' && c < 0x7F)) &&
               !std::strchr("$@\\^`{}~", c);
    };
    for (int b = 0; b < 256; ++b)
        if ((markup(b) || markup(map[b])) && map[b] != b) return false;
    return true;
}

// A sequence that does not convert, converts to more than one character, to one above U+FFFF
// (which Expat does not take from a converter) or to an ASCII character (which markup may not
// hide in a sequence) is malformed.
int XMLCALL convertSequence(void* data, const char* bytes) {
    auto* c = static_cast<Converter*>(data);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    int n = c->length[s[0]];
    if (n == 0) return -1; // Expat asks only for first bytes of sequences
    int* pair = nullptr;
    if (n == 2) {
        if (!c->pairs[s[0]]) {
            c->pairs[s[0]] = allocateArray<int>(256);
            std::memset(c->pairs[s[0]], 0, 256 * sizeof(int));
        }
        pair = &c->pairs[s[0]][s[1]];
        if (*pair) return *pair;
    } else if (n == c->lastLength && std::memcmp(s, c->last, static_cast<std::size_t>(n)) == 0) {
        return c->lastValue;
    }
    std::uint32_t character = 0;
    int value = convertBytes(c, s, n, &character) == Outcome::One && character >= 0x80 &&
                        character <= 0xFFFF
                    ? static_cast<int>(character)
                    : -1;
    if (pair) {
        *pair = value; // never 0: a character here is at least 0x80
        return value;
    }
    std::memcpy(c->last, s, static_cast<std::size_t>(n));
    c->lastLength = n;
    c->lastValue = value;
    return value;
}

void XMLCALL releaseConverter(void* data) {
    auto* c = static_cast<Converter*>(data);
    close(c);
    for (int* table : c->pairs) release(table);
    release(c);
}

} // namespace

int XMLCALL describeBuiltinEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    // A slash brings in the converter's options (//IGNORE would drop bytes unseen).
    if (!name || !*name || std::strchr(name, '/')) return 0;
    auto* c = static_cast<Converter*>(allocate(sizeof(Converter)));
    *c = Converter{};
    if (!open(c, name)) {
        release(c);
        return 0;
    }
    int* map = info->map;
    if (!describeBytes(c, map) || !keepsMarkup(map) || !describeSequences(c, map)) {
        releaseConverter(c);
        return 0;
    }
    bool sequences = false;
    for (unsigned char n : c->length) sequences = sequences || n;
    if (!sequences) { // the map says everything
        releaseConverter(c);
        return 1;
    }
    info->data = c;
    info->convert = convertSequence;
    info->release = releaseConverter;
    return 1;
}

} // namespace quillmark
