// Runs independent end-to-end calls side by side, so that a table of calls
// that each wait out a deadline costs about one deadline, not one per row.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace e2e {

// Calls `job(k)` for every k below `count`, at most `width` at a time.
inline void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job, std::size_t width = 6) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < std::min(width, count); ++w)
        workers.emplace_back([&] {
            for (std::size_t k; (k = next++) < count;) job(k);
        });
    for (std::thread& t : workers) t.join();
}

}  // namespace e2e
