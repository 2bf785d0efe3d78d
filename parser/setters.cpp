// The handler-setting functions, one for each setter of the event table (ExpatSet<Setter>): each
// finds its parser and leaves the rest to the handlers.
#include "record.h"

#include "../handlers/flow.h"
#include "../package/functions.h"

#include <string_view>

namespace quillmark {
namespace {

// The table and the function list agree: every setter of the table is a listed function (else
// it would be neither exported nor registered), and every listed handler setter is a setter of
// the table (else it would have no definition).
constexpr std::string_view kSetterPrefix = "ExpatSet";

constexpr bool listed(std::string_view name) {
    for (const FunctionName& f : kFunctionList)
        if (name == f.name) return true;
    return false;
}

#define QUILLMARK_SETTER_NAME_1(setter) "ExpatSet" #setter,
#define QUILLMARK_SETTER_NAME_2(setter)
#define QUILLMARK_SETTER_NAME(kind, setter, group, install, shape, result)                         \
    QUILLMARK_SETTER_NAME_##group(setter)
constexpr std::string_view kSetters[] = {QUILLMARK_EVENTS(QUILLMARK_SETTER_NAME)};
#undef QUILLMARK_SETTER_NAME
#undef QUILLMARK_SETTER_NAME_1
#undef QUILLMARK_SETTER_NAME_2

constexpr bool inTable(std::string_view name) {
    for (std::string_view setter : kSetters)
        if (name == setter) return true;
    return false;
}

// A handler setter by its name: ExpatSet...Handler, ...HandlerExpand or ...Converter.
constexpr bool namesHandlerSetter(std::string_view name) {
    return name.starts_with(kSetterPrefix) &&
           (name.ends_with("Handler") || name.ends_with("HandlerExpand") ||
            name.ends_with("Converter"));
}

// Setters of the package's own events, which have no row.
constexpr std::string_view kOwnSetters[] = {"ExpatSetRecordHandler"};

constexpr bool ownSetter(std::string_view name) {
    for (std::string_view setter : kOwnSetters)
        if (name == setter) return true;
    return false;
}

constexpr bool everyListedSetterInTable() {
    for (const FunctionName& f : kFunctionList)
        if (namesHandlerSetter(f.name) && !inTable(f.name) && !ownSetter(f.name)) return false;
    return true;
}
static_assert(everyListedSetterInTable(),
              "a handler setter of QUILLMARK_FUNCTIONS (package/functions.h) has no row in "
              "QUILLMARK_EVENTS (handlers/events.h)");

#define QUILLMARK_LISTED_1(setter)                                                                 \
    static_assert(listed("ExpatSet" #setter) && namesHandlerSetter("ExpatSet" #setter),            \
                  "ExpatSet" #setter " of QUILLMARK_EVENTS (handlers/events.h) is missing from "   \
                  "QUILLMARK_FUNCTIONS (package/functions.h), or is not named as a setter");
#define QUILLMARK_LISTED_2(setter)
#define QUILLMARK_LISTED(kind, setter, group, install, shape, result)                              \
    QUILLMARK_LISTED_##group(setter)
QUILLMARK_EVENTS(QUILLMARK_LISTED)
#undef QUILLMARK_LISTED
#undef QUILLMARK_LISTED_1
#undef QUILLMARK_LISTED_2

APIRET runSetter(Kind first, ULONG argc, const RXSTRING* argv, PRXSTRING result) {
    ParserRecord* record = parserArgument(argc, argv, kAnyCount);
    if (!record) return kInvalidCall;
    return applySetter(&record->parse, first, argc, argv, result);
}

} // namespace
} // namespace quillmark

using namespace quillmark;

#define QUILLMARK_SETTER_1(kind, setter)                                                           \
    QUILLMARK_ENTRY(ExpatSet##setter) {                                                            \
        return runSetter(Kind::kind, argc, argv, result);                                          \
    }
#define QUILLMARK_SETTER_2(kind, setter)
#define QUILLMARK_SETTER(kind, setter, group, install, shape, result)                              \
    QUILLMARK_SETTER_##group(kind, setter)
QUILLMARK_EVENTS(QUILLMARK_SETTER)

QUILLMARK_ENTRY(ExpatSetRecordHandler) {
    ParserRecord* record = parserArgument(argc, argv, kAnyCount);
    if (!record) return kInvalidCall;
    return setRecordRule(&record->parse, argc, argv, result);
}
