#pragma once
// How a run's text is shown to a person, in the window and on a terminal alike. The
// log's own texts and most paths are UTF-8, but file names from old archives are
// often GBK bytes, which the run keeps and uses unchanged. For display only, each
// "/"-separated piece that is not valid UTF-8 is read as GBK (a name is in one
// encoding as a whole, so the decision is per piece, never per byte); a piece that
// is neither shows each malformed sequence as U+FFFD.

#include <string>
#include <string_view>

namespace txtenc {

// `bytes` as valid UTF-8 for display; the same bytes when they are valid UTF-8.
std::string ShownName(std::string_view bytes);

}  // namespace txtenc
