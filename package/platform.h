// What differs between the Linux shared object and the Windows DLL; the bodies are in
// platform.cpp.
#pragma once

#define INCL_RXFUNC
#define INCL_RXSHV
#define INCL_RXSYSEXIT
#define INCL_RXQUEUE
#include <rexxsaa.h>

#include <cstddef>
#include <cstdint>

// Entry points the interpreter finds by name; everything else stays hidden.
#if defined(_WIN32)
#define QM_EXPORT extern "C" __declspec(dllexport)
#else
#define QM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace quillmark {

// A handle is written with the C library's "%p": on glibc "0x" and lower-case digits; in the
// MinGW-w64 builds, whose headers select MinGW's own printf, two lower-case digits a pointer
// byte without a prefix, 16 on x64 and 8 on x86 (Microsoft's C library would write upper-case
// ones).
inline constexpr const char* kHandleFormat = "%p";
inline constexpr std::size_t kHandleTextSize = 2 + 2 * sizeof(void*) + 1;

// A thread of the package's own; Regina gives every thread an interpreter instance of its own.
struct Thread {
    std::uintptr_t native;
};
// Starts entry(arg) on a new thread with a stack of stackBytes. False when none could be started.
bool startThread(void (*entry)(void*), void* arg, std::size_t stackBytes, Thread* thread);
void joinThread(Thread thread);
// Whether this many bytes of address space can be had now (reserved, then given back at once):
// under a memory limit, what a new thread and its interpreter instance need may not be there,
// and the interpreter does not survive running out of it on a new thread.
bool addressSpaceFor(std::size_t bytes);

// What tells whether a file changed, made of what no call of a program can set back: which file
// the path names, its size, and when its data or attributes last changed (nanoseconds since
// 1970, as far as the system keeps them): the status change time, on Windows the later of the
// creation and last write times. False when the file cannot be examined.
struct FileStamp {
    long long size, changed;
    unsigned long long file, device;
    bool operator==(const FileStamp&) const = default;
};
bool stampOf(const char* path, FileStamp* stamp);

// A file the package reads itself, by its name as given (relative to the current directory):
// read in sequence, sizes in 64 bits. A directory cannot be opened.
bool openForReading(const char* path, int* file);
// Up to size bytes: the count read, 0 at the end of the file, -1 when reading failed.
long long readFile(int file, void* buffer, std::size_t size);
// The size of a file of the file system; -1 for one without (a pipe, a device).
long long fileSize(int file);
void closeFile(int file);

// The file the package was loaded from, for registering under a path when the interpreter was
// given one instead of the library name. False when unknown.
bool ownLibraryPath(char* buffer, std::size_t size);

// Keeps the package loaded until the process ends, even when the interpreter is told to drop
// it while a handler runs inside one of its functions.
void keepLoaded();

// True once the process has begun to end. On Windows every other thread has been stopped by
// then, wherever it was: what those threads own can no longer be handed back or destroyed.
bool processEnding();

} // namespace quillmark
