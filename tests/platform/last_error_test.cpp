/*
 * Tests that the platform last-error layer turns errno values into its own numeric codes, keeps
 * the current code per thread, and gives each named code an English text. FromErrno checks every
 * errno three ways: the pure ErrorFromErrno mapping, SetLastErrorFromErrno reading errno, and
 * GetLastError reading the stored code back. EnglishTexts checks exact wording, and that codes
 * without a text fall back to "Unknown error (n)." with n in decimal. IsPerThread checks that a
 * code set on one thread is not seen by, or overwritten from, another.
 */
#include "platform/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

TEST(PlatformLastError, FromErrno) {
    // Several errno values may share one code: EPERM and EACCES both give AccessDenied, and ENOSPC
    // and EDQUOT both give DiskFull.
    struct Row {
        int err;
        uint32_t code;
    };
    const Row rows[] = {
        {0, platform::kErrorSuccess},
        {ENOENT, platform::kErrorFileNotFound},
        {ENOTDIR, platform::kErrorPathNotFound},
        {EACCES, platform::kErrorAccessDenied},
        {EPERM, platform::kErrorAccessDenied},
        {EMFILE, platform::kErrorTooManyOpenFiles},
        {EBADF, platform::kErrorInvalidHandle},
        {ENOMEM, platform::kErrorNotEnoughMemory},
        {EROFS, platform::kErrorWriteProtect},
        {ENOMEDIUM, platform::kErrorNoMediaInDrive},
        {EEXIST, platform::kErrorFileExists},
        {EINVAL, platform::kErrorInvalidParameter},
        {EPIPE, platform::kErrorBrokenPipe},
        {ENOSPC, platform::kErrorDiskFull},
        {EDQUOT, platform::kErrorDiskFull},
        // Past the file-size limit: not a full disk, and said so.
        {EFBIG, platform::kErrorFileTooLarge},
        {ENOTEMPTY, platform::kErrorDirNotEmpty},
        {EBUSY, platform::kErrorBusy},
        {ENAMETOOLONG, platform::kErrorFilenameTooLong},
        {ETIMEDOUT, platform::kErrorWaitTimeout},
        {EIO, platform::kErrorIoDevice},
        {EXDEV, platform::kErrorNotSameDevice},
        {EILSEQ, platform::kErrorNoUnicodeTranslation},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(platform::ErrorFromErrno(r.err), r.code) << r.err;
        // errno is set first because the argument-free SetLastErrorFromErrno reads it; its return
        // value and the stored code must both match the table.
        errno = r.err;
        EXPECT_EQ(platform::SetLastErrorFromErrno(), r.code);
        EXPECT_EQ(platform::GetLastError(), r.code);
    }
    // The overload taking an explicit errno value is checked once here, outside the table, and it
    // also stores its result.
    EXPECT_EQ(platform::SetLastErrorFromErrno(ENOSPC), platform::kErrorDiskFull);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorDiskFull);
}

TEST(PlatformLastError, EnglishTexts) {
    struct Row {
        uint32_t code;
        std::u16string text;
    };
    // Unknown codes are printed in decimal, so 0x4242 shows as 16962, and 4000000000 prints whole
    // rather than as a negative number.
    const Row rows[] = {
        {platform::kErrorFileNotFound, u"The system cannot find the file specified."},
        {platform::kErrorPathNotFound, u"The system cannot find the path specified."},
        {platform::kErrorAccessDenied, u"Access is denied."},
        {platform::kErrorNotReady, u"The device is not ready."},
        {platform::kErrorCrc, u"Data error (cyclic redundancy check)."},
        {platform::kErrorSharingViolation, u"The process cannot access the file because it is being used by another process."},
        {platform::kErrorFileExists, u"The file exists."},
        {platform::kErrorInvalidParameter, u"The parameter is incorrect."},
        {platform::kErrorDiskFull, u"There is not enough space on the disk."},
        {platform::kErrorFileTooLarge,
         u"The file is larger than this process may write (the file-size limit) or the file system can hold."},
        {platform::kErrorNoMediaInDrive, u"There is no media in the drive."},
        {platform::kErrorIoDevice, u"The request could not be performed because of an I/O device error."},
        {4000000000u, u"Unknown error (4000000000)."},
        {0x4242, u"Unknown error (16962)."},
    };
    for (const Row& r : rows) EXPECT_EQ(platform::ErrorText(r.code), r.text) << r.code;
    // Every named code has a text of its own.
    for (uint32_t code : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 17u, 19u, 21u, 23u, 25u, 29u, 30u, 32u, 33u, 38u, 50u, 80u,
                          87u, 109u, 112u, 123u, 145u, 170u, 183u, 206u, 223u, 232u, 258u, 1112u, 1113u, 1117u, 1168u,
                          1223u}) {
        // Only the first seven characters are compared: a code with no text of its own would get
        // the "Unknown error (n)." fallback and fail here.
        EXPECT_NE(platform::ErrorText(code).substr(0, 7), u"Unknown") << code;
    }
}

TEST(PlatformLastError, IsPerThread) {
    platform::SetLastError(platform::kErrorCrc);
    // Starts at 99, so a thread that never wrote the variable cannot pass as one that read
    // success.
    uint32_t seenByOther = 99;
    std::thread other([&] {
        seenByOther = platform::GetLastError();
        platform::SetLastError(platform::kErrorDiskFull);
    });
    other.join();
    // A fresh thread starts at success, and its own DiskFull did not replace the Crc the main
    // thread set.
    EXPECT_EQ(seenByOther, platform::kErrorSuccess);
    EXPECT_EQ(platform::GetLastError(), platform::kErrorCrc);
}

}  // namespace
