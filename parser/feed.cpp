// Feeding a parser: the Expat-feeding loop, and the nesting of parses in procedures of other
// parses.
#include "record.h"

#include "../handlers/flow.h"
#include "../interpreter/helper.h"
#include "../package/errors.h"
#include "../package/functions.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace quillmark {

namespace {

// An ExpatParse call that cannot be served: the parser is busy in one of its own procedures, or
// the parses are nested too deep.
constexpr int kRefused = -1;
// How deep parses may nest (a procedure's parse inside another's).
constexpr int kMaxNesting = 100;

// How much of a file goes into Expat's buffer at a time.
constexpr std::size_t kPiece = 256 * 1024;

// A file read by ExpatParseFile: pieces go straight into Expat's buffer, and the progress label
// runs between them, on the program's thread.
struct FileSource {
    int file;
    unsigned long long read; // bytes read so far
    unsigned long long every, nextProgress;
    bool progress; // the record holds a progress label
    bool due;      // the engine returned between pieces for it: read reached nextProgress
    bool ended;    // the end of the file was read: the last piece was final
};

// Where a parse runs: on a helper when the parser has a procedure that is a program of its own
// (Expat's events then reach it with no hand-off), else on the program's thread. What it parses:
// text in memory, or a file when file is set.
struct Feed {
    Parse* parse;
    const char* text;
    std::size_t left;
    FileSource* file;
    bool last;
    bool started;
    bool resume;
    bool onHelper;
    enum XML_Status status;
};

void* expatBuffer(XML_Parser parser, int n, Feed& feed) {
    void* buffer = XML_GetBuffer(parser, n);
    // Out of memory only when Expat says so; otherwise (a piece after the last one) the error
    // stays with the parser for ExpatGetErrorCode.
    if (!buffer && XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY) outOfMemory();
    if (!buffer) feed.status = XML_STATUS_ERROR;
    return buffer;
}

// Reads the file into Expat piece by piece, up to its end or to a progress report.
void readPieces(Feed& feed, FileSource& source) {
    XML_Parser parser = feed.parse->parser;
    while (!source.ended) {
        std::size_t n = kPiece;
        if (source.progress) {
            if (source.read >= source.nextProgress) {
                source.due = true;
                return;
            }
            // A piece ends where the next report is due.
            if (source.nextProgress - source.read < n)
                n = static_cast<std::size_t>(source.nextProgress - source.read);
        }
        void* buffer = expatBuffer(parser, static_cast<int>(n), feed);
        if (!buffer) return;
        long long got = readFile(source.file, buffer, n);
        // A regular file that has become shorter than what was read of it is no longer the
        // file being parsed.
        if (got == 0 && fileSize(source.file) >= 0 &&
            static_cast<unsigned long long>(fileSize(source.file)) < source.read)
            got = -1;
        if (got < 0) {
            stopParse(feed.parse, kErrorFileRead, nullptr);
            feed.status = XML_STATUS_ERROR;
            return;
        }
        source.ended = got == 0;
        source.read += static_cast<unsigned long long>(got);
        feed.status = XML_ParseBuffer(parser, static_cast<int>(got), source.ended);
        if (feed.status != XML_STATUS_OK) return;
    }
}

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
    if (feed.file) {
        readPieces(feed, *feed.file);
        return;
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
        void* buffer = expatBuffer(parser, n, feed);
        if (!buffer) return;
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

// What ExpatParseFile asks for.
struct FileRequest {
    RXSTRING path;
    RXSTRING progress; // a label's name, or omitted
    unsigned long long every;
};

// Once the call may parse: a file left open by a call whose label never returned goes first.
bool openSource(ParserRecord* record, const FileRequest& request, FileSource& source) {
    closeReading(record);
    // Nothing the parse's labels could jump over may hold memory: the name's copy goes here.
    ArgText path(request.path);
    if (!openForReading(path.text, &record->file)) return false;
    record->reading = true;
    char internal[] = "internal";
    if (nonEmpty(request.progress))
        record->progress = newProcedure(request.progress, RXSTRING{0, nullptr},
                                        rxstring(sizeof internal - 1, internal));
    source = FileSource{};
    source.file = record->file;
    source.every = source.nextProgress = request.every;
    source.progress = record->progress != nullptr;
    return true;
}

// The progress label, between pieces, on the program's thread: for its parser it runs as a
// label of the parse that Expat is suspended in. False when it freed the parser.
bool reportProgress(ParserRecord* record, Handle handle, FileSource& source) {
    source.due = false;
    source.nextProgress = (source.read / source.every + 1) * source.every;
    Parse* parse = &record->parse;
    parse->phase = Phase::Handling;
    char read[32], size[32];
    const long long total = fileSize(source.file);
    const int readLength = std::snprintf(read, sizeof read, "%llu", source.read);
    const int sizeLength = total < 0 ? 0 : std::snprintf(size, sizeof size, "%lld", total);
    const Value values[2] = {Value{read, static_cast<std::size_t>(readLength)},
                             Value{size, static_cast<std::size_t>(sizeLength)}};
    const Call call{Value{parse->handleText, parse->handleLength},
                    values,
                    2,
                    "Progress",
                    parse->drivingCall,
                    false,
                    false};
    const std::uint64_t frees = parsesFreed();
    Outcome outcome;
    runProcedure(record->progress, call, outcome);
    if (!stillLive(parse, handle, frees)) return false;
    // Like any handler that fails.
    if (!outcome.clean) stopParse(parse, XML_ERROR_ABORTED, nullptr);
    return true;
}

// Feeds Expat and runs the kept events until the piece (or the file) is done, the parse stops,
// or one of its procedures suspends it; between pieces of a file, its progress label. Resuming,
// the events kept at the suspension run before Expat goes on.
int drive(ParserRecord* record, Feed& feed, Nesting& nesting) {
    Parse* parse = &record->parse;
    const Handle handle = parse->handle;
    FileSource* source = feed.file;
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
        if (parse->failure) break;
        if (feed.status == XML_STATUS_SUSPENDED && parse->suspendRequested) {
            // The piece's pointer dies with this call: what Expat has not had of it is kept.
            char* rest = feed.left ? copyBytes(feed.text, feed.left) : nullptr;
            dropRest(record);
            record->rest = rest;
            record->restLength = feed.left;
            record->restLast = feed.last;
            parse->suspended = true;
            break;
        }
        if (feed.status == XML_STATUS_SUSPENDED) {
            feed.resume = true;
        } else if (source && feed.status == XML_STATUS_OK && source->due) {
            if (!reportProgress(record, handle, *source)) return XML_STATUS_ERROR;
            if (parse->failure) break;
        } else {
            break;
        }
    }
    parse->suspendRequested = false;
    if (!parse->suspended) dropRest(record);
    // A run of text at the end of the last piece has no markup after it to end it.
    if (!parse->suspended && parse->runKept && !parse->failure &&
        (feed.last || source || feed.status == XML_STATUS_ERROR)) {
        const std::uint64_t frees = parsesFreed();
        parse->phase = Phase::Handling;
        parse->labelsInline = true;
        flushRun(parse);
        if (!stillLive(parse, handle, frees)) return XML_STATUS_ERROR;
    }
    parse->phase = Phase::Idle;
    nesting.done();
    if (source) closeReading(record);
    return parse->failure ? XML_STATUS_ERROR : feed.status;
}

// Feeds a piece of text (request null) or a whole file to the parser.
int feedParser(ParserRecord* record, Feed feed, const FileRequest* request) {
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
    FileSource source{};
    if (request) {
        if (!openSource(record, *request, source)) {
            stopParse(parse, kErrorFileOpen, nullptr);
            nesting.done();
            return XML_STATUS_ERROR;
        }
        feed.file = &source;
    }
    feed.parse = parse;
    feed.onHelper = hasProgramOfItsOwn(parse);
    return drive(record, feed, nesting);
}

// The answer of ExpatParse and ExpatParseFile; the caller's queue goes with the procedures.
APIRET feedCall(ParserRecord* record, const Feed& feed, const FileRequest* request, PCSZ queue,
                PRXSTRING result) {
    ContextScope scope(queue);
    int status = feedParser(record, feed, request);
    if (status == kRefused) return kInvalidCall;
    writeInteger(result, status);
    return kValidCall;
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
    Feed feed{parse,
              record->rest,
              record->restLength,
              nullptr,
              record->restLast,
              true,
              true,
              hasProgramOfItsOwn(parse),
              XML_STATUS_SUSPENDED};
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
    Feed feed{nullptr, argv[1].strptr, argv[1].strlength, nullptr, last, false,
              false,   false,          XML_STATUS_OK};
    return feedCall(record, feed, nullptr, queue, result);
}

// Forms: (handle, file), (handle, file, progress), (handle, file, progress, every); an omitted
// or empty progress names no label, and every is a whole number of bytes from 1 (1 MiB when
// omitted).
QUILLMARK_ENTRY(ExpatParseFile) {
    if (argc < 2 || argc > 4) return kInvalidCall;
    ParserRecord* record = parserArgument(argc, argv, kAnyCount);
    if (!record || !nonEmpty(argv[1])) return kInvalidCall;
    FileRequest request{argv[1], argument(argc, argv, 3), 1024 * 1024};
    const RXSTRING every = argument(argc, argv, 4);
    if (given(every)) {
        long long bytes = 0;
        if (!readWholeNumber(every.strptr, every.strlength, &bytes) || bytes < 1)
            return kInvalidCall;
        request.every = static_cast<unsigned long long>(bytes);
    }
    Feed feed{nullptr, nullptr, 0, nullptr, true, true, false, false, XML_STATUS_OK};
    return feedCall(record, feed, &request, queue, result);
}
