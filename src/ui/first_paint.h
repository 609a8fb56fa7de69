// Work of a window's first paint that does not depend on what it shows, done
// ahead so that the first paint after the cards arrive is short.
#pragma once

#include <cstddef>

class QWidget;

namespace rz::ui {

// Creates the window's native window and its backing store at the window's
// present size, which the first paint then keeps. Nothing is shown or drawn.
void make_backing_store(QWidget& window);

// The memory the window's backing store paints into; empty when there is
// none or it is not an image in memory.
struct StoreMemory {
    void* begin = nullptr;
    std::size_t size = 0;
};
StoreMemory backing_store_memory(const QWidget& window);

// Has the system map `memory` in at once rather than one page fault at a
// time during the first paint. Advice only, nothing is written; any thread
// may do it while the store stays as it is.
void map_in(StoreMemory memory);

}  // namespace rz::ui
