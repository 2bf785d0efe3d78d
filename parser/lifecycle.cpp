// Making and freeing parsers.
#include "record.h"

#include "../handlers/encoding.h"
#include "../handlers/flow.h"
#include "../package/functions.h"
#include "../varpool/chain.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quillmark {

ParserRecord* parserArgument(ULONG argc, const RXSTRING* argv, ULONG count,
                             std::initializer_list<ArgTest> after) {
    // Handlers run inside these calls: the package must outlive a handler that drops it.
    keepLoaded();
    if (count == kAnyCount ? argc < 1 : argc != count) return nullptr;
    ULONG n = 2;
    for (ArgTest test : after) {
        RXSTRING a = argument(argc, argv, n++);
        if ((test == ArgTest::Given && !given(a)) || (test == ArgTest::NonEmpty && !nonEmpty(a)))
            return nullptr;
    }
    auto* record = static_cast<ParserRecord*>(objectOf(readHandle(argv[0])));
    return record && !record->parse.freeing ? record : nullptr;
}

// The handlers know a parse by its Parse, which stands at its record's address.
static_assert(std::is_standard_layout_v<ParserRecord> && offsetof(ParserRecord, parse) == 0);

namespace {

// Hands out a record for the parser Expat made, or "0" when it made none.
APIRET publish(XML_Parser parser, ParserRecord* parent, PRXSTRING result, char separator = 0) {
    if (!parser) {
        writeResult(result, "0");
        return kValidCall;
    }
    auto* record = static_cast<ParserRecord*>(allocate(sizeof(ParserRecord)));
    *record = ParserRecord{};
    Parse& parse = record->parse;
    parse.parser = parser;
    parse.handlers = newHandlerTable();
    record->parent = parent;
    parse.handle = registerObject(record);
    handleText(parse.handle, parse.handleText);
    parse.handleLength = std::strlen(parse.handleText);
    parse.runSetting = static_cast<signed char>(RunSetting::ForLabels);
    parse.runLimit = kDefaultRunLimit;
    parse.recordLimit = kDefaultRecordLimit;
    parse.namespaceSeparator = separator;
    XML_SetUserData(parser, &parse);
    if (parent) {
        copyHandlerTable(*parent->parse.handlers, *parse.handlers);
        parse.namespaceSeparator = parent->parse.namespaceSeparator;
        copyRecordRules(parent->parse, parse);
        installCallbacks(&parse, Kind::StartElement);
        copyChain(parent->poolChain, &record->poolChain);
        parse.noBuiltinEncodings = parent->parse.noBuiltinEncodings;
        registerInheritedCallbacks(&parse);
        ++parent->liveChildren;
    } else {
        installUnknownEncoding(&parse);
    }
    writeHandle(result, parse.handle);
    return kValidCall;
}

} // namespace

namespace {
std::atomic<std::uint64_t> frees{0};
} // namespace

std::uint64_t parsesFreed() {
    return frees.load(std::memory_order_acquire);
}

bool isLive(const Parse* parse, Handle handle) {
    return objectOf(handle) == parse;
}

namespace {

// Parsers freed by a label while Expat waited for it, released when Expat returns: kept here
// too, so that one whose label never returned is still found (and still reachable).
constexpr int kDoomedKept = 64;
ParserRecord* gDoomed[kDoomedKept];
std::atomic<int> gDoomedCount{0};

void keepDoomed(ParserRecord* record) {
    int n = gDoomedCount.load(std::memory_order_relaxed);
    if (n < kDoomedKept) {
        gDoomed[n] = record;
        gDoomedCount.store(n + 1, std::memory_order_relaxed);
    }
}

void forgetDoomed(ParserRecord* record) {
    int n = gDoomedCount.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (gDoomed[i] == record) {
            gDoomed[i] = gDoomed[n - 1];
            gDoomedCount.store(n - 1, std::memory_order_relaxed);
            return;
        }
}

bool framesLeftBehind(const Parse& parse) {
    if (parse.phase != Phase::Parsing || !parse.labelsInline || !parse.answering) return false;
    if (parse.engineThread != &threadContext()) return false;
    // The stack grows down: a call made from inside the label stands below Expat's frames.
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) > parse.engineFrame;
}

// Expat refuses to free or reset a parser while one of its handlers has not returned, and one
// left behind never will: such parsers are kept here until the program ends (never destroyed,
// not even at exit, where they are still in use as far as anything can tell).
std::vector<XML_Parser>& leftBehind() {
    static auto* kept = new std::vector<XML_Parser>();
    return *kept;
}

