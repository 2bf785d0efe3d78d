// Stopping and suspending a parse from one of its procedures.
#include "record.h"

#include "../package/functions.h"

using namespace quillmark;

namespace {

// Ends a parse one of its procedures suspended, as if it had been stopped there.
void endSuspended(ParserRecord* record) {
    Parse& parse = record->parse;
    parse.suspended = false;
    stopParse(&parse, XML_ERROR_ABORTED, nullptr);
    freePendingEvents(parse.pending);
    parse.pending = nullptr;
    dropRest(record);
}

// Expat finishes the token it is at; the events it reports after this one are kept, with the
// rest of the piece, until ExpatResumeParser.
int suspend(Parse& parse) {
    if (parse.suspendRequested) return XML_STATUS_OK;
    if (parse.phase == Phase::Parsing) {
        XML_ParsingStatus status;
        XML_GetParsingStatus(parse.parser, &status);
        if (status.parsing == XML_PARSING &&
            XML_StopParser(parse.parser, XML_TRUE) != XML_STATUS_OK)
            return XML_STATUS_ERROR;
    }
    parse.suspendRequested = true;
    return XML_STATUS_OK;
}

} // namespace

// (handle [, resumable]): from one of the parser's procedures, stops its parse (error 35), or
// with a resumable number other than 0 suspends it. A parse that is suspended can be stopped
// from anywhere. Anything else is not a parse to stop: invalid.
QUILLMARK_ENTRY(ExpatStopParser) {
    ParserRecord* record = parserArgument(argc, argv, kAnyCount);
    if (!record || argc > 2) return kInvalidCall;
    RXSTRING resumable = argument(argc, argv, 2);
    const bool suspending = nonEmpty(resumable) && argumentNumber(resumable) != 0;
    settleAbandoned(record);
    Parse& parse = record->parse;
    if (parse.phase == Phase::Idle) {
        if (!parse.suspended || suspending) return kInvalidCall;
        endSuspended(record);
        writeInteger(result, XML_STATUS_OK);
        return kValidCall;
    }
    if (parse.failure) {
        writeInteger(result, XML_STATUS_ERROR);
        return kValidCall;
    }
    if (!suspending) {
        stopParse(&parse, XML_ERROR_ABORTED, nullptr);
        writeInteger(result, XML_STATUS_OK);
        return kValidCall;
    }
    writeInteger(result, suspend(parse));
    return kValidCall;
}
