#include "ui/first_paint.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <QBackingStore>
#include <QImage>
#include <QWidget>
#include <cstdint>

namespace rz::ui {

void make_backing_store(QWidget& window) {
    window.winId();  // the native window, not mapped yet
    QBackingStore* store = window.backingStore();
    if (store != nullptr && store->size() != window.size()) store->resize(window.size());
}

StoreMemory backing_store_memory(const QWidget& window) {
    QBackingStore* store = window.backingStore();
    if (store == nullptr) return {};
    // On X11 and Wayland the store paints into an image in shared memory.
    const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
    if (image == nullptr || image->isNull()) return {};
#ifdef _WIN32
    // The windows platform's store is a DIB section the system maps on demand.
    const std::uintptr_t page = 4096;
#else
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
#endif
    const auto bits = reinterpret_cast<std::uintptr_t>(image->constBits());
    const std::uintptr_t begin = bits / page * page;
    const std::uintptr_t end = bits + static_cast<std::uintptr_t>(image->sizeInBytes());
    return {reinterpret_cast<void*>(begin), static_cast<std::size_t>(end - begin)};
}

void map_in(StoreMemory memory) {
#if defined(MADV_POPULATE_WRITE) && !defined(_WIN32)
    // Where the kernel refuses, the pages fault in during the paint as before.
    if (memory.size != 0) madvise(memory.begin, memory.size, MADV_POPULATE_WRITE);
#else
    (void)memory;
#endif
}

}  // namespace rz::ui
