#pragma once
// The values of the current operation: its result code, the error text that
// overrides the system text and the file being read, kept in an operation
// record; and the process-wide values: the standing overwrite answer and the
// mode flags the front ends set. Workers write them while the window thread
// reads them, so the numbers are atomic and the texts sit behind a lock.
//
// Every thread works on the process's record unless an OperationScope gives
// it another, so the window, the console and one job at a time share one
// result as they always have. Work that runs beside other work (each request
// a virtual drive serves) runs under its own scope, and one request's failure
// or cancel never reaches another's. A thread an operation starts for itself
// carries the operation's record (CarryOperation), so the job's workers and
// the thread that waits for them see one result and one cancel.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

enum : int32_t {
    kStatusNone = 0,
    kStatusCancelled = 1,          // also "no space" in FAT writing
    kStatusFailed = 2,             // open, save or convert failed
    kStatusWriteFailed = 3,        // a sector write of the output failed
    kStatusSourceReadFailed = 4,   // source read failed or a source changed its size
    kStatusCannotCreate = 5,       // a folder or file could not be created
    kStatusOutOfMemory = 6,
    kStatusSourceOpenFailed = 10,
    kStatusImageReadError = 11,    // unexpected end of the image, read error
    kStatusFatWriteFailed = 16,
};

// One operation's values. Held by shared pointers: a worker carrying it may
// outlive the scope that made it.
class OperationRecord {
public:
    OperationRecord() = default;
    OperationRecord(const OperationRecord&) = delete;
    OperationRecord& operator=(const OperationRecord&) = delete;

    std::atomic<int32_t> status{kStatusNone};

    void SetCurrentFileName(std::optional<std::u16string_view> path);
    std::optional<std::u16string> CurrentFileName() const;
    void SetLastErrorText(std::u16string_view kept);
    std::u16string LastErrorText() const;
    // Status 0 and both texts empty.
    void Clear();

private:
    mutable std::mutex fileNameLock_;
    std::optional<std::u16string> currentFileName_;
    mutable std::mutex errorTextLock_;
    std::u16string lastErrorText_;
};

// The record the calling thread works on: its innermost scope's, else the
// process's. Never null.
std::shared_ptr<OperationRecord> CurrentOperationRecord();
OperationRecord& CurrentOperation();

// Installs a record on the calling thread for its lifetime and puts back the
// one before. Made on the thread that uses it and ended there, innermost first.
class OperationScope {
public:
    // A fresh record of its own.
    OperationScope();
    // The given record; null means the process's.
    explicit OperationScope(std::shared_ptr<OperationRecord> record);
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

    OperationRecord& Record() const { return *record_; }

private:
    friend std::shared_ptr<OperationRecord> CurrentOperationRecord();
    friend OperationRecord& CurrentOperation();
    std::shared_ptr<OperationRecord> record_;
    OperationScope* previous_ = nullptr;
};

// A thread body that runs under the record current where it is wrapped: what
// an operation hands to a thread or a pool it starts for its own work.
template <class Body>
auto CarryOperation(Body body) {
    return [record = CurrentOperationRecord(), body = std::move(body)]() mutable {
        OperationScope scope(record);
        return body();
    };
}

// The result of the calling thread's operation, used as the atomic it once
// was (load, store, exchange, assignment, comparison), set to 0 by
// ResetOperationStatus.
class OperationStatusValue {
public:
    OperationStatusValue() = default;
    // A copy would read the live value later, not the value when copied.
    OperationStatusValue(const OperationStatusValue&) = delete;
    OperationStatusValue& operator=(const OperationStatusValue&) = delete;

    int32_t load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
        return CurrentOperation().status.load(order);
    }
    void store(int32_t value, std::memory_order order = std::memory_order_seq_cst) const noexcept {
        CurrentOperation().status.store(value, order);
    }
    int32_t exchange(int32_t value, std::memory_order order = std::memory_order_seq_cst) const noexcept {
        return CurrentOperation().status.exchange(value, order);
    }
    bool compare_exchange_strong(int32_t& expected, int32_t desired) const noexcept {
        return CurrentOperation().status.compare_exchange_strong(expected, desired);
    }
    operator int32_t() const noexcept { return load(); }
    int32_t operator=(int32_t value) const noexcept {
        store(value);
        return value;
    }
};

extern OperationStatusValue OperationStatus;

// -1 none; 2 yes to all, 3 no to all, 4 cancel (stored by the add and extract
// code when a prompt returns one of them).
extern std::atomic<int32_t> StandingOverwriteAnswer;

// Set by the command-line front end when the program runs as a console
// command processor.
extern std::atomic<bool> ConsoleMode;
// Started with "-ii1" (virtual-drive settings) or "-ii2" (mount from the shell
// extension).
extern std::atomic<bool> LaunchedVirtualDriveMode;
extern std::atomic<bool> LaunchedMountMode;
// Set by the command-file runner: existing files are overwritten without asking.
extern std::atomic<bool> OverwriteAll;
// True while AppMessageBox shows a box or writes to the console.
extern std::atomic<bool> MessageBoxOpen;

// OperationStatus = 0 and the current file name cleared (the current record's).
void ResetOperationStatus();

// The file (or volume) being read, named in read-error messages; the current
// record's.
void SetCurrentFileName(std::optional<std::u16string_view> path);
std::optional<std::u16string> GetCurrentFileName();

// The current record's override text: at most 511 characters are kept. Null (nothing) empties it
// and sets the system last error to 0.
inline constexpr size_t kLastErrorTextMaxChars = 511;
void SetLastErrorText(std::optional<std::u16string_view> text);
std::u16string GetLastErrorTextOverride();

// A request a writer will not carry out (an option out of range, a volume
// count past the naming style): the override text says why, and the last error
// is 87 (invalid parameter), so the caller's message shows our text.
void Refuse(std::u16string_view text);

// Every value above back to its start, the process's record among them
// (tests).
void ResetProcessStateForTests();

}  // namespace foundation
