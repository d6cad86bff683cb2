#pragma once

#include "corvane/ModuleRunLimits.h"
#include "support/zephrane/WindowsHeaders.h"

namespace Corvane {

// The program: one command per process, taken from the first token of commandLine (the arguments after the
// program name). Returns the exit code, 0 when the command succeeded and -1 otherwise; a data command's module run
// that outlasts the limits ends the process itself with -1.
int RunProgram(HINSTANCE instance, const wchar_t* commandLine, const ModuleRunLimits& limits = ModuleRunLimits());

}  // namespace Corvane
