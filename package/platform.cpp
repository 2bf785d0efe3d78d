/*
 * Implements the platform layer for Windows and POSIX systems. New threads get a chosen stack size
 * and receive their entry and argument through a heap-allocated Start record, which the thread
 * copies and then frees. Address-space probes reserve a block and release it at once. The module
 * is located through the address of a file-local constant, both to pin it in memory and to report
 * its path. Files are stamped by their identity, size and change time, and read sequentially; on
 * Windows, DllMain sets the flag that processEnding reports.
 */
#include "platform.h"

#include "frame.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <cerrno>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quillmark {

namespace {
// Handed over on the heap because the caller's frame may be gone before the new thread reads it;
// the thread copies it and frees it before calling entry.
struct Start {
    void (*entry)(void*);
    void* arg;
};
} // namespace

#if defined(_WIN32)
bool startThread(void (*entry)(void*), void* arg, std::size_t stackBytes, Thread* thread) {
    auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
    if (!start) return false;
    *start = Start{entry, arg};
    auto run = [](void* p) -> unsigned __stdcall {
        Start s = *static_cast<Start*>(p);
        std::free(p);
        s.entry(s.arg);
        return 0;
    };
    // With STACK_SIZE_PARAM_IS_A_RESERVATION, stackBytes sets the reserved stack size rather than
    // the committed one. On failure the thread never ran, so start is freed here; on success only
    // the thread frees it.
    std::uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), run, start,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!handle) {
        std::free(start);
        return false;
    }
    thread->native = handle;
    return true;
}

bool addressSpaceFor(std::size_t bytes) {
    // Reserved but not committed, and PAGE_NOACCESS: only address space is tested, and it is
    // released straight away.
    void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
    if (!block) return false;
    VirtualFree(block, 0, MEM_RELEASE);
    return true;
}

void joinThread(Thread thread) {
    HANDLE handle = reinterpret_cast<HANDLE>(thread.native);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}
#else
// The pthread_t is copied byte by byte into native, so it has to fit.
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

bool startThread(void (*entry)(void*), void* arg, std::size_t stackBytes, Thread* thread) {
    // Regina ends a thread whose instance failed with pthread_exit, for which glibc loads its
    // unwinder the first time: under an address-space limit that load can fail, and glibc then
    // ends the process. backtrace() loads the same unwinder, once, while there is room.
    static const bool unwinder = [] {
        void* frame = nullptr;
        return backtrace(&frame, 1) > 0;
    }();
    (void)unwinder;
    auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
    if (!start) return false;
    *start = Start{entry, arg};
    auto run = [](void* p) -> void* {
        Start s = *static_cast<Start*>(p);
        std::free(p);
        s.entry(s.arg);
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t handle;
    int rc = pthread_create(&handle, &attributes, run, start);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        std::free(start);
        return false;
    }
    // Zeroing first leaves any bytes beyond a smaller pthread_t defined.
    thread->native = 0;
    std::memcpy(&thread->native, &handle, sizeof handle);
    return true;
}

bool addressSpaceFor(std::size_t bytes) {
    // PROT_NONE with MAP_NORESERVE asks for address space without committing memory or swap, so
    // only an address-space limit can refuse it.
    void* block =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return false;
    munmap(block, bytes);
    return true;
}

void joinThread(Thread thread) {
    pthread_t handle;
    std::memcpy(&handle, &thread.native, sizeof handle);
    pthread_join(handle, nullptr);
}
#endif

namespace {
// Its address lies inside this module, which is how the module's handle and file name are found.
const int anchor = 0; // an address inside the package
} // namespace

void keepLoaded() {
    // The first caller pins the module; every later one finds it done.
    static const bool pinned = [] {
#if defined(_WIN32)
        HMODULE module = nullptr;
        return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                      GET_MODULE_HANDLE_EX_FLAG_PIN,
                                  reinterpret_cast<LPCSTR>(&anchor), &module) != 0;
#else
        Dl_info info;
        return dladdr(&anchor, &info) && info.dli_fname &&
               dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
#endif
    }();
    (void)pinned;
}

