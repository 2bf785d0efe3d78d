// Routines and handler objects under ooRexx, called through the context of the package function
// that runs them (ExpatParse, as a rule): SendMessage(routine, "CALL", arguments) costs about
// what Regina's RexxCallBack costs, where CallRoutine would cost a hundred times more (ooRexx
// reads /proc/self/maps on each one).
#include "oorexx.h"

#include "../package/oorexx.h"

#if !defined(_WIN32)

#include <oorexxapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace quillmark {

namespace {

RexxCallContext* currentCall() {
    return static_cast<RexxCallContext*>(ooRexxCall());
}

// The objects procedures keep, in an array of the package's that ooRexx's collector sees (one
// global reference, taken once: ooRexx 5.1.0's ReleaseGlobalReference takes a reference
// instead of giving one back, so each object of its own would never be collected).
struct HeldObjects {
    std::mutex lock;
    RexxArrayObject array = NULLOBJECT;
    std::vector<RexxObjectPtr> objects; // slot i is Held i + 1
    std::vector<std::size_t> unused;
};
HeldObjects& held() {
    static HeldObjects* table = new HeldObjects(); // outlives every procedure
    return *table;
}

Held hold(RexxCallContext* context, RexxObjectPtr object) {
    if (!context || object == NULLOBJECT) return 0;
    HeldObjects& table = held();
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.array == NULLOBJECT) {
        table.array = context->NewArray(16);
        context->RequestGlobalReference(table.array);
    }
    std::size_t slot = table.objects.size();
    if (table.unused.empty()) {
        table.objects.push_back(object);
    } else {
        slot = table.unused.back();
        table.unused.pop_back();
        table.objects[slot] = object;
    }
    context->ArrayPut(table.array, object, slot + 1);
    return slot + 1;
}

RexxObjectPtr objectOf(Held h) {
    if (!h) return NULLOBJECT;
    HeldObjects& table = held();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.objects[h - 1];
}

// A copy of the object's string value in the interpreter's memory, NUL-terminated.
char* copyString(RexxCallContext* context, RexxStringObject text, std::size_t* length) {
    *length = context->StringLength(text);
    auto* copy = static_cast<char*>(RexxAllocateMemory(*length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, context->StringData(text), *length);
    copy[*length] = '\0';
    return copy;
}

const char* entryText(RexxCallContext* context, RexxDirectoryObject info, const char* name) {
    RexxObjectPtr value = context->DirectoryAt(info, name);
    return value ? context->ObjectToStringValue(value) : "";
}

// Rexx's error for a program interrupted (Ctrl-C, kill, hang-up).
constexpr long kInterrupted = -4;

// The lines ooRexx writes for an error nobody traps, then the condition is gone; answers the
// error number, negative (a condition other than SYNTAX: -1).
long reportCondition(RexxCallContext* context) {
    RexxDirectoryObject info = context->GetConditionInfo();
    long code = -1;
    bool halted = false;
    if (info) {
        const char* condition = entryText(context, info, "CONDITION");
        const char* rc = entryText(context, info, "RC");
        halted = std::strcmp(condition, "HALT") == 0;
        if (std::strcmp(condition, "SYNTAX") == 0 && *rc) {
            code = -std::atol(rc);
            halted = code == kInterrupted;
            std::fprintf(stderr, "Error %s running %s line %s:  %s\n", rc,
                         entryText(context, info, "PROGRAM"), entryText(context, info, "POSITION"),
                         entryText(context, info, "ERRORTEXT"));
            const char* message = entryText(context, info, "MESSAGE");
            if (*message)
                std::fprintf(stderr, "Error %s:  %s\n", entryText(context, info, "CODE"), message);
        } else {
            std::fprintf(stderr, "%s condition raised in a handler\n", condition);
        }
        std::fflush(stderr);
    }
    context->ClearCondition();
    // ooRexx halts only the routine that runs when the signal comes; a label would have halted
    // its program with it. The program is halted at its next clause (or its HALT trap runs).
    if (halted) context->threadContext->HaltThread();
    return code;
}

} // namespace

Held holdArgument(const char* text) {
    return hold(currentCall(), static_cast<RexxObjectPtr>(ooRexxArgument(text)));
}

Held holdRoutineNamed(const char* name) {
    RexxCallContext* context = currentCall();
    if (!context || !name) return 0;
    RexxObjectPtr caller = context->GetCallerContext();
    RexxObjectPtr package = caller ? context->SendMessage0(caller, "PACKAGE") : NULLOBJECT;
    RexxObjectPtr routine =
        package ? context->SendMessage1(package, "FINDROUTINE", context->String(name)) : NULLOBJECT;
    if (context->CheckCondition()) context->ClearCondition();
    if (!routine || routine == context->Nil()) return 0;
    return hold(context, routine);
}

bool stemArgument(const char* text) {
    RexxCallContext* context = currentCall();
    auto object = static_cast<RexxObjectPtr>(ooRexxArgument(text));
    return context && object && context->IsStem(object);
}

Held holdAgain(Held h) {
    return h ? hold(currentCall(), objectOf(h)) : 0;
}

