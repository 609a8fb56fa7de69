// Work split in parts that run side by side: part 0 on the calling thread,
// every other part on a thread of its own, or on the caller where no thread
// can be had. Returns once every part has run; `part(k)` must not throw.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace rz::xlsx::detail {

// How many parts `bytes` of work are shared among: one per core, up to
// four, none under `least` bytes (a thread would cost more than it saves).
inline unsigned parts_for(std::size_t bytes, std::size_t least) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<std::size_t>(bytes / least, 1, std::min(cores, 4u)));
}

template <class Part>
void run_parts(std::size_t n, const Part& part) {
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < n; ++k) {
        try {
            threads.emplace_back([&part, k] { part(k); });
        } catch (const std::exception&) {
            part(k);
        }
    }
    part(0);
    for (std::thread& t : threads) t.join();
}

}  // namespace rz::xlsx::detail
