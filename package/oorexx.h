// ooRexx: the package table ooRexx loads the package by, and the ooRexx call running on this
// thread. Plain types only: the files that include this one see Regina's SAA header, and the
// two interpreters' headers cannot meet in one file (package/oorexx.cpp sees ooRexx's).
#pragma once

#include <cstddef>

namespace quillmark {

// Whether the package runs in ooRexx: ooRexx asks for the package table before anything else.
// Read inline: every label event asks.
extern bool ooRexxLoaded;
inline bool underOoRexx() {
    return ooRexxLoaded;
}

// The call of a package function running on this thread under ooRexx: its RexxCallContext, or
// null (under Regina, or on a thread without one).
void* ooRexxCall();

// The object the current call was given as the argument the function got this text for; null
// when that argument was a string, or with no such call.
void* ooRexxArgument(const char* text);

// The functions of package/functions.h as ooRexx's package table lists them; registration.cpp
// fills it, with the functions' classic (SAA) form.
inline constexpr std::size_t kMaxTableFunctions = 64;
using ClassicFunction = void (*)();
struct ClassicEntry {
    const char* name;
    ClassicFunction fn;
};
// The list and its length.
const ClassicEntry* classicFunctions(std::size_t* count);

} // namespace quillmark
