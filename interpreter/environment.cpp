// The environment exit: variables a procedure sets in the process environment, kept in storage
// that outlives every interpreter instance.
#include "inside.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>

#include <mutex>
#include <vector>
#endif

namespace quillmark {

namespace {

// Sets (value not null) or removes a variable of the process environment, in storage of the
// C library's own that outlives every interpreter instance and is freed once replaced.
#if defined(_WIN32)
void setEnvironment(const char* name, const char* value) {
    SetEnvironmentVariableA(name, value);
    _putenv_s(name, value ? value : "");
}
#else
// glibc's setenv keeps every "NAME=value" string it ever made, for the getenv answers that may
// still point into them: a procedure that counts its events in a variable would grow the
// process by each count. The package keeps one string of its own per name and puts it in the
// environment; a later value that fits is written over it, a longer one gets a string twice
// as large. A string is never freed (a getenv on another thread may be reading it), so what a
// name holds stays under twice its longest value.
struct OwnEntry {
    char* text; // "NAME=value"
    std::size_t nameLength, capacity;
};
struct OwnEntries {
    std::mutex lock;
    std::vector<OwnEntry> entries;
    std::vector<char*> outgrown; // kept, not freed
};
OwnEntries& ownEntries() {
    static OwnEntries* own = new OwnEntries(); // never destroyed: the environment outlives exit
    return *own;
}

void setEnvironment(const char* name, const char* value) {
    const std::size_t n = std::strlen(name);
    if (n == 0 || std::strchr(name, '=')) return; // no such variable can exist
    if (!value) {
        unsetenv(name);
        return;
    }
    const std::size_t size = n + std::strlen(value) + 2;
    OwnEntries& own = ownEntries();
    std::lock_guard<std::mutex> guard(own.lock);
    OwnEntry* entry = nullptr;
    for (OwnEntry& e : own.entries)
        if (e.nameLength == n && std::memcmp(e.text, name, n) == 0) entry = &e;
    if (!entry) {
        own.entries.push_back(OwnEntry{nullptr, n, 0});
        entry = &own.entries.back();
    }
    if (entry->capacity < size) {
        std::size_t capacity = size > 2 * entry->capacity ? size : 2 * entry->capacity;
        if (entry->text) own.outgrown.push_back(entry->text);
        entry->text = static_cast<char*>(std::malloc(capacity));
        if (!entry->text) outOfMemory();
        entry->capacity = capacity;
        std::memcpy(entry->text, name, n);
        entry->text[n] = '=';
    }
    std::memcpy(entry->text + n + 1, value, size - n - 1);
    // Someone else may have set or removed the name since: the string goes back in.
    if (getenv(name) != entry->text + n + 1) putenv(entry->text);
}
#endif

} // namespace

// Variables a procedure sets in the process environment (VALUE(name, v, 'ENVIRONMENT'),
// PUTENV) go to the C library's own storage: Regina would putenv a string of the instance,
// which the next renewal of the instance releases under the process environment.
LONG APIENTRY environmentExit(LONG function, LONG subfunction, PEXIT parameters) {
    if (function != RXENV || subfunction != RXENVSET) return RXEXIT_NOT_HANDLED;
    const auto* set = reinterpret_cast<const RXENVSET_PARM*>(parameters);
    const RXSTRING& name = set->rxenv_name;
    const RXSTRING& value = set->rxenv_value;
    if (!name.strptr) return RXEXIT_NOT_HANDLED;
    char* n = copyBytes(name.strptr, name.strlength);
    char* v = value.strptr ? copyBytes(value.strptr, value.strlength) : nullptr;
    setEnvironment(n, v);
    release(v);
    release(n);
    return RXEXIT_HANDLED;
}

} // namespace quillmark