void fillStemObject(Held h, const Value* pairs, std::uint32_t pairCount) {
    RexxCallContext* context = currentCall();
    auto stem = static_cast<RexxStemObject>(objectOf(h));
    if (!context || !stem) return;
    // A stem with no value of its own reads a tail it lacks as its name followed by the tail;
    // one with a value, as that value. The probe's tail holds a character no field's tail has.
    static constexpr char kProbe[] = "\x01";
    RexxStringObject probe = context->String(kProbe);
    RexxObjectPtr read = context->SendMessage1(stem, "[]", probe);
    RexxObjectPtr value = context->GetStemValue(stem);
    if (read && value) {
        RexxStringObject readText = context->ObjectToString(read);
        RexxStringObject valueText = context->ObjectToString(value);
        const std::size_t length = context->StringLength(valueText);
        if (context->StringLength(readText) == length + 1 &&
            std::memcmp(context->StringData(readText), context->StringData(valueText), length) ==
                0 &&
            context->StringData(readText)[length] == kProbe[0]) {
            // As an assignment to the stem: the same object, its tails emptied.
            context->SendMessage1(stem, "[]=", context->NullString());
        }
        if (readText != read) context->ReleaseLocalReference(readText);
        if (valueText != value) context->ReleaseLocalReference(valueText);
    }
    if (read) context->ReleaseLocalReference(read);
    if (value) context->ReleaseLocalReference(value);
    context->ReleaseLocalReference(probe);
    if (context->CheckCondition()) context->ClearCondition();
    char tail[256];
    for (std::uint32_t i = 0; i < pairCount; ++i) {
        const Value& name = pairs[2 * i];
        const Value& text = pairs[2 * i + 1];
        // Tails are names of elements or attributes: longer ones are set through a copy.
        char* at =
            name.length < sizeof tail ? tail : static_cast<char*>(std::malloc(name.length + 1));
        if (!at) continue;
        std::memcpy(at, name.text, name.length);
        at[name.length] = '\0';
        RexxStringObject field = context->NewString(text.text ? text.text : "", text.length);
        context->SetStemElement(stem, at, field);
        context->ReleaseLocalReference(field);
        if (at != tail) std::free(at);
    }
}

void letGoHeld(Held h) {
    if (!h) return;
    RexxCallContext* context = currentCall();
    HeldObjects& table = held();
    std::lock_guard<std::mutex> guard(table.lock);
    table.objects[h - 1] = NULLOBJECT;
    // Without a context the array keeps the object, and the slot is not used again.
    if (!context) return;
    context->ArrayPut(table.array, context->Nil(), h);
    table.unused.push_back(h - 1);
}

bool heldRoutine(Held h) {
    RexxCallContext* context = currentCall();
    RexxObjectPtr object = objectOf(h);
    return context && object && context->IsRoutine(object);
}

void callObject(const ObjectCall& call, ObjectOutcome& outcome) {
    outcome = ObjectOutcome{0, false, nullptr, 0};
    RexxCallContext* context = currentCall();
    RexxObjectPtr target = objectOf(call.target);
    if (!context || !target) {
        outcome.code = -16;
        return;
    }
    // Omitted values at the end are no arguments at all (ooRexx counts them in ARG()).
    std::uint32_t count = call.count;
    while (count && !call.values[count - 1].text) --count;
    // Every object made here is a local reference of the call that runs the parse, kept until it
    // returns: each is given back at once, or a long parse would keep every event's values.
    RexxArrayObject arguments = context->NewArray(count + 2);
    std::size_t position = 1;
    if (RexxObjectPtr state = objectOf(call.state)) context->ArrayPut(arguments, state, position++);
    auto put = [&](const Value& v) {
        RexxStringObject text = context->NewString(v.text, v.length);
        context->ArrayPut(arguments, text, position);
        context->ReleaseLocalReference(text);
    };
    put(call.handle);
    ++position;
    for (std::uint32_t i = 0; i < count; ++i, ++position)
        if (call.values[i].text) put(call.values[i]);
    const char* message = context->IsRoutine(target) ? "CALL" : call.message;
    RexxObjectPtr result = context->SendMessage(target, message, arguments);
    context->ReleaseLocalReference(arguments);
    if (context->CheckCondition()) {
        outcome.code = reportCondition(context);
        return;
    }
    if (result == NULLOBJECT) return;
    RexxStringObject text = context->ObjectToString(result);
    outcome.hasResult = context->StringLength(text) != 0;
    if (call.wantText) outcome.text = copyString(context, text, &outcome.length);
    if (text != result) context->ReleaseLocalReference(text);
    context->ReleaseLocalReference(result);
}

void haltCaller() {
    if (RexxCallContext* context = currentCall()) context->threadContext->HaltThread();
}

} // namespace quillmark

#else

namespace quillmark {

// Windows: Regina only, which has labels.
Held holdArgument(const char*) {
    return 0;
}
Held holdRoutineNamed(const char*) {
    return 0;
}
bool stemArgument(const char*) {
    return false;
}
Held holdAgain(Held) {
    return 0;
}
void fillStemObject(Held, const Value*, std::uint32_t) {}
void letGoHeld(Held) {}
bool heldRoutine(Held) {
    return false;
}
void callObject(const ObjectCall&, ObjectOutcome& outcome) {
    outcome = ObjectOutcome{-16, false, nullptr, 0};
}
void haltCaller() {}

} // namespace quillmark

#endif
