// The package under ooRexx: the package table (RexxGetPackage) that `::requires 'quillmark'
// LIBRARY` and RxFuncAdd load the functions by, and the call context each function runs with.
//
// Every function is listed as a routine of ooRexx's own form, which gets the caller's context
// (its package, for handlers named like labels; the objects it passed): a small stub turns the
// arguments into the strings the function's classic form takes, runs it, and turns its result
// back. Routines reached through the caller's package cost no round trip to ooRexx's rxapi
// daemon, which every function found through RxFuncAdd pays on each call.
#include "oorexx.h"

#if !defined(_WIN32)

#include <oorexxapi.h>

#include <array>
#include <utility>

namespace quillmark {

bool ooRexxLoaded = false;

namespace {

// The call running on this thread: its context and arguments, the objects and the strings the
// function got for them. Calls nest (a handler calls package functions).
struct CallFrame {
    RexxCallContext* context;
    const CONSTRXSTRING* strings;
    const RexxObjectPtr* objects;
    std::size_t count;
};
thread_local const CallFrame* tFrame = nullptr;

using ClassicForm = size_t RexxEntry (*)(const char*, size_t, CONSTRXSTRING*, const char*,
                                         RXSTRING*);

constexpr std::size_t kInlineArguments = 16;

// `::requires 'quillmark' LIBRARY` in a package of its own, which ExpatLoadFuncs adds to its
// caller's package: the functions are then the caller's, as with the directive.
RexxObjectPtr libraryPackage(RexxCallContext* context);

RexxObjectPtr callClassic(std::size_t index, RexxCallContext* context, RexxArrayObject list) {
    std::size_t available = 0;
    const ClassicEntry& entry = classicFunctions(&available)[index];
    const std::size_t count = context->ArraySize(list);
    CONSTRXSTRING inlineStrings[kInlineArguments];
    RexxObjectPtr inlineObjects[kInlineArguments];
    CONSTRXSTRING* strings = inlineStrings;
    RexxObjectPtr* objects = inlineObjects;
    if (count > kInlineArguments) {
        strings = static_cast<CONSTRXSTRING*>(RexxAllocateMemory(count * sizeof *strings));
        objects = static_cast<RexxObjectPtr*>(RexxAllocateMemory(count * sizeof *objects));
    }
    for (std::size_t i = 0; i < count; ++i) {
        RexxObjectPtr argument = context->ArrayAt(list, i + 1);
        objects[i] = nullptr;
        strings[i] = CONSTRXSTRING{0, nullptr};
        if (argument == NULLOBJECT) continue;
        RexxStringObject text = context->ObjectToString(argument);
        strings[i] = CONSTRXSTRING{context->StringLength(text), context->StringData(text)};
        if (!context->IsString(argument)) objects[i] = argument;
    }
    CallFrame frame{context, strings, objects, count};
    const CallFrame* outer = std::exchange(tFrame, &frame);
    char preset[RXAUTOBUFLEN];
    RXSTRING result{sizeof preset, preset};
    const size_t rc = reinterpret_cast<ClassicForm>(entry.fn)(
        entry.name, count, const_cast<CONSTRXSTRING*>(strings), "SESSION", &result);
    if (rc == 0 && index == 0) {
        // ExpatLoadFuncs: the functions become the caller's own, as `::requires` makes them.
        RexxObjectPtr caller = context->GetCallerContext();
        RexxObjectPtr package = caller ? context->SendMessage0(caller, "PACKAGE") : NULLOBJECT;
        RexxObjectPtr library = libraryPackage(context);
        if (package && library) context->SendMessage1(package, "ADDPACKAGE", library);
    }
    tFrame = outer;
    if (strings != inlineStrings) {
        RexxFreeMemory(const_cast<CONSTRXSTRING*>(strings));
        RexxFreeMemory(objects);
    }
    RexxObjectPtr answer = NULLOBJECT;
    if (rc != 0)
        context->InvalidRoutine();
    else if (result.strptr)
        answer = context->NewString(result.strptr, result.strlength);
    if (result.strptr && result.strptr != preset) RexxFreeMemory(result.strptr);
    return answer;
}

// The routine for function I of the list: an argument list in, an object (or none) out.
template <std::size_t I>
uint16_t* RexxEntry typedRoutine(RexxCallContext* context, ValueDescriptor* arguments) {
    static uint16_t types[] = {REXX_VALUE_RexxObjectPtr, REXX_VALUE_ARGLIST,
                               REXX_ARGUMENT_TERMINATOR};
    if (!arguments) return types;
    arguments[0].value.value_RexxObjectPtr =
        callClassic(I, context, arguments[1].value.value_RexxArrayObject);
    return nullptr;
}

using TypedRoutine = uint16_t* RexxEntry (*)(RexxCallContext*, ValueDescriptor*);
template <std::size_t... I>
constexpr std::array<TypedRoutine, sizeof...(I)> routinesOf(std::index_sequence<I...>) {
    return {&typedRoutine<I>...};
}

RexxRoutineEntry gRoutines[kMaxTableFunctions + 1];

void RexxEntry loadPackage(RexxThreadContext*) {
    ooRexxLoaded = true;
}

RexxPackageEntry gPackage = {STANDARD_PACKAGE_HEADER REXX_INTERPRETER_5_0_0,
                             "quillmark",
                             "1",
                             loadPackage,
                             nullptr,
                             gRoutines,
                             nullptr};

RexxObjectPtr libraryPackage(RexxCallContext* context) {
    static RexxObjectPtr package = NULLOBJECT;
    if (package) return package;
    // Under the library's name, unless a library of that name is loaded already (the directive
    // then finds that one, which is this one or another build of it).
    context->RegisterLibrary("quillmark", &gPackage);
    static constexpr char kSource[] = "::requires 'quillmark' LIBRARY";
    package = context->LoadPackageFromData("Quillmark functions", kSource, sizeof kSource - 1);
    if (package) context->RequestGlobalReference(package);
    return package;
}

} // namespace

void* ooRexxCall() {
    return tFrame ? tFrame->context : nullptr;
}

void* ooRexxArgument(const char* text) {
    if (!tFrame || !text) return nullptr;
    for (std::size_t i = 0; i < tFrame->count; ++i)
        if (tFrame->strings[i].strptr == text) return tFrame->objects[i];
    return nullptr;
}

} // namespace quillmark

using namespace quillmark;

extern "C" __attribute__((visibility("default"))) RexxPackageEntry* RexxGetPackage() {
    ooRexxLoaded = true;
    if (!gRoutines[0].name) {
        constexpr auto routines = routinesOf(std::make_index_sequence<kMaxTableFunctions>());
        std::size_t count = 0;
        const ClassicEntry* functions = classicFunctions(&count);
        for (std::size_t i = 0; i < count && i < kMaxTableFunctions; ++i)
            gRoutines[i] = RexxRoutineEntry{ROUTINE_TYPED_STYLE,
                                            0,
                                            functions[i].name,
                                            reinterpret_cast<void*>(routines[i]),
                                            0,
                                            0};
    }
    return &gPackage;
}

#else

namespace quillmark {

// Windows: Regina only.
bool ooRexxLoaded = false;
void* ooRexxCall() {
    return nullptr;
}
void* ooRexxArgument(const char*) {
    return nullptr;
}

} // namespace quillmark

#endif
