// Counts heap allocations made while a piece of code runs. Include it in exactly one source file
// of a test executable: it replaces the global operator new and delete.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace oru::test {

inline std::atomic<bool> g_counting_allocations{false};
inline std::atomic<int> g_allocations{0};
// When positive, the allocation that brings it to 0 fails, as when memory runs out.
inline std::atomic<int> g_allocations_until_failure{0};

inline void* CountedAllocation(std::size_t size) {
  if (g_counting_allocations) ++g_allocations;
  if (g_allocations_until_failure > 0 && --g_allocations_until_failure == 0) {
    throw std::bad_alloc();
  }
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

// The number of allocations made while `call` runs.
template <typename Call>
int AllocationsDuring(Call call) {
  g_allocations = 0;
  g_counting_allocations = true;
  call();
  g_counting_allocations = false;
  return g_allocations;
}

// Runs `call` with its `nth` allocation failing (1 = the first); whether it came that far.
template <typename Call>
bool FailingAllocation(int nth, Call call) {
  g_allocations_until_failure = nth;
  call();
  const bool reached = g_allocations_until_failure == 0;
  g_allocations_until_failure = 0;
  return reached;
}

}  // namespace oru::test

void* operator new(std::size_t size) { return oru::test::CountedAllocation(size); }
void* operator new[](std::size_t size) { return oru::test::CountedAllocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
// The non-throwing forms (std::stable_sort's buffer, for one) must pair with the delete above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return oru::test::CountedAllocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
