// Settings Expat takes only before a document begins (a foreign DTD, namespace triplets), and
// the input around the event being reported.
#include "record.h"

#include "../package/functions.h"

#include <cstdio>
#include <cstring>

using namespace quillmark;

namespace {

// Expat's own rule for its settings: not while a document is being parsed.
bool parsing(XML_Parser parser) {
    XML_ParsingStatus status;
    XML_GetParsingStatus(parser, &status);
    return status.parsing == XML_PARSING || status.parsing == XML_SUSPENDED;
}

template <class Set>
APIRET beforeParsing(ULONG argc, const RXSTRING* argv, PRXSTRING result, Set set) {
    ParserRecord* record = parserArgument(argc, argv, 2, {ArgTest::NonEmpty});
    if (!record) return kInvalidCall;
    const XML_Bool on = argumentNumber(argv[1]) != 0 ? XML_TRUE : XML_FALSE;
    writeInteger(result, set(record->parse.parser, on));
    return kValidCall;
}

} // namespace

// (handle, use): whether Expat reads a DTD for a document that names none, through the
// ExternalEntityRef handler. Answers Expat's error code: 0, or 26 once parsing has begun.
QUILLMARK_ENTRY(ExpatUseForeignDTD) {
    return beforeParsing(argc, argv, result, [](XML_Parser p, XML_Bool on) {
        return static_cast<int>(XML_UseForeignDTD(p, on));
    });
}

// (handle, triplets): names in a namespace arrive as URI, local name and prefix, joined by the
// separator. Expat ignores the setting while a document is being parsed: answered as 26 then,
// else 0.
QUILLMARK_ENTRY(ExpatSetReturnNSTriplet) {
    return beforeParsing(argc, argv, result, [](XML_Parser p, XML_Bool on) {
        if (parsing(p)) return static_cast<int>(XML_ERROR_CANT_CHANGE_FEATURE_ONCE_PARSING);
        XML_SetReturnNSTriplet(p, on);
        return 0;
    });
}

// "offset text": the input Expat holds around the event being reported and where the event
// starts in it (from 0). Empty where Expat is not at an event: outside the parser's handlers,
// and in labels that run after Expat moved on (beside handlers that are programs of their own).
QUILLMARK_ENTRY(ExpatGetInputContext) {
    ParserRecord* record = parserArgument(argc, argv, 1);
    if (!record) return kInvalidCall;
    settleAbandoned(record);
    const Parse& parse = record->parse;
    int offset = 0, size = 0;
    const char* context = parse.phase == Phase::Parsing && !parse.place && !parse.failure
                              ? XML_GetInputContext(parse.parser, &offset, &size)
                              : nullptr;
    if (!context || offset < 0 || size < offset) {
        writeResult(result, "");
        return kValidCall;
    }
    char head[16];
    const int n = std::snprintf(head, sizeof head, "%d ", offset);
    const std::size_t length = static_cast<std::size_t>(n) + static_cast<std::size_t>(size);
    char* text = allocateArray<char>(length);
    std::memcpy(text, head, static_cast<std::size_t>(n));
    std::memcpy(text + n, context, static_cast<std::size_t>(size));
    writeResult(result, text, length);
    release(text);
    return kValidCall;
}
