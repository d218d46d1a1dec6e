// The few pieces of the C++ runtime the program uses, on the C library alone,
// so that zelk loads no C++ runtime library: starting one (its relocations
// and initialisers) costs more than a whole small run. Linked into the
// program only; the tests use the library's own.
//
// Allocation is the block source folders' storage alone. With exceptions off
// a failed allocation or a failed bounds check of the library's containers
// and views ends the process, as a failed assertion would. The program has
// one thread: a local static is built once without a lock.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>  // declares what the library's checks call

namespace {

[[noreturn]] void OutOfMemory() { std::abort(); }

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) OutOfMemory();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// The guard of a local static (its first byte: built), as the compilers'
// common ABI lays it out. The names are the runtime's own.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" int __cxa_guard_acquire(std::uint64_t* guard);
extern "C" void __cxa_guard_release(std::uint64_t* guard);
extern "C" void __cxa_guard_abort(std::uint64_t* guard);
extern "C" int __cxa_guard_acquire(std::uint64_t* guard) {
    return *reinterpret_cast<unsigned char*>(guard) == 0 ? 1 : 0;
}
extern "C" void __cxa_guard_release(std::uint64_t* guard) {
    *reinterpret_cast<unsigned char*>(guard) = 1;
}
extern "C" void __cxa_guard_abort(std::uint64_t*) {}
// NOLINTEND(bugprone-reserved-identifier)

// What the library's headers call where a check fails; each would throw.
namespace std {
void __throw_length_error(const char*) { abort(); }
void __throw_out_of_range_fmt(const char*, ...) { abort(); }
void __throw_bad_alloc() { abort(); }
void __throw_bad_array_new_length() { abort(); }
}  // namespace std
