// Handler tables: which procedure runs for each kind of event of one parse; and what happens
// to the events of a parse and to the results of their procedures.
#pragma once

#include "../interpreter/interpreter.h"
#include "../package/frame.h"
#include "events.h"
#include "parse.h"

#include <cstdint>
#include <vector>

namespace quillmark {

template <class T> using RexxVector = std::vector<T, RexxAllocator<T>>;

// A parse's handlers: one slot per kind, and the latest unknown-encoding map given to Expat.
struct HandlerTable {
    Procedure* slots[kKinds];
    std::int32_t encodingMap[256];
};

HandlerTable* newHandlerTable();
void freeHandlerTable(HandlerTable* table);
// Deep copies of every procedure of from into an empty table.
void copyHandlerTable(const HandlerTable& from, HandlerTable& to);
inline Procedure*& slotOf(Parse* parse, Kind kind) {
    return parse->handlers->slots[static_cast<int>(kind)];
}

// Fills the slot from one handler group (procedure, environment, invocation type), releasing
// what it held.
void setHandler(Procedure*& slot, const RXSTRING& procedure, const RXSTRING& environment,
                const RXSTRING& type);
void clearHandler(Procedure*& slot);

// The work of ExpatSet<Setter> for the setter whose first slot is first: fills or empties its
// slots from the handler groups after the handle, and tells Expat.
APIRET applySetter(Parse* parse, Kind first, ULONG argc, const RXSTRING* argv, PRXSTRING result);
// Tells Expat whether to call the callbacks of the setter whose first slot is first.
void installCallbacks(Parse* parse, Kind first);
// Registers with Expat what a new external-entity parser cannot inherit from its parent.
void registerInheritedCallbacks(Parse* parse);
// Registers with Expat every callback the slots ask for (a parser Expat has reset has none).
void registerAllCallbacks(Parse* parse);

// ---- events -------------------------------------------------------------------------------

// Runs the kind's procedure now, where its mode runs it, with the parse's handle and the
// values. A run that fails is reported; what its outcome does is settle's business.
Outcome runNow(Parse* parse, Kind kind, const Value* values, std::uint32_t count,
               bool wantNumber = false, bool wantText = false);
// The same for any procedure of the parse, with the call's stems.
Outcome runProcedureNow(Parse* parse, Procedure* procedure, const char* what, bool wantNumber,
                        bool wantText, const Value* values, std::uint32_t count,
                        std::uint32_t stemFrom = 1, const StemFill* fill = nullptr);

// What an outcome did to the parse.
enum class Effect { None, PassMarkup, Stopped };
// The one place that reads a procedure's outcome for the parse. A run that failed stops the
// parse (not while Expat frees the parser: there is no parse left to stop), and so does a label
// that freed the parser while Expat waited for its answer. Otherwise the kind's row says: a
// non-empty result of a Markup kind passes the event's markup on (the caller does it); a zero
// answer of an Answer kind stops the parse when it came after Expat was answered 1 (a deferred
// event, at deferredAt); an Ignored result does nothing.
Effect settle(Parse* parse, Kind kind, const Outcome& outcome, const EventPlace* deferredAt);
// The answer Expat gets from an Answer kind: non-zero lets the parse go on.
inline int answerOf(const Outcome& outcome) {
    return outcome.number != 0;
}

// An event Expat reports: its procedure runs now when Expat may wait for it, or once Expat
// has suspended (labels, which must never leave Expat's frames on the stack). Answers what an
// answering kind gives Expat (answerOf its outcome), 1 when its answer comes later.
int dispatchEvent(Parse* parse, Kind kind, const Value* values, std::uint32_t count);

// An event the package made (a whole text run, a record): not where Expat is, but at place,
// with the markup it passes on when its kind passes markup, and for a record its rule (the
// procedure is the rule's, looked up again if the event has to wait) and stem.
struct MadeEvent {
    std::uint32_t rule; // a record's rule; 0 for a run (a CharacterData event)
    const EventPlace* place;
    Value markup; // what passes on to the Default procedure, if anything
    std::uint32_t stemFrom;
    const StemFill* fill;
};
void dispatchMade(Parse* parse, const MadeEvent& event, const Value* values, std::uint32_t count);
// The same for a whole text run (a CharacterData event).
void dispatchRun(Parse* parse, const EventPlace* place, const Value& text, const Value& markup);
// The procedure of a record rule, or null when the rule is gone.
Procedure* recordProcedure(const Parse* parse, std::uint32_t rule);
// The stem object a record rule fills (ooRexx), or 0.
Held recordStem(const Parse* parse, std::uint32_t rule);

// Runs the procedures of the events kept while Expat ran, in order, once it has returned. False
// when a procedure freed the parser.
bool runPendingEvents(Parse* parse, Handle handle);
bool hasPendingEvents(const Parse* parse);
void freePendingEvents(PendingEvents* pending);

// Whether a procedure of the parse is a program of its own (Expat then runs on a helper).
bool hasProgramOfItsOwn(const Parse* parse);

// The package's own stop of a parse: Expat's code for why, and where when known.
void stopParse(Parse* parse, int code, const EventPlace* place);

// Where Expat is now, for an event being reported (the attribute counts for a start tag). The
// events of an entity's expansion all stand at the reference, whose line and column Expat has
// moved past once it resumed inside the expansion: an event at the same byte as the last place
// read has that place's line and column.
inline void placeInto(Parse* parse, bool startTag, EventPlace& place) {
    XML_Parser parser = parse->parser;
    place.byteIndex = XML_GetCurrentByteIndex(parser);
    place.byteCount = XML_GetCurrentByteCount(parser);
    place.specifiedAttributes = startTag ? XML_GetSpecifiedAttributeCount(parser) : 0;
    place.idAttribute = startTag ? XML_GetIdAttributeIndex(parser) : -1;
    ReadPlace& last = parse->lastPlace;
    if (!last.line || place.byteIndex != last.byteIndex)
        last = ReadPlace{place.byteIndex, XML_GetCurrentLineNumber(parser),
                         XML_GetCurrentColumnNumber(parser)};
    place.line = last.line;
    place.column = last.column;
}
inline EventPlace placeNow(Parse* parse, bool startTag) {
    EventPlace place;
    placeInto(parse, startTag, place);
    return place;
}

} // namespace quillmark
