// Where a parse stands, resuming one its procedure suspended, and resetting a parser for the
// next document.
#include "record.h"

#include "../package/functions.h"

#include <cstdio>

using namespace quillmark;

namespace {

const char* statusWord(const Parse& parse, const XML_ParsingStatus& status) {
    if (parse.suspended) return "suspended";
    if (parse.phase != Phase::Idle) return "parsing";
    if (parse.failure) return "finished";
    switch (status.parsing) {
    case XML_INITIALIZED:
        return "initialized";
    case XML_PARSING:
        return "parsing";
    case XML_FINISHED:
        return "finished";
    case XML_SUSPENDED:
        return "suspended";
    }
    return "parsing";
}

} // namespace

// "word final": initialized, parsing, suspended or finished, and whether Expat has had the last
// piece (1) or not (0).
QUILLMARK_ENTRY(ExpatGetParsingStatus) {
    ParserRecord* record = parserArgument(argc, argv, 1);
    if (!record) return kInvalidCall;
    settleAbandoned(record);
    XML_ParsingStatus status;
    XML_GetParsingStatus(record->parse.parser, &status);
    char text[32];
    const char* word = statusWord(record->parse, status);
    // Expat sets the flag at the first piece (a reset keeps the last document's).
    const bool final = status.parsing != XML_INITIALIZED && status.finalBuffer;
    std::snprintf(text, sizeof text, "%s %d", word, final ? 1 : 0);
    writeResult(result, text);
    return kValidCall;
}

// Answers like ExpatParse: 1, 0 (the error code says why), or 2 when suspended again.
QUILLMARK_ENTRY(ExpatResumeParser) {
    ParserRecord* record = parserArgument(argc, argv, 1);
    if (!record) return kInvalidCall;
    ContextScope scope(queue);
    const int status = resumeParse(record);
    if (status < 0) return kInvalidCall;
    writeInteger(result, status);
    return kValidCall;
}

// (handle [, encoding]): the parser as new, with the encoding given (none when omitted or
// empty). Its handlers, variable-pool chain and built-in encodings setting stay; what Expat
// holds (base, parameter-entity parsing, foreign DTD, limits) is Expat's default again.
// Refused (0) by Expat for an external-entity parser; invalid while it parses or has live
// external-entity parsers, which use its declarations.
QUILLMARK_ENTRY(ExpatParserReset) {
    ParserRecord* record = parserArgument(argc, argv, kAnyCount);
    if (!record || argc > 2 || record->liveChildren) return kInvalidCall;
    settleAbandoned(record);
    Parse& parse = record->parse;
    if (parse.procedures || parse.answering || parse.phase != Phase::Idle) return kInvalidCall;
    ArgText encoding(argument(argc, argv, 2));
    ContextScope scope(queue);
    // Expat runs the unknown-encoding release procedure: the parser answers no calls then.
    parse.freeing = true;
    const bool done = XML_ParserReset(parse.parser, encoding.nonEmptyText());
    parse.freeing = false;
    if (done) {
        XML_SetUserData(parse.parser, &parse);
        registerAllCallbacks(&parse);
        freePendingEvents(parse.pending);
        parse.pending = nullptr;
        dropRest(record);
        parse.suspended = false;
        parse.suspendRequested = false;
        parse.failure = 0;
        parse.failurePlace = EventPlace{};
        parse.lastPlace = ReadPlace{};
        parse.place = nullptr;
        parse.inStartTag = false;
    }
    writeInteger(result, done ? 1 : 0);
    return kValidCall;
}
