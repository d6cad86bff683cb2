#pragma once

#include "support/zephrane/WindowsHeaders.h"

#include <string>

namespace test {

// Where every thread of a running process stands: a block per thread, its id and then its frames from the innermost
// out, each as "file!function+0xoffset" when the debug help library knows the function, else "file+0xoffset" from
// the image's start. Each thread is held while it is read and let go after. For a process that did not end in time,
// read before it is ended; a process or thread that cannot be read says so in its place.
std::wstring DescribeThreadStacks(HANDLE process, DWORD processId);

}  // namespace test
