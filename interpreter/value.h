// A value handed to a procedure; plain types only, so that the ooRexx side (oorexx.cpp) shares it.
#pragma once

#include <cstddef>

namespace quillmark {

// Text and length; null text is an omitted argument.
struct Value {
    const char* text;
    std::size_t length;
};

} // namespace quillmark
