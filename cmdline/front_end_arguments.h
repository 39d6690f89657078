#pragma once
// The command line as the console front end hands it over. Every local user
// can read a process's argv in /proc/<pid>/cmdline, and a command line can
// hold a password ("-setpassword PW"); the process environment and an
// inherited pipe are the process's own. So the front end starts the program
// with no arguments and writes them, each ending in a NUL, then kArgumentsEnd,
// to a pipe whose descriptor it names in QV_ARGUMENTS_FD. A program started by
// hand still gets its argv; the password values in it are blanked once parsed.

#include <string>
#include <vector>

namespace cmdline {

inline constexpr char kArgumentsFdVariable[] = "QV_ARGUMENTS_FD";
// Ends a whole hand-over: the front end writes the arguments only once the
// console pipes are made, so a pipe closed without it means the front end
// went away before, and the program has no console to run in.
inline constexpr char kArgumentsEnd = '\n';

// The program builds a tree of every item of what it lists: tens of MB for an
// archive of tens of thousands of members, which costs more in page faults
// (one per 4 KiB touched, each page zeroed) than the listing itself. The front
// end asks the C library (GLIBC_TUNABLES) to give the program's heap
// transparent huge pages where the system offers them on request, and to keep
// and reuse what it frees, keeping any such choice the caller made; the
// program puts the caller's variable back once started, so what it starts in
// turn gets the environment the user gave.
void AskForLargeHeapPages();
void RestoreCallerTunables();

// When the front end handed arguments over, argc and argv become them (the
// program's name kept first; the storage lives as long as the process) and
// the variable goes from the environment. Otherwise nothing changes. False
// when the front end named a pipe but went away before the hand-over ended.
bool TakeFrontEndArguments(int& argc, char**& argv);

// Overwrites, in place, the value after each password switch of argv, so
// /proc shows it no more.
void HidePasswordArguments(int argc, char** argv);

// The value of "-password" or "-setpassword" read by the front end instead of
// taken from its argv, which other users can read while it starts: "-" reads
// one line from standard input (stdinFd), "fd:N" one line from descriptor N.
// Only that line is read, byte by byte, so the rest of the input stays for
// the command's questions. False, with the reason in `error`, when a line
// cannot be read (nothing, or no descriptor of that number).
bool ReadPasswordArguments(std::vector<std::string>& args, int stdinFd, std::string& error);

}  // namespace cmdline
