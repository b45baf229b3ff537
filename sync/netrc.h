#pragma once

// libcurl reads ~/.netrc whenever a run has no password of its own, and never asks who else
// may read it: a password there that others can read is no secret, so sync refuses it.

#include <optional>
#include <string>

namespace nemiro::sync {

// The message for a ~/.netrc that libcurl would read (HOME's, or the user database's home
// without HOME) and whose permission bits give the group or others any access; nothing when
// there is no such file or only its owner has access. A .netrc that is a symbolic link is
// judged by its target, which is what libcurl reads.
std::optional<std::string> NetrcProblem();

// Whether there is a ~/.netrc libcurl would read, so that a refused login can say where its
// password came from.
bool NetrcExists();

}  // namespace nemiro::sync
