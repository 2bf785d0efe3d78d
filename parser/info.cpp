// The Expat in use (its version and features), and the limits of its billion-laughs protection.
// Expat declares those settings only for builds with DTD support, which every build the package
// supports has (Debian's, and the Windows build's own): XML_DTD is defined here to see them.
#ifndef XML_DTD
#define XML_DTD
#endif
#include "record.h"

#include "../package/functions.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <vector>

using namespace quillmark;

namespace {

// Expat added the settings in 2.4.0: an older one refuses every value.
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
bool setAmplification(XML_Parser p, float factor) {
    return XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, factor) == XML_TRUE;
}
bool setThreshold(XML_Parser p, unsigned long long bytes) {
    return XML_SetBillionLaughsAttackProtectionActivationThreshold(p, bytes) == XML_TRUE;
}
#else
bool setAmplification(XML_Parser, float) {
    return false;
}
bool setThreshold(XML_Parser, unsigned long long) {
    return false;
}
#endif

// The argument's text without the blanks around it.
std::string_view trimmed(const RXSTRING& a) {
    std::string_view text(a.strptr, textLength(a));
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A number written whole into T; false for anything else, out of T's range included.
template <class T> bool readNumber(const RXSTRING& a, T* value) {
    std::string_view text = trimmed(a);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

template <class Value, class Set>
APIRET limit(ULONG argc, const RXSTRING* argv, PRXSTRING result, Set set) {
    ParserRecord* record = parserArgument(argc, argv, 2, {ArgTest::NonEmpty});
    Value value{};
    if (!record || !readNumber(argv[1], &value)) return kInvalidCall;
    writeInteger(result, set(record->parse.parser, value) ? 1 : 0);
    return kValidCall;
}

} // namespace

// "expat_2.5.0", as Expat names itself.
QUILLMARK_ENTRY(ExpatExpatVersion) {
    if (argc != 0) return kInvalidCall;
    writeResult(result, XML_ExpatVersion());
    return kValidCall;
}

// "major minor micro" of the Expat in use (not the one the package was built with).
QUILLMARK_ENTRY(ExpatExpatVersionInfo) {
    if (argc != 0) return kInvalidCall;
    const XML_Expat_Version v = XML_ExpatVersionInfo();
    char text[48];
    std::snprintf(text, sizeof text, "%d %d %d", v.major, v.minor, v.micro);
    writeResult(result, text);
    return kValidCall;
}

// One word per feature in Expat's order: its name, with "=value" where Expat gives one.
QUILLMARK_ENTRY(ExpatGetFeatureList) {
    if (argc != 0) return kInvalidCall;
    RexxVector<char> text;
    for (const XML_Feature* f = XML_GetFeatureList(); f && f->feature != XML_FEATURE_END; ++f) {
        char word[128];
        int n = f->value ? std::snprintf(word, sizeof word, " %s=%ld", f->name, f->value)
                         : std::snprintf(word, sizeof word, " %s", f->name);
        if (n > 0) text.insert(text.end(), word, word + std::min<int>(n, sizeof word - 1));
    }
    // Past the blank before the first word.
    if (!text.empty()) {
        writeResult(result, text.data() + 1, text.size() - 1);
        return kValidCall;
    }
    writeResult(result, "");
    return kValidCall;
}

// (handle, factor): how many times its input a document may grow to through entities. Expat
// refuses (0) a factor below 1 and an external-entity parser (its root parser's limit holds).
QUILLMARK_ENTRY(ExpatSetBillionLaughsAttackProtectionMaximumAmplification) {
    return limit<float>(argc, argv, result, setAmplification);
}

// (handle, bytes): how large the expansions may grow before the factor is checked.
QUILLMARK_ENTRY(ExpatSetBillionLaughsAttackProtectionActivationThreshold) {
    return limit<unsigned long long>(argc, argv, result, setThreshold);
}
