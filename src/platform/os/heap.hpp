// The process heap: one heap shared by every thread, and its free memory given back to the
// system. Glibc gives each new thread a heap of its own, and memory freed in those heaps stays
// with the process; a program whose calls run on threads of their own (the bridge's workers,
// the recogniser's batches) would grow with every recognised page.
#pragma once

namespace kv::platform {

// Makes every thread started from now on use the one heap of the process. Call it first
// thing in main, before any thread starts. Raises nothing.
void share_one_heap() noexcept;

// Gives the heap's free memory back to the system (after a page's working images and tensors
// are freed). Raises nothing; costs a walk over the heap's free blocks.
void give_back_free_memory() noexcept;

}  // namespace kv::platform
