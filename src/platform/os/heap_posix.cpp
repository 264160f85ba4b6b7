/*
 * Tunes glibc's allocator: a single arena for all threads, trimmed on request.
 */
#include "platform/os/heap.hpp"

#include <malloc.h>

namespace kv::platform {

void share_one_heap() noexcept { ::mallopt(M_ARENA_MAX, 1); }

void give_back_free_memory() noexcept { ::malloc_trim(0); }

}  // namespace kv::platform
