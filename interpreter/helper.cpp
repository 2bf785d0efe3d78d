#include "helper.h"

#include "interpreter.h"

#include "../package/oorexx.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#endif

// Regina's alone: the library links neither interpreter, and ooRexx has none.
#pragma weak ReginaCleanup

namespace quillmark {

namespace {

// A handler program runs on the helper's own stack, as deep as on a program's thread.
constexpr std::size_t kHelperStack = std::size_t{8} << 20;
// What a new helper needs besides its stack: glibc reserves 64 MiB of address space for the
// malloc arena of a new thread, aligned to 64 MiB, which it finds for sure only in 128 MiB of
// room. With less, the arena may not be made and Regina's set-up of the new instance ran out of
// memory and crashed inside Regina (about 1 run in 50 under limits from 98 to 134 MB with 64
// MiB to spare); with this much, none in 1 600 runs from 98 to 280 MB. Windows has no such
// arena, and a 32-bit process little address space: the room there stays as it was.
#if defined(_WIN32)
constexpr std::size_t kHelperRoom = std::size_t{64} << 20;
#else
constexpr std::size_t kHelperRoom = std::size_t{136} << 20;
#endif
// What a helper's instance may keep before it is renewed: about 2 000 calls with a 1 KiB
// argument, or 1 000 runs (Regina also keeps about 50 bytes for each DO control variable of each
// run). Renewing costs tens of microseconds.
constexpr std::size_t kKeptBound = std::size_t{4} << 20;
constexpr unsigned kRunBound = 1000;

// Lines of the external data queue on their way from one thread's instance to another's.
struct Baton {
    RXSTRING* lines = nullptr;
    std::size_t count = 0, capacity = 0;
};

PSZ queueName(PCSZ queue) {
    return const_cast<PSZ>(queue && *queue ? queue : "SESSION");
}

// Takes every line of this thread's queue, in order.
void takeQueue(PCSZ queue, Baton& baton) {
    ULONG waiting = 0;
    if (RexxQueryQueue(queueName(queue), &waiting) != 0) return;
    for (ULONG i = 0; i < waiting; ++i) {
        RXSTRING line{0, nullptr};
        REXXDATETIME stamp;
        if (RexxPullQueue(queueName(queue), &line, &stamp, RXQUEUE_NOWAIT) != 0) break;
        if (baton.count == baton.capacity) {
            std::size_t capacity = baton.capacity ? 2 * baton.capacity : 16;
            auto* grown = allocateArray<RXSTRING>(capacity);
            for (std::size_t j = 0; j < baton.count; ++j) grown[j] = baton.lines[j];
            release(baton.lines);
            baton.lines = grown;
            baton.capacity = capacity;
        }
        baton.lines[baton.count++] = line;
    }
}

// Queues the lines, first in first out, on this thread's queue.
void giveQueue(PCSZ queue, Baton& baton) {
    for (std::size_t i = 0; i < baton.count; ++i) {
        RexxAddQueue(queueName(queue), &baton.lines[i], RXQUEUE_FIFO);
        release(baton.lines[i].strptr);
    }
    baton.count = 0;
}

// ---- halting -----------------------------------------------------------------------------
// Regina halts a program (Error 4) when its thread receives SIGINT, SIGTERM or SIGHUP; the halt
// belongs to the instance of the thread that got the signal. While a program waits for its
// helper, the signals are blocked on the program's thread, so that they reach the helper and
// halt the procedure running there (or, when it is in Expat at the moment, the next one).
// Idle helpers block them too. The package counts the signals on their way to Regina's own
// handler, so that the program learns of one that came while it waited, and is halted in turn
// once the work comes back, as it would be after Ctrl-C in a label.
#if !defined(_WIN32)
using SignalMask = sigset_t;
constexpr int kHaltSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t haltSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kHaltSignals) sigaddset(&set, signal);
    return set;
}
void blockHalts(SignalMask* saved) {
    const sigset_t set = haltSignals();
    pthread_sigmask(SIG_BLOCK, &set, saved);
}
void unblockHalts() {
    const sigset_t set = haltSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
void restoreMask(const SignalMask& saved) {
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

std::atomic<unsigned> gHalts{0};
std::atomic<int> gLastHalt{SIGINT};
// What handled each signal before the package's counter: Regina's halt handler, as a rule.
std::atomic<void (*)(int)> gPrevious[NSIG];

void countHalt(int signal);

// ooRexx installs its handler without SA_RESTART, so that Ctrl-C ends a read that waits.
std::atomic<int> gFlags[NSIG];

void installCounter(int signal) {
    struct sigaction counter {};
    counter.sa_handler = countHalt;
    sigemptyset(&counter.sa_mask);
    counter.sa_flags = gFlags[signal].load();
    sigaction(signal, &counter, nullptr);
}

// ooRexx runs Rexx code of its own while it sets up the instance of a RexxStart, before any of
// its error handling: a halt there unwinds as a C++ exception through the package and Expat, and
// the program ends without a word. A signal that comes while a thread is in that stretch is held
// until the thread leaves it.
std::atomic<int> gHolding{0};
std::atomic<int> gHeld{0};
thread_local bool tHolding = false;

void countHalt(int signal) {
    if (gHolding.load() > 0) {
        gHeld.store(signal);
        return;
    }
    gHalts.fetch_add(1);
    gLastHalt.store(signal);
    void (*previous)(int) = gPrevious[signal].load();
    if (previous == SIG_IGN) return;
    if (previous == SIG_DFL) { // nothing of Regina's: what the signal would have done
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    previous(signal);
    installCounter(signal); // Regina's handler puts itself back each time it runs
}

// Puts the counter in front of whatever handles the signals now; a new interpreter instance
// installs Regina's handler again.
void watchHalts() {
    for (int signal : kHaltSignals) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == countHalt || (current.sa_flags & SA_SIGINFO)) continue;
        keepLoaded();
        gPrevious[signal].store(current.sa_handler);
        gFlags[signal].store(underOoRexx() ? current.sa_flags : SA_RESTART); // as Regina's own
        installCounter(signal);
    }
}
unsigned haltsSoFar() {
    return gHalts.load();
}
void haltHere() {
    pthread_kill(pthread_self(), gLastHalt.load());
}
#else
// Windows raises Ctrl-C on a thread of its own, and Regina passes it to whichever of its
// threads runs a clause next: nothing to route.
struct SignalMask {};
void blockHalts(SignalMask*) {}
void unblockHalts() {}
void restoreMask(const SignalMask&) {}
void watchHalts() {}
unsigned haltsSoFar() {
    return 0;
}
void haltHere() {}
#endif

enum class Turn { Owner, Helper };

struct Helper {
    std::mutex lock;
    std::condition_variable changed;
    Turn turn = Turn::Owner;
    Job job = nullptr; // for the helper
    void* context = nullptr;
    Job back = nullptr; // from the helper, for the owner
    void* backContext = nullptr;
    bool done = false;
    bool quit = false;
    bool engaged = false; // a job was handed over and has not come back
    // The queue stays where the last Rexx code ran until the other side runs some: lines come
    // over to the helper before its first procedure that may use them, and go back whenever
    // it hands work back.
    Baton baton;
    PCSZ ownerQueue = nullptr;
    ULONG ownerWaiting = 0; // lines on the owner's queue, as of the last hand-over
    bool fetching = false;  // the work handed back brings the owner's lines over
    int depth = 0;          // of the job
    bool renew = false;     // a signal may have left a halt in its instance
    Thread thread{};
    Helper* next = nullptr; // the owner's next helper
};

// The helpers a thread owns, ended with the thread. Nearly always one: another is started only
// while the first is engaged, as when a procedure the first handed back starts a parse of its
// own, or when a label handed back never returned (its helper then stays engaged for good).
struct Owned {
    Helper* first = nullptr;
    ~Owned();
};
thread_local Owned tOwned;
// On a helper thread: the helper it is.
thread_local Helper* tServing = nullptr;

struct Instance {
    std::size_t kept = 0;
    unsigned runs = 0;
    bool fresh = false;
    unsigned number = 0;
};
thread_local Instance tInstance;
// Parses running in one another on this thread (see noteParsesHere).
thread_local int tParses = 0;

// A helper's instance has the package's functions as the program's has them after
// ExpatLoadFuncs, so that handler procedures can call them.
void registerFunctions() {
    registerFunctionsHere();
    // The first call into a new instance installed Regina's signal handlers over the counter.
    watchHalts();
}

void serve(void* argument) {
    auto* helper = static_cast<Helper*>(argument);
    tServing = helper;
    registerFunctions();
    std::unique_lock<std::mutex> guard(helper->lock);
    for (;;) {
        helper->changed.wait(guard, [&] { return helper->turn == Turn::Helper; });
        if (helper->quit) break;
        if (helper->renew) needFreshInstance();
        helper->renew = false;
        guard.unlock();
        unblockHalts();
        {
            ContextScope scope;
            threadContext().atTopLevel = true;
            helper->job(helper->context);
        }
        blockHalts(nullptr);
        takeQueue(nullptr, helper->baton);
        guard.lock();
        helper->done = true;
        helper->turn = Turn::Owner;
        helper->changed.notify_all();
    }
}

Helper* startHelper() {
    if (!addressSpaceFor(kHelperStack + kHelperRoom)) return nullptr;
    auto* helper = new (allocate(sizeof(Helper))) Helper();
    // The thread starts with the halt signals blocked (see halting).
    SignalMask saved;
    blockHalts(&saved);
    const bool started = startThread(serve, helper, kHelperStack, &helper->thread);
    restoreMask(saved);
    if (!started) {
        helper->~Helper();
        release(helper);
        return nullptr;
    }
    return helper;
}

Owned::~Owned() {
    // Ending with the process: on Windows the helpers' threads are stopped already, and
    // destroying a condition variable a stopped thread waited on never returns.
    if (processEnding()) return;
    while (Helper* helper = first) {
        first = helper->next;
        // An engaged helper waits for an answer that will never come: it is left as it is.
        if (helper->engaged) continue;
        {
            std::lock_guard<std::mutex> guard(helper->lock);
            helper->quit = true;
            helper->turn = Turn::Helper;
            helper->changed.notify_all();
        }
        joinThread(helper->thread);
        for (std::size_t i = 0; i < helper->baton.count; ++i)
            release(helper->baton.lines[i].strptr);
        release(helper->baton.lines);
        helper->~Helper();
        release(helper);
    }
}

Helper* idleHelper() {
    Helper** link = &tOwned.first;
    while (*link && (*link)->engaged) link = &(*link)->next;
    if (!*link) *link = startHelper();
    return *link;
}

} // namespace

