// Shows what the package reads in Rexx source, for tests that hold it against the interpreter:
//   source_reader labels FILE...           per file, one line per label in source order:
//                                          "FILE grouped NAME" or "FILE callable NAME"
//   source_reader clause FILE...           per file "FILE clause" or "FILE none": whether
//                                          Regina finds anything in it as in-store source
//   source_reader run FILE                 runs the file's text as in-store source with
//                                          RexxStart, as a handler program would be
#define INCL_RXFUNC
#include "../interpreter/source.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool readFile(const char* path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || in.eof();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const char* mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string text;
        if (!readFile(argv[i], &text)) return 2;
        if (std::strcmp(mode, "labels") == 0) {
            for (const auto& label :
                 quillmark::labelsOf(text.data(), text.size(), quillmark::SourceOrigin::File))
                std::printf("%s %s %s\n", argv[i], label.grouped ? "grouped" : "callable",
                            label.name.c_str());
        } else if (std::strcmp(mode, "clause") == 0) {
            const bool clause =
                quillmark::holdsClause(text.data(), text.size(), quillmark::SourceOrigin::Instore);
            std::printf("%s %s\n", argv[i], clause ? "clause" : "none");
        } else if (std::strcmp(mode, "run") == 0) {
            RXSTRING instore[2] = {{static_cast<ULONG>(text.size()), text.data()}, {0, nullptr}};
            RXSTRING result{0, nullptr};
            SHORT returnCode = 0;
            const long code = RexxStart(0, nullptr, argv[i], instore, nullptr, RXSUBROUTINE,
                                        nullptr, &returnCode, &result);
            std::fflush(stdout);
            std::printf("code %ld\n", code);
        } else {
            return 2;
        }
    }
    return 0;
}
