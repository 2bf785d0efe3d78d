// Feeding a parser: the Expat-feeding loop, and the nesting of parses in procedures of other
// parses.
#include "record.h"

#include "../interpreter/helper.h"
#include "../package/functions.h"

#include <atomic>
#include <cstring>

namespace quillmark {

namespace {

// An ExpatParse call that cannot be served: the parser is busy in one of its own procedures, or
// the parses are nested too deep.
constexpr int kRefused = -1;
// How deep parses may nest (a procedure's parse inside another's).
constexpr int kMaxNesting = 100;

// Where a parse runs: on a helper when the parser has a procedure that is a program of its own
// (Expat's events then reach it with no hand-off), else on the program's thread.
struct Feed {
    Parse* parse;
    const char* text;
    std::size_t left;
    bool last;
    bool started;
    bool resume;
    bool onHelper;
    enum XML_Status status;
};

void engine(Feed& feed) {
    XML_Parser parser = feed.parse->parser;
    Parse* parse = feed.parse;
    // On the helper, labels wait for Expat to suspend; on their program's thread they run at
    // once, above this frame.
    parse->labelsInline = !threadContext().atTopLevel;
    parse->engineThread = &threadContext();
    parse->engineFrame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (feed.resume) {
        feed.resume = false;
        feed.status = XML_ResumeParser(parser);
        if (feed.status != XML_STATUS_OK) return;
    }
    if (!feed.started && feed.left == 0) {
        feed.started = true;
        feed.status = XML_Parse(parser, "", 0, feed.last);
        return;
    }
    feed.started = true;
    // Expat takes int lengths: a larger piece goes in parts, the last of them final.
    constexpr std::size_t kLargest = std::size_t{1} << 30;
    while (feed.left > 0) {
        int n = static_cast<int>(feed.left < kLargest ? feed.left : kLargest);
        void* buffer = XML_GetBuffer(parser, n);
        if (!buffer) {
            // Out of memory only when Expat says so; otherwise (a piece after the last one) the
            // error stays with the parser for ExpatGetErrorCode.
            if (XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY) outOfMemory();
            feed.status = XML_STATUS_ERROR;
            return;
        }
        std::memcpy(buffer, feed.text, static_cast<std::size_t>(n));
        feed.text += n;
        feed.left -= static_cast<std::size_t>(n);
        feed.status = XML_ParseBuffer(parser, n, feed.last && feed.left == 0);
        if (feed.status != XML_STATUS_OK) return;
    }
}

void runEngine(Feed& feed) {
    if (feed.onHelper && runOnHelper<Feed, engine>(feed)) return;
    feed.onHelper = false;
    engine(feed);
}

// Parses nested in procedures of other parses, counted per thread chain: those whose call is
// above this one on the stack and still drives its parser. A parse whose frames a label's EXIT
// jumped over stays counted only while its parser lives and nothing fed it since.
struct Nest {
    const void* position;
    const ParserRecord* record;
    Handle handle;
    std::uint64_t call;
};
thread_local Nest tNests[kMaxNesting + 1];
thread_local int tNestCount = 0;
std::atomic<std::uint64_t> calls{0};

bool stillNested(const Nest& nest, const void* here) {
    // The stack grows down: a parse still running is above this call.
    return nest.position > here && objectOf(nest.handle) == nest.record &&
           nest.record->parse.drivingCall == nest.call;
}

struct Nesting {
    ParserRecord* record = nullptr;
    std::uint64_t call = 0;
    bool enter(ParserRecord* parsing) {
        const char here = 0;
        int kept = 0;
        for (int k = 0; k < tNestCount; ++k)
            if (stillNested(tNests[k], &here)) tNests[kept++] = tNests[k];
        tNestCount = kept;
        noteParsesHere(tNestCount);
        if (handedDepth() + tNestCount + 1 > kMaxNesting) return false;
        record = parsing;
        call = ++calls;
        record->parse.drivingCall = call;
        tNests[tNestCount++] = Nest{&here, record, record->parse.handle, call};
        noteParsesHere(tNestCount);
        return true;
    }
    // Only when the parser is still there: a procedure may have freed it.
    void done() {
        if (record->parse.drivingCall == call) record->parse.drivingCall = 0;
    }
    ~Nesting() {
        if (!record) return;
        for (int k = tNestCount - 1; k >= 0; --k)
            if (tNests[k].call == call) {
                for (int j = k + 1; j < tNestCount; ++j) tNests[j - 1] = tNests[j];
                --tNestCount;
                break;
            }
        noteParsesHere(tNestCount);
    }
};

// Feeds Expat and runs the kept events until the piece is done, the parse stops, or one of its
// procedures suspends it. Resuming, the events kept at the suspension run before Expat goes on.
int drive(ParserRecord* record, Feed& feed, Nesting& nesting) {
    Parse* parse = &record->parse;
    const Handle handle = parse->handle;
    for (;;) {
        if (!feed.resume || !hasPendingEvents(parse)) {
            parse->phase = Phase::Parsing;
            runEngine(feed);
            if (parse->freeRequested) {
                releaseParser(record);
                return XML_STATUS_ERROR;
            }
        }
        if (hasPendingEvents(parse) && !parse->suspendRequested) {
            parse->phase = Phase::Handling;
            if (!runPendingEvents(parse, handle)) return XML_STATUS_ERROR;
        }
        if (parse->failure || feed.status != XML_STATUS_SUSPENDED) break;
        if (parse->suspendRequested) {
            // The piece's pointer dies with this call: what Expat has not had of it is kept.
            char* rest = feed.left ? copyBytes(feed.text, feed.left) : nullptr;
            dropRest(record);
            record->rest = rest;
            record->restLength = feed.left;
            record->restLast = feed.last;
            parse->suspended = true;
            break;
        }
        feed.resume = true;
    }
    parse->suspendRequested = false;
    if (!parse->suspended) dropRest(record);
    parse->phase = Phase::Idle;
    nesting.done();
    return parse->failure ? XML_STATUS_ERROR : feed.status;
}

int feedParser(ParserRecord* record, const char* text, std::size_t length, bool last) {
    Parse* parse = &record->parse;
    settleAbandoned(record);
    // From inside one of its own procedures that are programs of their own.
    if (parse->procedures) return kRefused;
    if (parse->failure) return XML_STATUS_ERROR;
    // From inside a label of this parser, or after a label jumped out of its parse: either way
    // that parse ends, and no longer counts as nested.
    if (parse->phase == Phase::Handling || parse->answering) {
        stopParse(parse, XML_ERROR_ABORTED, nullptr);
        parse->drivingCall = 0;
        return XML_STATUS_ERROR;
    }
    // Expat is running this parser already.
    if (parse->phase == Phase::Parsing) return kRefused;
    // Suspended: Expat's own refusal, so that the error code says why (33, parser suspended).
    // The piece is not taken.
    if (parse->suspended) {
        XML_Parse(parse->parser, "", 0, XML_FALSE);
        return XML_STATUS_ERROR;
    }
    Nesting nesting;
    if (!nesting.enter(record)) return kRefused;
    Feed feed{parse, text, length, last, false, false, hasProgramOfItsOwn(parse), XML_STATUS_OK};
    return drive(record, feed, nesting);
}

} // namespace

int resumeParse(ParserRecord* record) {
    Parse* parse = &record->parse;
    settleAbandoned(record);
    // From inside one of its own procedures: Expat is not to be resumed from its handlers.
    if (parse->procedures || parse->answering || parse->phase != Phase::Idle) return kRefused;
    if (parse->failure) return XML_STATUS_ERROR;
    // Expat's own refusal of a parser it has not suspended (34, parser not suspended).
    if (!parse->suspended) return XML_ResumeParser(parse->parser);
    Nesting nesting;
    if (!nesting.enter(record)) return kRefused;
    parse->suspended = false;
    Feed feed{parse, record->rest, record->restLength,        record->restLast,
              true,  true,         hasProgramOfItsOwn(parse), XML_STATUS_SUSPENDED};
    return drive(record, feed, nesting);
}

void dropRest(ParserRecord* record) {
    release(record->rest);
    record->rest = nullptr;
    record->restLength = 0;
}

} // namespace quillmark

using namespace quillmark;

// The piece is copied once, into Expat's own buffer. Argument 3 omitted, empty or 0 makes it
// the last piece.
QUILLMARK_ENTRY(ExpatParse) {
    ParserRecord* record = parserArgument(argc, argv, 3, {ArgTest::Given, ArgTest::Any});
    if (!record) return kInvalidCall;
    const bool last = !nonEmpty(argv[2]) || argumentNumber(argv[2]) == 0;
    ContextScope scope(queue);
    int status = feedParser(record, argv[1].strptr, argv[1].strlength, last);
    if (status == kRefused) return kInvalidCall;
    writeInteger(result, status);
    return kValidCall;
}
