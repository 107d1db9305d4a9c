// How a run ended, in the user's words: what the status line says after
// Stop or at the end of a run, until the next action.
#pragma once

#include <string>

#include "RunCounts.h"
#include "TransferSummary.h"
#include "UiSeams.h"

namespace quennet {

// "1,987 completed, 3 failed, 10 cancelled, 1,330 not started": the
// kinds that occurred, in that order; empty when no row was in a run.
std::u16string OutcomeText(const RunCounts& counts, const Translator& translate, const CountText& count);

}  // namespace quennet
