/*
 * Serves another local process's automation requests over a per-process local socket and applies
 * them to the current document. AutomationChannel listens at a path in the user's runtime folder
 * named after the process id, and it keeps each socket's unread bytes in a dynamic property until
 * whole messages are there. A message is either a 12-byte request whose type and value go to
 * OnAutomation, answered with its 4-byte result, or a 12-byte header followed by a payload that
 * OnCopyData decodes as a little-endian UTF-16 path, answered with 1 or 0. Any other leading word,
 * an oversized payload or too large a backlog cuts the connection off.
 */
#include "window/frame/automation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/save_engine.h"
#include "app/startup_state.h"
#include "foundation/byte_order.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/folders.h"

namespace window {

namespace {

constexpr int64_t kOneGiB = 0x40000000;
constexpr int64_t kHundredMiB = 0x6400000;
constexpr int64_t kTenMiB = 0xA00000;
constexpr int64_t kOneMiB = 0x100000;
constexpr uint32_t kMaxCompressionLevel = 2;
constexpr uint32_t kMaxJolietLevel = 3;
// A request never needs more; a peer that sends more is cut off.
constexpr qsizetype kMaxPending = 12 + 2 * kMaxHandedUnits + 16;

// Reads a little-endian word at the offset; callers check beforehand that four bytes are there.
uint32_t ReadU32(const QByteArray& bytes, qsizetype at) {
    return foundation::ReadLE32(reinterpret_cast<const uint8_t*>(bytes.constData()) + at);
}

QByteArray U32Bytes(uint32_t value) {
    QByteArray out(4, '\0');
    foundation::WriteLE32(reinterpret_cast<uint8_t*>(out.data()), value);
    return out;
}

}  // namespace

// Types 1, 2 and 8 only read or set the readiness state and need no document. Every other type
// changes the document.
uint32_t OnAutomation(uint32_t type, uint32_t value) {
    image::ImageContext* ctx = image::g_CurrentDocument;
    switch (type) {
    // The done flag comes back with the ready mark set in the same word.
    case 1: return static_cast<uint32_t>(app::g_AutomationDone) | app::kReadyMark;
    // Only the low bit of the value is kept.
    case 2: app::g_AutomationDone = static_cast<int32_t>(value & 1); return 0;
    case 8: return app::g_ReadyCounter;
    default: break;
    }
    // The rest change the document: before the start-up action has made one
    // there is none, and nothing is changed. Nor while a save runs: it has
    // taken its settings already, and a change now would seem to apply to it.
    // Either way the sender is told that nothing was taken.
    if (!ctx || app::SaveInProgress()) return kAutomationRefused;
    switch (type) {
    case 3:
        // Cleared first, so no bytes of an older, longer password remain after the copy; the size
        // minus one leaves out the terminator.
        ctx->outputPassword.fill(0);
        std::memcpy(ctx->outputPassword.data(), app::kAutomationPassword, sizeof app::kAutomationPassword - 1);
        ctx->passwordEnabled = 1;
        // The image writers encrypt with the write copy.
        ctx->writePassword = ctx->outputPassword;
        ctx->encryptionWanted = 1;
        break;
    case 4: {
        image::TreeStatistics stats;
        if (ctx->rootFolder) image::GetTreeStatistics(ctx, ctx->rootFolder, &stats, true);
        const int64_t total = stats.totalBytes;
        // Volume size by total item size: 2 GiB gives 100 MiB volumes, 500 MiB gives 10 MiB, and
        // 50 MiB or exactly 100 MiB gives 1 MiB.
        ctx->volumeSize = total > kOneGiB ? kHundredMiB : total > kHundredMiB ? kTenMiB : kOneMiB;
        ctx->splitOutput = 1;
        break;
    }
    // Values from another process are taken only within their ranges.
    case 5:
        // An out-of-range value is ignored, yet 0 is still returned.
        if (value <= kMaxCompressionLevel) ctx->compressionLevel = static_cast<int32_t>(value);
        break;
    case 6:
        if (value <= 1) ctx->udfFlag = static_cast<int32_t>(value);
        break;
    case 7:
        if (value <= kMaxJolietLevel) ctx->jolietLevel = static_cast<int32_t>(value);
        break;
    default: break;
    }
    return 0;
}

std::optional<std::u16string> DecodeHandedPath(std::span<const uint8_t> bytes) {
    // An odd byte count, or more than kMaxHandedUnits units, is refused outright.
    if (bytes.size() % 2 != 0 || bytes.size() / 2 > kMaxHandedUnits) return std::nullopt;
    std::u16string units;
    // Each unit is a little-endian byte pair. The first zero unit ends the path, and any bytes
    // after it are ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0) break;
        units.push_back(unit);
    }
    std::u16string result;
    result.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // A high surrogate followed by a low one is kept as a pair, and either half alone becomes
        // U+FFFD: D83D DE00 stays as it is, while D83D 0041 becomes FFFD 0041.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            result.push_back(unit);
            result.push_back(units[++i]);
        } else if (high || low) {
            result.push_back(u'\uFFFD');
        } else {
            result.push_back(unit);
        }
    }
    return result;
}