bool stampOf(const char* path, FileStamp* stamp) {
#if defined(_WIN32)
    HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return false;
    auto wide = [](DWORD high, DWORD low) {
        return (static_cast<unsigned long long>(high) << 32) | low;
    };
    const unsigned long long written =
        wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    // Subtracting 116444736000000000 moves the count's start to 1970, and multiplying by 100 turns
    // it into nanoseconds: a later time of 116444736000000010 gives changed = 1000.
    const unsigned long long created =
        wide(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
    // FILETIME counts 100 ns from 1601.
    const long long changed =
        (static_cast<long long>(written > created ? written : created) - 116444736000000000LL) *
        100;
    *stamp = FileStamp{static_cast<long long>(wide(info.nFileSizeHigh, info.nFileSizeLow)), changed,
                       wide(info.nFileIndexHigh, info.nFileIndexLow), info.dwVolumeSerialNumber};
#else
    // st_ctim is the status change time, which a program cannot set back; st_ino and st_dev name
    // the file itself.
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *stamp = FileStamp{
        static_cast<long long>(st.st_size), st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec,
        static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_dev)};
#endif
    return true;
}

#if defined(_WIN32)
bool openForReading(const char* path, int* file) {
    // Windows refuses to open a directory this way.
    int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return false;
    *file = fd;
    return true;
}

long long readFile(int file, void* buffer, std::size_t size) {
    // _read takes an unsigned count of at most INT_MAX.
    const std::size_t most = std::size_t{1} << 30;
    // Each call reads at most 1 GiB: a request for 3 GiB returns no more than 1 GiB, and the
    // caller reads again for the rest.
    int n = _read(file, buffer, static_cast<unsigned>(size < most ? size : most));
    return n < 0 ? -1 : n;
}

long long fileSize(int file) {
    struct _stati64 st;
    // Only a regular file reports a size; a pipe or a device gives -1.
    if (_fstati64(file, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return static_cast<long long>(st.st_size);
}

void closeFile(int file) {
    _close(file);
}
#else
static_assert(sizeof(off_t) == 8, "files beyond 2 GiB need 64-bit offsets");

bool openForReading(const char* path, int* file) {
    // An open interrupted by a signal (EINTR) is retried.
    int fd;
    do fd = open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st;
    // POSIX lets a directory be opened read-only, so fstat rejects it here and the descriptor is
    // closed.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    *file = fd;
    return true;
}

long long readFile(int file, void* buffer, std::size_t size) {
    // Retried on EINTR; otherwise read's result is passed on as it is: -1 on failure, 0 at the end
    // of the file.
    ssize_t n;
    do n = read(file, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

long long fileSize(int file) {
    struct stat st;
    if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

void closeFile(int file) {
    close(file);
}
#endif

#if defined(_WIN32)
namespace {
// Set only by DllMain when the process is ending.
bool gProcessEnding = false;
} // namespace

bool processEnding() {
    return gProcessEnding;
}
#else
// At exit() the other threads still run.
bool processEnding() {
    return false;
}
#endif

bool ownLibraryPath(char* buffer, std::size_t size) {
#if defined(_WIN32)
    HMODULE module = nullptr;
    // UNCHANGED_REFCOUNT looks the module up without adding a reference to it.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&anchor), &module))
        return false;
    // When the buffer is too small, the name is truncated and n equals size, so n < size means the
    // whole path fit.
    DWORD n = GetModuleFileNameA(module, buffer, static_cast<DWORD>(size));
    return n > 0 && n < size;
#else
    Dl_info info;
    if (!dladdr(&anchor, &info) || !info.dli_fname) return false;
    std::size_t i = 0;
    // Copies at most size - 1 characters. With size 5 and a path of "/a/b.so", i stops at 4, where
    // dli_fname[4] is '.', so the result is false.
    for (; info.dli_fname[i] && i + 1 < size; ++i) buffer[i] = info.dli_fname[i];
    buffer[i] = '\0';
    return info.dli_fname[i] == '\0';
#endif
}

} // namespace quillmark

#if defined(_WIN32)
// Windows calls this before the package's own destructors, with reserved set when the process
// is ending rather than the DLL being unloaded.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // A non-null reserved means the process is terminating; a FreeLibrary unload leaves the flag
    // unset.
    if (reason == DLL_PROCESS_DETACH && reserved) quillmark::gProcessEnding = true;
    return TRUE;
}
#endif
