// The structural check of an open index file: walks the whole tree and the
// free page list and returns what it finds wrong. Used by the tests after
// every change; it reads pages through the tree's cache and raises nothing
// for bad bytes.
#pragma once

#include <string>
#include <vector>

#include "index/index_tree.h"

namespace tamsk {

// One line per broken rule, empty for a sound file. The rules: the header's
// signature, E and M; the root a branch page; every page reached once, within
// the file, of kind branch or leaf, with 1 to M entries in ascending order;
// each separator equal to the largest pair under its child; all leaves at one
// depth, no deeper than kMaxPathLength; a leaf entry's first dword equal to
// its record number; the end entry present once, as the last entry of the
// last leaf; free pages within the file, listed once and unreachable from the
// root; every page of the file either in the tree or on the free list.
std::vector<std::string> check_index(IndexTree& tree);

}  // namespace tamsk
