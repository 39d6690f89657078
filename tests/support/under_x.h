#pragma once
// Tests that drive real windows run their scripts under an X server of their
// own (tests/support/run-under-x).

#include <string>

namespace qvtest {

// The start of a shell command line that runs the rest of it under an X
// server of its own with one screen of `screen` (WIDTHxHEIGHTxDEPTH):
// Run(UnderX() + "bash run.sh"). Any number of them may start at once.
std::string UnderX(const std::string& screen = "1280x1024x24");

}  // namespace qvtest
