// Whole text runs and records by path: events the package makes from Expat's start tags, end
// tags and character data, delivered through dispatchMade like every event of a procedure.
#include "flow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace quillmark {

namespace {

// A path is at most this many steps; a parser has at most this many record rules (the
// matches of an element are kept as bits).
constexpr std::size_t kMaxSteps = 64;
constexpr std::size_t kMaxRules = 64;

struct Span {
    std::size_t offset, length;
};

// One step of a path: a name (or `*`), in a namespace when written `{uri}name`, and whether
// it stands below the step before at any depth (`//`) rather than as its child.
struct Step {
    Span name, uri; // into the rule's text
    bool any, hasUri, descendant;
};

struct Rule {
    std::uint32_t id;
    RexxVector<char> text; // the path as given, then the stem's name
    std::size_t pathLength;
    Span stem;       // length 0: no stem named
    Held stemObject; // under ooRexx, a stem object given in place of a name; 0: none
    RexxVector<Step> steps;
    Procedure* procedure; // null: removed (the rule's place is kept while elements are open)
    // The tails its stem got for the last record: those the next one lacks are made ''.
    RexxVector<char> lastTails;
    RexxVector<Span> lastSpans;
};

struct Element {
    Span name;               // into Flow::names
    std::size_t localOffset; // where the local name starts within the name
    std::size_t textStart;   // Flow::text's size at the start tag
    bool childOfStem;        // its parent is a record whose rule fills a stem
    std::uint64_t records;   // the rules it is a record of
    bool fillsStem;          // one of those rules fills a stem
    std::size_t attrStart, attrCount, attrByteStart; // into Flow::attributes (records only)
    std::size_t childStart, childNameStart;          // into Flow::children (records only)
    EventPlace place;                                // of the start tag (records only)
};

struct Child {
    std::size_t parentDepth;
    Span name; // into Flow::childNames
    std::size_t localOffset;
    std::size_t textStart, textEnd;
};

} // namespace

