#pragma once
// Window tests share one application object per test process, made by the
// routine that makes the programs' (with all it installs, as they have it).
// It runs on the offscreen platform unless the caller chose one (a
// screenshot run under Xvfb sets QT_QPA_PLATFORM=xcb itself).

#include <QApplication>

#include <cstdlib>

#include "window/faces/program_application.h"

// Fontconfig (and, under a real display, the desktop bus library) keeps a few
// of its caches until the process ends; the leak checker of the sanitizer
// build would report them in every window test. They are not ours to free.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace qvtest {

inline QApplication& EnsureApplication() {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static window::ProgramApplication* made = new window::ProgramApplication("quendravine-test");
    (void)made;
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

}  // namespace qvtest
