#include "app/document_password.h"

#include <algorithm>

#include "app/document_edits.h"
#include "containers/archive/arc_link.h"
#include "containers/daa/daa_container.h"
#include "containers/mzp/mzp_container.h"
#include "containers/xdi/xdi_container.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"

namespace app {

size_t DocumentPasswordLimit(const image::ImageContext& ctx) {
    return ctx.formatCode == image::format_code::kDaa || ctx.formatCode == image::format_code::kXdi ? 64 : 32;
}

bool SetDocumentPassword(image::ImageContext& ctx, std::string_view bytes) {
    if (bytes.empty() || bytes.size() > DocumentPasswordLimit(ctx) || bytes.find('\0') != std::string_view::npos)
        return false;
    ctx.outputPassword.fill(0);
    std::copy(bytes.begin(), bytes.end(), ctx.outputPassword.begin());
    ctx.writePassword = ctx.outputPassword;
    ctx.passwordEnabled = true;
    ctx.passwordSet = true;
    ctx.encryptionWanted = true;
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
    if (ctx.daaReader && !ctx.daaReader->password.rows.empty()) return true;
    if (ctx.mzpReader && ctx.mzpReader->header.encryption != 0) return true;
    if (ctx.xdiReader && ctx.xdiReader->encryption != 0) return true;
    return ctx.archiveEncrypted;
}

bool ItemDataEncrypted(const image::ImageContext& ctx, const image::ImageItem& item) {
    if (item.ownFolder) return false;
    if (ctx.daaReader && !ctx.daaReader->password.rows.empty()) return true;
    if (ctx.mzpReader && ctx.mzpReader->header.encryption != 0) return true;
    if (ctx.xdiReader && ctx.xdiReader->encryption != 0) return true;
    if (item.archiveIndex < 0) return false;
    const containers::archive::ArchiveLinkState* link = containers::archive::LinkOf(ctx);
    const auto index = static_cast<size_t>(item.archiveIndex);
    return link && index < link->items.size() && link->items[index].encrypted;
}

void KeepSourceProtection(image::ImageContext& ctx) {
    if (!SourceEncrypted(ctx)) return;
    ctx.passwordEnabled = true;
    ctx.encryptionWanted = true;
    if (ctx.outputPassword[0] == 0) return;
    ctx.passwordSet = true;
    ctx.writePassword = ctx.outputPassword;
    ctx.writePassword.back() = 0;
}

}  // namespace app
