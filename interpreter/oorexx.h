// Handlers under ooRexx, which cannot call a label of the program: routines (a ::ROUTINE of the
// program named like a label, or a routine object) and handler objects, run on the program's
// thread through the context of the package function that runs them. Plain types only, as
// package/oorexx.h; the bodies (oorexx.cpp) see ooRexx's headers.
#pragma once

#include "value.h"

#include <cstddef>
#include <cstdint>

namespace quillmark {

// An object a procedure keeps, protected from ooRexx's collector until let go; 0 is none.
using Held = std::size_t;
// The object the current call was given as the argument the function got this text for; 0 for
// a string.
Held holdArgument(const char* text);
// The routine of this name that the caller of the current call sees (its package's own
// ::ROUTINEs first, then those of the packages it requires), as CALL finds it; 0 for none.
Held holdRoutineNamed(const char* name);
// Whether the current call was given a stem object as the argument the function got this text
// for.
bool stemArgument(const char* text);
// One more hold of the same object, let go separately.
Held holdAgain(Held held);
void letGoHeld(Held held);
// Whether it is a routine (called with CALL) rather than a handler object (sent a message).
bool heldRoutine(Held held);

// Sets a record's fields in a held stem object, as StemFill describes them for a stem named in
// the variables: the stem is made '' first when it has no value of its own.
void fillStemObject(Held stem, const Value* pairs, std::uint32_t pairCount);

struct ObjectCall {
    Held target;
    Held state;          // passed first, before the handle; 0: none
    const char* message; // for a handler object
    Value handle;
    const Value* values;
    std::uint32_t count;
    bool wantText;
};
struct ObjectOutcome {
    long code; // 0, or the negative Rexx error number of a condition the call raised
    bool hasResult;
    char* text; // when asked for: a copy of the result (null for none), to be released
    std::size_t length;
};
// Runs the call and waits for it. A condition it raised is reported on standard error as
// ooRexx reports an error, and cleared: it never reaches the program.
void callObject(const ObjectCall& call, ObjectOutcome& outcome);

// Halts the code that made the current call at its next clause (or runs its HALT trap), as a
// signal does.
void haltCaller();

} // namespace quillmark
