#pragma once
// Before a run writes: the temporaries that a run killed part way left in the folders
// it searched are removed, unless someone is making temporaries there now.

#include <cstddef>

#include "discovery/list_arguments.h"

namespace txtenc {

// Removes the leftover temporaries `listed`'s searches saw, each through its folder
// reached again from the folder searched (never through a link; a folder changed
// since is passed over). Returns how many were removed.
std::size_t SweepLeftTemporaries(const ListedRun& listed);

}  // namespace txtenc
