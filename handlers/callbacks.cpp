// The callbacks Expat calls, made from the event table: each gathers its event's values and
// runs the slot's procedure.
#include "encoding.h"
#include "flow.h"
#include "handler.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace quillmark {

namespace {

using RexxText = RexxVector<char>;

Parse* parseOf(void* userData) {
    return static_cast<Parse*>(userData);
}

template <std::size_t N> int dispatch(void* userData, Kind kind, const Value (&values)[N]) {
    return dispatchEvent(parseOf(userData), kind, values, N);
}

// ---- the argument shapes --------------------------------------------------------------------

template <Kind K> void XMLCALL bare(void* userData) {
    dispatchEvent(parseOf(userData), K, nullptr, 0);
}

template <Kind K> int XMLCALL bareAnswer(void* userData) {
    return dispatchEvent(parseOf(userData), K, nullptr, 0);
}

template <Kind K> void XMLCALL text1(void* userData, const XML_Char* a) {
    dispatch(userData, K, {valueOf(a)});
}

template <Kind K> void XMLCALL text2(void* userData, const XML_Char* a, const XML_Char* b) {
    dispatch(userData, K, {valueOf(a), valueOf(b)});
}

template <Kind K>
void XMLCALL text4(void* userData, const XML_Char* a, const XML_Char* b, const XML_Char* c,
                   const XML_Char* d) {
    dispatch(userData, K, {valueOf(a), valueOf(b), valueOf(c), valueOf(d)});
}

template <Kind K>
void XMLCALL text5(void* userData, const XML_Char* a, const XML_Char* b, const XML_Char* c,
                   const XML_Char* d, const XML_Char* e) {
    dispatch(userData, K, {valueOf(a), valueOf(b), valueOf(c), valueOf(d), valueOf(e)});
}

// A text Expat passes with its length, taken exactly.
template <Kind K> void XMLCALL counted(void* userData, const XML_Char* text, int length) {
    dispatch(userData, K, {Value{text, static_cast<std::size_t>(length)}});
}

// Tags and text also make the package's own events (handlers/flow.h): while those need them,
// Expat calls these whatever the slots hold, and what no procedure of the kind takes goes on
// to the Default procedure as Expat would have handed it.
template <Kind K> void XMLCALL textData(void* userData, const XML_Char* text, int length) {
    Parse* parse = parseOf(userData);
    if (parse->flowActive && flowText(parse, text, length)) return;
    if (slotOf(parse, K))
        dispatch(userData, K, {Value{text, static_cast<std::size_t>(length)}});
    else
        passToDefault(parse);
}

template <Kind K> void XMLCALL endTag(void* userData, const XML_Char* name) {
    Parse* parse = parseOf(userData);
    if (parse->flowActive && !flowEnd(parse)) return;
    if (slotOf(parse, K))
        dispatch(userData, K, {valueOf(name)});
    else
        passToDefault(parse);
    if (parse->recordRules && !parse->failure) flowRecordEnd(parse);
}

// The element name, then each attribute's name and value in Expat's order.
template <Kind K>
void XMLCALL startTag(void* userData, const XML_Char* name, const XML_Char** attributes) {
    Parse* parse = parseOf(userData);
    if (parse->flowActive && !flowStart(parse, name, attributes)) return;
    if (!slotOf(parse, K)) {
        passToDefault(parse);
        return;
    }
    // Nearly every tag fits in one call's arguments and needs no block for its values.
    Value local[32];
    local[0] = valueOf(name);
    std::uint32_t n = 0;
    while (n + 1 < 32 && attributes[n]) {
        local[n + 1] = valueOf(attributes[n]);
        ++n;
    }
    if (!attributes[n]) {
        dispatchEvent(parse, K, local, n + 1);
        return;
    }
    while (attributes[n]) ++n;
    Value* values = allocateArray<Value>(n + 1);
    values[0] = local[0];
    for (std::uint32_t i = 0; i < n; ++i) values[i + 1] = valueOf(attributes[i]);
    dispatchEvent(parse, K, values, n + 1);
    release(values);
}

// Expat 2 also passes the system id, public id and whether there is an internal subset; the
// procedure gets the name alone.
template <Kind K>
void XMLCALL doctype(void* userData, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
    dispatch(userData, K, {valueOf(name)});
}

// Expat passes the parser itself, not the user data.
template <Kind K>
int XMLCALL entityRef(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                      const XML_Char* systemId, const XML_Char* publicId) {
    return dispatch(XML_GetUserData(parser), K,
                    {valueOf(context), valueOf(base), valueOf(systemId), valueOf(publicId)});
}

// A number Expat passes beside the texts (a flag, or standalone as -1, 0 or 1), as text.
struct NumberText {
    char text[16];
    explicit NumberText(int n) { std::snprintf(text, sizeof text, "%d", n); }
    Value value() const { return valueOf(text); }
};

template <Kind K> void XMLCALL textFlag(void* userData, const XML_Char* a, int flag) {
    dispatch(userData, K, {valueOf(a), NumberText(flag).value()});
}

template <Kind K>
void XMLCALL xmlDecl(void* userData, const XML_Char* version, const XML_Char* encoding,
                     int standalone) {
    dispatch(userData, K, {valueOf(version), valueOf(encoding), NumberText(standalone).value()});
}

template <Kind K>
void XMLCALL attlist(void* userData, const XML_Char* element, const XML_Char* attribute,
                     const XML_Char* type, const XML_Char* defaultValue, int required) {
    dispatch(userData, K,
             {valueOf(element), valueOf(attribute), valueOf(type), valueOf(defaultValue),
              NumberText(required).value()});
}

// A content model as a DTD writes it: EMPTY, ANY, (#PCDATA|a)*, (a,(b|c)+)?. Walked without
// recursion: Expat takes groups nested as deep as the document likes.
void modelText(const XML_Content* root, RexxText& out) {
    static constexpr const char* kQuantity[] = {"", "?", "*", "+"};
    struct Step {
        const XML_Content* node;
        unsigned next;
    };
    RexxVector<Step> steps{Step{root, 0}};
    auto append = [&out](const char* text) {
        out.insert(out.end(), text, text + std::strlen(text));
    };
    while (!steps.empty()) {
        const XML_Content* node = steps.back().node;
        const unsigned next = steps.back().next;
        if (node->type == XML_CTYPE_EMPTY || node->type == XML_CTYPE_ANY ||
            node->type == XML_CTYPE_NAME) {
            append(node->type == XML_CTYPE_EMPTY ? "EMPTY"
                   : node->type == XML_CTYPE_ANY ? "ANY"
                                                 : node->name);
            append(kQuantity[node->quant]);
            steps.pop_back();
            continue;
        }
        const bool mixed = node->type == XML_CTYPE_MIXED;
        if (next == 0) append(mixed ? "(#PCDATA" : "(");
        if (next < node->numchildren) {
            if (next > 0 || mixed) append(node->type == XML_CTYPE_SEQ ? "," : "|");
            steps.back().next = next + 1;
            steps.push_back(Step{&node->children[next], 0});
            continue;
        }
        append(")");
        append(kQuantity[node->quant]);
        steps.pop_back();
    }
}

// Expat hands over the model for the handler to free: freed before the procedure runs, which
// may never return.
template <Kind K>
void XMLCALL elementDecl(void* userData, const XML_Char* name, XML_Content* model) {
    Parse* parse = parseOf(userData);
    RexxText text;
    modelText(model, text);
    XML_FreeContentModel(parse->parser, model);
    dispatch(userData, K, {valueOf(name), Value{text.data(), text.size()}});
}

// Special rows gather their values in callbacks of their own.
template <Kind> void none() {}

template <Kind K> struct CallbackOf;
#define QUILLMARK_CALLBACK(kind, setter, group, install, shape, result)                            \
    template <> struct CallbackOf<Kind::kind> {                                                    \
        [[maybe_unused]] static constexpr auto fn = &shape<Kind::kind>;                            \
    };
QUILLMARK_EVENTS(QUILLMARK_CALLBACK)
#undef QUILLMARK_CALLBACK

constexpr bool makesFlow(Kind k) {
    return k == Kind::StartElement || k == Kind::EndElement || k == Kind::CharacterData;
}

template <Kind K> auto callbackIfSet(Parse* r) {
    const bool wanted = slotOf(r, K) || (makesFlow(K) && r->flowActive);
    return wanted ? CallbackOf<K>::fn : nullptr;
}

// ---- the special rows -----------------------------------------------------------------------

// Expat 2 reports every entity declaration to one handler. Internal entities (with a value) go
// to InternalParsedEntityDecl, external parsed ones to ExternalParsedEntityDecl, and unparsed
// ones (with a notation) to UnparsedEntityDecl, whose own handler Expat prefers when it is set.
// Parameter entities produce none of these events: the procedures get no way to tell them from
// general entities of the same name. Then EntityDecl gets all of it, as Expat gives it.
void XMLCALL entityDecl(void* userData, const XML_Char* name, int isParameterEntity,
                        const XML_Char* value, int valueLength, const XML_Char* base,
                        const XML_Char* systemId, const XML_Char* publicId,
                        const XML_Char* notationName) {
    const Value text = value ? Value{value, static_cast<std::size_t>(valueLength)} : Value{};
    if (isParameterEntity) {
    } else if (notationName) {
        dispatch(userData, Kind::UnparsedEntityDecl,
                 {valueOf(name), valueOf(base), valueOf(systemId), valueOf(publicId),
                  valueOf(notationName)});
    } else if (value) {
        dispatch(userData, Kind::InternalParsedEntityDecl, {valueOf(name), text});
    } else {
        dispatch(userData, Kind::ExternalParsedEntityDecl,
                 {valueOf(name), valueOf(base), valueOf(systemId), valueOf(publicId)});
    }
    dispatch(userData, Kind::EntityDecl,
             {valueOf(name), NumberText(isParameterEntity).value(), text, valueOf(base),
              valueOf(systemId), valueOf(publicId), valueOf(notationName)});
}

// Installed while any of the declaration slots holds a procedure.
void installEntityDecl(Parse* r) {
    bool any = slotOf(r, Kind::InternalParsedEntityDecl) ||
               slotOf(r, Kind::ExternalParsedEntityDecl) || slotOf(r, Kind::EntityDecl);
    XML_SetEntityDeclHandler(r->parser, any ? entityDecl : nullptr);
}

// The start of a document type: the name alone to StartDoctypeDecl, then everything Expat gives
// to FullStartDoctypeDecl.
void XMLCALL doctypeStart(void* userData, const XML_Char* name, const XML_Char* systemId,
                          const XML_Char* publicId, int hasInternalSubset) {
    dispatch(userData, Kind::StartDoctypeDecl, {valueOf(name)});
    dispatch(userData, Kind::FullStartDoctypeDecl,
             {valueOf(name), valueOf(systemId), valueOf(publicId),
              NumberText(hasInternalSubset).value()});
}

void installDoctype(Parse* r) {
    bool start = slotOf(r, Kind::StartDoctypeDecl) || slotOf(r, Kind::FullStartDoctypeDecl);
    XML_SetStartDoctypeDeclHandler(r->parser, start ? doctypeStart : nullptr);
    XML_SetEndDoctypeDeclHandler(r->parser, callbackIfSet<Kind::EndDoctypeDecl>(r));
}

void noInstall(Parse*) {}

// ---- registration ---------------------------------------------------------------------------

constexpr Kind next(Kind k) {
    return static_cast<Kind>(static_cast<int>(k) + 1);
}

template <Kind K, class Callback>
void registerWith(void(XMLCALL* expat)(XML_Parser, Callback), Parse* r) {
    expat(r->parser, callbackIfSet<K>(r));
}

// A setter of two slots: Expat takes both callbacks in one call.
template <Kind K, class First, class Second>
void registerWith(void(XMLCALL* expat)(XML_Parser, First, Second), Parse* r) {
    expat(r->parser, callbackIfSet<K>(r), callbackIfSet<next(K)>(r));
}

template <Kind K> void registerWith(void (*installer)(Parse*), Parse* r) {
    installer(r);
}

using Installer = void (*)(Parse*);
#define QUILLMARK_INSTALLER_1(kind, install) [](Parse* r) { registerWith<Kind::kind>(install, r); },
#define QUILLMARK_INSTALLER_2(kind, install) nullptr,
#define QUILLMARK_INSTALLER(kind, setter, group, install, shape, result)                           \
    QUILLMARK_INSTALLER_##group(kind, install)
constexpr Installer kInstallers[kKinds] = {QUILLMARK_EVENTS(QUILLMARK_INSTALLER)};
#undef QUILLMARK_INSTALLER
#undef QUILLMARK_INSTALLER_1
#undef QUILLMARK_INSTALLER_2

} // namespace

void installCallbacks(Parse* parse, Kind first) {
    if (!makesFlow(first)) {
        kInstallers[static_cast<int>(first)](parse);
        return;
    }
    // Whether text runs, and so tags, are wanted follows the CharacterData procedure too.
    parse->runsOn = runsActive(parse);
    parse->flowActive = flowNeedsCallbacks(parse);
    kInstallers[static_cast<int>(Kind::StartElement)](parse);
    kInstallers[static_cast<int>(Kind::CharacterData)](parse);
}

void registerInheritedCallbacks(Parse* parse) {
    installUnknownEncoding(parse);
}

void registerAllCallbacks(Parse* parse) {
    for (Installer install : kInstallers)
        if (install) install(parse);
}

} // namespace quillmark
