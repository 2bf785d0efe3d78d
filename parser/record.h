// The record behind every parser handle.
#pragma once

#include "../handlers/handler.h"
#include "../package/frame.h"

#include <cstdint>
#include <expat.h>

namespace quillmark {

struct ParserRecord {
    // What the handlers work on; first, so that the handlers' Parse and its record are one
    // address.
    Parse parse;
    SHVBLOCK* poolChain; // owned by this record alone
    // Expat cannot free a parser from inside its own handlers, nor a parent while an
    // external-entity parser made from it is alive.
    ParserRecord* parent;  // the parser this one was made from, or null
    unsigned liveChildren; // external-entity parsers made from this one and not yet freed
    // The file ExpatParseFile reads and its progress label. A label that never returns leaves
    // them here, and they are let go when the parser is freed or reads its next file.
    bool reading;
    int file;
    Procedure* progress;
    // What Expat had not yet been given of the piece when the parse was suspended (only a
    // piece too large for one Expat call leaves any), and whether that piece was the last.
    char* rest;
    std::size_t restLength;
    bool restLast;
};

// Closes the file of ExpatParseFile and lets go of its progress label, if the record has them.
void closeReading(ParserRecord* record);

// Any count of arguments from one on.
inline constexpr ULONG kAnyCount = 0;

// The parser an entry point is called for: argc is count (or at least 1 for kAnyCount),
// argument 1 names a live parser that is not being freed, and the arguments after it pass
// their tests. Null for an invalid call.
ParserRecord* parserArgument(ULONG argc, const RXSTRING* argv, ULONG count,
                             std::initializer_list<ArgTest> after = {});

// Frees the parser and its record (Expat's parser first: it may run the release procedure).
void releaseParser(ParserRecord* record);

// A label that never returned (an EXIT of a program that called this one, a trapped error that
// went elsewhere) leaves Expat's frames behind, with the parse still marked as parsing. Called
// from the thread of that parse at any later entry, this ends such a parse as a failed one
// (error 35), so that it answers like any failed parse and can be freed; a parser its label
// freed is released now. Parsers not left behind are untouched.
void settleAbandoned(ParserRecord* record);

// Goes on with a parse its procedure suspended: the events kept then run first, then Expat
// resumes with what is left of the piece. Answers Expat's status, or -1 when the call cannot be
// served (from inside one of the parser's own procedures, or nested too deep).
int resumeParse(ParserRecord* record);
// Forgets what a suspended parse kept of its piece.
void dropRest(ParserRecord* record);

} // namespace quillmark
