// Running one procedure: its arguments, the interpreter call its mode asks for, and what its
// result says.
#include "helper.h"
#include "inside.h"
#include "interpreter.h"

#include "../package/oorexx.h"

#include <cstdio>
#include <cstring>

// Regina's alone: ooRexx has no RexxCallBack, and the library links neither interpreter.
#pragma weak RexxCallBack

namespace quillmark {

namespace {

// Regina's RexxStart and RexxCallBack take at most this many arguments.
constexpr std::uint32_t kMaxArguments = 32;

thread_local Context tContext{nullptr, false, nullptr, 0};

// ---- arguments --------------------------------------------------------------------------------

// The handle and the values, pointing at the values' own memory: the interpreter copies them.
// A start tag with more attributes than the arguments hold also has every value after the
// element name for the ATTRIBUTE. stem.
struct Arguments {
    RXSTRING list[kMaxArguments];
    std::uint32_t count;
    const Value* overflow;
    std::uint32_t overflowCount;
    const StemFill* fill;
    std::size_t bytes; // what the interpreter copies
};

void buildArguments(const Call& call, Arguments& args) {
    const Value* values = call.values;
    const std::uint32_t count = call.count;
    const std::uint32_t total = count + 1;
    args.count = total < kMaxArguments ? total : kMaxArguments;
    args.list[0] = rxstring(call.handle.length, const_cast<char*>(call.handle.text));
    args.bytes = args.list[0].strlength;
    for (std::uint32_t i = 1; i < args.count; ++i) {
        const Value& v = values[i - 1];
        args.list[i] =
            v.text ? rxstring(v.length, const_cast<char*>(v.text)) : RXSTRING{0, nullptr};
        args.bytes += v.length;
    }
    args.overflow = total > kMaxArguments ? values + call.stemFrom : nullptr;
    args.overflowCount = total > kMaxArguments ? count - call.stemFrom : 0;
    args.fill = call.fill && !call.fill->object ? call.fill : nullptr;
}

// ATTRIBUTE.0 the number of entries, ATTRIBUTE.1 ... ATTRIBUTE.n the entries, in the variables of
// the program running on this thread; what the stem held before is dropped.
void assignAttributeStem(const Value* values, std::uint32_t count) {
    const std::uint32_t blocks = count + 2;
    constexpr std::size_t kNameSize = sizeof "ATTRIBUTE.4294967295";
    auto* chain = allocateArray<SHVBLOCK>(blocks);
    auto* names = allocateArray<char>(blocks * kNameSize);
    char countText[16];
    int countLength = std::snprintf(countText, sizeof countText, "%u", count);
    for (std::uint32_t i = 0; i < blocks; ++i) {
        char* name = names + i * kNameSize;
        int n = i == 0 ? std::snprintf(name, kNameSize, "ATTRIBUTE.")
                       : std::snprintf(name, kNameSize, "ATTRIBUTE.%u", i - 1);
        SHVBLOCK& b = chain[i];
        std::memset(&b, 0, sizeof b);
        b.shvnext = i + 1 < blocks ? &chain[i + 1] : nullptr;
        b.shvname = rxstring(static_cast<std::size_t>(n), name);
        b.shvnamelen = static_cast<ULONG>(n);
        if (i == 0) {
            b.shvcode = RXSHV_DROPV;
            continue;
        }
        Value v = i == 1 ? Value{countText, static_cast<std::size_t>(countLength)} : values[i - 2];
        b.shvvalue = rxstring(v.length, const_cast<char*>(v.text));
        b.shvvaluelen = static_cast<ULONG>(v.length);
        b.shvcode = RXSHV_SET;
    }
    RexxVariablePool(chain);
    release(names);
    release(chain);
}

// The stem of the call's fill: its default value made '' when the stem has none (an assignment
// to a stem costs Regina a pass over the whole stem, so it is made once, not for every call),
// then each tail set, in one request to the pool.
void assignFill(const StemFill& fill) {
    char held[1];
    SHVBLOCK stem{};
    stem.shvname = rxstring(fill.stem.length, const_cast<char*>(fill.stem.text));
    stem.shvnamelen = static_cast<ULONG>(fill.stem.length);
    stem.shvvalue = rxstring(sizeof held, held);
    stem.shvvaluelen = sizeof held;
    // ooRexx reads a direct STEM. as the compound with an empty tail; symbolic, as the stem.
    const bool symbolic = underOoRexx();
    stem.shvcode = symbolic ? RXSHV_SYFET : RXSHV_FETCH;
    RexxVariablePool(&stem);
    if (stem.shvret & RXSHV_NEWV) {
        stem.shvvalue = rxstring(0, const_cast<char*>(""));
        stem.shvvaluelen = 0;
        stem.shvcode = symbolic ? RXSHV_SYSET : RXSHV_SET;
        RexxVariablePool(&stem);
    }
    if (fill.pairCount == 0) return;
    std::size_t nameBytes = 0;
    for (std::uint32_t i = 0; i < fill.pairCount; ++i)
        nameBytes += fill.stem.length + fill.pairs[2 * i].length + 1;
    auto* chain = allocateArray<SHVBLOCK>(fill.pairCount);
    auto* names = allocateArray<char>(nameBytes + 1);
    std::memset(chain, 0, fill.pairCount * sizeof(SHVBLOCK));
    char* at = names;
    for (std::uint32_t i = 0; i < fill.pairCount; ++i) {
        const Value& tail = fill.pairs[2 * i];
        const Value& value = fill.pairs[2 * i + 1];
        std::memcpy(at, fill.stem.text, fill.stem.length);
        std::memcpy(at + fill.stem.length, tail.text, tail.length);
        const std::size_t length = fill.stem.length + tail.length;
        SHVBLOCK& b = chain[i];
        b.shvnext = i + 1 < fill.pairCount ? &chain[i + 1] : nullptr;
        b.shvname = rxstring(length, at);
        b.shvnamelen = static_cast<ULONG>(length);
        b.shvvalue = rxstring(value.length, const_cast<char*>(value.text ? value.text : ""));
        b.shvvaluelen = static_cast<ULONG>(value.length);
        b.shvcode = RXSHV_SET;
        at += length + 1;
    }
    RexxVariablePool(chain);
    release(names);
    release(chain);
}

void assignStems(const Arguments& args) {
    if (args.overflow) assignAttributeStem(args.overflow, args.overflowCount);
    if (args.fill) assignFill(*args.fill);
}

// ---- results ---------------------------------------------------------------------------------

// A number is read from the returned string, since the return code the interpreter reports
// keeps only 16 bits; a string that is no whole number leaves the return code.
void readResult(Outcome& outcome, const Call& call, const RXSTRING& result, SHORT returnCode) {
    outcome.hasResult = result.strptr && result.strlength;
    if (call.wantNumber &&
        !(result.strptr && readWholeNumber(result.strptr, result.strlength, &outcome.number)))
        outcome.number = returnCode;
    if (call.wantText && result.strptr) {
        outcome.text = copyBytes(result.strptr, result.strlength);
        outcome.length = result.strlength;
    }
}

// The same from a copy of the result's text (ooRexx's routines), which the outcome keeps when
// it was asked for.
void readResultText(Outcome& outcome, const Call& call, char* text, std::size_t length) {
    if (call.wantNumber && !(text && readWholeNumber(text, length, &outcome.number)))
        outcome.number = 0;
    if (call.wantText) {
        outcome.text = text;
        outcome.length = length;
    } else {
        release(text);
    }
}

// One line per failed run, with the event's name and the procedure's (a label or program name;
// in-store source is too long to show).
void reportFailedRun(long code, const char* event, Mode mode, const char* name,
                     const char* why = "") {
    const char* what = code < 0 ? "rexx interpreter error" : "can't find/load Interpreter";
    if (mode == Mode::Instore)
        diagnose(" (Error %d): %s (%s handler, in-store)", static_cast<int>(code), what, event);
    else
        diagnose(" (Error %d): %s (%s handler \"%.200s\"%s)", static_cast<int>(code), what, event,
                 name, why);
}

// Rexx's error for a label that cannot be found.
constexpr long kLabelNotFound = -16;
// Rexx's error for a program interrupted (a halt signal).
constexpr long kInterrupted = -4;
// No helper thread could be started: the interpreter cannot be started for the procedure.
constexpr long kNoHelper = RX_DIDNT_START;

struct Run {
    Procedure* procedure;
    const Call& call;
    Outcome& outcome;
};

// ---- labels ------------------------------------------------------------------------------------

void runObject(Run& run);

// Whether RexxCallBack may be asked for the label. Within one ExpatParse call the program is
// the same: its answer is kept for the call.
LabelPlace placeFor(Procedure* handler, std::uint64_t call) {
    if (!call || handler->checkedIn != call) {
        handler->labelPlace = static_cast<unsigned char>(placeOfLabel(handler->name));
        handler->checkedIn = call;
    }
    return static_cast<LabelPlace>(handler->labelPlace);
}

// RexxCallBack for a label whose place allows it: answers 0 when the label ran, else the code
// of the failure, which is reported. RexxCallBack fails only before the label runs (it answers
// 0 once the label has run), so a failed run has not released the procedure: its name is still
// there for the report. The result is the caller's to read and release.
long callLabel(Procedure* handler, LabelPlace place, const char* what, std::uint32_t count,
               RXSTRING* list, RXSTRING& result, SHORT* returnCode) {
    long code = kLabelNotFound;
    if (place == LabelPlace::Callable) {
        // The interpreter copies the name before the label runs.
        const APIRET rc =
            RexxCallBack(handler->name, static_cast<LONG>(count), list, returnCode, &result);
        code = rc == RX_CB_BADN ? kLabelNotFound : static_cast<long>(rc);
    }
    if (code) reportFailedRun(code, what, Mode::Label, handler->name, whyNotCalled(place));
    return code;
}

// On the thread of the program the label belongs to. The procedure is not touched after the
// call: the label may release it, or never return (an EXIT, or an error the program traps).
// ooRexx halts only the interpreters running when a signal comes: after one, no procedure runs
// in this call (the parse stops), and the program is halted once the call returns. The signal's
// own halt may have been lost, if it came as a routine ended.
bool haltedSince(const Procedure* procedure, const Call& call, Outcome& outcome) {
    if (!underOoRexx() || !haltSignalSince(tContext.halts)) return false;
    haltCaller();
    outcome.clean = false;
    reportFailedRun(kInterrupted, call.what, procedure->mode, procedure->name);
    return true;
}

// ooRexx: a record handler's stem object holds the record's fields before the handler runs.
void fillObjectStem(const Call& call) {
    if (call.fill && call.fill->object)
        fillStemObject(call.fill->object, call.fill->pairs, call.fill->pairCount);
}

void runLabel(Procedure* handler, const Call& call, Outcome& outcome) {
    outcome = Outcome{true, false, false, 0, nullptr, 0};
    if (underOoRexx()) {
        if (haltedSince(handler, call, outcome)) return;
        fillObjectStem(call);
        Run run{handler, call, outcome};
        runObject(run);
        return;
    }
    const LabelPlace place = placeFor(handler, call.call);
    Arguments args;
    buildArguments(call, args);
    if (place == LabelPlace::Callable) assignStems(args);
    RXSTRING result{0, nullptr};
    SHORT returnCode = 0;
    outcome.clean =
        callLabel(handler, place, call.what, args.count, args.list, result, &returnCode) == 0;
    if (outcome.clean) readResult(outcome, call, result, returnCode);
    if (result.strptr) release(result.strptr);
}

void labelHandedBack(Run& run) {
    runLabelHere(run.procedure, run.call, run.outcome);
}

// ---- ooRexx's routines and handler objects ---------------------------------------------------

// As a label runs: on the program's thread, and the procedure is not touched after the call.
void runObject(Run& run) {
    Procedure* handler = run.procedure;
    char label[201];
    std::snprintf(label, sizeof label, "%s", handler->name);
    // A ::ROUTINE not there when the handler was set may have come with a package required since.
    if (!handler->object) handler->object = holdRoutineNamed(handler->name);
    ObjectCall call{handler->object,
                    handler->state,
                    handler->message,
                    run.call.handle,
                    run.call.values,
                    run.call.count,
                    run.call.wantText || run.call.wantNumber};
    ObjectOutcome result{};
    // A stem named by the program is set among the variables of the program that called
    // ExpatParse, as for a label (a routine does not see them).
    if (call.target && run.call.fill && !run.call.fill->object) assignFill(*run.call.fill);
    if (call.target) callObject(call, result);
    run.outcome.clean = call.target && result.code == 0;
    if (run.outcome.clean) {
        run.outcome.hasResult = result.hasResult;
        readResultText(run.outcome, run.call, result.text, result.length);
    } else {
        reportFailedRun(
            call.target ? result.code : kLabelNotFound, run.call.what, Mode::Label, label,
            call.target ? "" : ": no ::ROUTINE of that name (ooRexx calls routines, not labels)");
    }
}

// ---- programs of their own --------------------------------------------------------------------

constexpr const char* kAttributeExit = "QuillmarkAttributes";
thread_local const Arguments* tPendingStem = nullptr;

// Runs before the procedure's first instruction, with its variable pool available.
LONG APIENTRY attributeInitExit(LONG function, LONG subfunction, PEXIT) {
    if (function != RXINI || subfunction != RXINIEXT) return RXEXIT_NOT_HANDLED;
    passHalts();
    if (!tPendingStem) return RXEXIT_NOT_HANDLED;
    const Arguments& args = *tPendingStem;
    tPendingStem = nullptr;
    assignStems(args);
    return RXEXIT_HANDLED;
}

// Exits, like functions, are registered with the thread's interpreter instance.
void registerExits(unsigned instance) {
    thread_local unsigned registered = ~0u;
    if (registered == instance) return;
    RexxRegisterExitExe(kAttributeExit, attributeInitExit, nullptr);
    // Exit 12 is another exit in ooRexx, whose instances keep no environment of their own.
    if (!underOoRexx()) RexxRegisterExitExe(kEnvironmentExit, environmentExit, nullptr);
    registered = instance;
}

// Regina deletes the environment a RexxStart names when the call returns; its own environments
// then stay gone for the next procedure of this instance.
bool reginasEnvironment(const char* name) {
    static constexpr const char* kNames[] = {"COMMAND", "SYSTEM", "OS2ENVIRONMENT", "ENVIRONMENT",
                                             "CMD",     "PATH",   "REGINA",         "REXX"};
    for (const char* n : kNames)
        if (name && std::strcmp(name, n) == 0) return true;
    return false;
}

// RexxStart takes the pair as an array of two RXSTRINGs.
static_assert(sizeof(InstorePair) == 2 * sizeof(RXSTRING) &&
              offsetof(InstorePair, image) == sizeof(RXSTRING));

// At top level on a helper: nothing of the program that called ExpatParse is touched.
void runProgram(Run& run) {
    Procedure* handler = run.procedure;
    registerExits(renewInstance());
    ++handler->running;
    long code = 0;
    if (!handler->empty) {
        Arguments args;
        buildArguments(run.call, args);
        // Only values more than the arguments hold, and a record's stem, need the exit (and, under
        // ooRexx, halt signals held while the program starts).
        const bool stems = args.overflow || args.fill;
        RXSYSEXIT exits[3] = {{const_cast<char*>(kEnvironmentExit), RXENV},
                              {const_cast<char*>(kAttributeExit), RXINI},
                              {nullptr, RXENDLST}};
        if (!stems && !underOoRexx()) exits[1] = RXSYSEXIT{nullptr, RXENDLST};
        RXSYSEXIT* firstExit = exits;
        if (underOoRexx()) {
            firstExit = exits + 1;
            // ooRexx counts omitted arguments at the end in ARG(); Regina leaves them out.
            while (args.count > 1 && !args.list[args.count - 1].strptr) --args.count;
        }
        const Arguments* savedStem = tPendingStem;
        tPendingStem = stems ? &args : nullptr;
        char preset[RXAUTOBUFLEN];
        RXSTRING result{sizeof preset, preset};
        SHORT returnCode = 0;
        queueReady();
        {
            // While the procedure runs, this thread is no longer at top level.
            ContextScope scope;
            tContext.atTopLevel = false;
            tContext.source = handler->instore ? &handler->instore->source : nullptr;
            // Under ooRexx, halt signals wait for the initialization exit (see holdHalts).
            if (underOoRexx()) holdHalts();
            // ooRexx's RexxStart answers an int: its negative codes are read as such.
            code = static_cast<int>(
                RexxStart(static_cast<LONG>(args.count), args.list, handler->name,
                          reinterpret_cast<PRXSTRING>(handler->instore), handler->environment,
                          RXSUBROUTINE, firstExit, &returnCode, &result));
            passHalts();
        }
        tPendingStem = savedStem;
        // Regina keeps a copy of every argument, and some more, until the instance ends.
        noteRun(args.bytes + 64 * args.count + 256);
        if (reginasEnvironment(handler->environment)) needFreshInstance();
        if (code == 0) readResult(run.outcome, run.call, result, returnCode);
        if (result.strptr != preset) release(result.strptr);
    }
    run.outcome.clean = code == 0;
    if (code) reportFailedRun(code, run.call.what, handler->mode, handler->name);
    --handler->running;
    if (handler->detached && !handler->running) letGo(handler);
}

} // namespace

Context& threadContext() {
    return tContext;
}

ContextScope::ContextScope() : saved(tContext) {}

ContextScope::ContextScope(PCSZ queue) : saved(tContext) {
    tContext.queue = queue;
    if (underOoRexx()) tContext.halts = haltSignalsNow();
}

ContextScope::~ContextScope() {
    tContext = saved;
}

void runLabelHere(Procedure* procedure, const Call& call, Outcome& outcome) {
    runLabel(procedure, call, outcome);
}

LabelRun runPlainLabel(Procedure* handler, const Value& handle, const Value* values,
                       std::uint32_t count, const char* what, std::uint64_t call) {
    if (count >= kMaxArguments || underOoRexx()) {
        Outcome outcome;
        runLabel(handler, Call{handle, values, count, what, call, false, false}, outcome);
        return LabelRun{outcome.clean, outcome.hasResult};
    }
    const LabelPlace place = placeFor(handler, call);
    RXSTRING list[kMaxArguments];
    list[0] = rxstring(handle.length, const_cast<char*>(handle.text));
    // An omitted value's length does not count: RexxCallBack reads a null text as omitted.
    for (std::uint32_t i = 0; i < count; ++i)
        list[i + 1] = rxstring(values[i].length, const_cast<char*>(values[i].text));
    RXSTRING result{0, nullptr};
    // No return code is asked for (RexxCallBack takes none).
    const bool clean = callLabel(handler, place, what, count + 1, list, result, nullptr) == 0;
    const bool hasResult = clean && result.strptr && result.strlength;
    if (result.strptr) release(result.strptr);
    return LabelRun{clean, hasResult};
}

void runProcedure(Procedure* procedure, const Call& call, Outcome& outcome) {
    if (procedure->mode == Mode::Label && (underOoRexx() || !tContext.atTopLevel)) {
        runLabelHere(procedure, call, outcome);
        return;
    }
    outcome = Outcome{true, false, false, 0, nullptr, 0};
    Run run{procedure, call, outcome};
    if (procedure->mode == Mode::Label) {
        // A label runs on its program's thread, which a helper hands the work back to.
        runOnCaller<Run, labelHandedBack>(run);
        return;
    }
    if (haltedSince(procedure, call, outcome)) return;
    fillObjectStem(call);
    if (tContext.atTopLevel) {
        runProgram(run);
    } else if (!runOnHelper<Run, runProgram>(run)) {
        reportFailedRun(kNoHelper, call.what, procedure->mode, procedure->name);
    }
}

} // namespace quillmark
