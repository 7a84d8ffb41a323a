// The file system as the layer and the game see it: Windows path syntax on a
// case-sensitive disk.
#pragma once

#include <string>

// Turns a Windows-style name into the name of an existing file or folder on
// disk: "\" and "/" both separate, runs of separators count as one, a leading
// separator or "X:" drive keeps the name absolute, and an element that does not
// exist as written is matched without regard to case (ASCII). When some element
// cannot be found at all, the result is the name with "/" separators, the part
// that was found resolved and the rest as written, so that a file about to be
// created lands in the resolved folder.
std::string ResolvePath(const std::string& name);

// True when the resolved name is a regular file (not a folder).
bool PathIsFile(const std::string& name);
bool PathIsDirectory(const std::string& name);