ULONG queueLength(PCSZ queue) {
    ULONG waiting = 0;
    return RexxQueryQueue(queueName(queue), &waiting) == 0 ? waiting : 0;
}

bool handToHelper(Job job, void* context) {
    if (underOoRexx()) {
        // ooRexx runs a program of its own (RexxStart) on the calling thread without touching the
        // caller: the work is done here, as it would be at top level on a helper.
        ContextScope scope;
        threadContext().atTopLevel = true;
        job(context);
        return true;
    }
    Helper* helper = idleHelper();
    if (!helper) return false;
    const PCSZ queue = threadContext().queue;
    const int depth = handedDepth() + tParses;
    helper->engaged = true;
    watchHalts();
    const unsigned halts = haltsSoFar();
    // No RAII for the mask: a label run for the helper may never return (see halting).
    SignalMask saved;
    blockHalts(&saved);
    std::unique_lock<std::mutex> guard(helper->lock);
    helper->job = job;
    helper->context = context;
    helper->depth = depth;
    helper->ownerQueue = queue;
    helper->ownerWaiting = queueLength(queue);
    helper->done = false;
    helper->turn = Turn::Helper;
    helper->changed.notify_all();
    for (;;) {
        helper->changed.wait(guard, [&] { return helper->turn == Turn::Owner; });
        if (helper->done) break;
        Job back = helper->back;
        void* backContext = helper->backContext;
        helper->back = nullptr;
        guard.unlock();
        giveQueue(queue, helper->baton);
        if (back) {
            // The program's own code runs: the signals reach it as they would without a helper.
            restoreMask(saved);
            back(backContext);
            blockHalts(nullptr);
        }
        if (helper->fetching) takeQueue(queue, helper->baton);
        helper->fetching = false;
        helper->ownerWaiting = queueLength(queue);
        guard.lock();
        helper->turn = Turn::Helper;
        helper->changed.notify_all();
    }
    guard.unlock();
    giveQueue(queue, helper->baton);
    const bool halted = haltsSoFar() != halts;
    helper->renew = helper->renew || halted;
    helper->engaged = false;
    restoreMask(saved);
    if (halted) haltHere();
    return true;
}

