/*
 * Ties an archive link's life to the document and keeps its password. Attaching creates the link
 * and hands it to the context with FreeLink as its release, which stops any solid pass, closes the
 * side archives and both archives, and then deletes the link. The password is held as UTF-16 text
 * converted from the ANSI code page, with UTF-8 used when that conversion fails. GetLinkPassword
 * asks the user at most once, GiveLinkThePassword seeds the password from a save without asking,
 * and LinkPassword turns it back into bytes.
 */
#include "containers/archive/arc_link.h"

#include <cstring>
#include <new>

#include "containers/archive/arc_extract.h"
#include "containers/archive/arc_host.h"
#include "containers/archive/arc_values.h"
#include "foundation/work_folder.h"
#include "image/document/image_context.h"
#include "image/document/password_services.h"
#include "platform/file.h"
#include "platform/text.h"

namespace containers::archive {
namespace {

void FreeLink(image::ArchiveLink* link) {
    if (!link) return;
    // The pass and the side instances extract from this archive, so they go before the archives
    // are closed.
    StopSolidPass(*link);
    CloseSideArchives(*link);
    // Close before release: a handler may hold streams that read our files.
    if (link->innerArchive) link->innerArchive.Table<InArchiveVtbl>().Close(link->innerArchive.get());
    if (link->outerArchive) link->outerArchive.Table<InArchiveVtbl>().Close(link->outerArchive.get());
    delete link;
}

}  // namespace

ArchiveLinkState* LinkOf(const image::ImageContext& ctx) { return ctx.archiveLink.get(); }

ArchiveLinkState* AttachArchiveLink(image::ImageContext& ctx) {
    auto* link = new (std::nothrow) image::ArchiveLink;
    if (!link) return nullptr;
    // The context owns the link from here on, and FreeLink releases it, as the Reset in
    // CloseArchiveLink does.
    ctx.archiveLink.Attach(link, FreeLink);
    return link;
}

void CloseArchiveLink(image::ImageContext& ctx) { ctx.archiveLink.Reset(); }

// A password in the archive code page as the library's text.
static void TakePassword(ArchiveLinkState& link, std::string_view bytes) {
    std::u16string text;
    if (!platform::MultiByteToUtf16(platform::AnsiCodePage(), bytes, text)) text = platform::Utf8ToUtf16(bytes);
    link.password = std::move(text);
    link.passwordGiven = true;
}

static std::string_view DocumentPassword(const image::ImageContext& ctx) {
    // The buffer may lack a terminator, so strnlen caps the length at the buffer's size.
    return std::string_view(ctx.outputPassword.data(), ::strnlen(ctx.outputPassword.data(), ctx.outputPassword.size()));
}

HResult GetLinkPassword(ArchiveLinkState& link, image::ImageContext& ctx, wchar_t** password) {
    if (!password) return kInvalidArg;
    *password = nullptr;
    if (!link.passwordGiven) {
        // Asked at most once per archive: a refusal stands.
        if (link.passwordAsked) return kAbort;
        link.passwordAsked = true;
        // The dialog leaves its answer in the document's output password, which is read back from
        // there.
        if (!image::AskPassword(&ctx, nullptr)) return kAbort;
        TakePassword(link, DocumentPassword(ctx));
    }
    *password = AllocLibraryString(link.password);
    return *password ? kOk : kOutOfMemory;
}

std::string LinkPassword(const image::ImageContext& ctx) {
    const ArchiveLinkState* link = LinkOf(ctx);
    // An empty result stands for no link, no password and an empty one alike.
    if (!link || !link->passwordGiven || link->password.empty()) return {};
    std::string bytes;
    if (!platform::Utf16ToMultiByte(platform::AnsiCodePage(), link->password, bytes))
        bytes = platform::Utf16ToUtf8(link->password);
    return bytes;
}

void GiveLinkThePassword(const image::ImageContext& ctx, std::string_view password) {
    ArchiveLinkState* link = LinkOf(ctx);
    if (!link || link->passwordGiven || password.empty()) return;
    // Marking it asked means this archive's dialog never opens.
    link->passwordAsked = true;
    TakePassword(*link, password);
}

}  // namespace containers::archive