// Most pieces of text are a few bytes: copied with two overlapping moves of a fixed size
// rather than a call of the C library's memcpy.
inline void copyShort(char* to, const char* from, std::size_t n) {
    if (n >= 8 && n <= 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 16) {
        std::memcpy(to, from, n);
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

// A run's text, in a block of its own that grows as needed: most runs are one piece, copied
// once with no more bookkeeping than that.
struct RunText {
    char* bytes = nullptr;
    std::size_t size = 0, capacity = 0;

    void append(const char* text, std::size_t n) {
        if (size + n > capacity) {
            std::size_t grown = capacity * 2 > size + n ? capacity * 2 : size + n;
            if (grown < 64) grown = 64;
            char* block = allocateArray<char>(grown);
            if (size) std::memcpy(block, bytes, size);
            release(bytes);
            bytes = block;
            capacity = grown;
        }
        copyShort(bytes + size, text, n);
        size += n;
    }
};

struct Flow {
    // the run
    RunText run;
    RexxVector<char> runMarkup;
    EventPlace runStart;
    long long runEnd;
    bool capturing;
    bool passing; // handing a tag or text on to the Default procedure
    // the records
    RexxVector<Rule> rules;
    std::uint32_t nextRule = 1;
    RexxVector<Element> stack;
    RexxVector<std::uint64_t> masks; // per element and rule: prefix matches, then those below
    RexxVector<char> names;
    RexxVector<char> text;
    std::size_t openRecords = 0;
    RexxVector<char> attributeBytes;
    RexxVector<Span> attributes; // name, value, name, value ...
    RexxVector<char> childNames;
    RexxVector<Child> children;
    // a record's call, built again for each
    RexxVector<Value> values;
    RexxVector<char> tails;
    RexxVector<Value> pairs;
    RexxVector<std::size_t> order;
    RexxVector<Span> tailSpans;
    RexxVector<Value> texts;
    RexxVector<char> childTails;
    RexxVector<Span> childTailSpans;
    RexxVector<std::size_t> byTail;
    RexxVector<std::string_view> current;
};

namespace {

Flow& flowOf(Parse* parse) {
    if (!parse->flow) {
        parse->flow = new (allocate(sizeof(Flow))) Flow();
        parse->flow->capturing = false;
        parse->flow->passing = false;
    }
    return *parse->flow;
}

bool hasRules(const Parse* parse) {
    if (!parse->flow) return false;
    for (const Rule& r : parse->flow->rules)
        if (r.procedure) return true;
    return false;
}

// ---- runs -----------------------------------------------------------------------------------

bool defaultHasProcedure(Parse* parse) {
    return slotOf(parse, Kind::Default) || slotOf(parse, Kind::DefaultExpand);
}

// Where a part of a run may end: not inside a UTF-8 sequence.
std::size_t characterBoundary(const char* text, std::size_t at) {
    std::size_t back = at;
    while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    return back > 0 ? back : at;
}

void startRun(Parse* parse, Flow& f) {
    placeInto(parse, false, f.runStart);
    f.run.size = 0;
    f.runMarkup.clear();
    parse->runKept = true;
}

void addToRun(Parse* parse, const char* text, std::size_t length) {
    Flow& f = flowOf(parse);
    XML_Parser parser = parse->parser;
    // The first piece of a run, the common case: its place is the run's, its end the run's end.
    if (!parse->runKept && length <= parse->runLimit) {
        startRun(parse, f);
        f.run.size = 0;
        f.run.append(text, length);
        f.runEnd = f.runStart.byteIndex + f.runStart.byteCount;
        length = 0;
    }
    while (length > 0 && !parse->failure) {
        if (!parse->runKept) startRun(parse, f);
        std::size_t room = parse->runLimit > f.run.size ? parse->runLimit - f.run.size : 0;
        std::size_t take = length;
        if (take > room) take = characterBoundary(text, room);
        if (take == 0) { // the run is full: deliver it and start the next part here
            flushRun(parse);
            continue;
        }
        f.run.append(text, take);
        text += take;
        length -= take;
        f.runEnd = XML_GetCurrentByteIndex(parser) + XML_GetCurrentByteCount(parser);
        if (length > 0) flushRun(parse);
    }
    if (defaultHasProcedure(parse) && parse->runKept) {
        f.capturing = true;
        XML_DefaultCurrent(parser);
        f.capturing = false;
    }
}

// ---- paths ----------------------------------------------------------------------------------

bool addStep(Rule& rule, std::size_t from, std::size_t to, bool descendant) {
    if (from == to || rule.steps.size() == kMaxSteps) return false;
    const char* t = rule.text.data();
    Step step{{from, to - from}, {0, 0}, false, false, descendant};
    if (t[from] == '{') {
        const char* close = static_cast<const char*>(std::memchr(t + from, '}', to - from));
        if (!close || close + 1 == t + to) return false;
        std::size_t end = static_cast<std::size_t>(close - t);
        step.hasUri = true;
        step.uri = Span{from + 1, end - from - 1};
        step.name = Span{end + 1, to - end - 1};
    }
    step.any = step.name.length == 1 && t[step.name.offset] == '*';
    rule.steps.push_back(step);
    return true;
}

// `a`, `a/b`, `/a/b`, `//a`, `a//b`, `*`, `{uri}a`: a path that does not start with `/`
// matches at any depth, as one that starts with `//`. Braces hold a URI, slashes and all.
bool parsePath(Rule& rule) {
    const char* t = rule.text.data();
    const std::size_t n = rule.pathLength;
    std::size_t i = 0;
    bool descendant = true;
    if (n >= 2 && t[0] == '/' && t[1] == '/') {
        i = 2;
    } else if (n >= 1 && t[0] == '/') {
        i = 1;
        descendant = false;
    }
    std::size_t from = i;
    int braces = 0;
    for (; i < n; ++i) {
        if (t[i] == '{') ++braces;
        if (t[i] == '}') --braces;
        if (t[i] != '/' || braces > 0) continue;
        if (!addStep(rule, from, i, descendant)) return false;
        descendant = i + 1 < n && t[i + 1] == '/';
        if (descendant) ++i;
        from = i + 1;
    }
    return braces == 0 && addStep(rule, from, n, descendant);
}

bool sameText(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
    return aLength == bLength && std::memcmp(a, b, aLength) == 0;
}

bool stepMatches(const Rule& rule, const Step& step, const char* name, std::size_t length,
                 std::size_t local, char separator) {
    if (step.any && !step.hasUri) return true;
    const char* t = rule.text.data();
    if (step.hasUri) {
        // `{uri}name`: a namespace-aware parser delivers uri, separator, name.
        if (!separator || local == 0)
            return step.uri.length == 0 && local == 0 &&
                   (step.any || sameText(t + step.name.offset, step.name.length, name, length));
        if (!sameText(t + step.uri.offset, step.uri.length, name, local - 1)) return false;
        return step.any ||
               sameText(t + step.name.offset, step.name.length, name + local, length - local);
    }
    return sameText(t + step.name.offset, step.name.length, name, length) ||
           (local > 0 &&
            sameText(t + step.name.offset, step.name.length, name + local, length - local));
}

// The local name of a name a namespace-aware parser delivers: after its last separator.
std::size_t localOffset(const char* name, std::size_t length, char separator) {
    if (!separator) return 0;
    for (std::size_t i = length; i > 0; --i)
        if (name[i - 1] == separator) return i;
    return 0;
}

// Which prefixes of the rule's steps end at this element, from its parent's: a step that
// stands below the one before at any depth needs a match of that one at an ancestor.
std::uint64_t prefixes(const Rule& rule, const char* name, std::size_t length, std::size_t local,
                       char separator, std::size_t depth, std::uint64_t parentPrefix,
                       std::uint64_t parentBelow) {
    std::uint64_t result = 0;
    const std::uint64_t ancestors = parentPrefix | parentBelow;
    for (std::size_t k = 0; k < rule.steps.size(); ++k) {
        const Step& step = rule.steps[k];
        bool before = k == 0 ? (step.descendant || depth == 0)
                             : ((step.descendant ? ancestors : parentPrefix) >> (k - 1)) & 1;
        if (before && stepMatches(rule, step, name, length, local, separator))
            result |= std::uint64_t{1} << k;
    }
    return result;
}

// ---- tails ----------------------------------------------------------------------------------

// What a name becomes as a tail of a stem: the local name, in upper case (`item.title` finds
// TITLE), with every character a symbol cannot hold made `_` (`dc:date` is DC_DATE).
void appendTail(RexxVector<char>& out, const char* name, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        bool symbol = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                      c == '!' || c == '?';
        out.push_back(symbol ? static_cast<char>(c) : '_');
    }
}

std::size_t recordBytes(const Flow& f) {
    return f.text.size() + f.attributeBytes.size() + f.childNames.size() +
           f.children.size() * sizeof(Child) + f.attributes.size() * sizeof(Span);
}

bool withinLimit(Parse* parse, const Flow& f) {
    if (recordBytes(f) <= parse->recordLimit) return true;
    stopParse(parse, kErrorRecordTooLarge, nullptr);
    return false;
}

// ---- delivering a record --------------------------------------------------------------------

void appendNumbered(RexxVector<char>& out, const char* tail, std::size_t length,
                    std::size_t number) {
    out.insert(out.end(), tail, tail + length);
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, ".%zu", number);
    out.insert(out.end(), digits, digits + n);
}

// The stem's pairs: each tail the rule's last record set and this one lacks, made ''; each
// attribute by name; then each child element's text by name (a repeated name: the first under
// the name itself, all of them numbered from 1, their count under 0).
bool fillsStem(const Rule& rule) {
    return rule.stem.length || rule.stemObject;
}

void buildStem(Flow& f, const Element& e, std::size_t depth, Rule& rule) {
    f.tails.clear();
    RexxVector<Span>& tailSpans = f.tailSpans;
    RexxVector<Value>& texts = f.texts;
    tailSpans.clear();
    texts.clear();
    auto addPair = [&](std::size_t tailFrom, Value value) {
        tailSpans.push_back(Span{tailFrom, f.tails.size() - tailFrom});
        texts.push_back(value);
    };
    for (std::size_t a = 0; a < e.attrCount; ++a) {
        const Span name = f.attributes[e.attrStart + 2 * a];
        const Span value = f.attributes[e.attrStart + 2 * a + 1];
        std::size_t from = f.tails.size();
        appendTail(f.tails, f.attributeBytes.data() + name.offset, name.length);
        addPair(from, Value{f.attributeBytes.data() + value.offset, value.length});
    }
    // The children of this record, grouped by tail in document order.
    f.order.clear();
    RexxVector<char>& childTails = f.childTails;
    RexxVector<Span>& childTailSpans = f.childTailSpans;
    childTails.clear();
    childTailSpans.clear();
    for (std::size_t c = e.childStart; c < f.children.size(); ++c) {
        const Child& child = f.children[c];
        if (child.parentDepth != depth) continue;
        std::size_t from = childTails.size();
        const char* name = f.childNames.data() + child.name.offset + child.localOffset;
        appendTail(childTails, name, child.name.length - child.localOffset);
        childTailSpans.push_back(Span{from, childTails.size() - from});
        f.order.push_back(c);
    }
    RexxVector<std::size_t>& byTail = f.byTail;
    byTail.resize(f.order.size());
    for (std::size_t i = 0; i < byTail.size(); ++i) byTail[i] = i;
    auto tailOf = [&](std::size_t i) {
        return std::string_view(childTails.data() + childTailSpans[i].offset,
                                childTailSpans[i].length);
    };
    std::stable_sort(byTail.begin(), byTail.end(),
                     [&](std::size_t a, std::size_t b) { return tailOf(a) < tailOf(b); });
    for (std::size_t g = 0; g < byTail.size();) {
        std::size_t end = g;
        while (end < byTail.size() && tailOf(byTail[end]) == tailOf(byTail[g])) ++end;
        const std::string_view tail = tailOf(byTail[g]);
        auto textOf = [&](std::size_t i) {
            const Child& child = f.children[f.order[i]];
            return Value{f.text.data() + child.textStart, child.textEnd - child.textStart};
        };
        std::size_t from = f.tails.size();
        f.tails.insert(f.tails.end(), tail.begin(), tail.end());
        addPair(from, textOf(byTail[g]));
        // A name that occurs once is the whole of it: numbered only when repeated.
        if (end - g == 1) {
            g = end;
            continue;
        }
        from = f.tails.size();
        appendNumbered(f.tails, tail.data(), tail.size(), 0);
        const std::size_t countFrom = f.tails.size();
        char count[24];
        int n = std::snprintf(count, sizeof count, "%zu", end - g);
        f.tails.insert(f.tails.end(), count, count + n);
        // The count's text stands in the tails' buffer after its tail.
        tailSpans.push_back(Span{from, countFrom - from});
        texts.push_back(Value{nullptr, static_cast<std::size_t>(n)});
        for (std::size_t i = g; i < end; ++i) {
            from = f.tails.size();
            appendNumbered(f.tails, tail.data(), tail.size(), i - g + 1);
            addPair(from, textOf(byTail[i]));
        }
        g = end;
    }
    // The tails of the last record that this one lacks.
    RexxVector<std::string_view>& current = f.current;
    current.clear();
    for (const Span t : tailSpans)
        current.push_back(std::string_view(f.tails.data() + t.offset, t.length));
    std::sort(current.begin(), current.end());
    const std::size_t setNow = tailSpans.size();
    for (const Span t : rule.lastSpans) {
        const std::string_view last(rule.lastTails.data() + t.offset, t.length);
        if (std::binary_search(current.begin(), current.end(), last)) continue;
        const std::size_t from = f.tails.size();
        f.tails.insert(f.tails.end(), last.begin(), last.end());
        addPair(from, Value{nullptr, 0});
        texts.back().text = ""; // an empty value, not a count
    }
    rule.lastTails.clear();
    rule.lastSpans.clear();
    for (std::size_t i = 0; i < setNow; ++i) {
        const Span t = tailSpans[i];
        rule.lastSpans.push_back(Span{rule.lastTails.size(), t.length});
        rule.lastTails.insert(rule.lastTails.end(), f.tails.data() + t.offset,
                              f.tails.data() + t.offset + t.length);
    }
    // Pointers into the tails' buffer only now that it no longer grows.
    f.pairs.clear();
    for (std::size_t i = 0; i < tailSpans.size(); ++i) {
        const Span t = tailSpans[i];
        Value value = texts[i];
        if (!value.text) value.text = f.tails.data() + t.offset + t.length;
        f.pairs.push_back(Value{f.tails.data() + t.offset, t.length});
        f.pairs.push_back(value);
    }
}

void deliverRecord(Parse* parse, Flow& f, std::size_t depth, Rule& rule) {
    const Element& e = f.stack[depth];
    f.values.clear();
    f.values.push_back(Value{f.names.data() + e.name.offset, e.name.length});
    f.values.push_back(Value{f.text.data() + e.textStart, f.text.size() - e.textStart});
    for (std::size_t a = 0; a < 2 * e.attrCount; ++a) {
        const Span s = f.attributes[e.attrStart + a];
        f.values.push_back(Value{f.attributeBytes.data() + s.offset, s.length});
    }
    StemFill fill{};
    if (fillsStem(rule)) {
        buildStem(f, e, depth, rule);
        fill =
            StemFill{Value{rule.text.data() + rule.stem.offset, rule.stem.length}, f.pairs.data(),
                     static_cast<std::uint32_t>(f.pairs.size() / 2), rule.stemObject};
    }
    MadeEvent made{rule.id, &e.place, Value{nullptr, 0}, 2, fillsStem(rule) ? &fill : nullptr};
    dispatchMade(parse, made, f.values.data(), static_cast<std::uint32_t>(f.values.size()));
}

void freeRule(Rule& rule) {
    clearHandler(rule.procedure);
    letGoHeld(rule.stemObject);
    rule.stemObject = 0;
}

} // namespace

