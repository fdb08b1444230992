// Heap allocations made so far by the whole program (malloc, calloc, realloc
// and the aligned forms; operator new comes through malloc). Wraps at 2^32.
#pragma once

#include <cstdint>

uint32_t bench_allocations();
