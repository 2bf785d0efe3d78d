// The interpreter's face: what the rest of the package asks of it. A procedure is described once
// (newProcedure) and run with values (runProcedure), which answers the outcome; where and how it
// runs (RexxCallBack on the program's thread, RexxStart on a helper thread with an instance of
// its own) stays behind this face, so that another interpreter can stand behind it too.
#pragma once

#include "../package/frame.h"
#include "oorexx.h"
#include "value.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmark {

inline Value valueOf(const char* text) {
    return Value{text, text ? std::strlen(text) : 0};
}

// How a procedure is found and run:
//   Label       a label of the program that called ExpatParse, run with RexxCallBack on that
//               program's thread, sharing its variables, streams, queue and environments;
//               under ooRexx a routine (a ::ROUTINE of that name, or a routine object) or a
//               handler object, run on that thread too (oorexx.h)
//   External    a program file found by the interpreter    } programs of their own, run at top
//   Instore     Rexx source held by the procedure          } level on a helper thread
//   MacroSpace  a procedure of the interpreter's macro space (Regina has none: runs nothing)
enum class Mode : unsigned char { Label, External, Instore, MacroSpace };

// The instore argument of RexxStart: the source text, and the tokenised image the interpreter
// leaves behind. Both null: macro space.
struct InstorePair {
    RXSTRING source;
    RXSTRING image; // binary (holds NULs): always handled by its length
};

struct Procedure {
    char* name;           // label, program name or macro name; "" in in-store mode
    char* environment;    // environment name, or null
    InstorePair* instore; // null in external and label mode
    Mode mode;
    bool empty; // in-store source without a clause: runs nothing
    // A label is looked up in the program's source once per parse call: where it stands, and
    // the call that found it out.
    unsigned char labelPlace;
    std::uint64_t checkedIn;
    // Runs of this procedure on a helper. A procedure let go while it runs is detached and
    // released when the last run is done with it.
    unsigned running;
    bool detached;
    // Under ooRexx: the routine or handler object, the state object passed to a routine before
    // the handle, and the message a handler object is sent.
    Held object;
    Held state;
    char* message;
};

// A procedure from one handler group: its name (or source), environment and invocation type.
Procedure* newProcedure(const RXSTRING& name, const RXSTRING& environment, const RXSTRING& type);
// A deep copy.
Procedure* copyProcedure(const Procedure& source);
// Releases a procedure nothing refers to any longer, unless a run still uses it.
void letGo(Procedure* procedure);

// Variables a procedure finds set when it starts: the stem's default value is made '' when it
// has none, then each tail (given in upper case, ready for the pool) gets its value.
struct StemFill {
    Value stem;         // the stem's name, upper case, with its period
    const Value* pairs; // tail, value, tail, value ...
    std::uint32_t pairCount;
    Held object = 0; // under ooRexx, a stem object the program gave: filled in place of a name
};

// One run of a procedure.
struct Call {
    Value handle; // argument 1
    const Value* values;
    std::uint32_t count;
    const char* what;   // the event's name, for the report of a failed run
    std::uint64_t call; // the feeding call, within which a label's place is looked up once; 0: none
    bool wantNumber;    // the result read as a whole number
    bool wantText;      // a copy of the result
    // When the values do not fit in the interpreter's arguments, those from this one on also
    // fill the ATTRIBUTE. stem (a start tag's attributes: 1, after the element's name).
    std::uint32_t stemFrom = 1;
    const StemFill* fill = nullptr; // or null
};

struct Outcome {
    bool ran;       // there was a procedure
    bool clean;     // and it ran without an interpreter error
    bool hasResult; // and returned a non-empty string
    // When asked for: the result as a whole number, or (no whole number) the return code.
    long long number;
    // When asked for: a copy of the result (null for none), released by the caller.
    char* text;
    std::size_t length;
};

// Runs the procedure where its mode runs it, waits for it and fills outcome. A run that fails is
// reported on standard error. The procedure is not touched after a label returns: the label may
// release it.
void runProcedure(Procedure* procedure, const Call& call, Outcome& outcome);
// The same for a label, from the thread of its program when that is not a helper at top level
// (as in a parse whose labels run while Expat waits): nothing is left to decide but the
// interpreter.
void runLabelHere(Procedure* procedure, const Call& call, Outcome& outcome);
// The same for the commonest call, a label's with nothing asked of its result but whether it
// is empty and no stem: the handle, the values, the event's name (for a failure's report) and
// the feeding call (see Call). Answers the outcome's clean and hasResult.
struct LabelRun {
    bool clean, hasResult;
};
LabelRun runPlainLabel(Procedure* procedure, const Value& handle, const Value* values,
                       std::uint32_t count, const char* what, std::uint64_t call);

// What the package keeps per thread about the Rexx code around it.
struct Context {
    PCSZ queue;             // the queue of the program whose call runs procedures
    bool atTopLevel;        // a helper thread doing the package's own work, no procedure running
    const RXSTRING* source; // the source of the in-store procedure running on this thread
    unsigned halts;         // ooRexx: halt signals counted when the program's call began
};
Context& threadContext();
// Saves the thread's context, and restores it when the scope ends; the second form also makes
// queue the caller's queue for the scope.
struct ContextScope {
    ContextScope();
    explicit ContextScope(PCSZ queue);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
    Context saved;
};

} // namespace quillmark
