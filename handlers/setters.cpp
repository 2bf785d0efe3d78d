// The work of the handler-setting functions, one for each setter of the event table: each fills
// or empties its slots from its handler groups and tells Expat.
#include "handler.h"

namespace quillmark {
namespace {

#define QUILLMARK_GROUP(kind, setter, group, install, shape, result) group,
constexpr int kGroups[kKinds] = {QUILLMARK_EVENTS(QUILLMARK_GROUP)};
#undef QUILLMARK_GROUP

constexpr bool hasSecondSlot(Kind first) {
    int next = static_cast<int>(first) + 1;
    return next < kKinds && kGroups[next] == 2;
}

// Fills the slot from the handler group that starts at argument `first`, or empties it when
// the group names no procedure. Answers whether the slot now holds a record.
bool applyGroup(Procedure*& slot, ULONG argc, const RXSTRING* argv, ULONG first) {
    RXSTRING procedure = argument(argc, argv, first);
    if (!nonEmpty(procedure)) {
        clearHandler(slot);
        return false;
    }
    setHandler(slot, procedure, argument(argc, argv, first + 1), argument(argc, argv, first + 2));
    return true;
}

} // namespace

// "3" when the last slot the call touched was filled, "0" when it was emptied. An emptied first
// slot of a two-slot setter ends the call: the second slot and Expat's registration stay.
APIRET applySetter(Parse* parse, Kind first, ULONG argc, const RXSTRING* argv, PRXSTRING result) {
    bool filled = applyGroup(slotOf(parse, first), argc, argv, 2);
    if (hasSecondSlot(first)) {
        if (!filled) {
            writeResult(result, "0");
            return kValidCall;
        }
        filled = applyGroup(slotOf(parse, static_cast<Kind>(static_cast<int>(first) + 1)), argc,
                            argv, 5);
    }
    installCallbacks(parse, first);
    writeResult(result, filled ? "3" : "0");
    return kValidCall;
}

} // namespace quillmark
