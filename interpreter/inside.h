// What the files of the interpreter folder share among themselves; not part of its face.
#pragma once

#include "../package/frame.h"

namespace quillmark {

// Where the first label of this name stands in the source of the program running on this
// thread. RexxCallBack may be asked only for a Callable one: not for one Regina keeps inside a
// DO, SELECT or IF group, nor for one of a program whose source cannot be read, changed after
// the program started, or is a tokenised image.
enum class LabelPlace : unsigned char {
    Callable,
    Grouped,
    Missing,
    Unreadable,
    Changed,
    Tokenised
};
LabelPlace placeOfLabel(const char* name);
// What the failure line adds for a label not called from there: "" when the source tells.
const char* whyNotCalled(LabelPlace place);

// The exit that keeps what procedures set in the process environment (see environment.cpp).
inline constexpr const char* kEnvironmentExit = "QuillmarkEnvironment";
LONG APIENTRY environmentExit(LONG function, LONG subfunction, PEXIT parameters);

} // namespace quillmark
