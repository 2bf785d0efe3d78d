// Procedures and handler tables, seen as the package uses them: what runs, for each invocation
// type, and what copies run after their source is gone. (A procedure released while it runs,
// and copies released after runs, are in tests/rexx/test_events.py under valgrind.)
#include "../../handlers/handler.h"
#include "host.h"

#include <gtest/gtest.h>
#include <string>

using namespace quillmark;

namespace {

RXSTRING rx(const char* text) {
    return text ? RXSTRING{std::strlen(text), const_cast<char*>(text)} : RXSTRING{0, nullptr};
}

// A table of one filled slot, released with the scope.
struct Table {
    HandlerTable* table = newHandlerTable();
    ~Table() { freeHandlerTable(table); }
    Procedure*& slot() { return table->slots[0]; }
    void set(const char* procedure, const char* type) {
        setHandler(slot(), rx(procedure), rx(nullptr), rx(type));
    }
};

// What a run of the slot's procedure returns with "h" and "v", or why it returned nothing.
std::string run(Procedure* procedure) {
    if (!procedure) return "(empty)";
    const Value values[] = {valueOf("v")};
    const Call call{valueOf("h"), values, 1, "Test", 0, false, true};
    Outcome outcome;
    runProcedure(procedure, call, outcome);
    std::string answer = !outcome.clean      ? "(failed)"
                         : outcome.hasResult ? std::string(outcome.text, outcome.length)
                                             : "(no result)";
    release(outcome.text);
    return answer;
}

} // namespace

TEST(Procedures, InvocationTypeSelectsTheMode) {
    constexpr Mode External = Mode::External, Macro = Mode::MacroSpace, Instore = Mode::Instore,
                   Label = Mode::Label;
    struct Case {
        const char* type;
        Mode mode;
    } cases[] = {
        {nullptr, External}, {"", External},       {"0", External},        {"abc", External},
        {"Macro", External}, {"macro ", External}, {"+", External},        {"-", External},
        {"macro", Macro},    {"MACRO", Macro},     {"1", Instore},         {" 2", Instore},
        {"-1", Instore},     {"-2", Instore},      {"3rd", Instore},       {"7abc", Instore},
        {"internal", Label}, {"INTERNAL", Label},  {"Internal", External}, {"internal ", External},
    };
    for (const Case& c : cases) {
        Table t;
        t.set("say 'hi'", c.type);
        EXPECT_EQ(t.slot()->mode, c.mode) << (c.type ? c.type : "(null)");
    }
}

TEST(Procedures, WhatEachInvocationTypeRuns) {
    struct Case {
        const char* procedure;
        const char* type;
        const char* result;
    } cases[] = {
        {"return arg(1)'/'arg(2)", "1", "h/v"},
        {"/* nothing but a comment */ ;", "1", "(no result)"}, // holds no clause: runs nothing
        {"x = 1 +", "1", "(failed)"},
        {"handler", "macro", "(no result)"}, // Regina has no macro space
        {"no-such-program-anywhere.rexx", nullptr, "(failed)"},
    };
    // The two failed runs report themselves on stderr, as a handler's failure does: taken here
    // and checked, so that a passing run prints no error.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        Table t;
        t.set(c.procedure, c.type);
        EXPECT_EQ(run(t.slot()), c.result) << c.procedure;
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Quillmark (Error -64): rexx interpreter error (Test handler, in-store)"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("rexx interpreter error (Test handler \"no-such-program-anywhere.rexx\")"),
              std::string::npos)
        << said;
}

TEST(Procedures, SettingAgainReplacesAndClearingEmpties) {
    Table t;
    t.set("return 'one'", "1");
    t.set("return 'two'", "1");
    EXPECT_EQ(run(t.slot()), "two");
    clearHandler(t.slot());
    EXPECT_EQ(run(t.slot()), "(empty)");
    clearHandler(t.slot()); // an empty slot stays empty
    EXPECT_EQ(run(t.slot()), "(empty)");
}

// A new external-entity parser gets copies of its parent's procedures: they run the same, after
// the first run left the interpreter's tokenised image with the procedure, and after the parent's
// procedure is gone.
TEST(Procedures, CopiesRunAfterTheirSourceIsGone) {
    Table source, copy, emptied;
    source.set("return 'copied' arg(2)", "1");
    ASSERT_EQ(run(source.slot()), "copied v"); // leaves the tokenised image
    copyHandlerTable(*source.table, *copy.table);
    clearHandler(source.slot());
    EXPECT_EQ(run(copy.slot()), "copied v");
    // An empty slot copied over a filled one empties it.
    emptied.set("return 'old'", "1");
    copyHandlerTable(*source.table, *emptied.table);
    EXPECT_EQ(run(emptied.slot()), "(empty)");
}
