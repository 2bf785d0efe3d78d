// The package's own error codes, above Expat's (whose codes stay as Expat gives them): what
// ExpatGetErrorCode answers when the package, not Expat, ended a parse, and the message
// ExpatErrorString answers for each. The one table of them.
#pragma once

// clang-format off
#define QUILLMARK_ERRORS(X)                                                                        \
    X(1001, kErrorStopped,        "parsing stopped by the program")                                \
    X(1002, kErrorFileOpen,       "cannot open the file")                                          \
    X(1003, kErrorFileRead,       "cannot read the file")                                          \
    X(1004, kErrorRecordTooLarge, "record larger than the limit")
// clang-format on

namespace quillmark {

#define QUILLMARK_ERROR_CODE(code, name, message) name = code,
enum PackageError : int { QUILLMARK_ERRORS(QUILLMARK_ERROR_CODE) };
#undef QUILLMARK_ERROR_CODE

// The message of one of the package's codes, or null for any other code.
inline const char* packageErrorString(int code) {
#define QUILLMARK_ERROR_CASE(value, name, message)                                                 \
    case value:                                                                                    \
        return message;
    switch (code) {
        QUILLMARK_ERRORS(QUILLMARK_ERROR_CASE)
    default:
        return nullptr;
    }
#undef QUILLMARK_ERROR_CASE
}

} // namespace quillmark