// ---- the callbacks' side --------------------------------------------------------------------

void passToDefault(Parse* parse) {
    if (!parse->flowActive || !defaultHasProcedure(parse) || parse->failure) return;
    // The end of an empty element (`<b/>`) has no markup of its own: Expat gives none then.
    Flow& f = flowOf(parse);
    f.passing = true;
    XML_DefaultCurrent(parse->parser);
    if (parse->flow) parse->flow->passing = false;
}

bool runsActive(const Parse* parse) {
    const Procedure* text = parse->handlers->slots[static_cast<int>(Kind::CharacterData)];
    if (!text) return false;
    switch (static_cast<RunSetting>(parse->runSetting)) {
    case RunSetting::On:
        return true;
    case RunSetting::Off:
        return false;
    case RunSetting::ForLabels:
        break;
    }
    return text->mode == Mode::Label;
}

bool flowNeedsCallbacks(const Parse* parse) {
    return runsActive(parse) || hasRules(parse);
}

bool flowStartRecords(Parse* parse, const XML_Char* name, const XML_Char** attributes) {
    if (!parse->flow || parse->flow->rules.empty()) return true;
    Flow& f = *parse->flow;
    const std::size_t depth = f.stack.size();
    const std::size_t rules = f.rules.size();
    const std::size_t length = std::strlen(name);
    const char separator = parse->namespaceSeparator;
    Element e{};
    e.name = Span{f.names.size(), length};
    e.localOffset = localOffset(name, length, separator);
    e.textStart = f.text.size();
    e.childOfStem = depth > 0 && f.stack[depth - 1].fillsStem;
    f.names.insert(f.names.end(), name, name + length);
    const std::size_t base = f.masks.size();
    f.masks.resize(base + 2 * rules, 0);
    for (std::size_t r = 0; r < rules; ++r) {
        const Rule& rule = f.rules[r];
        if (!rule.procedure) continue;
        std::uint64_t parentPrefix = 0, parentBelow = 0;
        if (depth > 0) {
            parentPrefix = f.masks[base - 2 * rules + 2 * r];
            parentBelow = f.masks[base - 2 * rules + 2 * r + 1];
        }
        const std::uint64_t p = prefixes(rule, name, length, e.localOffset, separator, depth,
                                         parentPrefix, parentBelow);
        f.masks[base + 2 * r] = p;
        f.masks[base + 2 * r + 1] = parentPrefix | parentBelow;
        if ((p >> (rule.steps.size() - 1)) & 1) {
            e.records |= std::uint64_t{1} << r;
            if (fillsStem(rule)) e.fillsStem = true;
        }
    }
    if (e.records) {
        ++f.openRecords;
        e.place = placeNow(parse, true);
        e.attrStart = f.attributes.size();
        e.attrByteStart = f.attributeBytes.size();
        e.childStart = f.children.size();
        e.childNameStart = f.childNames.size();
        for (const XML_Char** a = attributes; *a; ++a) {
            const std::size_t n = std::strlen(*a);
            f.attributes.push_back(Span{f.attributeBytes.size(), n});
            f.attributeBytes.insert(f.attributeBytes.end(), *a, *a + n);
        }
        e.attrCount = (f.attributes.size() - e.attrStart) / 2;
    }
    f.stack.push_back(e);
    return !e.records || withinLimit(parse, f);
}

