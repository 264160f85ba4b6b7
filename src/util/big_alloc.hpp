// Allocator for large working grids (occupancy layers, view grids).
// Blocks of 512 KiB and more come straight from the system, aligned on 2 MiB and marked for huge
// pages, so that their first touch costs one page fault per 2 MiB instead of one per 4 KiB; their
// size is rounded up to 2 MiB, or to 4 KiB when less than 512 KiB is left past the last whole
// 2 MiB. Smaller blocks come from operator new. Freed large blocks (up to 32 MiB in all) are
// kept for the next block of their size. A block's content is undefined until written (vectors
// write every element). Throws std::bad_alloc like operator new.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

namespace kv {

namespace detail {
void* big_allocate(std::size_t bytes);
void big_free(void* p, std::size_t bytes) noexcept;
}  // namespace detail

template <class T>
struct BigAllocator {
    using value_type = T;
    BigAllocator() = default;
    template <class U>
    BigAllocator(const BigAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(detail::big_allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { detail::big_free(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const BigAllocator<U>&) const {
        return true;
    }
};

template <class T>
using BigVector = std::vector<T, BigAllocator<T>>;

// The same blocks, but resize() and the size constructor leave new elements unwritten, for
// tables whose builder writes every element itself.
template <class T>
struct BigBufferAllocator : BigAllocator<T> {
    BigBufferAllocator() = default;
    template <class U>
    BigBufferAllocator(const BigBufferAllocator<U>&) {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using BigBuffer = std::vector<T, BigBufferAllocator<T>>;

}  // namespace kv