bool OnCopyData(uint32_t kind, std::span<const uint8_t> bytes) {
    // Only the path kind is taken. A decoded path replaces the stored automation path, and false
    // tells the sender that nothing was taken.
    if (kind != kCopyDataPath) return false;
    std::optional<std::u16string> path = DecodeHandedPath(bytes);
    if (!path) return false;
    app::g_AutomationPath = std::move(*path);
    return true;
}

// A file, or a link whose target is missing, is one source. A folder gives each of its entries,
// hidden and system ones included, sorted by name, but not the folder itself. An empty or missing
// path gives none.
std::vector<std::u16string> AutomationAddSources(const std::u16string& path) {
    std::vector<std::u16string> sources;
    if (path.empty()) return sources;
    const QString given = QString::fromStdU16String(path);
    const QFileInfo info(given);
    if (!info.exists() && !info.isSymLink()) return sources;
    if (!info.isDir()) {
        sources.push_back(path);
        return sources;
    }
    const QDir folder(given);
    for (const QString& name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                QDir::Name))
        sources.push_back(folder.filePath(name).toStdU16String());
    return sources;
}

QString AutomationSocketPath(qint64 pid) {
    // In the runtime folder every program uses (private to the user), never
    // a shared folder another user could plant a socket in.
    std::string folder;
    // An empty result makes Listen fail.
    if (!platform::GetRuntimeFolderUtf8(folder)) return {};
    return QDir(QString::fromStdString(folder)).filePath(QStringLiteral("frame-%1").arg(pid));
}

AutomationChannel::AutomationChannel(QObject* parent) : QObject(parent) {}

AutomationChannel::~AutomationChannel() { Close(); }

bool AutomationChannel::Listen() {
    // Any earlier server is closed first, so Listen can be called again.
    Close();
    server_ = new QLocalServer(this);
    // Only the same user may connect to the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = AutomationSocketPath(QCoreApplication::applicationPid());
    if (path.isEmpty()) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    QLocalServer::removeServer(path);   // a stale socket of an ended process with our id
    if (!server_->listen(path)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &AutomationChannel::Accept);
    return true;
}

QString AutomationChannel::Path() const { return server_ ? server_->fullServerName() : QString(); }

void AutomationChannel::Close() {
    if (!server_) return;
    server_->close();
    delete server_;
    server_ = nullptr;
}

void AutomationChannel::Accept() {
    // Takes every waiting connection. Each socket deletes itself once it disconnects, and each of
    // its reads goes to Serve.
    while (QLocalSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Serve(socket); });
    }
}

void AutomationChannel::Serve(QLocalSocket* socket) {
    // Bytes of a partial message from earlier reads are kept on the socket itself, under the
    // property named pending.
    QByteArray pending = socket->property("pending").toByteArray();
    pending += socket->readAll();
    while (pending.size() >= 4) {
        const uint32_t message = ReadU32(pending, 0);
        if (message == kAutomationMessage) {
            // A header that is not yet complete waits for more bytes instead of failing.
            if (pending.size() < 12) break;
            socket->write(U32Bytes(OnAutomation(ReadU32(pending, 4), ReadU32(pending, 8))));
            pending.remove(0, 12);
        } else if (message == kCopyDataMessage) {
            if (pending.size() < 12) break;
            const uint32_t kind = ReadU32(pending, 4);
            const uint32_t bytes = ReadU32(pending, 8);
            // Checked before the payload is waited for, so a huge announced size is refused at
            // once instead of being buffered.
            if (bytes > 2 * kMaxHandedUnits) {
                socket->abort();
                return;
            }
            if (pending.size() < 12 + static_cast<qsizetype>(bytes)) break;
            const auto* data = reinterpret_cast<const uint8_t*>(pending.constData()) + 12;
            socket->write(U32Bytes(OnCopyData(kind, std::span<const uint8_t>(data, bytes)) ? 1 : 0));
            pending.remove(0, 12 + static_cast<qsizetype>(bytes));
        } else {
            socket->abort();
            return;
        }
    }
    // After the whole messages are consumed, a partial one holds at most a header plus the largest
    // payload, so a longer backlog is not waited for.
    if (pending.size() > kMaxPending) {
        socket->abort();
        return;
    }
    // Saved back so that the next read carries on from here.
    socket->setProperty("pending", pending);
}

}  // namespace window
