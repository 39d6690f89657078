/*
 * Keeps a document's two password fields (outputPassword and writePassword) and its three flags
 * (passwordEnabled, passwordSet, encryptionWanted) changing together, and answers whether the
 * document's source or one item's data is encrypted. SourceEncrypted asks the DAA, MZP and XDI
 * readers that are present before falling back to archiveEncrypted. SourceProtected adds a chunk
 * table with a key, and TellIfProtectionDropped relies on it to warn after a save whose request
 * wrote no encryption. Changes to g_CurrentDocument also mark it modified.
 */
#include "app/document_password.h"

#include <algorithm>

#include "app/document_edits.h"
#include "app/output_types.h"
#include "containers/archive/arc_link.h"
#include "containers/chunk/chunk_engine.h"
#include "containers/daa/daa_container.h"
#include "containers/mzp/mzp_container.h"
#include "containers/xdi/xdi_container.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/save_request.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "platform/format.h"

namespace app {

// The limit is in bytes, not characters: a 40-byte password is accepted for a DAA or XDI document
// and refused for a Zip one.
size_t DocumentPasswordLimit(const image::ImageContext& ctx) {
    return ctx.formatCode == image::format_code::kDaa || ctx.formatCode == image::format_code::kXdi ? 64 : 32;
}

bool SetDocumentPassword(image::ImageContext& ctx, std::string_view bytes) {
    // An embedded NUL is refused as well, so the copied bytes end where the zero-filled field's
    // trailing zeros begin.
    if (bytes.empty() || bytes.size() > DocumentPasswordLimit(ctx) || bytes.find('\0') != std::string_view::npos)
        return false;
    // Zeroing first clears the tail of a longer earlier password: setting "ab" after "abcdef"
    // leaves no "cdef" behind.
    ctx.outputPassword.fill(0);
    std::copy(bytes.begin(), bytes.end(), ctx.outputPassword.begin());
    ctx.writePassword = ctx.outputPassword;
    ctx.passwordEnabled = true;
    ctx.passwordSet = true;
    ctx.encryptionWanted = true;
    // Only the current document is marked modified; any other context only has its fields changed.
    if (&ctx == image::g_CurrentDocument) SetDocumentModified(2);
    return true;
}

void RemoveDocumentPassword(image::ImageContext& ctx) {
    // Through a volatile view: the compiler may not drop stores to bytes
    // that are never read again.
    for (auto* field : {&ctx.outputPassword, &ctx.writePassword}) {
        volatile char* bytes = field->data();
        for (size_t i = 0; i < field->size(); ++i) bytes[i] = 0;
    }
    ctx.passwordEnabled = false;
    ctx.passwordSet = false;
    ctx.encryptionWanted = false;
    if (&ctx == image::g_CurrentDocument) SetDocumentModified(2);
}

bool SourceEncrypted(const image::ImageContext& ctx) {
    // Each reader is consulted only when it exists, so a document without any of them is judged by
    // archiveEncrypted alone.
    if (ctx.daaReader && !ctx.daaReader->password.rows.empty()) return true;
    if (ctx.mzpReader && ctx.mzpReader->header.encryption != 0) return true;
    if (ctx.xdiReader && ctx.xdiReader->encryption != 0) return true;
    return ctx.archiveEncrypted;
}

bool SourceProtected(const image::ImageContext& ctx) {
    // A chunk table with a non-zero keyLength counts as protected even when SourceEncrypted is
    // false.
    return SourceEncrypted(ctx) || (ctx.chunkTable.get() && ctx.chunkTable.get()->keyLength > 0);
}

void TellIfProtectionDropped(const image::ImageContext& source, const image::SaveRequest& req, int32_t format,
                             std::u16string_view path) {
    // Nothing is told when the writer encrypted the output or the source needed no password.
    if (req.outputEncrypted || !SourceProtected(source)) return;
    // What would protect it: a password of its own where the type keeps one
    // ("-setpassword" on the console), else another type.
    const bool takesPassword = PasswordRefusal(path, format).empty();
    const std::u16string_view hint =
        !takesPassword ? u"Only .daa, .mzp, .xdi, .zip and .7z files can be protected by a password."
        : foundation::ConsoleMode ? u"Convert with -setpassword to protect it."
                                  : u"Save it with a password to protect it.";
    const std::u16string text = platform::Format(
        u"The output is not protected by a password: the source's password is not kept. %s", hint);
    // The console puts path and text on one line joined by ": "; the window separates them with a
    // blank line.
    foundation::AppMessageBox(platform::Format(foundation::ConsoleMode ? u"%s: %s" : u"%s\r\n\r\n%s", path, text),
                              foundation::kMbOk | foundation::kMbIconInformation);
}

bool ItemDataEncrypted(const image::ImageContext& ctx, const image::ImageItem& item) {
    // Folder items return false before any reader is checked.
    if (item.ownFolder) return false;
    if (ctx.daaReader && !ctx.daaReader->password.rows.empty()) return true;
    if (ctx.mzpReader && ctx.mzpReader->header.encryption != 0) return true;
    if (ctx.xdiReader && ctx.xdiReader->encryption != 0) return true;
    // With no encrypted container, only an archive entry can be encrypted: a negative
    // archiveIndex, a missing link or an index past the link's item list all give false.
    if (item.archiveIndex < 0) return false;
    const containers::archive::ArchiveLinkState* link = containers::archive::LinkOf(ctx);
    const auto index = static_cast<size_t>(item.archiveIndex);
    return link && index < link->items.size() && link->items[index].encrypted;
}

void KeepSourceProtection(image::ImageContext& ctx) {
    // An unencrypted source is left untouched, so a plain document never gains password flags
    // here.
    if (!SourceEncrypted(ctx)) return;
    ctx.passwordEnabled = true;
    ctx.encryptionWanted = true;
    // With an empty outputPassword, only the enable and wanted flags are set, and passwordSet and
    // writePassword keep whatever they held.
    if (ctx.outputPassword[0] == 0) return;
    ctx.passwordSet = true;
    ctx.writePassword = ctx.outputPassword;
    // The last byte is forced to zero, so writePassword ends in a NUL even when outputPassword
    // fills the whole field.
    ctx.writePassword.back() = 0;
}

}  // namespace app
