// Expat's error, position and attribute queries, and the base, encoding and parameter-entity
// settings: each a thin bridge to one Expat call.
#include "record.h"

#include "../handlers/encoding.h"
#include "../handlers/flow.h"
#include "../package/errors.h"
#include "../package/functions.h"

namespace quillmark {
namespace {

// A setting from a text argument: Expat's status is the result.
template <class Set> APIRET setting(ULONG argc, const RXSTRING* argv, PRXSTRING result, Set set) {
    ParserRecord* record = parserArgument(argc, argv, 2, {ArgTest::Given});
    if (!record) return kInvalidCall;
    ArgText text(argv[1]);
    writeInteger(result, set(record->parse.parser, text));
    return kValidCall;
}

template <class Answer>
APIRET query(ULONG argc, const RXSTRING* argv, PRXSTRING result, Answer ask) {
    ParserRecord* record = parserArgument(argc, argv, 1);
    if (!record) return kInvalidCall;
    writeInteger(result, static_cast<long long>(ask(&record->parse)));
    return kValidCall;
}

} // namespace
} // namespace quillmark

using namespace quillmark;

// A stopped parse answers for the place it stopped at; a procedure that runs after Expat moved
// past its event, for that event; else Expat answers.
#define QUILLMARK_POSITION(name, field)                                                            \
    QUILLMARK_ENTRY(name) {                                                                        \
        return query(argc, argv, result, [](Parse* r) {                                            \
            if (r->place) return static_cast<long long>(r->place->field);                          \
            if (r->failure) return static_cast<long long>(r->failurePlace.field);                  \
            return static_cast<long long>(placeNow(r, false).field);                               \
        });                                                                                        \
    }

QUILLMARK_POSITION(ExpatGetCurrentByteIndex, byteIndex)
QUILLMARK_POSITION(ExpatGetCurrentLineNumber, line)
QUILLMARK_POSITION(ExpatGetCurrentColumnNumber, column)
QUILLMARK_POSITION(ExpatGetCurrentByteCount, byteCount)

// When the package stopped the parse, its own reason.
QUILLMARK_ENTRY(ExpatGetErrorCode) {
    return query(argc, argv, result, [](Parse* r) {
        return r->failure ? r->failure : static_cast<int>(XML_GetErrorCode(r->parser));
    });
}

// Expat's counts belong to the start tag being reported; anywhere else they are undefined, and
// the answers are 0 attributes and no ID attribute.
QUILLMARK_ENTRY(ExpatGetSpecifiedAttributeCount) {
    return query(argc, argv, result, [](Parse* r) {
        if (!r->inStartTag) return 0;
        return r->place ? r->place->specifiedAttributes : XML_GetSpecifiedAttributeCount(r->parser);
    });
}

QUILLMARK_ENTRY(ExpatGetIdAttributeIndex) {
    return query(argc, argv, result, [](Parse* r) {
        if (!r->inStartTag) return -1;
        return r->place ? r->place->idAttribute : XML_GetIdAttributeIndex(r->parser);
    });
}

// Takes an error code, not a handle. A code without a message answers the empty text.
QUILLMARK_ENTRY(ExpatErrorString) {
    if (!argumentsValid(argc, argv, 1, {ArgTest::Given})) return kInvalidCall;
    // Expat's codes are small; the package's own stand above them.
    int code = argumentNumber(argv[0]);
    const XML_LChar* message = code >= 0 && code < 64
                                   ? XML_ErrorString(static_cast<enum XML_Error>(code))
                                   : packageErrorString(code);
    writeResult(result, message ? message : "");
    return kValidCall;
}

QUILLMARK_ENTRY(ExpatSetBase) {
    return setting(argc, argv, result,
                   [](XML_Parser p, const ArgText& base) { return XML_SetBase(p, base.text); });
}

// A parser without a base answers the empty text.
QUILLMARK_ENTRY(ExpatGetBase) {
    ParserRecord* record = parserArgument(argc, argv, 1);
    if (!record) return kInvalidCall;
    const XML_Char* base = XML_GetBase(record->parse.parser);
    writeResult(result, base ? base : "");
    return kValidCall;
}

