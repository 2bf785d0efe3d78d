// Procedures as handler setters describe them: their mode, name, environment and source.
#include "interpreter.h"
#include "source.h"

#include "../package/oorexx.h"

#include <cstring>

namespace quillmark {

namespace {

// Macro-space mode with Regina: Regina 3.6 has no macro space. Its macro-space functions do
// nothing and answer 0, and RexxStart given an instore pair of two empty strings answers 0 and
// runs nothing. The mode is kept for interpreters that have a macro space.
Mode modeOf(const RXSTRING& type) {
    if (textLength(type) == 0) return Mode::External;
    if (argumentIs(type, "macro") || argumentIs(type, "MACRO")) return Mode::MacroSpace;
    if (argumentIs(type, "internal") || argumentIs(type, "INTERNAL")) return Mode::Label;
    if (argumentNumber(type) != 0) return Mode::Instore;
    return Mode::External;
}

// Regina 3.6 ends the process (SIGSEGV, on every thread and at top level) when it tokenises
// in-store source without a single clause or label: such a procedure runs nothing.
bool holdsNoClause(const RXSTRING& source) {
    return !holdsClause(source.strptr, source.strlength, SourceOrigin::Instore);
}

Procedure* blankProcedure(Mode mode) {
    auto* procedure = static_cast<Procedure*>(allocate(sizeof(Procedure)));
    *procedure = Procedure{nullptr, nullptr, nullptr, mode, false, 0, 0, 0, false, 0, 0, nullptr};
    return procedure;
}

InstorePair* newPair() {
    auto* pair = static_cast<InstorePair*>(allocate(sizeof(InstorePair)));
    *pair = InstorePair{{0, nullptr}, {0, nullptr}};
    return pair;
}

void releaseBlocks(Procedure* procedure) {
    if (InstorePair* pair = procedure->instore) {
        release(pair->source.strptr);
        release(pair->image.strptr);
        release(pair);
    }
    letGoHeld(procedure->object);
    letGoHeld(procedure->state);
    release(procedure->message);
    release(procedure->environment);
    release(procedure->name);
    release(procedure);
}

} // namespace

Procedure* copyProcedure(const Procedure& source) {
    Procedure* procedure = blankProcedure(source.mode);
    procedure->empty = source.empty;
    if (source.name) procedure->name = copyText(source.name, std::strlen(source.name));
    if (source.environment)
        procedure->environment = copyText(source.environment, std::strlen(source.environment));
    procedure->object = holdAgain(source.object);
    procedure->state = holdAgain(source.state);
    if (source.message) procedure->message = copyText(source.message, std::strlen(source.message));
    if (!source.instore) return procedure;
    procedure->instore = newPair();
    const RXSTRING& text = source.instore->source;
    if (text.strptr) {
        std::size_t n = 0;
        procedure->instore->source.strptr = copyText(text.strptr, text.strlength, &n);
        procedure->instore->source.strlength = static_cast<ULONG>(n);
    }
    // The tokenised image is binary: it is copied byte for byte by its length.
    const RXSTRING& image = source.instore->image;
    if (image.strptr) {
        procedure->instore->image.strptr = copyBytes(image.strptr, image.strlength);
        procedure->instore->image.strlength = image.strlength;
    }
    return procedure;
}

void letGo(Procedure* procedure) {
    if (!procedure) return;
    if (procedure->running)
        procedure->detached = true;
    else
        releaseBlocks(procedure);
}

// Under ooRexx an object given as the procedure is a routine or a handler object, whatever the
// type says: a routine may get a state object in place of the environment, and a handler object
// the name of the method it is sent (CALL when left out). A label name is a ::ROUTINE's, looked
// up now in the caller's package, and again when the handler runs if it was not found.
Procedure* newOoRexxProcedure(const RXSTRING& text, const RXSTRING& environment, Mode mode) {
    const Held object = holdArgument(text.strptr);
    if (!object && mode != Mode::Label) return nullptr;
    Procedure* procedure = blankProcedure(Mode::Label);
    procedure->name = copyText(text.strptr, text.strlength);
    procedure->object = object ? object : holdRoutineNamed(procedure->name);
    if (object && !heldRoutine(object)) {
        procedure->message = nonEmpty(environment)
                                 ? copyText(environment.strptr, environment.strlength)
                                 : copyText("CALL", 4);
    } else {
        procedure->state = holdArgument(environment.strptr);
    }
    return procedure;
}

Procedure* newProcedure(const RXSTRING& text, const RXSTRING& environment, const RXSTRING& type) {
    const Mode mode = modeOf(type);
    if (underOoRexx())
        if (Procedure* procedure = newOoRexxProcedure(text, environment, mode)) return procedure;
    Procedure* procedure = blankProcedure(mode);
    if (mode == Mode::Instore) {
        procedure->name = copyText("", 0);
        procedure->instore = newPair();
        std::size_t n = 0;
        procedure->instore->source.strptr = copyText(text.strptr, text.strlength, &n);
        procedure->instore->source.strlength = static_cast<ULONG>(n);
        procedure->empty = holdsNoClause(procedure->instore->source);
    } else {
        procedure->name = copyText(text.strptr, text.strlength);
        if (mode == Mode::MacroSpace) procedure->instore = newPair();
    }
    if (nonEmpty(environment))
        procedure->environment = copyText(environment.strptr, environment.strlength);
    return procedure;
}

} // namespace quillmark
