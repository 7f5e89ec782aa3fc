#pragma once
// How many files a parallel run renames per group: one flush of each folder the group
// touched and, with the journal, one transaction and one flush of the originals' pack
// before the group's renames. Each group also costs a hand-over: the committer waits
// for the whole group to be decided, flushed and kept. Over 15,000 manual pages on a
// two-core machine, groups of 512 in place of 128 took a run with the journal from
// about 1.25 to 1.1 times the run without it, with one worker or two. The workers run
// up to three groups ahead, each file holding its temporary open until it is flushed,
// so under a low limit on open files the groups are smaller.

#include <cstddef>

namespace txtenc {

inline constexpr std::size_t kRenamesPerGroup = 512;

}  // namespace txtenc
