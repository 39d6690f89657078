#pragma once
// A destination as the user gave it (a dialog's path box, zarn's "-od", a
// command file's EXTRACT_TO) turned into a path of this computer, or refused
// with the reason. File managers hand over "file://" addresses (a drop onto a
// box, a copied location); taken as they stand, "file:///tmp/d" is a relative
// path whose first folder is "file:", and the files would land there while
// the folder the user meant stays empty. Every route that writes into a
// named folder or file passes the text through here first.

#include <string>
#include <string_view>

namespace foundation {

// Where the text comes from decides what a path without a leading "/" means.
enum class DestinationSource {
    // A console's arguments and a command file's lines: relative to the
    // working folder, as a shell takes them; such a path is given back as it is.
    CommandLine,
    // A dialog's path box: the user sees no working folder there, so only a
    // whole path names a place ("~" and "~/..." the home folder, as a shell
    // reads them).
    PathBox,
};

struct DestinationPath {
    std::u16string path;      // the local path (relative only from the command line); empty when refused
    std::u16string refusal;   // why the text names no place of this computer; empty when taken
    bool Taken() const { return refusal.empty(); }
};

// The text as a local path:
// - "file:" addresses (file:///p, file://localhost/p, file:/p) are their
//   path, percent-decoded as UTF-8; another computer's, a query or fragment,
//   a broken escape or bytes that are no UTF-8 text are refused;
// - any other address ("http://...", "smb://...") is refused, and so is a
//   path that holds one further in ("/home/u/outfile:///tmp/d");
// - an empty text, or one with a line break or another control character
//   (several dropped addresses), is refused;
// - a relative path follows the source's rule above.
DestinationPath ResolveDestinationPath(std::u16string_view text, DestinationSource source);

}  // namespace foundation
