#pragma once
// Whether an archive's password reads its encrypted items. An archive whose
// names are not encrypted (a "zip -P" one, a 7z without encrypted headers)
// opens with any password, or none: only reading an encrypted item tells.
// A mount reads one first, so a wrong password is refused at the mount, as
// for archives that need it to open, instead of every file failing later.

namespace image {
struct ImageContext;
}

namespace vdrive {

// True when the document is no archive, has no encrypted item, or its
// smallest encrypted item reads whole with the password the archive has
// (asked for, where there is someone to ask, as any read asks). False when
// the password was refused or none was given.
bool EncryptedItemsRead(image::ImageContext& document);

}  // namespace vdrive
