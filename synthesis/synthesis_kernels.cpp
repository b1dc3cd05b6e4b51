#include "synthesis/synthesis_kernels.h"

using fast_sine::BLOCK_SAMPLES;

#include <algorithm>
#include <stdexcept>
#include <string>

void fastColumnSums(SynthesisKernel kernel, std::span<const ColumnRow> rows,
                    std::span<const RowSteps> steps, const FastSegment& segment,
                    SegmentSums& sums) {
  const std::size_t blocks = (segment.count + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES;
  std::fill_n(sums.begin(), blocks * BLOCK_SAMPLES, 0.0);
  addFastColumnSums(kernel, rows, steps, segment, sums);
}

namespace {

bool always() { return true; }

#if defined(__x86_64__)
// The compiler's run-time library reads these with cpuid itself (and
// reports them only where the system also saves the 256-bit and 512-bit
// registers and the masks), whatever the C library's tunables say of the
// processor. The AVX-512 kernel uses AVX2 and FMA instructions as well.
bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
bool hasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && hasAvx2();
}

constexpr KernelRow KERNELS[] = {
    {SynthesisKernel::Plain, "plain", always},
    // SSE2 is part of every x86-64 processor.
    {SynthesisKernel::Sse2, "sse2", always, fastColumnSumsSse2, fastSinCosSse2},
    {SynthesisKernel::Avx2, "avx2", hasAvx2, fastColumnSumsAvx2, fastSinCosAvx2, true, true},
    {SynthesisKernel::Avx512, "avx512", hasAvx512, fastColumnSumsAvx512, fastSinCosAvx512, true,
     true},
};
#else
bool never() { return false; }

constexpr KernelRow KERNELS[] = {
    {SynthesisKernel::Plain, "plain", always},
    {SynthesisKernel::Sse2, "sse2", never},
    {SynthesisKernel::Avx2, "avx2", never},
    {SynthesisKernel::Avx512, "avx512", never},
};
#endif

}  // namespace

std::span<const KernelRow> kernelTable() { return KERNELS; }

const KernelRow& kernelRow(SynthesisKernel kernel) {
  for (const KernelRow& row : KERNELS)
    if (row.kernel == kernel) return row;
  throw std::logic_error("a kernel with no row in the kernel table");
}

void addFastColumnSums(SynthesisKernel kernel, std::span<const ColumnRow> rows,
                       std::span<const RowSteps> steps, const FastSegment& segment,
                       SegmentSums& sums) {
  const KernelRow& row = kernelRow(kernel);
  if (row.sums == nullptr) throw std::logic_error("no fast kernel " + std::string(row.name));
  row.sums(rows, steps, segment, sums);
}

void fastSinCos(SynthesisKernel kernel, std::span<const double> x, std::span<double> sines,
                std::span<double> cosines) {
  const KernelRow& row = kernelRow(kernel);
  if (row.sinCos == nullptr) throw std::logic_error("no fast kernel " + std::string(row.name));
  row.sinCos(x, sines, cosines);
}
