// Large memory pages for the big arrays that the maps are read from along a moving front.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tort {

/// Arrays from this size on ask for large pages.
inline constexpr std::size_t kLargePageThreshold = std::size_t{8} << 20;

namespace detail {
inline std::atomic<bool> largePages{true};
}  // namespace detail

/// Turns the large-page hint on or off for the arrays allocated from then on (on unless
/// turned off; the benchmarks measure what it brings).
inline void UseLargePages(bool on) { detail::largePages.store(on, std::memory_order_relaxed); }

/// Asks for large pages over the whole 2 MiB blocks of [data, data + bytes), before anything is
/// written there. A front that moves through a volume touches far-apart pages, and with small
/// pages many of its reads wait on address translation. Only a hint: nothing changes where the
/// system gives no large pages, and the contents are not touched.
inline void AdviseLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < kLargePageThreshold || !detail::largePages.load(std::memory_order_relaxed)) {
        return;
    }
    constexpr std::uintptr_t kLargePage = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (last > first) {
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
}

/// `vector.assign(count, value)`, with large pages asked for before the values are written when
/// the vector needs new memory.
template <typename T>
void AssignOnLargePages(std::vector<T>& vector, std::size_t count, const T& value) {
    if (count > vector.capacity()) {
        std::vector<T>().swap(vector);
        vector.reserve(count);
        AdviseLargePages(vector.data(), count * sizeof(T));
    }
    vector.assign(count, value);
}

}  // namespace tort