void flowRecordEnd(Parse* parse) {
    if (!parse->flow || parse->flow->stack.empty()) return;
    Flow& f = *parse->flow;
    const std::size_t depth = f.stack.size() - 1;
    const Element e = f.stack[depth];
    if (e.records) {
        for (std::size_t r = 0; r < f.rules.size() && !parse->failure && !parse->freeRequested; ++r)
            if (((e.records >> r) & 1) && f.rules[r].procedure)
                deliverRecord(parse, f, depth, f.rules[r]);
        if (parse->freeRequested) return;
        --f.openRecords;
        f.attributes.resize(e.attrStart);
        f.attributeBytes.resize(e.attrByteStart);
        // Its children, and those of records inside it, are done with.
        f.children.resize(e.childStart);
        f.childNames.resize(e.childNameStart);
    }
    // A child of a record whose rule fills a stem: its text by name for that record.
    if (e.childOfStem) {
        const std::size_t from = f.childNames.size();
        f.childNames.insert(f.childNames.end(), f.names.data() + e.name.offset,
                            f.names.data() + e.name.offset + e.name.length);
        f.children.push_back(
            Child{depth - 1, Span{from, e.name.length}, e.localOffset, e.textStart, f.text.size()});
        withinLimit(parse, f);
    }
    if (f.openRecords == 0) f.text.clear();
    f.names.resize(e.name.offset);
    f.masks.resize(f.masks.size() - 2 * f.rules.size());
    f.stack.pop_back();
}

