// Registration of the package's functions with the interpreter.
#include "frame.h"
#include "functions.h"
#include "oorexx.h"

#include <array>
#include <cstring>

namespace quillmark {
namespace {

constexpr const char* kLibraryName = "quillmark";

// ExpatLoadFuncs registers the others and stays registered itself.
constexpr const FunctionName* kRegistered = kFunctionList + 1;
constexpr std::size_t kRegisteredCount = kFunctionCount - 1;

thread_local bool tDropped = false;

} // namespace

void registerFunctionsHere() {
    for (const FunctionName& f : kFunctionList)
        RexxRegisterFunctionExe(f.name, reinterpret_cast<RexxFunctionHandler*>(f.fn));
}

static_assert(kFunctionCount <= kMaxTableFunctions, "ooRexx's package table lists them all");

const ClassicEntry* classicFunctions(std::size_t* count) {
    static const auto entries = [] {
        std::array<ClassicEntry, kFunctionCount> list{};
        for (std::size_t i = 0; i < kFunctionCount; ++i)
            list[i] = ClassicEntry{kFunctionList[i].name,
                                   reinterpret_cast<ClassicFunction>(kFunctionList[i].fn)};
        return list;
    }();
    *count = kFunctionCount;
    return entries.data();
}

bool functionsDroppedHere() {
    const bool dropped = tDropped;
    tDropped = false;
    return dropped;
}

} // namespace quillmark

using namespace quillmark;

// A name that is registered already (10, as when a handler procedure runs the usual load lines
// again) counts as registered. When the library name is not found because the program loaded
// the package by a path, the path the package was loaded from is used. Any other refusal stops
// the loop and is the return code.
QUILLMARK_ENTRY(ExpatLoadFuncs) {
    keepLoaded();
    // ooRexx: the functions become the caller's (package/oorexx.cpp), not registrations in its
    // rxapi daemon, which would outlive the process, cost a round trip on every call, and which
    // ooRexx 5.1.0's rxapi corrupts when several processes register at once.
    if (underOoRexx()) {
        writeResult(result, "");
        return kValidCall;
    }
    char path[4096];
    bool havePath = false;
    for (std::size_t i = 0; i < kRegisteredCount; ++i) {
        const char* name = kRegistered[i].name;
        APIRET rc = RexxRegisterFunctionDll(name, kLibraryName, name);
        if (rc == RXFUNC_MODNOTFND) {
            if (!havePath) havePath = ownLibraryPath(path, sizeof path);
            if (havePath) rc = RexxRegisterFunctionDll(name, path, name);
        }
        if (rc != RXFUNC_OK && rc != RXFUNC_DEFINED) return rc;
    }
    // Left untouched, the caller's RESULT would be the interpreter's 256-byte buffer.
    writeResult(result, "");
    return kValidCall;
}

QUILLMARK_ENTRY(ExpatDropFuncs) {
    for (std::size_t i = 0; i < kRegisteredCount; ++i) RexxDeregisterFunction(kRegistered[i].name);
    tDropped = true;
    writeResult(result, "");
    return kValidCall;
}
