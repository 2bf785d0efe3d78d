// The convert bridge called as Expat calls it, with a real interpreter running the procedure.
// Expat refuses scalars above U+FFFF from a converter, so only here can the bridge's answer for
// them be seen.
#include "../../handlers/encoding.h"
#include "../../handlers/handler.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace quillmark;

namespace {

// A live parse whose byte 0xA0 starts a 4-byte sequence, converted by `source` (in-store).
struct ConvertParse {
    Parse parse{};
    explicit ConvertParse(const std::string& source) {
        parse.handlers = newHandlerTable();
        for (int i = 0; i < 256; ++i) parse.handlers->encodingMap[i] = i;
        parse.handlers->encodingMap[0xA0] = -4;
        setHandler(parse.handlers->slots[static_cast<int>(Kind::UnknownEncodingConvert)],
                   RXSTRING{source.size(), const_cast<char*>(source.data())}, RXSTRING{0, nullptr},
                   RXSTRING{1, const_cast<char*>("1")});
        parse.handle = registerObject(&parse);
    }
    ConvertParse(const ConvertParse&) = delete;
    ConvertParse& operator=(const ConvertParse&) = delete;
    ~ConvertParse() {
        unregisterObject(parse.handle);
        freeHandlerTable(parse.handlers);
    }
    int convert(const char* sequence) { return convertSequence(&parse, sequence); }
};

TEST(ConvertBridge, AnswersEveryScalarFromTheReturnedString) {
    // The scalar travels in the three bytes after the lead byte.
    ConvertParse r("return c2d(substr(arg(2), 2))");
    const int scalars[] = {0,      0x41,   0x7FFF,  0x8000,  0x4E2D,
                           0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    for (int scalar : scalars) {
        const char sequence[] = {'\xA0', static_cast<char>(scalar >> 16),
                                 static_cast<char>(scalar >> 8), static_cast<char>(scalar), '<'};
        EXPECT_EQ(r.convert(sequence), scalar) << std::hex << scalar;
    }
}

// What the procedure returns, and what the bridge answers: a whole number as written by Rexx
// in any form, else the 16-bit return code the interpreter reports.
TEST(ConvertBridge, ReadsWholeNumbersInEveryRexxForm) {
    struct Case {
        const char* returned;
        int answer;
    } cases[] = {
        {"40000", 40000},
        {"' 40000 '", 40000},
        {"'+40000'", 40000},
        {"'+ 40000'", 40000},
        {"0.5 * 80000", 40000}, // Rexx arithmetic leaves "40000.0"
        {"'40000.'", 40000},
        {"'4E4'", 40000},
        {"'1.28512E+5'", 128512},
        {"'1285120e-1'", 128512},
        {"-1", -1},
        {"'-0'", 0},
        {"'2147483647'", 2147483647},
        {"'2147483648'", -1}, // beyond int: malformed
        {"'-2147483649'", -1},
        {"'1E99'", -1},
        {"'65.5'", 65}, // not whole: the interpreter's leading integer
        {"'65 66'", 65},
        {"'abc'", 0},
        {"''", 0},
    };
    for (const Case& c : cases) {
        ConvertParse r(std::string("return ") + c.returned);
        const char sequence[] = {'\xA0', 0, 0, 0};
        EXPECT_EQ(r.convert(sequence), c.answer) << c.returned;
    }
}

TEST(ConvertBridge, AnswersMalformedWithoutRunningWhatCannotRun) {
    // A lead byte the map does not give as a sequence.
    ConvertParse r("return 65");
    const char single[] = {'A', 0, 0, 0};
    EXPECT_EQ(r.convert(single), -1);
    // A procedure that fails to run, and says so on standard error.
    ConvertParse failing("x = 1 +");
    const char sequence[] = {'\xA0', 0, 0, 0};
    testing::internal::CaptureStderr();
    const int answer = failing.convert(sequence);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, -1);
    EXPECT_NE(err.find("Error 64"), std::string::npos) << err;
    EXPECT_NE(err.find("Quillmark (Error -64)"), std::string::npos) << err;
    // A parse that is not live.
    Parse dead{};
    EXPECT_EQ(convertSequence(&dead, sequence), -1);
}

} // namespace
