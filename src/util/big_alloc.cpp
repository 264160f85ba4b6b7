#include "util/big_alloc.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace kv::detail {

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// From a quarter of a huge page up (an A3 page's occupancy layer is half a huge page): one
// huge page costs one fault where the block's small pages would cost one each.
constexpr std::size_t LARGE = HUGE_PAGE / 4;

constexpr std::size_t SMALL_PAGE = std::size_t{4} << 10;

// Whole huge pages, except that a rest of less than a quarter of a huge page past the last one
// is only rounded to small pages: a huge page there would be cleared whole for a little use.
std::size_t rounded(std::size_t bytes) {
    const std::size_t whole = bytes / HUGE_PAGE * HUGE_PAGE, rest = bytes - whole;
    if (rest >= LARGE) return whole + HUGE_PAGE;
    return whole + (rest + SMALL_PAGE - 1) / SMALL_PAGE * SMALL_PAGE;
}

// Freed blocks kept for the next block of the same size (a drawing's grids come back for every
// page and every drawing), up to KEPT_BYTES in all: memory already touched costs no faults.
constexpr std::size_t KEPT_BYTES = std::size_t{32} << 20;
std::mutex g_mu;
std::vector<std::pair<std::size_t, void*>> g_kept;
std::size_t g_kept_bytes = 0;

void* take_kept(std::size_t size) {
    std::lock_guard lk(g_mu);
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
        if (it->first != size) continue;
        void* p = it->second;
        g_kept_bytes -= size;
        g_kept.erase(it);
        return p;
    }
    return nullptr;
}

bool keep(void* p, std::size_t size) {
    std::lock_guard lk(g_mu);
    if (g_kept_bytes + size > KEPT_BYTES) return false;
    g_kept.emplace_back(size, p);
    g_kept_bytes += size;
    return true;
}
}  // namespace

void* big_allocate(std::size_t bytes) {
    if (bytes < LARGE) return ::operator new(bytes);
    if (bytes > SIZE_MAX - 2 * HUGE_PAGE) throw std::bad_alloc();
    const std::size_t size = rounded(bytes);
    if (void* p = take_kept(size)) return p;
    // Over-allocate by one huge page and trim both ends to reach the alignment.
    void* raw = ::mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::size_t tail = (start + size + HUGE_PAGE) - (aligned + size);
    if (tail) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* p = reinterpret_cast<void*>(aligned);
    ::madvise(p, size, MADV_HUGEPAGE);  // advice only: without huge pages the block works the same
    return p;
}

void big_free(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < LARGE) {
        ::operator delete(p);
        return;
    }
    const std::size_t size = rounded(bytes);
    if (!keep(p, size)) ::munmap(p, size);
}

}  // namespace kv::detail
