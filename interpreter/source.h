// Rexx source read as Regina 3.6 reads it: which clauses it holds, and which of its labels a
// CALL (and so RexxCallBack) can reach.
#pragma once

#include "../package/frame.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quillmark {

using SourceText = std::basic_string<char, std::char_traits<char>, RexxAllocator<char>>;

// Where the source comes from: in-store source ends at its first NUL, a file's does not.
enum class SourceOrigin : unsigned char { File, Instore };

struct SourceLabel {
    SourceText name; // upper-cased: CALL and RexxCallBack compare names without case
    // Regina keeps it inside a DO, SELECT or IF group: CALL refuses it (error 16.3), and
    // RexxCallBack, asked for it, releases its name twice.
    bool grouped;
};
using SourceLabels = std::vector<SourceLabel, RexxAllocator<SourceLabel>>;

// Every label of the source, in the order of the source (a name may come more than once: the
// first counts). Source that Regina would refuse gives what could be read of it.
SourceLabels labelsOf(const char* text, std::size_t length, SourceOrigin origin);

// Whether Regina finds anything to tokenise: a clause, a label, or something it reports as an
// error. Regina 3.6 ends the process when it tokenises in-store source without any.
bool holdsClause(const char* text, std::size_t length, SourceOrigin origin);

// Whether the bytes are a program tokenised with `regina -c`, which holds no source.
bool tokenisedImage(const char* text, std::size_t length);

} // namespace quillmark
