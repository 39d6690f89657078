#pragma once
// The program as the desktop's opener of its file types, the freedesktop way.
// Taking an extension makes the program the user's default (mimeapps.list)
// for the type the desktop's shared-mime-info database already gives the
// extension (application/x-cd-image for .iso), so real files open with it.
// Only an extension the database has no type for gets a type of our own, a
// glob in the user's data folder, and only while it is held: files of other
// extensions, and of that one once given back, keep the type they had. Before
// a type is taken its earlier default line is kept in the settings value
// "ConfExtData" and put back when it is given up.

#include <span>
#include <string>
#include <string_view>

#include "foundation/file_associations.h"

namespace app {

// The type the desktop's database gives files of the extension ("*.iso"), the
// highest weighted glob of the user's and the system's data folders; empty
// when it has none. Our own types never count.
std::string DesktopTypeOfExtension(std::u16string_view extension);
// True when any type of the desktop's database has a glob for the extension
// in any case ("*.Z" claims ".z"); our own types never count.
bool DesktopClaimsExtension(std::u16string_view extension);
// "application/x-quendravine-<extension without its dot, lower case>": the
// type of our own an extension without a desktop type gets while held.
std::string OwnMimeType(std::u16string_view extension);
// The shared-mime-info package that declares our own types of the
// extensions, one glob each.
std::string OwnTypesPackage(std::span<const std::u16string_view> extensions);
// The type taking the extension makes the program the default of.
std::string AssociationMimeType(std::u16string_view extension);

class DesktopAssociations final : public foundation::IFileAssociationServices {
public:
    // False, with mimeapps.list untouched, when the type's files could not be
    // made, when mimeapps.list (or the file a link of that name leads to)
    // cannot be replaced, or when the kept earlier defaults are damaged.
    bool SetAssociation(std::u16string_view extension, bool on) override;
    bool IsAssociated(std::u16string_view extension) override;
};

// Installs the desktop associations as the program's.
void InstallDesktopAssociations();

}  // namespace app
