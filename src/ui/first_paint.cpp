#include "ui/first_paint.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QBackingStore>
#include <QImage>
#include <QWidget>
#include <cstdint>

namespace rz::ui {

void prepare_backing_store(QWidget& window) {
    window.winId();  // the native window, not mapped yet
    QBackingStore* store = window.backingStore();
    if (store == nullptr) return;
    // The size the first paint asks for: it then keeps this store.
    if (store->size() != window.size()) store->resize(window.size());
#ifdef MADV_POPULATE_WRITE
    // On X11 and Wayland the store paints into an image in shared memory.
    const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
    if (image == nullptr || image->isNull()) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(image->constBits()) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(image->constBits()) +
                     static_cast<std::uintptr_t>(image->sizeInBytes());
    // Advice only: where the kernel refuses, the pages fault in as before.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

}  // namespace rz::ui
