// The component's own allocations go to the kernel allocator. These
// definitions have hidden visibility: they serve the component's code only
// and are not exported to the rest of the process.
#include <cstddef>
#include <new>

#include "kernel/memory.hxx"

void* operator new(std::size_t size) { return kora_new(size == 0 ? 1 : size); }
void* operator new[](std::size_t size) { return kora_new(size == 0 ? 1 : size); }
void operator delete(void* block) noexcept { kora_delete(block); }
void operator delete[](void* block) noexcept { kora_delete(block); }
void operator delete(void* block, std::size_t) noexcept { kora_delete(block); }
void operator delete[](void* block, std::size_t) noexcept { kora_delete(block); }
