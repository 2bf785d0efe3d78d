// The package's exported functions, listed once. ExpatLoadFuncs registers every name after it
// under its own name; the linker's export list (exports.map, exports.def), the tests and the
// fuzz drivers are made from this list too.
#pragma once

#include "platform.h"

#include <cstddef>

// clang-format off
#define QUILLMARK_FUNCTIONS(X)                                                                     \
    X(ExpatLoadFuncs)                                                                              \
    X(ExpatDropFuncs)                                                                              \
    X(ExpatSetVariablePool)                                                                        \
    X(ExpatGetVariablePool)                                                                        \
    X(ExpatFreeVariablePool)                                                                       \
    X(ExpatParserCreate)                                                                           \
    X(ExpatParserCreateNS)                                                                         \
    X(ExpatExternalEntityParserCreate)                                                             \
    X(ExpatParserFree)                                                                             \
    X(ExpatParse)                                                                                  \
    X(ExpatParseFile)                                                                              \
    X(ExpatStopParser)                                                                             \
    X(ExpatSetElementHandler)                                                                      \
    X(ExpatSetCharacterDataHandler)                                                                \
    X(ExpatSetProcessingInstructionHandler)                                                        \
    X(ExpatSetCommentHandler)                                                                      \
    X(ExpatSetDoctypeDeclHandler)                                                                  \
    X(ExpatSetCdataSectionHandler)                                                                 \
    X(ExpatSetDefaultHandler)                                                                      \
    X(ExpatSetDefaultHandlerExpand)                                                                \
    X(ExpatSetInternalParsedEntityDeclHandler)                                                     \
    X(ExpatSetExternalParsedEntityDeclHandler)                                                     \
    X(ExpatSetExternalEntityRefHandler)                                                            \
    X(ExpatSetUnknownEncodingHandler)                                                              \
    X(ExpatSetUnknownEncodingConverter)                                                            \
    X(ExpatSetNamespaceDeclHandler)                                                                \
    X(ExpatSetUnparsedEntityDeclHandler)                                                           \
    X(ExpatSetNotationDeclHandler)                                                                 \
    X(ExpatSetNotStandaloneHandler)                                                                \
    X(ExpatGetErrorCode)                                                                           \
    X(ExpatErrorString)                                                                            \
    X(ExpatGetCurrentByteIndex)                                                                    \
    X(ExpatGetCurrentLineNumber)                                                                   \
    X(ExpatGetCurrentColumnNumber)                                                                 \
    X(ExpatSetBase)                                                                                \
    X(ExpatGetBase)                                                                                \
    X(ExpatGetSpecifiedAttributeCount)                                                             \
    X(ExpatGetIdAttributeIndex)                                                                    \
    X(ExpatGetCurrentByteCount)                                                                    \
    X(ExpatSetEncoding)                                                                            \
    X(ExpatSetParamEntityParsing)                                                                  \
    X(ExpatSetBuiltinEncodings)                                                                    \
    X(ExpatSetTextRuns)                                                                            \
    X(ExpatSetRecordHandler)                                                                       \
    X(ExpatSetRecordLimit)                                                                         \
    X(ExpatResumeParser)                                                                           \
    X(ExpatGetParsingStatus)                                                                       \
    X(ExpatParserReset)                                                                            \
    X(ExpatSetXmlDeclHandler)                                                                      \
    X(ExpatSetSkippedEntityHandler)                                                                \
    X(ExpatSetElementDeclHandler)                                                                  \
    X(ExpatSetAttlistDeclHandler)                                                                  \
    X(ExpatSetStartDoctypeDeclHandler)                                                             \
    X(ExpatSetEntityDeclHandler)                                                                   \
    X(ExpatExpatVersion)                                                                           \
    X(ExpatExpatVersionInfo)                                                                       \
    X(ExpatGetFeatureList)                                                                         \
    X(ExpatSetBillionLaughsAttackProtectionMaximumAmplification)                                   \
    X(ExpatSetBillionLaughsAttackProtectionActivationThreshold)                                    \
    X(ExpatUseForeignDTD)                                                                          \
    X(ExpatSetReturnNSTriplet)                                                                     \
    X(ExpatGetInputContext)
// clang-format on

// Every entry point has the interpreter's external-function form.
#define QUILLMARK_ENTRY(name)                                                                      \
    QM_EXPORT APIRET APIENTRY name([[maybe_unused]] PCSZ called, [[maybe_unused]] ULONG argc,      \
                                   [[maybe_unused]] PRXSTRING argv, [[maybe_unused]] PCSZ queue,   \
                                   [[maybe_unused]] PRXSTRING result)

// Each name becomes a declaration of the entry form with its semicolon. The declarations sit at
// global scope, outside quillmark, so the table below names the functions unqualified and lookup
// from inside the namespace still finds them.
#define QUILLMARK_DECLARE(name) QUILLMARK_ENTRY(name);
// One expansion declares every listed entry point. Each declaration carries QM_EXPORT and APIENTRY
// from QUILLMARK_ENTRY, so every definition must use the same form, or the build fails on a
// mismatch in linkage or calling convention.
QUILLMARK_FUNCTIONS(QUILLMARK_DECLARE)
#undef QUILLMARK_DECLARE

// The type of every entry point, as the form above spells it.
using EntryPoint = decltype(ExpatLoadFuncs);

namespace quillmark {

// One row of the function table: the name a function is registered and exported under, and the
// entry point that name runs. A row holds only constants, so the whole table can be built at
// compile time.
struct FunctionName {
    // A string literal made by stringizing the identifier, so it has static storage and is spelled
    // exactly as the function. ExpatParse, for example, gives "ExpatParse". A name in the list
    // that does not match a declared entry point fails to compile, because the same token also
    // names the function in the next field.
    const char* name;
    // EntryPoint is a function type, not a pointer, so this field holds a pointer to a function of
    // the interpreter's external form. Every row's pointer has that same type, and callers need no
    // cast.
    EntryPoint* fn;
};
// ExpatParse expands to {"ExpatParse", ExpatParse}, with a trailing comma. A brace initializer
// accepts a comma after its last element, so the final row needs no special case.
#define QUILLMARK_ROW(name) {#name, name},
// Rows come in the list's order, so the first row is always ExpatLoadFuncs, and a name's index
// moves if the list is reordered or a name is inserted before it. Function addresses are constant
// expressions, so the table is complete before any code runs and needs no dynamic initialisation
// order.
inline constexpr FunctionName kFunctionList[] = {QUILLMARK_FUNCTIONS(QUILLMARK_ROW)};
#undef QUILLMARK_ROW
// The array's total size divided by one row's size. With the 62 names listed now, this is 62 ×
// sizeof(FunctionName) / sizeof(FunctionName) = 62. Adding a name to QUILLMARK_FUNCTIONS raises
// the count with no other edit, and code that loops up to it stays within the table.
inline constexpr std::size_t kFunctionCount = sizeof kFunctionList / sizeof kFunctionList[0];

} // namespace quillmark
