// The exit statuses of a tool, chosen from what kind of failure ended its run.
//
// Each tool declares its table once, beside its run: the status for every
// refusal without a row of its own, and a row for each kind that differs.
#pragma once

#include <span>

#include "system/result.h"

// The status of a run that did what it was asked, in every tool.
constexpr int SUCCESS_STATUS = 0;

struct KindStatus {
  RefusalKind kind;
  int status;
};

struct StatusTable {
  int failure = 1;                    // every kind without a row
  std::span<const KindStatus> kinds;  // the kinds that differ, each once
};

// The status a run ended by a refusal of `kind` exits with.
int exitStatusFor(const StatusTable& table, RefusalKind kind);
