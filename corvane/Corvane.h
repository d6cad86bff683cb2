#pragma once

#include "support/zephrane/WindowsHeaders.h"

namespace Corvane {

// The program: one command per process, taken from the first token of commandLine (the arguments after the
// program name). Returns the exit code, 0 when the command succeeded and -1 otherwise.
int RunProgram(HINSTANCE instance, const wchar_t* commandLine);

}  // namespace Corvane
