// Counting global allocation for benchmarks: a program that links alloc_count.cpp has every global
// operator new counted, so a benchmark can report heap allocations per iteration.
#pragma once

namespace d2bench
{
// Number of global operator new calls in this program so far (all threads).
long long AllocationCount();
} // namespace d2bench
