// Labels of the program that runs on the calling thread, as Regina's RexxCallBack finds them.
// Regina refuses to call a label that stands inside a DO, SELECT or IF group (CALL answers
// error 16.3), but RexxCallBack, asked for one, releases a string twice and corrupts the
// interpreter's memory. So the package reads the program's source and asks only for labels it
// finds outside any group there; when it cannot read the source, it asks for none.
#include "inside.h"
#include "interpreter.h"

#include "source.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace quillmark {

namespace {

using Text = std::basic_string<char, std::char_traits<char>, RexxAllocator<char>>;
template <class T> using List = std::vector<T, RexxAllocator<T>>;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Labels of program files, read once: a file that changes is no longer the program that runs.
struct FileLabels {
    Text path;
    FileStamp stamp;
    SourceLabels labels;
    bool tokenised;
};

long long now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// When the package was loaded: a program reads its source before it loads the package, so a
// file changed since then may no longer be what runs. A change time still to come was not set
// by a change during this run (a file server whose clock runs ahead): it is trusted.
const long long kLoadedAt = now();

bool changedSinceLoaded(const FileStamp& stamp) {
    return stamp.changed > kLoadedAt && stamp.changed <= now();
}

std::mutex cacheLock;
List<FileLabels>& cache() {
    static List<FileLabels> files;
    return files;
}

bool readFile(const Text& path, Text* text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char block[8192];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) text->append(block, got);
    std::fclose(f);
    return true;
}

LabelPlace placeIn(const SourceLabels& labels, const Text& wanted) {
    for (const SourceLabel& l : labels)
        if (l.name == wanted) return l.grouped ? LabelPlace::Grouped : LabelPlace::Callable;
    return LabelPlace::Missing;
}

// Looked up in the cache itself: a program that parses line by line asks once per call.
LabelPlace placeInFile(const Text& path, const Text& wanted) {
    FileStamp stamp;
    if (!stampOf(path.c_str(), &stamp)) return LabelPlace::Unreadable;
    if (changedSinceLoaded(stamp)) return LabelPlace::Changed;
    std::lock_guard<std::mutex> guard(cacheLock);
    for (const FileLabels& f : cache()) {
        if (f.path != path) continue;
        if (!(f.stamp == stamp)) return LabelPlace::Changed;
        return f.tokenised ? LabelPlace::Tokenised : placeIn(f.labels, wanted);
    }
    Text text;
    if (!readFile(path, &text)) return LabelPlace::Unreadable;
    if (cache().size() >= 16) cache().erase(cache().begin());
    cache().push_back(FileLabels{path, stamp,
                                 labelsOf(text.data(), text.size(), SourceOrigin::File),
                                 tokenisedImage(text.data(), text.size())});
    const FileLabels& f = cache().back();
    return f.tokenised ? LabelPlace::Tokenised : placeIn(f.labels, wanted);
}

// The file the interpreter names as the running program's source ("UNIX COMMAND /path/of the
// program.rexx": the name may hold blanks); empty for a program run from a string.
bool programFile(Text* path) {
    SHVBLOCK request{};
    request.shvname = rxstring(6, const_cast<char*>("SOURCE"));
    request.shvnamelen = 6;
    request.shvcode = RXSHV_PRIV;
    RexxVariablePool(&request);
    if (!request.shvvalue.strptr) return false;
    Text source(request.shvvalue.strptr, request.shvvalue.strlength);
    release(request.shvvalue.strptr);
    std::size_t first = source.find(' ');
    std::size_t second = first == Text::npos ? first : source.find(' ', first + 1);
    if (second == Text::npos) return false;
    *path = source.substr(second + 1);
    return true;
}

} // namespace

const char* whyNotCalled(LabelPlace place) {
    switch (place) {
    case LabelPlace::Unreadable:
        return ": the program's source cannot be read";
    case LabelPlace::Changed:
        return ": the program's source changed after it started";
    case LabelPlace::Tokenised:
        return ": the program runs from a tokenised image, and labels need its source";
    default:
        return "";
    }
}

LabelPlace placeOfLabel(const char* name) {
    Text path;
    if (!programFile(&path)) return LabelPlace::Unreadable;
    Text wanted;
    for (const char* p = name; *p; ++p) wanted += upper(*p);
    if (!path.empty()) return placeInFile(path, wanted);
    // An in-store procedure of the package's own, running on this thread.
    const RXSTRING* source = threadContext().source;
    if (source && source->strptr)
        return placeIn(labelsOf(source->strptr, source->strlength, SourceOrigin::Instore), wanted);
    return LabelPlace::Unreadable; // a program some other host runs from a string
}

} // namespace quillmark
