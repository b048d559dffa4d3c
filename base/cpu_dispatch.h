// Run-time choice of vector instructions. Fast kernels are written once as plain loops in an
// always-inlined body and instantiated per instruction set with ORU_TARGET_*; the widest variant
// this processor runs is chosen when a stage starts, never assumed at build time, so the 32-bit
// library still runs on processors without SSE2 and the portable path stays reachable.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace oru {

enum class Isa : uint8_t { kPortable = 0, kSse2 = 1, kAvx2 = 2 };

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORU_X86_VARIANTS 1
#define ORU_TARGET_SSE2 __attribute__((target("sse2")))
#define ORU_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define ORU_X86_VARIANTS 0
#endif
#define ORU_KERNEL_INLINE inline __attribute__((always_inline))

// What the processor supports.
inline Isa DetectedIsa() {
#if ORU_X86_VARIANTS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Isa::kAvx2;
  if (__builtin_cpu_supports("sse2")) return Isa::kSse2;
#endif
  return Isa::kPortable;
}

// The cap named by ORU_ISA (portable, sse2 or avx2; anything else caps nothing), so that tests and
// users can run the narrower paths on a wide processor.
inline Isa IsaCap(const char* setting) {
  if (setting == nullptr) return Isa::kAvx2;
  if (std::strcmp(setting, "portable") == 0) return Isa::kPortable;
  if (std::strcmp(setting, "sse2") == 0) return Isa::kSse2;
  return Isa::kAvx2;
}

// The instruction set kernels use in this process: detected once, capped by ORU_ISA.
inline Isa ActiveIsa() {
  static const Isa active = [] {
    const Isa detected = DetectedIsa();
    const Isa cap = IsaCap(std::getenv("ORU_ISA"));
    return detected < cap ? detected : cap;
  }();
  return active;
}

}  // namespace oru
