// Stopping and suspending a parse from one of its procedures.
#include "record.h"

#include "../package/errors.h"
#include "../package/functions.h"

using namespace quillmark;

namespace {

// Ends a parse one of its procedures suspended, as if it had been stopped there.
void endSuspended(ParserRecord* record) {
    Parse& parse = record->parse;
    parse.suspended = false;
    stopParse(&parse, kErrorStopped, nullptr);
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

// Whether the parse can still be stopped: not once it has ended, well or badly.
bool stoppable(const Parse& parse) {
    if (parse.failure) return false;
    if (parse.phase != Phase::Idle) return true;
    XML_ParsingStatus status;
    XML_GetParsingStatus(parse.parser, &status);
    return status.parsing != XML_FINISHED && XML_GetErrorCode(parse.parser) == XML_ERROR_NONE;
}

} // namespace

// (handle [, resumable]): from a handler of the parser, in any mode, the parse ends at once
// (error 1001); from outside, a parse not ended yet (a suspended one too) is marked stopped.
// Answers 1 when it stopped the parse, 0 when there was nothing to stop. With a resumable
// number other than 0, from one of its procedures, it suspends the parse instead (answers 1);
// not inside a parse, nor a parse of ExpatParseFile: invalid.
QUILLMARK_ENTRY(ExpatStopParser) {
    ParserRecord* record = parserArgument(argc, argv, kAnyCount);
    if (!record || argc > 2) return kInvalidCall;
    RXSTRING resumable = argument(argc, argv, 2);
    long long value = 0;
    if (given(resumable) && !readWholeNumber(resumable.strptr, resumable.strlength, &value))
        return kInvalidCall;
    const bool suspending = value != 0;
    settleAbandoned(record);
    Parse& parse = record->parse;
    if (suspending) {
        if (parse.phase == Phase::Idle || record->reading) return kInvalidCall;
        if (parse.failure) {
            writeInteger(result, 0);
            return kValidCall;
        }
        writeInteger(result, suspend(parse) == XML_STATUS_OK ? 1 : 0);
        return kValidCall;
    }
    if (parse.phase == Phase::Idle && parse.suspended) {
        endSuspended(record);
        writeInteger(result, 1);
        return kValidCall;
    }
    const bool stopping = stoppable(parse);
    if (stopping) stopParse(&parse, kErrorStopped, nullptr);
    writeInteger(result, stopping ? 1 : 0);
    return kValidCall;
}