void settleOne(ParserRecord* record) {
    Parse& parse = record->parse;
    if (!framesLeftBehind(parse)) return;
    leftBehind().push_back(parse.parser);
    stopParse(&parse, XML_ERROR_ABORTED, nullptr);
    parse.answering = 0;
    parse.phase = Phase::Idle;
    parse.drivingCall = 0;
    if (parse.freeRequested) releaseParser(record);
}

} // namespace

void settleAbandoned(ParserRecord* record) {
    for (int i = gDoomedCount.load(std::memory_order_relaxed) - 1; i >= 0; --i)
        if (i < gDoomedCount.load(std::memory_order_relaxed)) settleOne(gDoomed[i]);
    if (record) settleOne(record);
}

void closeReading(ParserRecord* record) {
    if (record->reading) closeFile(record->file);
    record->reading = false;
    Procedure* progress = record->progress;
    record->progress = nullptr;
    if (progress) letGo(progress);
}

void releaseParser(ParserRecord* record) {
    forgetDoomed(record);
    closeReading(record);
    frees.fetch_add(1, std::memory_order_release);
    // Expat may run the unknown-encoding release procedure while it frees the parser; the
    // record stays live for that, but answers no calls.
    Parse& parse = record->parse;
    parse.freeing = true;
    XML_ParserFree(parse.parser);
    unregisterObject(parse.handle);
    freeHandlerTable(parse.handlers);
    freePendingEvents(parse.pending);
    freeFlow(parse.flow);
    dropRest(record);
    freeChain(&record->poolChain);
    if (record->parent) --record->parent->liveChildren;
    release(record);
}
} // namespace quillmark

using namespace quillmark;

// Forms: () or (omitted): plain; (encoding): plain with an encoding; (encoding, omitted): the
// same; (encoding, separator): namespace-aware, the separator's first character, where an
// empty or omitted encoding means none. A separator whose first character is NUL is refused:
// Expat would fuse the URI and the local name.
QUILLMARK_ENTRY(ExpatParserCreate) {
    RXSTRING encoding = argument(argc, argv, 1);
    RXSTRING separator = argument(argc, argv, 2);
    bool namespaces = false;
    if (argc == 0 || (argc == 1 && !given(encoding))) {
    } else if (argc == 1 && nonEmpty(encoding)) {
    } else if (argc == 2 && nonEmpty(encoding) && !given(separator)) {
    } else if (argc == 2 && nonEmpty(separator) && separator.strptr[0] != '\0') {
        namespaces = true;
    } else {
        return kInvalidCall;
    }
    ArgText name(encoding);
    return publish(namespaces ? XML_ParserCreateNS(name.nonEmptyText(), separator.strptr[0])
                              : XML_ParserCreate(name.text),
                   nullptr, result, namespaces ? separator.strptr[0] : '\0');
}

// The same function under its second name: the argument form, not the name, decides.
QUILLMARK_ENTRY(ExpatParserCreateNS) {
    return ExpatParserCreate(called, argc, argv, queue, result);
}

// The child gets deep copies of the parent's handler records and of its variable-pool chain,
// and registers its own unknown-encoding data. An empty encoding means no override.
QUILLMARK_ENTRY(ExpatExternalEntityParserCreate) {
    ParserRecord* parent = parserArgument(argc, argv, 3, {ArgTest::Given, ArgTest::Given});
    if (!parent) return kInvalidCall;
    ArgText context(argv[1]);
    ArgText encoding(argv[2]);
    return publish(
        XML_ExternalEntityParserCreate(parent->parse.parser, context.text, encoding.nonEmptyText()),
        parent, result);
}

// Refused while external-entity parsers made from it are alive (Expat would use freed memory),
// and from inside one of its procedures that are programs of their own. From inside one of its
// labels the parser is freed at once (Expat is suspended then), except while Expat waits for
// the label's answer: it is freed when Expat returns, and its handle names nothing from now.
QUILLMARK_ENTRY(ExpatParserFree) {
    ParserRecord* record = parserArgument(argc, argv, 1);
    if (!record || record->liveChildren) return kInvalidCall;
    settleAbandoned(record);
    Parse& parse = record->parse;
    if (parse.procedures) return kInvalidCall;
    if (parse.phase == Phase::Parsing && !parse.answering) return kInvalidCall;
    if (parse.phase == Phase::Parsing) {
        parse.freeRequested = true;
        frees.fetch_add(1, std::memory_order_release);
        unregisterObject(parse.handle);
        keepDoomed(record);
    } else {
        ContextScope scope(queue);
        releaseParser(record);
    }
    writeResult(result, "");
    return kValidCall;
}