bool flowText(Parse* parse, const XML_Char* text, int length) {
    const auto n = static_cast<std::size_t>(length);
    Flow* flow = parse->flow;
    if (flow && flow->openRecords) {
        flow->text.insert(flow->text.end(), text, text + n);
        if (!withinLimit(parse, *flow)) return true;
    }
    if (!parse->runsOn) return false;
    // The first piece of a run whose markup nobody takes, the common case: its place is the
    // run's, its end the run's end.
    if (flow && !parse->runKept && n <= parse->runLimit && !defaultHasProcedure(parse)) {
        placeInto(parse, false, flow->runStart);
        flow->runMarkup.clear();
        flow->run.size = 0;
        flow->run.append(text, n);
        flow->runEnd = flow->runStart.byteIndex + flow->runStart.byteCount;
        parse->runKept = true;
        return true;
    }
    addToRun(parse, text, n);
    return true;
}

bool captureRunMarkup(Parse* parse, const Value& markup) {
    if (!parse->flow) return false;
    Flow& f = *parse->flow;
    if (f.passing && markup.length == 0) return true;
    if (!f.capturing) return false;
    f.runMarkup.insert(f.runMarkup.end(), markup.text, markup.text + markup.length);
    return true;
}

void flushRun(Parse* parse) {
    if (!parse->runKept) return;
    parse->runKept = false;
    Flow& f = *parse->flow;
    // The run's place is its start's, with the bytes up to its end. Nothing starts another run
    // of this parse while its procedure runs (the parser is not fed from inside it).
    EventPlace& place = f.runStart;
    const long long count = f.runEnd - place.byteIndex;
    if (count > 0 && count < 0x7fffffff) place.byteCount = static_cast<int>(count);
    const Value text{f.run.bytes, f.run.size};
    const Value markup =
        f.runMarkup.empty() ? Value{nullptr, 0} : Value{f.runMarkup.data(), f.runMarkup.size()};
    // Its text and markup are emptied when the next run starts.
    dispatchRun(parse, &place, text, markup);
}

