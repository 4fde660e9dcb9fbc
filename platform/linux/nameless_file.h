// Files without a name, for the index build's sorted runs: made in a
// directory, reachable only through their descriptor, gone when it closes.
#pragma once

namespace tamsk {

enum class NamelessForm {
  kAny,           // O_TMPFILE where the file system has it, else kUnlinked
  kUnlinked,      // made under a fresh name (O_EXCL) that is removed at once
};

// A new nameless file in `directory`, open for reading and writing and not
// inherited; its descriptor, or -1 with errno set. The kUnlinked form leaves
// a name in the directory only between its creation and its removal a few
// instructions later; a file found there under that name meanwhile (renamed
// over it by another user) is not removed, and the call fails with EEXIST.
int create_nameless_file(const char* directory, NamelessForm form = NamelessForm::kAny);

}  // namespace tamsk
