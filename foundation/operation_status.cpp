/*
 * Holds the process-wide flags and sends each thread's operation values to the right record. Each
 * thread keeps a chain of OperationScope objects, linked through previous_ from a thread_local
 * pointer. CurrentOperation takes the innermost scope's record, or else the process record, which
 * is never destroyed. The free functions (file name, error text, status) forward to that record,
 * so callers never name a record themselves.
 */
#include "foundation/operation_status.h"

#include "platform/last_error.h"

namespace foundation {

OperationStatusValue OperationStatus;
std::atomic<int32_t> StandingOverwriteAnswer{-1};
std::atomic<bool> ConsoleMode{false};
std::atomic<bool> LaunchedVirtualDriveMode{false};
std::atomic<bool> LaunchedMountMode{false};
std::atomic<bool> OverwriteAll{false};
std::atomic<bool> MessageBoxOpen{false};

namespace {

// Never destroyed: detached threads (a decode pool, a process waiter) may
// still use it while the process ends.
const std::shared_ptr<OperationRecord>& ProcessRecord() {
    // Allocated once and never freed, so no static destructor runs while detached threads still
    // hold it.
    static const auto* record = new std::shared_ptr<OperationRecord>(std::make_shared<OperationRecord>());
    return *record;
}

// Top of this thread's scope chain. Scopes must end in the reverse order they were made, or a
// stale pointer is left here.
thread_local OperationScope* t_innermost = nullptr;

}  // namespace

void OperationRecord::SetCurrentFileName(std::optional<std::u16string_view> path) {
    std::lock_guard<std::mutex> guard(fileNameLock_);
    if (path)
        currentFileName_ = std::u16string(*path);
    else
        currentFileName_.reset();
}

std::optional<std::u16string> OperationRecord::CurrentFileName() const {
    std::lock_guard<std::mutex> guard(fileNameLock_);
    return currentFileName_;
}

void OperationRecord::SetLastErrorText(std::u16string_view kept) {
    std::lock_guard<std::mutex> guard(errorTextLock_);
    lastErrorText_.assign(kept);
}

std::u16string OperationRecord::LastErrorText() const {
    std::lock_guard<std::mutex> guard(errorTextLock_);
    return lastErrorText_;
}

void OperationRecord::Clear() {
    status = kStatusNone;
    SetCurrentFileName(std::nullopt);
    SetLastErrorText({});
}

std::shared_ptr<OperationRecord> CurrentOperationRecord() {
    // Hands out a shared pointer, so a thread that carries the record keeps it alive after the
    // scope ends.
    return t_innermost ? t_innermost->record_ : ProcessRecord();
}

OperationRecord& CurrentOperation() { return t_innermost ? *t_innermost->record_ : *ProcessRecord(); }

OperationScope::OperationScope() : OperationScope(std::make_shared<OperationRecord>()) {}

OperationScope::OperationScope(std::shared_ptr<OperationRecord> record)
    : record_(record ? std::move(record) : ProcessRecord()), previous_(t_innermost) {
    t_innermost = this;
}

OperationScope::~OperationScope() { t_innermost = previous_; }

// Unlike OperationRecord::Clear, this leaves the error text as it was.
void ResetOperationStatus() {
    OperationStatus = kStatusNone;
    SetCurrentFileName(std::nullopt);
}

void SetCurrentFileName(std::optional<std::u16string_view> path) { CurrentOperation().SetCurrentFileName(path); }

std::optional<std::u16string> GetCurrentFileName() { return CurrentOperation().CurrentFileName(); }

void SetLastErrorText(std::optional<std::u16string_view> text) {
    if (!text) {
        CurrentOperation().SetLastErrorText({});
        // Only an empty call resets the system last error; a text leaves it alone.
        platform::SetLastError(platform::kErrorSuccess);
        return;
    }
    // Example: a 600-character text with a high surrogate at index 510 keeps 511 characters, then
    // drops to 510. A text exactly 511 long is kept whole, since nothing was cut.
    std::u16string_view kept = text->substr(0, kLastErrorTextMaxChars);
    // Never leave half of a surrogate pair at the cut.
    if (kept.size() == kLastErrorTextMaxChars && text->size() > kLastErrorTextMaxChars &&
        kept.back() >= 0xD800 && kept.back() <= 0xDBFF)
        kept.remove_suffix(1);
    CurrentOperation().SetLastErrorText(kept);
}

void Refuse(std::u16string_view text) {
    SetLastErrorText(text);
    // Set after the text, so the invalid-parameter code is the one that stands.
    platform::SetLastError(platform::kErrorInvalidParameter);
}

std::u16string GetLastErrorTextOverride() { return CurrentOperation().LastErrorText(); }

void ResetProcessStateForTests() {
    // Clears only the process record; records held by live scopes keep their values.
    ProcessRecord()->Clear();
    StandingOverwriteAnswer = -1;
    ConsoleMode = false;
    LaunchedVirtualDriveMode = false;
    LaunchedMountMode = false;
    OverwriteAll = false;
    MessageBoxOpen = false;
}

}  // namespace foundation
