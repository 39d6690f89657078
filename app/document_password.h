#pragma once
// The archive password of the current document as the Add/Change/Remove
// Password commands set it: every field the save reads is set together, so a
// save never writes without encryption what the user protected, and removing
// it leaves no password bytes behind.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace image {
struct ImageContext;
struct ImageItem;
struct SaveRequest;
}

namespace app {

// Longest password, in bytes of the archive code page, the document's format
// stores: 64 for DAA and XDI, 32 for the others.
size_t DocumentPasswordLimit(const image::ImageContext& ctx);

// bytes: the password in the archive code page. False (nothing changed) when
// it is empty or longer than the format's limit: never cut.
bool SetDocumentPassword(image::ImageContext& ctx, std::string_view bytes);
// Clears every password field and flag and zeroes the bytes.
void RemoveDocumentPassword(image::ImageContext& ctx);

// A document read from an encrypted DAA, MZP, XDI image or archive is
// protected as it was: a save keeps the password it was opened with (or,
// where none was needed yet, asks for it) unless the user removes it.
void KeepSourceProtection(image::ImageContext& ctx);
// Whether the document's source is encrypted.
bool SourceEncrypted(const image::ImageContext& ctx);
// Whether what the document is read from needs a password: an encrypted
// container or archive, or an image whose chunks are AES-encrypted (ISZ).
bool SourceProtected(const image::ImageContext& ctx);
// After a save or conversion of source wrote path (the file, or a set's first
// volume) in format: when the source needs a password and the writer wrote
// none (req.outputEncrypted), the user is told the copy opens without one, on
// every route (a console line, the window's box). A user who had to give the
// source's password would otherwise take the copy for protected.
void TellIfProtectionDropped(const image::ImageContext& source, const image::SaveRequest& req, int32_t format,
                             std::u16string_view path);
// A file whose data is encrypted where it is read: every file of an encrypted
// image, or an archive entry stored encrypted. Folders never are.
bool ItemDataEncrypted(const image::ImageContext& ctx, const image::ImageItem& item);

}  // namespace app
