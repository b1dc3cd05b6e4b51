/*
 * Checks the choice of kernel against what the machine running the tests supports, so the expected
 * results follow kernelAvailable instead of a fixed list.
 */
#include "synthesis/kernel_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// CI names in PICSOUND_REQUIRE_KERNELS (comma-separated) the kernels its
// processor runs, so that a test that goes over availableKernels() cannot
// pass by leaving one out on a machine or build that lacks it.
TEST(KernelChoice, EveryRequiredKernelIsAvailable) {
  const char* required = std::getenv("PICSOUND_REQUIRE_KERNELS");
  if (required == nullptr) GTEST_SKIP() << "PICSOUND_REQUIRE_KERNELS is not set";
  std::istringstream names(required);
  for (std::string name; std::getline(names, name, ',');) {
    // An empty name, as in "sse2,,avx2", would select the fastest kernel and pass without checking
    // anything.
    if (name.empty()) continue;
    // nullopt also stands for an unknown name, so a misspelt entry fails here too.
    EXPECT_NE(kernelForSetting(name.c_str()), std::nullopt)
        << "PICSOUND_REQUIRE_KERNELS names " << name
        << ", which this build or processor does not run, so the every-kernel tests leave it out";
  }
}

TEST(KernelChoice, PlainIsAlwaysAvailableAndTheFastestComesLast) {
  const std::vector<SynthesisKernel> kernels = availableKernels();
  // Fatal, since front() and back() are undefined on an empty vector.
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(kernels.front(), SynthesisKernel::Plain);
  EXPECT_EQ(kernels.back(), fastestKernel());
#if defined(__x86_64__)
  // SSE2 belongs to the x86-64 baseline.
  EXPECT_TRUE(kernelAvailable(SynthesisKernel::Sse2));
#endif
}

TEST(KernelChoice, SettingNamesAnAvailableKernelOrNone) {
  EXPECT_EQ(kernelForSetting(nullptr), fastestKernel());
  EXPECT_EQ(kernelForSetting(""), fastestKernel());
  for (SynthesisKernel kernel : {SynthesisKernel::Plain, SynthesisKernel::Sse2,
                                 SynthesisKernel::Avx2, SynthesisKernel::Avx512}) {
    const std::string name(kernelName(kernel));
    SCOPED_TRACE(name);
    EXPECT_EQ(kernelForSetting(name.c_str()),
              kernelAvailable(kernel) ? std::optional(kernel) : std::nullopt);
  }
  // Names match whole and exactly: case, a stray space, a prefix such as "avx" or a longer
  // "avx512f" gives nullopt.
  for (const char* unknown : {"fast", "AVX2", "plain ", " sse2", "avx", "avx-512", "avx512f"})
    EXPECT_EQ(kernelForSetting(unknown), std::nullopt) << unknown;
}

}  // namespace
