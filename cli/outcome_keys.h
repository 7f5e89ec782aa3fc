#pragma once
// The stable English keys a script reads beside a run's outcomes: how a file came out,
// and why it was left alone (beside the reason's Chinese text).

#include "batch/file_outcome.h"

namespace txtenc::cli {

// The English key of a reason (Reason::kReadOnly gives "read_only"); empty for none.
const char* ReasonKey(Reason reason);

// "converted", "already", "left_alone".
const char* OutcomeKey(OutcomeKind kind);

}  // namespace txtenc::cli
