// Events the package makes from Expat's own: whole text runs (one CharacterData event for the
// text between two pieces of markup, however Expat splits it) and records (one event per
// element that matches a path, after its end tag, with its whole text, its attributes and,
// on request, a stem of its children's texts).
#pragma once

#include "../package/errors.h"
#include "handler.h"

#include <cstddef>

namespace quillmark {

struct Flow;

// Whole text runs: by default on while the CharacterData procedure is a label.
enum class RunSetting : signed char { ForLabels = -1, Off = 0, On = 1 };
inline constexpr std::size_t kDefaultRunLimit = std::size_t{4} << 20;
inline constexpr std::size_t kDefaultRecordLimit = std::size_t{64} << 20;

// Whether Expat's callbacks for start tags, end tags and character data are needed for the
// package's own events, whatever the slots hold.
bool flowNeedsCallbacks(const Parse* parse);
// Whether character data goes into runs now.
bool runsActive(const Parse* parse);

// Delivers the run kept so far as one CharacterData event, where its procedure runs.
void flushRun(Parse* parse);

// From Expat's callbacks. Each answers false when the parse stopped meanwhile.
bool flowStartRecords(Parse* parse, const XML_Char* name, const XML_Char** attributes);
inline bool flowStart(Parse* parse, const XML_Char* name, const XML_Char** attributes) {
    if (parse->runKept) flushRun(parse);
    if (parse->failure || parse->freeRequested) return false;
    return !parse->recordRules || flowStartRecords(parse, name, attributes);
}
inline bool flowEnd(Parse* parse) {
    if (parse->runKept) flushRun(parse);
    return !parse->failure && !parse->freeRequested;
}
// Keeps the text for the records that hold it; answers true when a run took it (the event
// is then delivered with the run).
bool flowText(Parse* parse, const XML_Char* text, int length);
// After the end of the element whose end tag Expat reports (its EndElement event done).
void flowRecordEnd(Parse* parse);
// Expat hands a tag or text to the Default procedure when no procedure of its own kind takes
// it; when the package asked for it only for its own events, it passes it on so.
void passToDefault(Parse* parse);
// While a run keeps the markup of its pieces (a Default procedure may get it), takes the
// markup Expat hands over for the piece being added; answers whether it did. Also takes the
// empty markup of the end of an empty element, which Expat itself would not hand on.
bool captureRunMarkup(Parse* parse, const Value& markup);

// The work of ExpatSetRecordHandler: the path's rule is set from the handler group at argument
// `group` (emptied when it names no procedure), with the stem at argument group + 3.
APIRET setRecordRule(Parse* parse, ULONG argc, const RXSTRING* argv, PRXSTRING result);
// Copies of the rules of one parse into another (an external-entity parser's).
void copyRecordRules(const Parse& from, Parse& to);
void freeFlow(Flow* flow);

} // namespace quillmark
