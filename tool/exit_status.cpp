/*
 * Searches a table's rows in order, falling back to its failure status.
 */
#include "tool/exit_status.h"

int exitStatusFor(const StatusTable& table, RefusalKind kind) {
  for (const KindStatus& row : table.kinds)
    if (row.kind == kind) return row.status;
  return table.failure;
}
