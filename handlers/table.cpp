// Handler tables: one procedure slot per kind of event.
#include "handler.h"

namespace quillmark {

// The slot is emptied before the procedure is let go, so it never points at a procedure that letGo
// may have released.
void clearHandler(Procedure*& slot) {
    Procedure* procedure = slot;
    slot = nullptr;
    letGo(procedure);
}

// The old procedure is let go first, so replacing a slot never leaks it.
void setHandler(Procedure*& slot, const RXSTRING& procedure, const RXSTRING& environment,
                const RXSTRING& type) {
    clearHandler(slot);
    slot = newProcedure(procedure, environment, type);
}

HandlerTable* newHandlerTable() {
    auto* table = static_cast<HandlerTable*>(allocate(sizeof(HandlerTable)));
    for (auto& slot : table->slots) slot = nullptr;
    for (auto& entry : table->encodingMap) entry = 0;
    return table;
}

void freeHandlerTable(HandlerTable* table) {
    for (auto& slot : table->slots) clearHandler(slot);
    release(table);
}

// Each target slot is emptied first, so a slot empty in `from` ends empty in `to` too.
void copyHandlerTable(const HandlerTable& from, HandlerTable& to) {
    for (int kind = 0; kind < kKinds; ++kind) {
        clearHandler(to.slots[kind]);
        if (from.slots[kind]) to.slots[kind] = copyProcedure(*from.slots[kind]);
    }
}

} // namespace quillmark
