// Operation records: threads under scopes of their own keep their results
// apart, a worker an operation starts shares the operation's record, and a
// thread with no scope works on the process's record as every thread did
// before records existed.

#include "foundation/operation_status.h"

#include <barrier>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace foundation;

namespace {

class OperationRecords : public ::testing::Test {
protected:
    void SetUp() override { ResetProcessStateForTests(); }
    void TearDown() override { ResetProcessStateForTests(); }
};

// What one thread leaves in its record.
struct Mark {
    int32_t status;
    const char16_t* fileName;
    const char16_t* errorText;
};

TEST_F(OperationRecords, ThreadsUnderTheirOwnScopesKeepTheirResultsApart) {
    // Every thread writes its record, waits until all have written, then
    // reads back its own values only: a cancel, two failures, a clean one.
    const std::vector<Mark> marks = {
        {kStatusCancelled, u"/a.iso", u"cancelled here"},
        {kStatusSourceReadFailed, u"/b.wim", u"read failed here"},
        {kStatusImageReadError, u"/c.7z", u"damaged here"},
        {kStatusNone, nullptr, nullptr},
    };
    std::barrier written(std::ptrdiff_t(marks.size()));
    struct Seen {
        int32_t status = -1;
        std::optional<std::u16string> fileName;
        std::u16string errorText;
        int32_t afterScope = -1;
    };
    std::vector<Seen> seen(marks.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < marks.size(); ++i) {
        threads.emplace_back([&, i] {
            {
                const OperationScope scope;
                const Mark& m = marks[i];
                OperationStatus = m.status;
                SetCurrentFileName(m.fileName ? std::optional<std::u16string_view>(m.fileName) : std::nullopt);
                SetLastErrorText(m.errorText ? std::optional<std::u16string_view>(m.errorText) : std::nullopt);
                written.arrive_and_wait();
                seen[i].status = OperationStatus.load();
                seen[i].fileName = GetCurrentFileName();
                seen[i].errorText = GetLastErrorTextOverride();
                written.arrive_and_wait();
            }
            seen[i].afterScope = OperationStatus.load();
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].status, marks[i].status);
        EXPECT_EQ(seen[i].fileName, marks[i].fileName ? std::optional<std::u16string>(marks[i].fileName)
                                                       : std::nullopt);
        EXPECT_EQ(seen[i].errorText, marks[i].errorText ? marks[i].errorText : u"");
        // Once the scope ends the thread is back on the process's record.
        EXPECT_EQ(seen[i].afterScope, kStatusNone);
    }
    // Nothing reached the process's record.
    EXPECT_EQ(OperationStatus, kStatusNone);
    EXPECT_FALSE(GetCurrentFileName());
    EXPECT_EQ(GetLastErrorTextOverride(), u"");
}

TEST_F(OperationRecords, ScopesNestAndGiveBackTheRecordBefore) {
    OperationStatus = kStatusFailed;
    {
        const OperationScope outer;
        EXPECT_EQ(OperationStatus, kStatusNone);
        OperationStatus = kStatusWriteFailed;
        const std::shared_ptr<OperationRecord> outerRecord = CurrentOperationRecord();
        {
            const OperationScope inner;
            OperationStatus = kStatusCancelled;
            // The outer record installed again, as a worker of it would.
            {
                const OperationScope again(outerRecord);
                EXPECT_EQ(OperationStatus, kStatusWriteFailed);
            }
            EXPECT_EQ(OperationStatus, kStatusCancelled);
        }
        EXPECT_EQ(OperationStatus, kStatusWriteFailed);
        // A null record is the process's.
        const OperationScope process(nullptr);
        EXPECT_EQ(OperationStatus, kStatusFailed);
    }
    EXPECT_EQ(OperationStatus, kStatusFailed);
}

// The status reads and writes as the atomic it replaces, on whichever record
// is current.
TEST_F(OperationRecords, StatusBehavesAsTheAtomicItWas) {
    const OperationScope scope;
    EXPECT_EQ(OperationStatus = kStatusFailed, kStatusFailed);
    EXPECT_TRUE(OperationStatus == kStatusFailed);
    EXPECT_TRUE(OperationStatus != 0);
    OperationStatus.store(kStatusWriteFailed);
    EXPECT_EQ(OperationStatus.load(std::memory_order_acquire), kStatusWriteFailed);
    EXPECT_EQ(OperationStatus.exchange(kStatusNone), kStatusWriteFailed);
    int32_t expected = kStatusNone;
    EXPECT_TRUE(OperationStatus.compare_exchange_strong(expected, kStatusCancelled));
    expected = kStatusNone;
    EXPECT_FALSE(OperationStatus.compare_exchange_strong(expected, kStatusFailed));
    EXPECT_EQ(expected, kStatusCancelled);
    EXPECT_EQ(scope.Record().status.load(), kStatusCancelled);
    ResetOperationStatus();
    EXPECT_EQ(OperationStatus, kStatusNone);
}

TEST_F(OperationRecords, AWorkerTheOperationStartsSharesItsRecord) {
    // The operation's cancel reaches its worker; the worker's failure and the
    // file it names are read by the operation once the worker has ended.
    const OperationScope operation;
    OperationStatus = kStatusCancelled;
    int32_t seenByWorker = -1;
    std::thread worker(CarryOperation([&] {
        seenByWorker = OperationStatus.load();
        OperationStatus = kStatusSourceReadFailed;
        SetCurrentFileName(u"/disc/part2.daa");
        SetLastErrorText(u"short read");
    }));
    worker.join();
    EXPECT_EQ(seenByWorker, kStatusCancelled);
    EXPECT_EQ(OperationStatus, kStatusSourceReadFailed);
    EXPECT_EQ(GetCurrentFileName(), u"/disc/part2.daa");
    EXPECT_EQ(GetLastErrorTextOverride(), u"short read");
}

TEST_F(OperationRecords, AWorkerKeepsTheRecordAfterItsOperationsScopeEnds) {
    // A worker still running after its scope is gone writes a record that
    // lives on (under the address sanitizer a freed one would be caught).
    std::latch scopeGone(1);
    std::shared_ptr<OperationRecord> record;
    std::thread worker;
    {
        const OperationScope operation;
        record = CurrentOperationRecord();
        worker = std::thread(CarryOperation([&] {
            scopeGone.wait();
            OperationStatus = kStatusFailed;
        }));
    }
    scopeGone.count_down();
    worker.join();
    EXPECT_EQ(record->status.load(), kStatusFailed);
    EXPECT_EQ(OperationStatus, kStatusNone);
}

TEST_F(OperationRecords, AThreadWithNoScopeUsesTheProcessRecord) {
    // The window and the console start threads that share one result: their
    // values meet on the process's record as before.
    std::thread([] {
        OperationStatus = kStatusWriteFailed;
        SetCurrentFileName(u"/out.iso");
    }).join();
    EXPECT_EQ(OperationStatus, kStatusWriteFailed);
    EXPECT_EQ(GetCurrentFileName(), u"/out.iso");
    // A worker carried from a thread with no scope is on the process's record too.
    std::thread(CarryOperation([] { OperationStatus = kStatusCancelled; })).join();
    EXPECT_EQ(OperationStatus, kStatusCancelled);
    ResetProcessStateForTests();
    EXPECT_EQ(OperationStatus, kStatusNone);
    EXPECT_FALSE(GetCurrentFileName());
}

}  // namespace
