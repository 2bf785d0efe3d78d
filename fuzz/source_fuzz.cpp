// The reader of Rexx source on any bytes: it ends, touches nothing outside the text, and what
// it answers hangs together: every label stands at a colon of the source, and source with a
// label holds a clause.
#include "../interpreter/source.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    using quillmark::SourceOrigin;
    const auto labels = quillmark::labelsOf(text, size, SourceOrigin::File);
    const auto colons = static_cast<std::size_t>(std::count(text, text + size, ':'));
    if (labels.size() > colons) std::abort();
    if (!labels.empty() && !quillmark::holdsClause(text, size, SourceOrigin::File)) std::abort();
    return 0;
}