QUILLMARK_ENTRY(ExpatSetEncoding) {
    return setting(argc, argv, result, [](XML_Parser p, const ArgText& encoding) {
        return XML_SetEncoding(p, encoding.nonEmptyText());
    });
}

// The mode is one of Expat's three keywords (case-sensitive) or a number.
QUILLMARK_ENTRY(ExpatSetParamEntityParsing) {
    ParserRecord* record = parserArgument(argc, argv, 2, {ArgTest::NonEmpty});
    if (!record) return kInvalidCall;
    static constexpr const char* kModes[] = {"XML_PARAM_ENTITY_PARSING_NEVER",
                                             "XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE",
                                             "XML_PARAM_ENTITY_PARSING_ALWAYS"};
    int mode = -1;
    for (int i = 0; i < 3 && mode < 0; ++i)
        if (argumentIs(argv[1], kModes[i])) mode = i;
    if (mode < 0) mode = argumentNumber(argv[1]);
    writeInteger(result, XML_SetParamEntityParsing(record->parse.parser,
                                                   static_cast<enum XML_ParamEntityParsing>(mode)));
    return kValidCall;
}

// Whether a parser without an UnknownEncoding handler has the platform's converter describe the
// encodings Expat does not know: any number but 0 says yes. Answers the setting it replaced.
QUILLMARK_ENTRY(ExpatSetBuiltinEncodings) {
    ParserRecord* record = parserArgument(argc, argv, 2, {ArgTest::NonEmpty});
    if (!record) return kInvalidCall;
    bool was = !record->parse.noBuiltinEncodings;
    record->parse.noBuiltinEncodings = argumentNumber(argv[1]) == 0;
    installUnknownEncoding(&record->parse);
    writeInteger(result, was ? 1 : 0);
    return kValidCall;
}

namespace {

// A size in bytes from a text argument: a whole number of at least `least`.
bool readSize(const RXSTRING& text, std::size_t least, std::size_t* size) {
    long long n = 0;
    if (!readWholeNumber(text.strptr, textLength(text), &n) || n < static_cast<long long>(least))
        return false;
    *size = static_cast<std::size_t>(n);
    return true;
}

} // namespace

// Whole text runs: 1 on, 0 off (each in every mode), or "labels", the default: on while the
// CharacterData procedure is a label. An optional limit in bytes (at least 16) cuts longer runs
// into parts. Answers the setting it replaced, as it would be given.
QUILLMARK_ENTRY(ExpatSetTextRuns) {
    if (argc < 2 || argc > 3) return kInvalidCall;
    ParserRecord* record = parserArgument(argc, argv, argc, {ArgTest::NonEmpty});
    if (!record) return kInvalidCall;
    Parse& parse = record->parse;
    signed char setting;
    if (argumentIs(argv[1], "labels") || argumentIs(argv[1], "LABELS"))
        setting = static_cast<signed char>(RunSetting::ForLabels);
    else
        setting = static_cast<signed char>(argumentNumber(argv[1]) != 0 ? RunSetting::On
                                                                        : RunSetting::Off);
    std::size_t limit = parse.runLimit;
    if (argc == 3 && given(argv[2]) && !readSize(argv[2], 16, &limit)) return kInvalidCall;
    const signed char was = parse.runSetting;
    parse.runSetting = setting;
    parse.runLimit = limit;
    installCallbacks(&parse, Kind::CharacterData);
    writeResult(result, was == static_cast<signed char>(RunSetting::ForLabels) ? "labels"
                        : was == static_cast<signed char>(RunSetting::On)      ? "1"
                                                                               : "0");
    return kValidCall;
}

// The most a parse keeps for the records open at once (their text, attributes and children);
// more stops the parse with error 1004. Answers the limit it replaced.
QUILLMARK_ENTRY(ExpatSetRecordLimit) {
    ParserRecord* record = parserArgument(argc, argv, 2, {ArgTest::NonEmpty});
    std::size_t limit = 0;
    if (!record || !readSize(argv[1], 1, &limit)) return kInvalidCall;
    const std::size_t was = record->parse.recordLimit;
    record->parse.recordLimit = limit;
    writeInteger(result, static_cast<long long>(was));
    return kValidCall;
}
