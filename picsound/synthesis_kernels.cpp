/*
 * Forwards each call to the implementation for the instruction set `kernel` names. Computing sums
 * afresh means clearing whole blocks and then calling the adding entry point, so both share one
 * dispatch and start from the same zeros. Outside x86-64 the vector cases are compiled out and
 * every kernel aborts, as Plain does everywhere.
 */
#include "picsound/synthesis_kernels.h"

using fast_sine::BLOCK_SAMPLES;

#include <algorithm>
#include <cstdlib>

void fastColumnSums(SynthesisKernel kernel, std::span<const ColumnRow> rows,
                    std::span<const RowSteps> steps, const FastSegment& segment,
                    SegmentSums& sums) {
  // Rounded up because the kernels add whole blocks: a count of 17 gives 2 blocks, so 32 entries
  // are cleared. Entries beyond them keep their old values.
  const std::size_t blocks = (segment.count + BLOCK_SAMPLES - 1) / BLOCK_SAMPLES;
  std::fill_n(sums.begin(), blocks * BLOCK_SAMPLES, 0.0);
  addFastColumnSums(kernel, rows, steps, segment, sums);
}

void addFastColumnSums(SynthesisKernel kernel, std::span<const ColumnRow> rows,
                       std::span<const RowSteps> steps, const FastSegment& segment,
                       SegmentSums& sums) {
  switch (kernel) {
#if defined(__x86_64__)
    case SynthesisKernel::Sse2:
      return fastColumnSumsSse2(rows, steps, segment, sums);
    case SynthesisKernel::Avx2:
      return fastColumnSumsAvx2(rows, steps, segment, sums);
    case SynthesisKernel::Avx512:
      return fastColumnSumsAvx512(rows, steps, segment, sums);
#endif
    default:
      std::abort();  // no fast kernel of that name in this build
  }
}

void fastSinCos(SynthesisKernel kernel, std::span<const double> x, std::span<double> sines,
                std::span<double> cosines) {
  switch (kernel) {
#if defined(__x86_64__)
    case SynthesisKernel::Sse2:
      return fastSinCosSse2(x, sines, cosines);
    case SynthesisKernel::Avx2:
      return fastSinCosAvx2(x, sines, cosines);
    case SynthesisKernel::Avx512:
      return fastSinCosAvx512(x, sines, cosines);
#endif
    default:
      std::abort();
  }
}
