// How the C library's allocator treats the large buffers the program frees.
#pragma once

namespace rz::store {

// A save to the workbook (F3) builds buffers of some tens of megabytes (the
// inflated sheet, its index, the new sheet, the package) and frees them at
// its end. Asks the allocator to keep such memory for the next save rather
// than hand the pages back and fault zeroed ones in again: each save then
// costs its work, not the kernel's. Call once at start-up, before other
// threads run. A no-op where the allocator has no such setting.
void keep_freed_memory();

}  // namespace rz::store
