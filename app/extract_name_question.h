#pragma once
// A name that holds "/" or "\" (written on another system, or damaged) cannot
// be written as it stands. Extraction asks the user: a folder is refused with
// the reason, and a file is offered the part of its name after the last
// separator, on the display or, in console mode, on the console.

#include <optional>
#include <string>
#include <string_view>

namespace app {

bool NameHoldsSeparator(std::u16string_view name);

// The part of the name after its last "/" or "\"; the whole name without one.
std::u16string_view NameAfterLastSeparator(std::u16string_view name);

// The name to write: the name itself when it holds no separator; for a file
// the part after the last separator once the user agrees (OK). None when the
// user cancels, for a folder, and for a file with nothing after its last
// separator; OperationStatus is then "cancelled", which ends the job.
std::optional<std::u16string> CheckExtractName(std::u16string_view name, bool isFolder);

}  // namespace app
