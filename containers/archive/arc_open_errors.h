#pragma once
// What the library says is wrong with an archive it opened: the error and
// warning flags it keeps for the archive, and its own texts. An archive the
// library opens with errors is listed as far as the library reads it; the
// errors are damage and reach the user as such.

#include <cstdint>
#include <string>

namespace containers::archive {

struct LibraryOpenErrors {
    uint32_t errorFlags = 0;     // error_flag bits
    uint32_t warningFlags = 0;   // the same bits, for what the library only warns of
    std::u16string errorText;    // the library's own text, when it gives one
    std::u16string warningText;
};

LibraryOpenErrors ReadLibraryOpenErrors(void* archive);

// The flags in the words 7-Zip's console shows them ("Headers Error",
// "Unexpected end of archive", ...), joined by ", "; an unknown bit by its
// number.
std::u16string LibraryFlagsText(uint32_t flags);

// The errors as one text, "The archive library reports: <flags>: <text>.",
// empty when there are none.
std::u16string LibraryErrorsText(uint32_t flags, const std::u16string& text);

}  // namespace containers::archive
