#include "encoding.h"

#include "builtin_encoding.h"

#include <climits>

namespace quillmark {

void readEncodingMap(const char* text, std::size_t length, std::int32_t map[256]) {
    int entry = 0;
    if (text) {
        const char* p = text;
        const char* end = text + length;
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        for (; entry < 256 && p < end; ++entry) {
            if (digit(*p) || (*p == '-' && p + 1 < end && digit(p[1]))) {
                p = readBaseNumber(p, end, &map[entry]);
                if (p < end) ++p; // the separator
            } else {
                map[entry] = entry;
                ++p;
            }
        }
    }
    for (; entry < 256; ++entry) map[entry] = entry;
}

namespace {

void XMLCALL releaseEncoding(void* data);

// A bridge's data is the parse that described the encoding; it is used only while that parse
// is live, or being freed (its handle may be gone already when a label freed it while Expat
// waited), and the bridge's slot is filled.
Parse* liveParse(void* data, Kind kind) {
    auto* parse = static_cast<Parse*>(data);
    return parse && (parse->freeing || isLive(parse, parse->handle)) && slotOf(parse, kind)
               ? parse
               : nullptr;
}

// Expat waits for these answers, so the procedures run while it does, labels too; what their
// outcome does to the parse is settled as for every event.
bool answered(Parse* parse, Kind kind, const Outcome& outcome) {
    return settle(parse, kind, outcome, nullptr) != Effect::Stopped;
}

// Runs the UnknownEncoding procedure with the handle and the encoding name and describes the
// encoding by its map text: 1 for a non-empty text, 0 for an empty one (Expat then reports the
// encoding unknown, and tells the release procedure at once). A procedure that fails to run
// describes nothing: the answer is 0, and Expat's description and the record's map stay.
int XMLCALL describe(void* data, const XML_Char* name, XML_Encoding* info) {
    Parse* parse = liveParse(data, Kind::UnknownEncoding);
    if (!parse) return 0;
    Value values[] = {valueOf(name)};
    const Outcome outcome = runNow(parse, Kind::UnknownEncoding, values, 1, false, true);
    std::int32_t map[256];
    readEncodingMap(outcome.text, outcome.length, map);
    release(outcome.text);
    if (!answered(parse, Kind::UnknownEncoding, outcome)) return 0;
    for (int i = 0; i < 256; ++i) info->map[i] = parse->handlers->encodingMap[i] = map[i];
    info->data = parse;
    info->convert = slotOf(parse, Kind::UnknownEncodingConvert) ? convertSequence : nullptr;
    info->release = slotOf(parse, Kind::UnknownEncodingRelease) ? releaseEncoding : nullptr;
    return outcome.hasResult ? 1 : 0;
}

// Runs the UnknownEncodingRelease procedure, also while ExpatParserFree is freeing the Expat
// parser; calls on the handle answer 40 then.
void XMLCALL releaseEncoding(void* data) {
    Parse* parse = liveParse(data, Kind::UnknownEncodingRelease);
    if (parse)
        answered(parse, Kind::UnknownEncodingRelease,
                 runNow(parse, Kind::UnknownEncodingRelease, nullptr, 0));
}

} // namespace

// Runs the UnknownEncodingConvert procedure with exactly the n bytes of the sequence (n from
// the parse's map). It answers a scalar value: its returned string carries all of it; the
// return code the interpreter reports is only 16 bits wide and is used only when the string
// holds no whole number. A whole number beyond 32 bits, or a procedure that fails to run,
// answers -1 (malformed).
int XMLCALL convertSequence(void* data, const char* bytes) {
    Parse* parse = liveParse(data, Kind::UnknownEncodingConvert);
    if (!parse) return -1;
    std::int32_t entry = parse->handlers->encodingMap[static_cast<unsigned char>(bytes[0])];
    // Expat calls this only for first bytes the map gave as -2 to -4.
    if (entry > -2 || entry < -4) return -1;
    Value values[] = {Value{bytes, static_cast<std::size_t>(-entry)}};
    const Outcome outcome = runNow(parse, Kind::UnknownEncodingConvert, values, 1, true);
    if (!answered(parse, Kind::UnknownEncodingConvert, outcome)) return -1;
    if (outcome.number < INT_MIN || outcome.number > INT_MAX) return -1;
    return static_cast<int>(outcome.number);
}

// External-entity parsers register their own: Expat copies the parent's handler data to the
// child, whose descriptions would otherwise run the parent's procedures and overwrite the
// parent's map. Without a procedure the platform's converter describes what it knows.
void installUnknownEncoding(Parse* parse) {
    if (slotOf(parse, Kind::UnknownEncoding))
        XML_SetUnknownEncodingHandler(parse->parser, describe, parse);
    else
        XML_SetUnknownEncodingHandler(
            parse->parser, parse->noBuiltinEncodings ? nullptr : describeBuiltinEncoding, nullptr);
}

} // namespace quillmark