namespace {

// Hands work (or, with none, the owner's queued lines) back to the owner and waits.
void handBack(Helper* helper, Job job, void* context, bool fetch) {
    // The owner runs the program's code meanwhile: the signals are for it.
    blockHalts(nullptr);
    takeQueue(nullptr, helper->baton);
    {
        std::unique_lock<std::mutex> guard(helper->lock);
        helper->back = job;
        helper->backContext = context;
        helper->fetching = fetch;
        helper->turn = Turn::Owner;
        helper->changed.notify_all();
        helper->changed.wait(guard, [&] { return helper->turn == Turn::Helper; });
    }
    giveQueue(nullptr, helper->baton);
    unblockHalts();
}

} // namespace

void handToCaller(Job job, void* context) {
    if (Helper* helper = tServing)
        handBack(helper, job, context, false);
    else
        job(context);
}

void queueReady() {
    Helper* helper = tServing;
    if (helper && helper->ownerWaiting) handBack(helper, nullptr, nullptr, true);
}

void noteParsesHere(int count) {
    tParses = count;
}

int handedDepth() {
    return tServing ? tServing->depth : 0;
}

void noteRun(std::size_t bytes) {
    tInstance.kept += bytes;
    ++tInstance.runs;
}

void needFreshInstance() {
    tInstance.fresh = true;
}

