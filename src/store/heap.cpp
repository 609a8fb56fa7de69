#include "store/heap.h"

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace rz::store {

void keep_freed_memory() {
#if defined(__GLIBC__)
    // Blocks up to 32 MiB (the most glibc allows) come from the heap instead of their own mapping,
    // and up to 128 MiB freed at its top stay there. Setting these turns off
    // glibc's own adjustment, which follows the largest block freed so far
    // and would hand a save's buffers back after each save.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

}  // namespace rz::store
