// Work of a window's first paint that does not depend on what it shows, done
// ahead (while the cards are still being read) so that the first paint after
// they arrive is short.
#pragma once

class QWidget;

namespace rz::ui {

// Creates the window's native window and backing store at its present size
// (not shown) and has the system map the store's memory at once, rather
// than one page fault at a time during the first paint. Nothing is drawn.
void prepare_backing_store(QWidget& window);

}  // namespace rz::ui
