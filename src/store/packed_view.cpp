/*
 * Holds the out-of-line paths of PackedView: the throw for values it cannot hold, and the arena
 * record for texts too long for its length field.
 */
#include "store/packed_view.h"

#include <new>
#include <stdexcept>

#include "store/text_arena.h"

namespace rz::store {

void PackedView::too_wide() {
    throw std::length_error("text address does not fit in 48 bits");
}

PackedView pack_long_view(std::string_view s, TextArena& store) {
    auto* record =
        new (store.allocate(sizeof(LongText), alignof(LongText))) LongText{s.data(), s.size()};
    return {record, PackedView::kEscape};
}

}  // namespace rz::store
