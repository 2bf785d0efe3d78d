// The events of a parse and the procedures that handle them. Procedures run while Expat waits
// at their event: programs of their own on a helper thread (where Expat itself runs for such
// parsers), labels on their program's thread when Expat runs there. A label may never return
// (an EXIT, or an error the program traps, jumps over Expat's frames): the parser then finds
// its parse left behind at its next call (settleAbandoned). When Expat runs on a helper, a
// label must not run while the helper waits inside Expat: its events are kept, Expat is
// suspended, and the labels run on their thread once it has returned; then it resumes.
#include "flow.h"
#include "handler.h"

#include <new>

namespace quillmark {

// Events whose procedures wait for Expat to suspend, with copies of their values, and the
// markup Expat hands over for them in case their procedures pass it on.
struct PendingEvents {
    struct Stored {
        std::size_t offset, length;
        bool given;
    };
    struct Piece {
        Kind kind; // Default or DefaultExpand: whichever Expat calls
        std::size_t offset, length;
    };
    struct Event {
        Kind kind;
        std::uint32_t rule; // a record's rule, else 0
        std::size_t firstValue, valueCount;
        std::size_t firstPiece, pieceCount;
        // A record's stem: its name, then tail and value pairs, after the values.
        std::uint32_t stemFrom, stemPairs;
        bool hasStem;
        bool startTag;
        EventPlace place;
    };
    RexxVector<char> bytes;
    RexxVector<Stored> values;
    RexxVector<Piece> pieces;
    RexxVector<Event> events;
    RexxVector<Value> arguments; // an event's values as its procedure gets them
    bool capturing = false;      // Expat is handing over the markup of the newest event
    std::size_t next = 0;        // the first event whose procedure has not run

