// What the files of the interpreter folder share among themselves; not part of its face.
#pragma once

#include "../package/frame.h"

namespace quillmark {

// Where the first label of this name stands in the source of the program running on this
// thread. RexxCallBack may be asked only for a Callable one: not for one inside a DO, SELECT or
// IF group, nor for one of a program whose source cannot be read.
enum class LabelPlace : unsigned char { Callable, Grouped, Missing, Unreadable };
LabelPlace placeOfLabel(const char* name);

// The exit that keeps what procedures set in the process environment (see environment.cpp).
inline constexpr const char* kEnvironmentExit = "QuillmarkEnvironment";
LONG APIENTRY environmentExit(LONG function, LONG subfunction, PEXIT parameters);

} // namespace quillmark
