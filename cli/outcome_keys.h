#pragma once
// The stable English keys a script reads beside a run's outcomes: how a file came out,
// and why it was left alone (beside the reason's Chinese text).

#include <string>
#include <string_view>

#include "batch/file_outcome.h"

namespace txtenc::cli {

// The English key of a reason as entries give it ("文件只读" gives "read_only";
// "可能是BIG5编码" gives "other_encoding"); "unknown_reason" for a text not known.
std::string ReasonKey(std::string_view reasonText);

// "converted", "already", "left_alone".
const char* OutcomeKey(OutcomeKind kind);

}  // namespace txtenc::cli