// ---- rules ------------------------------------------------------------------------------------

Procedure* recordProcedure(const Parse* parse, std::uint32_t rule) {
    if (!parse->flow) return nullptr;
    for (const Rule& r : parse->flow->rules)
        if (r.id == rule) return r.procedure;
    return nullptr;
}

Held recordStem(const Parse* parse, std::uint32_t rule) {
    if (!parse->flow) return 0;
    for (const Rule& r : parse->flow->rules)
        if (r.id == rule) return r.stemObject;
    return 0;
}

// Forms: (handle, path) removes the path's rule; (handle, path, procedure [, environment [, type
// [, stem]]]) sets it. The stem is a name, with or without its period (or an ooRexx stem).
APIRET setRecordRule(Parse* parse, ULONG argc, const RXSTRING* argv, PRXSTRING result) {
    const RXSTRING path = argument(argc, argv, 2);
    const RXSTRING procedure = argument(argc, argv, 3);
    const RXSTRING stem = argument(argc, argv, 6);
    if (argc < 2 || argc > 6 || !nonEmpty(path)) return kInvalidCall;
    const std::size_t pathLength = textLength(path);
    // The stem: a symbol that starts as a variable does, upper case, its period added; under
    // ooRexx also a stem object, whatever its value.
    const bool stemObject = stemArgument(stem.strptr);
    RexxVector<char> stemName;
    if (nonEmpty(stem) && !stemObject) {
        const std::size_t n = textLength(stem);
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(stem.strptr[i]);
            if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
            bool ok = (c >= 'A' && c <= 'Z') || c == '_' || c == '!' || c == '?' ||
                      (i > 0 && c >= '0' && c <= '9') || (i + 1 == n && i > 0 && c == '.');
            if (!ok) return kInvalidCall;
            stemName.push_back(static_cast<char>(c));
        }
        // Text that starts with NUL names nothing.
        if (stemName.empty()) return kInvalidCall;
        if (stemName.back() != '.') stemName.push_back('.');
    }
    Flow& f = flowOf(parse);
    Rule* rule = nullptr;
    for (Rule& r : f.rules)
        if (r.procedure && sameText(r.text.data(), r.pathLength, path.strptr, pathLength))
            rule = &r;
    if (!nonEmpty(procedure)) {
        if (rule) freeRule(*rule);
    } else {
        Rule fresh{};
        fresh.text.assign(path.strptr, path.strptr + pathLength);
        fresh.pathLength = pathLength;
        if (!parsePath(fresh)) return kInvalidCall;
        fresh.stem = Span{fresh.text.size(), stemName.size()};
        fresh.text.insert(fresh.text.end(), stemName.begin(), stemName.end());
        if (rule) {
            fresh.id = rule->id;
            fresh.procedure = rule->procedure;
            rule->procedure = nullptr;
            letGoHeld(rule->stemObject);
            *rule = std::move(fresh);
        } else {
            // A removed rule's place is taken only while no element is open: the matches of
            // open elements are kept by place.
            Rule* free = nullptr;
            if (f.stack.empty())
                for (Rule& r : f.rules)
                    if (!r.procedure) free = &r;
            if (!free && f.rules.size() == kMaxRules) return kInvalidCall;
            fresh.id = f.nextRule++;
            if (free) {
                *free = std::move(fresh);
                rule = free;
            } else {
                // Open elements get no match for a rule set after their start tags.
                for (std::size_t d = f.stack.size(); d > 0; --d) {
                    const std::size_t at = d * 2 * f.rules.size();
                    f.masks.insert(f.masks.begin() + static_cast<std::ptrdiff_t>(at), 2, 0);
                }
                f.rules.push_back(std::move(fresh));
                parse->recordRules = true;
                rule = &f.rules.back();
            }
        }
        if (stemObject) rule->stemObject = holdArgument(stem.strptr);
        setHandler(rule->procedure, procedure, argument(argc, argv, 4), argument(argc, argv, 5));
    }
    installCallbacks(parse, Kind::StartElement);
    writeResult(result, nonEmpty(procedure) ? "1" : "0");
    return kValidCall;
}

void copyRecordRules(const Parse& from, Parse& to) {
    to.runSetting = from.runSetting;
    to.runLimit = from.runLimit;
    to.recordLimit = from.recordLimit;
    if (!from.flow) return;
    Flow& f = flowOf(&to);
    for (const Rule& r : from.flow->rules) {
        if (!r.procedure) continue;
        Rule copy{};
        copy.id = f.nextRule++;
        copy.text = r.text;
        copy.pathLength = r.pathLength;
        copy.stem = r.stem;
        copy.stemObject = holdAgain(r.stemObject);
        copy.steps = r.steps;
        copy.procedure = copyProcedure(*r.procedure);
        f.rules.push_back(std::move(copy));
        to.recordRules = true;
    }
}

void freeFlow(Flow* flow) {
    if (!flow) return;
    for (Rule& r : flow->rules) freeRule(r);
    release(flow->run.bytes);
    flow->~Flow();
    release(flow);
}

} // namespace quillmark