    void clear() {
        bytes.clear();
        values.clear();
        pieces.clear();
        events.clear();
        next = 0;
    }
    std::size_t keep(const char* text, std::size_t length) {
        std::size_t offset = bytes.size();
        bytes.insert(bytes.end(), text, text + length);
        bytes.push_back('\0');
        return offset;
    }
};

namespace {

bool hasPending(const Parse* parse) {
    return parse->pending && !parse->pending->events.empty();
}

PendingEvents& pendingOf(Parse* parse) {
    if (!parse->pending) parse->pending = new (allocate(sizeof(PendingEvents))) PendingEvents();
    return *parse->pending;
}

void suspend(Parse* parse) {
    XML_ParsingStatus status;
    XML_GetParsingStatus(parse->parser, &status);
    if (status.parsing == XML_PARSING) XML_StopParser(parse->parser, XML_TRUE);
}

void store(PendingEvents& q, const Value& v) {
    q.values.push_back(v.text ? PendingEvents::Stored{q.keep(v.text, v.length), v.length, true}
                              : PendingEvents::Stored{0, 0, false});
}

PendingEvents::Event& keepEvent(Parse* parse, Kind kind, std::uint32_t rule, const Value* values,
                                std::uint32_t count, const EventPlace& place) {
    PendingEvents& q = pendingOf(parse);
    q.events.push_back(PendingEvents::Event{kind, rule, q.values.size(), count, q.pieces.size(), 0,
                                            1, 0, false, kind == Kind::StartElement, place});
    for (std::uint32_t i = 0; i < count; ++i) store(q, values[i]);
    return q.events.back();
}

void capture(PendingEvents& q, Kind kind, const Value& markup) {
    q.pieces.push_back(
        PendingEvents::Piece{kind, q.keep(markup.text, markup.length), markup.length});
    ++q.events.back().pieceCount;
}

// The kind Expat hands markup to: the Default procedure's, unless only DefaultExpand has one.
Kind defaultKind(Parse* parse) {
    return slotOf(parse, Kind::Default) ? Kind::Default : Kind::DefaultExpand;
}

void deferMade(Parse* parse, const MadeEvent& made, const Value* values, std::uint32_t count) {
    const Kind kind = made.rule ? Kind::EndElement : Kind::CharacterData;
    PendingEvents::Event& event = keepEvent(parse, kind, made.rule, values, count, *made.place);
    PendingEvents& q = *parse->pending;
    event.stemFrom = made.stemFrom;
    if (made.fill) {
        event.hasStem = true;
        event.stemPairs = made.fill->pairCount;
        store(q, made.fill->stem);
        for (std::uint32_t i = 0; i < 2 * made.fill->pairCount; ++i) store(q, made.fill->pairs[i]);
    }
    if (made.markup.text) capture(q, defaultKind(parse), made.markup);
    suspend(parse);
}

// Runs the procedure now and fills outcome: what runNow and runProcedureNow do, shared inline
// with the events of this file, whose labels take this path for every event.
inline void runHere(Parse* parse, Procedure* procedure, const Call& call, Outcome& outcome) {
    // While Expat waits for a label's answer its frames stay below the label: the parser must
    // not be fed or freed from inside it; nor from inside its programs of their own.
    const bool label = procedure->mode == Mode::Label;
    unsigned& running = label ? parse->answering : parse->procedures;
    const bool counted = !label || parse->phase == Phase::Parsing;
    if (counted) ++running;
    // Labels that run while Expat waits run on their program's thread, never on a helper at top
    // level (engine).
    if (label && parse->labelsInline)
        runLabelHere(procedure, call, outcome);
    else
        runProcedure(procedure, call, outcome);
    if (counted) --running;
}

inline Call eventCall(const Parse* parse, Kind kind, const Value* values, std::uint32_t count,
                      bool wantNumber = false, bool wantText = false) {
    const EventInfo& info = eventInfo(kind);
    return Call{Value{parse->handleText, parse->handleLength},
                values,
                count,
                info.name,
                parse->drivingCall,
                wantNumber || info.result == ResultUse::Answer,
                wantText};
}

// A label that runs while Expat waits, for a kind that asks nothing of its result but whether
// it is empty, takes the plain call (runPlainLabel): most events.
inline bool takesPlainCall(const Parse* parse, const Procedure* procedure, const EventInfo& info) {
    return procedure->mode == Mode::Label && parse->labelsInline &&
           info.result != ResultUse::Answer;
}

inline LabelRun runPlain(Parse* parse, Procedure* procedure, const EventInfo& info,
                         const Value* values, std::uint32_t count) {
    // While Expat waits for the label's answer its frames stay below the label (runHere).
    const bool counted = parse->phase == Phase::Parsing;
    if (counted) ++parse->answering;
    const LabelRun run = runPlainLabel(procedure, Value{parse->handleText, parse->handleLength},
                                       values, count, info.name, parse->drivingCall);
    if (counted) --parse->answering;
    return run;
}

// What a kept event's procedure is called with besides its values.
struct KeptCall {
    std::uint32_t rule;
    std::uint32_t stemFrom;
    const StemFill* fill;
};

// Answers whether the parser is still there afterwards: its procedure may have freed it.
bool runDeferred(Parse* parse, Handle handle, Kind kind, const Value* values, std::uint32_t count,
                 const EventPlace& place, bool startTag, Outcome* outcome,
                 const KeptCall& kept = KeptCall{0, 1, nullptr}) {
    const std::uint64_t frees = parsesFreed();
    parse->place = &place;
    parse->inStartTag = startTag;
    if (kept.rule) {
        Procedure* procedure = recordProcedure(parse, kept.rule);
        // A stem object is the rule's as it stands now, as the procedure is.
        StemFill fill = kept.fill ? *kept.fill : StemFill{};
        fill.object = recordStem(parse, kept.rule);
        *outcome = procedure ? runProcedureNow(parse, procedure, "Record", false, false, values,
                                               count, kept.stemFrom, kept.fill ? &fill : nullptr)
                             : Outcome{false, false, false, 0, nullptr, 0};
    } else {
        *outcome = runNow(parse, kind, values, count);
    }
    if (!stillLive(parse, handle, frees)) return false;
    parse->place = nullptr;
    parse->inStartTag = false;
    return true;
}

int refusal(Kind kind) {
    return kind == Kind::ExternalEntityRef ? XML_ERROR_EXTERNAL_ENTITY_HANDLING
                                           : XML_ERROR_NOT_STANDALONE;
}

// settle, inlined where the events of this file are settled; use is what the result does.
// For a procedure that ran: clean, hasResult and (an Answer kind's) answer as its outcome says.
inline Effect settleRun(Parse* parse, Kind kind, ResultUse use, bool clean, bool hasResult,
                        bool answer, const EventPlace* deferredAt) {
    if (parse->freeing) return clean ? Effect::None : Effect::Stopped;
    if (!clean || parse->freeRequested) {
        stopParse(parse, XML_ERROR_ABORTED, deferredAt);
        return Effect::Stopped;
    }
    // After the package stopped the parse, nothing more comes of a result.
    if (parse->failure) return Effect::None;
    switch (use) {
    case ResultUse::Markup:
        return hasResult ? Effect::PassMarkup : Effect::None;
    case ResultUse::Answer:
        if (!deferredAt || answer) return Effect::None;
        stopParse(parse, refusal(kind), deferredAt);
        return Effect::Stopped;
    case ResultUse::Ignored:
        break;
    }
    return Effect::None;
}

inline Effect settleAs(Parse* parse, Kind kind, ResultUse use, const Outcome& outcome,
                       const EventPlace* deferredAt) {
    if (!outcome.ran) return Effect::None;
    return settleRun(parse, kind, use, outcome.clean, outcome.hasResult, answerOf(outcome),
                     deferredAt);
}

inline Effect settleHere(Parse* parse, Kind kind, const Outcome& outcome,
                         const EventPlace* deferredAt) {
    return settleAs(parse, kind, eventInfo(kind).result, outcome, deferredAt);
}

// What a procedure's result does for an event: a record's result is not used.
inline ResultUse resultOf(Kind kind, std::uint32_t rule) {
    return rule ? ResultUse::Ignored : eventInfo(kind).result;
}

} // namespace

// Kept apart from dispatchEvent, whose every call would otherwise carry the frame of this
// rare path.
void defer(Parse* parse, Kind kind, const Value* values, std::uint32_t count) {
    const bool startTag = kind == Kind::StartElement;
    keepEvent(parse, kind, 0, values, count, placeNow(parse, startTag));
    // The markup is only to be had while Expat is at the event.
    if (eventInfo(kind).result == ResultUse::Markup) {
        PendingEvents& q = *parse->pending;
        q.capturing = true;
        XML_DefaultCurrent(parse->parser);
        q.capturing = false;
    }
    suspend(parse);
}

bool hasPendingEvents(const Parse* parse) {
    return hasPending(parse);
}

// On the thread of the program that called ExpatParse. A procedure that suspends the parse
// leaves the events after its own kept for ExpatResumeParser.
bool runPendingEvents(Parse* parse, Handle handle) {
    PendingEvents& q = *parse->pending;
    while (q.next < q.events.size() && !parse->failure && !parse->suspendRequested) {
        const std::size_t i = q.next++;
        const PendingEvents::Event event = q.events[i];
        const EventPlace& place = q.events[i].place;
        q.arguments.clear();
        const std::size_t stored = event.valueCount + (event.hasStem ? 1 + 2 * event.stemPairs : 0);
        for (std::size_t v = 0; v < stored; ++v) {
            const PendingEvents::Stored& s = q.values[event.firstValue + v];
            q.arguments.push_back(Value{s.given ? q.bytes.data() + s.offset : nullptr, s.length});
        }
        const Value* values = q.arguments.data();
        StemFill fill{Value{nullptr, 0}, nullptr, 0};
        if (event.hasStem)
            fill =
                StemFill{values[event.valueCount], values + event.valueCount + 1, event.stemPairs};
        Outcome outcome;
        if (!runDeferred(parse, handle, event.kind, values,
                         static_cast<std::uint32_t>(event.valueCount), place, event.startTag,
                         &outcome,
                         KeptCall{event.rule, event.stemFrom, event.hasStem ? &fill : nullptr}))
            return false;
        if (settleAs(parse, event.kind, resultOf(event.kind, event.rule), outcome, &place) !=
            Effect::PassMarkup)
            continue;
        // What XML_DefaultCurrent would have handed to the default handler then.
        for (std::size_t p = 0; p < event.pieceCount && !parse->failure; ++p) {
            const PendingEvents::Piece piece = q.pieces[event.firstPiece + p];
            Value markup{q.bytes.data() + piece.offset, piece.length};
            Outcome passed;
            if (!runDeferred(parse, handle, piece.kind, &markup, 1, place, false, &passed))
                return false;
            settleHere(parse, piece.kind, passed, &place);
        }
    }
    if (parse->failure || q.next == q.events.size()) q.clear();
    return true;
}

Effect settle(Parse* parse, Kind kind, const Outcome& outcome, const EventPlace* deferredAt) {
    return settleHere(parse, kind, outcome, deferredAt);
}

int dispatchEvent(Parse* parse, Kind kind, const Value* values, std::uint32_t count) {
    PendingEvents* q = parse->pending;
    if (kind == Kind::Default || kind == Kind::DefaultExpand) {
        if (q && q->capturing) {
            capture(*q, kind, values[0]);
            return 0;
        }
        if (captureRunMarkup(parse, values[0])) return 0;
    }
    // A run of text ends at the next event a procedure gets.
    if (parse->runKept && kind != Kind::CharacterData) flushRun(parse);
    // After the package stopped the parse, Expat may still report what the same token holds.
    if (parse->failure || parse->freeRequested) return 0;
    Procedure* procedure = slotOf(parse, kind);
    if (!procedure) return 0;
    if (hasPending(parse) || parse->suspendRequested ||
        (procedure->mode == Mode::Label && !parse->labelsInline)) {
        defer(parse, kind, values, count);
        return 1;
    }
    const EventInfo& info = eventInfo(kind);
    const bool wasInStartTag = parse->inStartTag;
    parse->inStartTag = kind == Kind::StartElement;
    Effect effect;
    int answer = 0;
    if (takesPlainCall(parse, procedure, info)) {
        const LabelRun run = runPlain(parse, procedure, info, values, count);
        parse->inStartTag = wasInStartTag;
        effect = settleRun(parse, kind, info.result, run.clean, run.hasResult, false, nullptr);
    } else {
        Outcome outcome;
        runHere(parse, procedure, eventCall(parse, kind, values, count), outcome);
        parse->inStartTag = wasInStartTag;
        effect = settleAs(parse, kind, info.result, outcome, nullptr);
        answer = answerOf(outcome);
    }
    if (effect == Effect::PassMarkup) XML_DefaultCurrent(parse->parser);
    return answer;
}

namespace {

// dispatchMade's work; a run (not a record) has a copy of its own, with the record's branches
// left out.
template <bool MaybeRecord>
void deliverMade(Parse* parse, const MadeEvent& made, const Value* values, std::uint32_t count) {
    const std::uint32_t rule = MaybeRecord ? made.rule : 0;
    if (parse->failure || parse->freeRequested) return;
    Procedure* procedure = rule ? recordProcedure(parse, rule) : slotOf(parse, Kind::CharacterData);
    if (!procedure) return;
    if (hasPending(parse) || (procedure->mode == Mode::Label && !parse->labelsInline)) {
        deferMade(parse, made, values, count);
        return;
    }
    const EventPlace* wasAt = parse->place;
    const bool wasInStartTag = parse->inStartTag;
    parse->place = made.place;
    parse->inStartTag = false;
    const EventInfo& info = eventInfo(Kind::CharacterData);
    Effect effect;
    if (!rule && takesPlainCall(parse, procedure, info)) {
        const LabelRun run = runPlain(parse, procedure, info, values, count);
        effect = settleRun(parse, Kind::CharacterData, info.result, run.clean, run.hasResult, false,
                           nullptr);
    } else {
        Outcome outcome;
        if (rule)
            outcome = runProcedureNow(parse, procedure, "Record", false, false, values, count,
                                      made.stemFrom, made.fill);
        else
            runHere(parse, procedure, eventCall(parse, Kind::CharacterData, values, count),
                    outcome);
        effect = settleAs(parse, Kind::CharacterData, resultOf(Kind::CharacterData, rule), outcome,
                          nullptr);
    }
    if (effect == Effect::PassMarkup && made.markup.text) {
        const Kind kind = defaultKind(parse);
        const Outcome passed = runNow(parse, kind, &made.markup, 1);
        settleHere(parse, kind, passed, nullptr);
    }
    parse->place = wasAt;
    parse->inStartTag = wasInStartTag;
}

} // namespace

void dispatchMade(Parse* parse, const MadeEvent& made, const Value* values, std::uint32_t count) {
    deliverMade<true>(parse, made, values, count);
}

void dispatchRun(Parse* parse, const EventPlace* place, const Value& text, const Value& markup) {
    deliverMade<false>(parse, MadeEvent{0, place, markup, 1, nullptr}, &text, 1);
}

Outcome runNow(Parse* parse, Kind kind, const Value* values, std::uint32_t count, bool wantNumber,
               bool wantText) {
    Procedure* procedure = slotOf(parse, kind);
    Outcome outcome{false, false, false, 0, nullptr, 0};
    if (procedure)
        runHere(parse, procedure, eventCall(parse, kind, values, count, wantNumber, wantText),
                outcome);
    return outcome;
}

Outcome runProcedureNow(Parse* parse, Procedure* procedure, const char* what, bool wantNumber,
                        bool wantText, const Value* values, std::uint32_t count,
                        std::uint32_t stemFrom, const StemFill* fill) {
    Call call{Value{parse->handleText, parse->handleLength},
              values,
              count,
              what,
              parse->drivingCall,
              wantNumber,
              wantText};
    call.stemFrom = stemFrom;
    call.fill = fill;
    Outcome outcome;
    runHere(parse, procedure, call, outcome);
    return outcome;
}

void stopParse(Parse* parse, int code, const EventPlace* place) {
    if (parse->failure) return; // the first stop stands
    parse->failure = code;
    parse->failurePlace = place ? *place : parse->place ? *parse->place : placeNow(parse, false);
    // Inside Expat's callbacks: no later event. A suspended parse is simply not resumed.
    if (parse->phase == Phase::Parsing) XML_StopParser(parse->parser, XML_FALSE);
}

bool hasProgramOfItsOwn(const Parse* parse) {
    for (const Procedure* p : parse->handlers->slots)
        if (p && p->mode != Mode::Label) return true;
    return false;
}

void freePendingEvents(PendingEvents* pending) {
    if (!pending) return;
    pending->~PendingEvents();
    release(pending);
}

} // namespace quillmark
