/*
 * Answers from one table of kernel rows, asking a row's available() when called, so the table's
 * order decides which kernel counts as fastest.
 */
#include "synthesis/kernel_choice.h"

#include "synthesis/synthesis_kernels.h"

std::string_view kernelName(SynthesisKernel kernel) { return kernelRow(kernel).name; }

bool kernelAvailable(SynthesisKernel kernel) { return kernelRow(kernel).available(); }

std::vector<SynthesisKernel> availableKernels() {
  std::vector<SynthesisKernel> kernels;
  for (const KernelRow& row : kernelTable())
    if (row.available()) kernels.push_back(row.kernel);
  return kernels;
}

// back() needs a list that is not empty, which plain, always available, ensures.
SynthesisKernel fastestKernel() { return availableKernels().back(); }

std::optional<SynthesisKernel> kernelForSetting(const char* value) {
  if (value == nullptr || *value == '\0') return fastestKernel();
  for (const KernelRow& row : kernelTable())
    if (row.name == value) {
      // A known kernel that cannot run gives nullopt, not a slower substitute.
      if (!row.available()) return std::nullopt;
      return row.kernel;
    }
  return std::nullopt;
}