unsigned haltSignalsNow() {
    watchHalts();
    return haltsSoFar();
}

bool haltSignalSince(unsigned count) {
    return haltsSoFar() != count;
}

#if !defined(_WIN32)
void holdHalts() {
    if (tHolding) return;
    watchHalts();
    tHolding = true;
    gHolding.fetch_add(1);
}
void passHalts() {
    if (!tHolding) return;
    tHolding = false;
    // Passed on here, where the interpreter now runs the procedure and halts it.
    if (gHolding.fetch_sub(1) == 1)
        if (const int signal = gHeld.exchange(0)) pthread_kill(pthread_self(), signal);
}
#else
void holdHalts() {}
void passHalts() {}
#endif

unsigned renewInstance() {
    const bool dropped = functionsDroppedHere();
    if (underOoRexx()) {
        // Each RexxStart has an instance of its own; the functions it finds are the process's.
        thread_local bool registered = false;
        if (!registered || dropped) registerFunctionsHere();
        registered = true;
        return 0;
    }
    if (tInstance.kept > kKeptBound || tInstance.runs > kRunBound || tInstance.fresh) {
        // The new instance's first call installs Regina's signal handlers, and the counter goes
        // back in front of them only after the functions are registered: a signal in between
        // would halt the next procedure unseen by the program. It waits, blocked.
        SignalMask saved;
        blockHalts(&saved);
        // The queue belongs to the instance: it is kept across the renewal.
        Baton kept;
        takeQueue(nullptr, kept);
        ReginaCleanup();
        giveQueue(nullptr, kept);
        release(kept.lines);
        tInstance.kept = 0;
        tInstance.runs = 0;
        tInstance.fresh = false;
        ++tInstance.number;
        registerFunctions();
        restoreMask(saved);
    } else if (dropped) {
        // A procedure dropped them: the next one needs them as much.
        registerFunctions();
    }
    return tInstance.number;
}

} // namespace quillmark
