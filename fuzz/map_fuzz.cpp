// The two ways an encoding Expat does not know is described. The map-text reader against a
// reference built on the C library's strtoll: the same 256 entries for any bytes. The platform's
// converter (input byte 0 picks the encoding): a document of the input's bytes through Expat
// with the built-in description gives the text iconv gives for the same bytes, or an error
// where iconv has no text; every sequence the map marks converts, from an exact-size copy, to
// what iconv makes of it alone.
#include "../handlers/builtin_encoding.h"
#include "../handlers/encoding.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <iconv.h>
#include <string>

namespace {

void reference(const std::string& text, std::int32_t map[256]) {
    const char* p = text.c_str(); // NUL-terminated: strtoll stops there as at any non-digit
    const char* end = p + text.size();
    int entry = 0;
    for (; entry < 256 && p < end; ++entry) {
        bool digit = std::isdigit(static_cast<unsigned char>(*p));
        bool minus = *p == '-' && p + 1 < end && std::isdigit(static_cast<unsigned char>(p[1]));
        if (!digit && !minus) {
            map[entry] = entry;
            ++p;
            continue;
        }
        char* after = nullptr;
        long long v = std::strtoll(p, &after, 0);
        map[entry] = static_cast<std::int32_t>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
        p = after < end ? after + 1 : end;
    }
    for (; entry < 256; ++entry) map[entry] = entry;
}

// Encodings without state or combining characters: iconv's text for a whole document is the
// text of its sequences one by one.
const char* const kEncodings[] = {"windows-1252", "KOI8-R", "ISO-8859-7", "Shift_JIS",
                                  "CP932",        "EUC-JP", "EUC-KR",     "GBK",
                                  "Big5",         "CP949",  "JOHAB"};
constexpr std::size_t kCount = sizeof kEncodings / sizeof kEncodings[0];

// iconv's UTF-8 text for bytes, or false when they do not convert whole.
bool iconvText(const char* encoding, const std::string& bytes, std::string* text) {
    iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    bool ok = iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    *text = out.substr(0, out.size() - toLeft);
    return ok;
}

void XMLCALL collect(void* data, const XML_Char* s, int len) {
    static_cast<std::string*>(data)->append(s, static_cast<std::size_t>(len));
}

// A sequence Expat would hand to the converter: its answer is iconv's single character from
// U+0080 to U+FFFF, else -1.
void checkSequences(const char* encoding, const XML_Encoding& info, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int entry = info.map[static_cast<unsigned char>(bytes[i])];
        if (entry > -2) continue;
        std::size_t n = static_cast<std::size_t>(-entry);
        if (i + n > bytes.size()) break;
        auto* copy = static_cast<char*>(std::malloc(n));
        std::memcpy(copy, bytes.data() + i, n);
        int got = info.convert(info.data, copy);
        std::free(copy);
        std::string text;
        int want = -1;
        if (iconvText(encoding, bytes.substr(i, n), &text)) {
            // one character of two or three UTF-8 bytes
            const auto* u = reinterpret_cast<const unsigned char*>(text.data());
            if (text.size() == 2 && (u[0] & 0xE0) == 0xC0)
                want = ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
            else if (text.size() == 3 && (u[0] & 0xF0) == 0xE0)
                want = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
        }
        if (got != want) std::abort();
        i += n - 1;
    }
}

void builtin(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const char* encoding = kEncodings[data[0] % kCount];
    // Markup characters and CR (which Expat turns into LF) would make text that differs.
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    for (char& c : body)
        if (c == '<' || c == '&' || c == '>' || c == '\r') c = 'x';

    // Each encoding's description is made once for the sequence checks; every parse below
    // makes its own, as parsers do.
    static XML_Encoding descriptions[kCount];
    static bool described[kCount];
    const std::size_t which = data[0] % kCount;
    XML_Encoding& info = descriptions[which];
    if (!described[which]) {
        for (int& e : info.map) e = -1;
        if (!quillmark::describeBuiltinEncoding(nullptr, encoding, &info)) std::abort();
        described[which] = true;
    }
    if (info.convert) checkSequences(encoding, info, body);

    XML_Parser parser = XML_ParserCreate(encoding);
    XML_SetUnknownEncodingHandler(parser, quillmark::describeBuiltinEncoding, nullptr);
    std::string text;
    XML_SetUserData(parser, &text);
    XML_SetCharacterDataHandler(parser, collect);
    std::string doc = "<a>" + body + "</a>";
    bool parsed = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    std::string want;
    bool converts = iconvText(encoding, body, &want);
    if (parsed && (!converts || text != want)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    builtin(data, size);
    // An exact-size copy: the reader must not look past its length.
    auto* bytes = static_cast<char*>(std::malloc(size ? size : 1));
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(data[i]);
    std::int32_t got[256], want[256];
    for (auto& e : got) e = 0x5a5a5a5a;
    quillmark::readEncodingMap(bytes, size, got);
    reference(std::string(bytes, size), want);
    std::free(bytes);
    for (int i = 0; i < 256; ++i)
        if (got[i] != want[i]) std::abort();
    std::int32_t empty[256];
    quillmark::readEncodingMap(nullptr, 0, empty);
    for (int i = 0; i < 256; ++i)
        if (empty[i] != i) std::abort();
    return 0;
}
