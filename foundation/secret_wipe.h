#pragma once
// Passwords are zeroed before their memory is let go, so that a later
// allocation, a swap file or a core dump does not hand them on; the wipe is
// one the compiler cannot drop as a store nobody reads.

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation {

// Zeroes every byte the string holds, up to its capacity (an earlier, longer
// text leaves bytes behind the end), and leaves it empty.
void WipeSecretText(std::string& text);
void WipeSecretText(std::u16string& text);

// Zeroes the byte buffers of this process that hold exactly the secret in
// UTF-16 and that nothing of ours can reach: the 7-Zip library keeps every
// 7z password it derived a key from, with the key, for as long as it is
// loaded. A block counts only where a pointer to it is stored beside its byte
// count (a buffer record of the library), so text that merely contains the
// same characters, a file name say, is never touched. Looks through the
// process's writable memory (not the sanitizers' shadow, of over 1 GiB);
// returns how many buffers it zeroed.
size_t WipeBufferCopies(std::u16string_view secret);

// Zeroes 256 KiB of the calling thread's stack below the caller's frame:
// frames of calls that have returned (a library's among them) leave what
// they held there, and later frames keep it in the slots they never write.
void WipeUnusedStack();

}  // namespace foundation
