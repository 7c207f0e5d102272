// Global operator new/delete on malloc/free, each new counted; see alloc_count.h.
#include "alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Constant-initialized, so it is ready for allocations made by static constructors elsewhere.
// Relaxed order is enough because the count guards no other memory.
std::atomic<long long> g_nAllocs{0};

void* _Alloc(std::size_t a_n)
{
    g_nAllocs.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // asks for 1 byte.
    if (void* p = std::malloc(a_n ? a_n : 1))
        return p;
    throw std::bad_alloc();
}
void* _AllocAligned(std::size_t a_n, std::align_val_t a_al)
{
    g_nAllocs.fetch_add(1, std::memory_order_relaxed);
    const auto al = static_cast<std::size_t>(a_al);
    // Rounds up to a multiple of the alignment for aligned_alloc: 20 bytes at alignment 16 become
    // 35 / 16 * 16 = 32. A size of 0 stays 0 and is replaced by one full alignment unit below.
    const std::size_t n = (a_n + al - 1) / al * al;
    if (void* p = std::aligned_alloc(al, n ? n : al))
        return p;
    throw std::bad_alloc();
}
} // namespace

long long d2bench::AllocationCount()
{
    return g_nAllocs.load(std::memory_order_relaxed);
}

void* operator new(std::size_t a_n)
{
    return _Alloc(a_n);
}
void* operator new[](std::size_t a_n)
{
    return _Alloc(a_n);
}
void* operator new(std::size_t a_n, const std::nothrow_t&) noexcept
{
    // The exception has to stop here: leaving a noexcept function would terminate the program.
    try
    {
        return _Alloc(a_n);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t a_n, const std::nothrow_t& a_t) noexcept
{
    return operator new(a_n, a_t);
}
void* operator new(std::size_t a_n, std::align_val_t a_al)
{
    return _AllocAligned(a_n, a_al);
}
void* operator new[](std::size_t a_n, std::align_val_t a_al)
{
    return _AllocAligned(a_n, a_al);
}
void operator delete(void* a_p) noexcept
{
    std::free(a_p);
}
void operator delete[](void* a_p) noexcept
{
    std::free(a_p);
}
void operator delete(void* a_p, std::size_t) noexcept
{
    std::free(a_p);
}
void operator delete[](void* a_p, std::size_t) noexcept
{
    std::free(a_p);
}
void operator delete(void* a_p, const std::nothrow_t&) noexcept
{
    std::free(a_p);
}
void operator delete[](void* a_p, const std::nothrow_t&) noexcept
{
    std::free(a_p);
}
// Memory from aligned_alloc is released with plain free, so the aligned forms need no separate
// path and can ignore the alignment.
void operator delete(void* a_p, std::align_val_t) noexcept
{
    std::free(a_p);
}
void operator delete[](void* a_p, std::align_val_t) noexcept
{
    std::free(a_p);
}
void operator delete(void* a_p, std::size_t, std::align_val_t) noexcept
{
    std::free(a_p);
}
void operator delete[](void* a_p, std::size_t, std::align_val_t) noexcept
{
    std::free(a_p);
}
