// Which kernel computes the columns' samples, chosen when the run starts.
//
// The plain kernel is the reference loop (synthesizeColumn). The fast kernels
// compute the same bytes from fast sines with an error bound and an exact
// recomputation where the bound leaves a sample open (exact_fast_column.h);
// each needs an instruction set that the processor must have. The build stays
// portable: the fast kernels are compiled for their instruction set function
// by function, and only chosen where the processor reports it. The
// environment variable PICSOUND_KERNEL forces one, for comparison and tests.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "system/result.h"

enum class SynthesisKernel {
  Plain,   // the reference loop, with the correctly rounded sine
  Sse2,    // two samples at a time, every x86-64 processor
  Avx2,    // four samples at a time with fused multiply-adds
  Avx512,  // eight samples at a time, the AVX2 kernel's operations lane for lane
};

// The kernel's name, as picsound's PICSOUND_KERNEL spells it: "plain",
// "sse2", "avx2" or "avx512".
std::string_view kernelName(SynthesisKernel kernel);

// Whether this build and this processor can run `kernel`; plain always can.
bool kernelAvailable(SynthesisKernel kernel);

// Every kernel that kernelAvailable allows, plain first, fastest last.
std::vector<SynthesisKernel> availableKernels();

// The fastest available kernel.
SynthesisKernel fastestKernel();

// The kernel a setting names: the fastest for no value or an empty one;
// nullopt for a name that is unknown, or of a kernel this build or this
// processor does not run.
std::optional<SynthesisKernel> kernelForSetting(const char* value);
