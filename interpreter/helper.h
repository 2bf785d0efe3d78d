// Helper threads: each thread that asks gets one thread of its own, with an interpreter
// instance of its own, on which procedures run at top level without touching the asking
// program's streams, environments or name. The external data queue goes over with each hand-off
// and comes back with the answer, so a procedure on the helper shares the program's queue.
#pragma once

#include "../package/frame.h"

namespace quillmark {

// The hand-offs under the typed calls below: job(work) runs on the other thread.
using Job = void (*)(void* work);
bool handToHelper(Job job, void* work);
void handToCaller(Job job, void* work);

// Runs fn(work) on the calling thread's helper, as the package's own work at top level, and
// waits for it; the queue of the thread's context goes along. While it runs, the helper may hand
// work back with runOnCaller. False, with nothing run, when no helper thread could be started.
template <class Work, void (*fn)(Work&)> bool runOnHelper(Work& work) {
    return handToHelper([](void* w) { fn(*static_cast<Work*>(w)); }, &work);
}

// From work on a helper: runs fn(work) on the thread that handed the work over, and waits for
// it. On any other thread, runs it at once.
template <class Work, void (*fn)(Work&)> void runOnCaller(Work& work) {
    handToCaller([](void* w) { fn(*static_cast<Work*>(w)); }, &work);
}

// How many parses run in one another on this thread, as the parser counts them: work handed to
// a helper nests below them.
void noteParsesHere(int count);
// On a helper, the depth its current work was handed over with; 0 on a program's own thread.
int handedDepth();

// Before a procedure runs on a helper: the lines the program has queued come over, if any are
// still on its side. (What procedures queue goes back whenever the helper hands work back.)
void queueReady();

// A procedure ran at top level on this thread, handing over this many bytes: Regina keeps every
// argument of every RexxStart, and some more for each run, until the instance ends.
void noteRun(std::size_t bytes);
// The next run needs a fresh instance.
void needFreshInstance();
// Between runs: ends this thread's interpreter instance when it keeps too much or must be
// fresh (the next call starts a new one), and registers the package's functions where they are
// missing. Answers the instance's number, which changes with every new instance (so that what
// is registered per instance can be registered again).
unsigned renewInstance();

// ooRexx halts the interpreters that run when a halt signal comes: the program, and a handler
// program of its own if one runs, not those started later for the next events. The package
// counts the signals (in front of ooRexx's handler): the count when a call of the program
// begins, and whether one came since.
unsigned haltSignalsNow();
bool haltSignalSince(unsigned count);

// Around the start of a program under ooRexx: a halt signal that comes from holdHalts until
// passHalts is held back, and passed on by passHalts (which does nothing a second time).
void holdHalts();
void passHalts();

} // namespace quillmark
