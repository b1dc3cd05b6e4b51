#include "picsound/kernel_choice.h"

#include <cstdlib>
#include <string>

namespace {

constexpr SynthesisKernel ALL_KERNELS[] = {SynthesisKernel::Plain, SynthesisKernel::Sse2,
                                           SynthesisKernel::Avx2, SynthesisKernel::Avx512};

}  // namespace

std::string_view kernelName(SynthesisKernel kernel) {
  switch (kernel) {
    case SynthesisKernel::Plain:
      return "plain";
    case SynthesisKernel::Sse2:
      return "sse2";
    case SynthesisKernel::Avx2:
      return "avx2";
    case SynthesisKernel::Avx512:
      return "avx512";
  }
  return "plain";
}

bool kernelAvailable(SynthesisKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case SynthesisKernel::Plain:
    case SynthesisKernel::Sse2:  // part of every x86-64 processor
      return true;
    case SynthesisKernel::Avx2:
      // The compiler's run-time library reads these with cpuid itself (and
      // reports them only where the system also saves the 256-bit
      // registers), whatever the C library's tunables say of the processor.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case SynthesisKernel::Avx512:
      // Reported only where the system also saves the 512-bit registers and
      // the masks; the kernel uses AVX2 and FMA instructions as well.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
             __builtin_cpu_supports("fma");
#else
    case SynthesisKernel::Plain:
      return true;
    case SynthesisKernel::Sse2:
    case SynthesisKernel::Avx2:
    case SynthesisKernel::Avx512:
      return false;
#endif
  }
  return false;
}

std::vector<SynthesisKernel> availableKernels() {
  std::vector<SynthesisKernel> kernels;
  for (SynthesisKernel kernel : ALL_KERNELS)
    if (kernelAvailable(kernel)) kernels.push_back(kernel);
  return kernels;
}

SynthesisKernel fastestKernel() { return availableKernels().back(); }

std::optional<SynthesisKernel> kernelForSetting(const char* value) {
  if (value == nullptr || *value == '\0') return fastestKernel();
  for (SynthesisKernel kernel : ALL_KERNELS)
    if (kernelName(kernel) == value) {
      if (!kernelAvailable(kernel)) return std::nullopt;
      return kernel;
    }
  return std::nullopt;
}

Result<SynthesisKernel> kernelFromEnvironment() {
  const char* setting = std::getenv(KERNEL_VARIABLE);
  if (std::optional<SynthesisKernel> kernel = kernelForSetting(setting)) return *kernel;
  return Refusal{RefusalKind::Usage, std::string(KERNEL_VARIABLE) + "=" + setting +
                                         " is not available on this processor"};
}
