// What the handlers know of a parse, and the little they ask of the parser: the parser keeps a
// Parse in each of its records and defines the functions declared here.
#pragma once

#include "../package/frame.h"

#include <cstdint>
#include <expat.h>

namespace quillmark {

struct HandlerTable;
struct PendingEvents;
struct Flow;

// Where an event was met: what the position queries answer while its procedure runs after
// Expat has moved past it, or after the package stopped the parse there.
struct EventPlace {
    long long byteIndex;
    int byteCount;
    unsigned long long line, column;
    int specifiedAttributes, idAttribute; // of a start tag
};

// A byte's line and column as Expat last answered them.
struct ReadPlace {
    long long byteIndex;
    unsigned long long line, column;
};

enum class Phase : unsigned char {
    Idle,
    Parsing,  // Expat runs: its frames are on a stack
    Handling, // Expat is suspended while the procedures of the events it reported run
};

struct Parse {
    XML_Parser parser; // owned by the parser's record; never null in a live one
    Handle handle;
    char handleText[kHandleTextSize]; // what the procedures get as argument 1
    std::size_t handleLength;
    HandlerTable* handlers; // owned
    PendingEvents* pending; // owned: events whose procedures wait for Expat to suspend

    Phase phase;
    // Labels run while Expat waits for them when Expat runs on their program's thread: then
    // nothing the package must unwind stands between them and Expat. Where Expat ran last:
    // its thread and the frame that called it; a call from that thread above that frame
    // finds Expat's frames left behind by a label that never returned.
    bool labelsInline;
    const void* engineThread;
    std::uintptr_t engineFrame;
    unsigned answering;        // labels running while Expat waits for their answer
    unsigned procedures;       // programs of their own running for its events
    std::uint64_t drivingCall; // the ExpatParse call feeding it (see the parser's nesting), or 0
    bool freeing;              // ExpatParserFree is releasing the Expat parser
    bool freeRequested;        // freed while a label answered Expat: released once Expat returns
    // Encodings Expat does not know are not described from the platform's converter
    // (ExpatSetBuiltinEncodings); external-entity parsers inherit it.
    bool noBuiltinEncodings;
    // One of its procedures asked to suspend the parse (ExpatStopParser, resumable): the events
    // Expat reports after that wait with it for ExpatResumeParser.
    bool suspendRequested;
    // The last parse call answered "suspended": Expat waits, and so may events kept for it.
    bool suspended;

    // The package's own events (handlers/flow.h): whole text runs and records.
    Flow* flow;             // owned; null until the parse keeps a run or has a record rule
    bool flowActive;        // runs or records take Expat's tags and text now
    bool runsOn;            // character data goes into whole runs now (flow.h: runsActive)
    bool runKept;           // a run waits for the next markup
    bool recordRules;       // the flow has record rules (set or since removed)
    signed char runSetting; // RunSetting
    std::size_t runLimit;
    std::size_t recordLimit;
    char namespaceSeparator; // of a namespace-aware parser, else NUL

    // The event whose procedure is running.
    bool inStartTag;
    const EventPlace* place; // null while Expat is still at the event
    // The package stopped the parse: Expat's code for why, and where.
    int failure;
    EventPlace failurePlace;
    // The last place read from Expat (see placeNow).
    ReadPlace lastPlace;
};

// ---- what the parser provides ---------------------------------------------------------------
// Whether the parse is still the live one of this handle (its procedures may free it).
bool isLive(const Parse* parse, Handle handle);
// How many parsers have been freed so far: while it stays the same, every parse still lives.
std::uint64_t parsesFreed();
inline bool stillLive(const Parse* parse, Handle handle, std::uint64_t freesBefore) {
    return parsesFreed() == freesBefore || isLive(parse, handle);
}

} // namespace quillmark
