#pragma once
// Passwords are zeroed before their memory is let go, so that a later
// allocation, a swap file or a core dump does not hand them on; the wipe is
// one the compiler cannot drop as a store nobody reads.

#include <string>

namespace foundation {

// Zeroes every byte the string holds, up to its capacity (an earlier, longer
// text leaves bytes behind the end), and leaves it empty.
void WipeSecretText(std::string& text);
void WipeSecretText(std::u16string& text);

}  // namespace foundation
