/*
 * Tests conversions between Unix seconds, FILETIME ticks, SYSTEMTIME and the ISO 9660 7-byte
 * record and 17-byte volume date forms, along with date text formatting, file status, and the time
 * given to new items. Most expectations come from external tools run through RunOk: images made by
 * genisoimage and xorriso, local fields printed by date(1), and an epoch difference computed by
 * python3. ScopedTimeZone sets TZ in this process, so every conversion that uses local time must
 * run while the right scope is alive. The helpers build date byte arrays from plain numbers, and
 * they read dates out of images by walking the primary volume descriptor and root directory with
 * ByteCursor.
 */
#include "foundation/dates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "foundation/byte_cursor.h"
#include "foundation/settings.h"
#include "platform/last_error.h"
#include "tests/support/test_support.h"

namespace {

using namespace foundation;
using qvtest::RunOk;
using qvtest::ShellQuote;

// Sets TZ for the duration of a scope; tests run one per process, so this
// touches nobody else.
class ScopedTimeZone {
public:
    // The old TZ is saved before it is overwritten so the destructor can put it back; tzset makes
    // the C library re-read TZ, so the next local-time call in this process uses the new zone.
    explicit ScopedTimeZone(const std::string& zone) {
        const char* old = std::getenv("TZ");
        if (old) saved_ = old, hadValue_ = true;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    // Puts back exactly what was there before: the saved value if TZ was set, otherwise no TZ at
    // all. Then tzset is called again so later local-time calls stop using the test zone.
    ~ScopedTimeZone() {
        if (hadValue_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    // Keeps a TZ that was unset apart from one set to an empty string, so the destructor unsets TZ
    // instead of setting it empty.
    bool hadValue_ = false;
};

// One zone with no offset, one east of UTC and one west of UTC with daylight saving. Loops that
// run over these zones make each expectation hold on both sides of UTC.
const char* const kZones[] = {"UTC", "Asia/Shanghai", "America/New_York"};

// Moments the tests stamp: both daylight-saving seasons and one after 2038.
constexpr int64_t kWorkedExample = 1331778600;      // 2012-03-15 02:30:00 UTC
constexpr int64_t kSummer = 1341403200;           // 2012-07-04 12:00:00 UTC
constexpr int64_t kWinter = 1325678400;           // 2012-01-04 12:00:00 UTC
constexpr int64_t kAfter2038 = 2219900889;        // 2040-05-06 07:08:09 UTC

using RecordDate = std::array<uint8_t, 7>;
using VolumeDate = std::array<uint8_t, 17>;

// Packs up to seven small ints into record-date bytes, in the order year-since-1900, month, day,
// hour, minute, second, offset. A negative offset such as -48 is stored as its two's-complement
// byte, 208.
RecordDate Record(std::initializer_list<int> fields) {
    RecordDate d{};
    size_t i = 0;
    for (int f : fields) d[i++] = static_cast<uint8_t>(f);
    return d;
}

// The first 16 characters of digits are copied as ASCII (YYYYMMDDhhmmss and hundredths), so digits
// must hold at least 16 characters. The 17th byte is the signed offset in 15-minute steps.
VolumeDate Volume(const char* digits, int offset) {
    VolumeDate d{};
    for (size_t i = 0; i < 16; ++i) d[i] = static_cast<uint8_t>(digits[i]);
    // Casting through int8_t keeps negative offsets as their byte pattern; -20 (New York winter,
    // -300 minutes) becomes 236.
    d[16] = static_cast<uint8_t>(static_cast<int8_t>(offset));
    return d;
}

// The 7-byte dates of the files in an image's root directory, by ISO name
// without the version ("SUMMER."), read with the byte cursor.
std::map<std::string, RecordDate> RootRecordDates(const std::string& isoPath) {
    // Returns a map that may be empty or partial when the image is too short or a record is cut
    // off; the callers' count checks then report the missing name.
    std::map<std::string, RecordDate> dates;
    const std::vector<uint8_t> image = qvtest::ReadFileBytes(isoPath);
    ByteCursor whole{std::span<const uint8_t>(image)};
    // In ISO 9660 the primary volume descriptor is sector 16, with 2048 bytes per sector.
    auto pvd = whole.Sub(16 * 2048, 2048);
    if (!pvd) return dates;
    // The root directory record sits at byte 156 of the descriptor. Its extent location is at +2
    // and its data length at +10, both stored both-endian, which is why Both32 is used.
    const uint32_t extent = pvd->Both32(156 + 2);
    const uint32_t size = pvd->Both32(156 + 10);
    auto dir = whole.Sub(uint64_t{extent} * 2048, size);
    if (!dir) return dates;
    while (!dir->AtEnd()) {
        const uint8_t length = dir->U8(dir->Position());
        // A zero length byte means no further record in this sector, so the walk stops there.
        if (length == 0) break;
        auto rec = dir->Take(length);
        if (!rec) break;
        const uint8_t nameLength = rec->U8(32);
        auto name = rec->Span(33, nameLength);
        RecordDate date{};
        // In a directory record the 7-byte recording date sits at byte 18, and the name starts at
        // byte 33 with its length at byte 32.
        if (!name || !rec->CopyTo(18, date.data(), date.size())) break;
        std::string text(name->begin(), name->end());
        // Drops the version suffix, so "SUMMER.;1" becomes "SUMMER."; a name with no ';' is kept
        // whole because find returns npos.
        text = text.substr(0, text.find(';'));
        dates[text] = date;
    }
    return dates;
}

// Reads the 17-byte volume date at the given offset in the primary volume descriptor. If the image
// is too short, the EXPECT records a failure and the returned date stays all zero.
VolumeDate VolumeDateAt(const std::string& isoPath, uint64_t offsetInPvd) {
    const std::vector<uint8_t> image = qvtest::ReadFileBytes(isoPath);
    VolumeDate d{};
    ByteCursor whole{std::span<const uint8_t>(image)};
    EXPECT_TRUE(whole.CopyTo(16 * 2048 + offsetInPvd, d.data(), d.size()));
    return d;
}

// What date(1) says the local fields and offset of a moment are in a zone:
// "YYYY MM DD hh mm ss +hhmm".
struct DateOfTool {
    // offsetMinutes is signed minutes east of UTC, such as -240 for New York in summer.
    int year, month, day, hour, minute, second, offsetMinutes;
};
// The zone goes to date(1) on its own command line, so this helper does not depend on the process
// TZ or on any ScopedTimeZone.
DateOfTool LocalDateFromTool(const std::string& zone, int64_t t) {
    const std::string out = RunOk("TZ=" + ShellQuote(zone) + " date -d @" + std::to_string(t) +
                                  " '+%Y %m %d %H %M %S %z'");
    DateOfTool d{};
    char sign = '+';
    int hhmm = 0;
    std::sscanf(out.c_str(), "%d %d %d %d %d %d %c%d", &d.year, &d.month, &d.day, &d.hour, &d.minute,
                &d.second, &sign, &hhmm);
    // "+hhmm" becomes minutes: "-0400" gives hhmm 400 and sign '-', so (4*60+0)*-1 = -240; "+0545"
    // gives 5*60+45 = 345.
    d.offsetMinutes = (hhmm / 100 * 60 + hhmm % 100) * (sign == '-' ? -1 : 1);
    return d;
}

// The files are stamped in UTC, so their moments are the k constants whatever zone the test runs
// in. The after-2038 file is optional because some tests run genisoimage, which cannot stamp it.
void MakeStampedFolder(const qvtest::TempDir& dir, bool withLate) {
    RunOk("mkdir -p " + ShellQuote(dir / "src"));
    RunOk("touch -d '2012-03-15 02:30:00 UTC' " + ShellQuote(dir / "src/f"));
    RunOk("touch -d '2012-07-04 12:00:00 UTC' " + ShellQuote(dir / "src/summer"));
    RunOk("touch -d '2012-01-04 12:00:00 UTC' " + ShellQuote(dir / "src/winter"));
    if (withLate) RunOk("touch -d '2040-05-06 07:08:09 UTC' " + ShellQuote(dir / "src/late"));
}

TEST(Dates, FileTimeArithmetic) {
    // FILETIME counts 100-nanosecond ticks from 1601-01-01, so the Unix epoch is
    // 116444736000000000 ticks.
    EXPECT_EQ(FileTimeTicks(UnixTimeToFileTime(0)), 116444736000000000ull);
    EXPECT_EQ(FileTimeToUnixTime(FileTimeFromTicks(116444736000000000ull)), 0);
    // Python: (datetime(2040,5,6,7,8,9) - datetime(1601,1,1)).total_seconds() * 10**7
    const std::string python = RunOk(
        "python3 -c 'import datetime as d; print(int((d.datetime(2040,5,6,7,8,9) - "
        "d.datetime(1601,1,1)).total_seconds()) * 10**7)'");
    EXPECT_EQ(FileTimeTicks(UnixTimeToFileTime(kAfter2038)), std::stoull(python));
    // 9999999 ticks is 0.9999999 s, which is truncated, so the result still reads as kAfter2038.
    EXPECT_EQ(FileTimeToUnixTime(FileTimeFromTicks(std::stoull(python) + 9999999)), kAfter2038);
    // Before 1601 holds at FILETIME 0; sub-second parts round down.
    EXPECT_EQ(FileTimeTicks(UnixTimeToFileTime(-kFileTimeEpochOffsetSeconds - 1)), 0u);
    EXPECT_EQ(FileTimeToUnixTime(FileTimeFromTicks(0)), -kFileTimeEpochOffsetSeconds);
    // The largest second count saturates to the largest tick count instead of overflowing.
    EXPECT_EQ(FileTimeTicks(UnixTimeToFileTime(INT64_MAX)), UINT64_MAX);
}

TEST(Dates, ClampToThirtyTwoBitsInsteadOfWrapping) {
    // kAfter2038 is above INT32_MAX, so it clamps to the limit; its negative clamps to INT32_MIN.
    EXPECT_EQ(ClampUnixTimeTo32(kAfter2038), INT32_MAX);
    EXPECT_EQ(ClampUnixTimeTo32(-kAfter2038), INT32_MIN);
    EXPECT_EQ(ClampUnixTimeTo32(kSummer), static_cast<int32_t>(kSummer));
}

TEST(Dates, OffsetInForceAtTheMoment) {
    ScopedTimeZone zone("America/New_York");
    EXPECT_EQ(GetUtcOffsetSecondsAt(kSummer), -4 * 3600);
    EXPECT_EQ(GetUtcOffsetSecondsAt(kWinter), -5 * 3600);
    // May 2040 is read with daylight-saving rules (-4h), so zone rules are applied beyond 2038
    // too.
    EXPECT_EQ(GetUtcOffsetSecondsAt(kAfter2038), -4 * 3600);
    const int64_t now = GetUtcOffsetSeconds();
    EXPECT_TRUE(now == -4 * 3600 || now == -5 * 3600);
}

TEST(Dates, RecordDateOfTheSpecExampleReadsTheSameInEveryZone) {
    for (const char* zoneName : kZones) {
        ScopedTimeZone zone(zoneName);
        // Year 112 with offset 32 is 2012-03-15 10:30 at +08:00 (32*15 min), which is 02:30 UTC.
        // The offset byte, not the reader's zone, decides the moment.
        EXPECT_EQ(IsoRecordDateToUnixTime(Record({112, 3, 15, 10, 30, 0, 32})), kWorkedExample) << zoneName;
        FILETIME ft;
        ASSERT_TRUE(IsoRecordDateToFileTime(Record({112, 3, 15, 10, 30, 0, 32}), ft));
        EXPECT_EQ(FileTimeTicks(ft), FileTimeTicks(UnixTimeToFileTime(kWorkedExample))) << zoneName;
    }
}

TEST(Dates, RecordDatesOutOfRangeReadAsNotSet) {
    struct Row {
        const char* name;
        RecordDate date;
    };
    const Row rows[] = {
        {"all zero", Record({0, 0, 0, 0, 0, 0, 0})},
        {"month 13", Record({112, 13, 1, 0, 0, 0, 0})},
        {"day 0", Record({112, 3, 0, 0, 0, 0, 0})},
        {"Feb 30", Record({112, 2, 30, 0, 0, 0, 0})},
        {"Feb 29 of a common year", Record({113, 2, 29, 0, 0, 0, 0})},
        {"hour 24", Record({112, 3, 1, 24, 0, 0, 0})},
        {"minute 60", Record({112, 3, 1, 0, 60, 0, 0})},
        {"second 60", Record({112, 3, 1, 0, 0, 60, 0})},
    };
    // Each bad date reads as 0. The FILETIME output starts at 5 ticks, so the checks below show
    // that a refused date also clears the output to 0.
    for (const Row& row : rows) {
        EXPECT_EQ(IsoRecordDateToUnixTime(row.date), 0) << row.name;
        FILETIME ft = FileTimeFromTicks(5);
        EXPECT_FALSE(IsoRecordDateToFileTime(row.date, ft)) << row.name;
        EXPECT_EQ(FileTimeTicks(ft), 0u) << row.name;
    }
    // 2012-02-29 00:00 UTC is 15 days and 2.5 hours before kWorkedExample: 1331778600 - 1305000 =
    // 1330473600.
    EXPECT_EQ(IsoRecordDateToUnixTime(Record({112, 2, 29, 0, 0, 0, 0})), 1330473600);  // a leap day
    // Too short a span.
    const uint8_t six[6] = {112, 3, 15, 10, 30, 0};
    // A span shorter than seven bytes is refused and reads as 0, like an unset date.
    EXPECT_EQ(IsoRecordDateToUnixTime(six), 0);
}

TEST(Dates, OffsetBytesOutsideTheStandardRangeCountAsZero) {
    const int64_t utc = IsoRecordDateToUnixTime(Record({112, 3, 15, 2, 30, 0, 0}));
    EXPECT_EQ(utc, kWorkedExample);
    // The offset range taken is -48..52 (-12h..+13h); 53 and -49 are read as offset 0.
    EXPECT_EQ(IsoRecordDateToUnixTime(Record({112, 3, 15, 2, 30, 0, 53})), utc);
    EXPECT_EQ(IsoRecordDateToUnixTime(Record({112, 3, 15, 2, 30, 0, -49})), utc);
    // An offset of 52 is 13h east, so the same local fields are 52*900 = 46800 s earlier in UTC.
    EXPECT_EQ(IsoRecordDateToUnixTime(Record({112, 3, 15, 2, 30, 0, 52})), utc - 52 * 900);
    EXPECT_EQ(IsoRecordDateToUnixTime(Record({112, 3, 15, 2, 30, 0, -48})), utc + 48 * 900);
    // A volume offset of 100 is outside the range, so it is read as zero and gives the same moment
    // as UTC.
    EXPECT_EQ(IsoVolumeDateToUnixTime(Volume("2012031502300000", 100)), utc);
}

// genisoimage writes each file's local date with the offset of that moment;
// xorriso writes UTC. Both must read back as the stamped moment whatever zone
// the image was made in and whatever zone reads it.
TEST(Dates, RecordDatesOfImagesMadeByRealToolsInEveryZone) {
    qvtest::TempDir dir;
    MakeStampedFolder(dir, true);
    const std::map<std::string, int64_t> expected = {
        {"F.", kWorkedExample}, {"SUMMER.", kSummer}, {"WINTER.", kWinter}, {"LATE.", kAfter2038}};
    for (const char* writerZone : kZones) {
        const std::string genIso = dir / (std::string("g") + std::to_string(&writerZone - kZones) + ".iso");
        // TZ goes only to the image tool, so the writer's zone is set there; the reader's zone
        // comes from the ScopedTimeZone inside the loop below.
        RunOk("cd " + ShellQuote(dir.path()) + " && TZ=" + writerZone + " genisoimage -quiet -o " +
              ShellQuote(genIso) + " src");
        const std::string xorrisoIso = dir / (std::string("x") + std::to_string(&writerZone - kZones) + ".iso");
        RunOk("cd " + ShellQuote(dir.path()) + " && TZ=" + writerZone + " xorriso -as mkisofs -quiet -o " +
              ShellQuote(xorrisoIso) + " src 2>&1");
        const auto genDates = RootRecordDates(genIso);
        const auto xorrisoDates = RootRecordDates(xorrisoIso);
        // Every image is read in every zone, nine pairings per tool, because the offset byte alone
        // must place the moment.
        for (const char* readerZone : kZones) {
            ScopedTimeZone zone(readerZone);
            for (const auto& [name, moment] : expected) {
                // The count is checked before at(), because at() throws on a missing name.
                ASSERT_EQ(xorrisoDates.count(name), 1u) << name;
                EXPECT_EQ(IsoRecordDateToUnixTime(xorrisoDates.at(name)), moment)
                    << "xorriso " << writerZone << " read in " << readerZone << ": " << name;
                // genisoimage's own dates after 2038 carry a garbage offset byte.
                if (name == "LATE.") continue;
                ASSERT_EQ(genDates.count(name), 1u) << name;
                EXPECT_EQ(IsoRecordDateToUnixTime(genDates.at(name)), moment)
                    << "genisoimage " << writerZone << " read in " << readerZone << ": " << name;
            }
        }
    }
}

// Our writer gives the same bytes as genisoimage, which stamps local time with
// the offset of the file's own moment (summer dates keep their summer offset).
TEST(Dates, RecordDatesWeWriteMatchGenisoimage) {
    qvtest::TempDir dir;
    MakeStampedFolder(dir, false);
    for (const char* zoneName : kZones) {
        // One image path is reused and overwritten for each zone.
        const std::string iso = dir / "g.iso";
        RunOk("cd " + ShellQuote(dir.path()) + " && TZ=" + zoneName + " genisoimage -quiet -o g.iso src");
        const auto dates = RootRecordDates(iso);
        // The scope is opened after genisoimage runs, so our writer sees the same zone that
        // genisoimage was given.
        ScopedTimeZone zone(zoneName);
        for (const auto& [name, moment] :
             std::map<std::string, int64_t>{{"F.", kWorkedExample}, {"SUMMER.", kSummer}, {"WINTER.", kWinter}}) {
            RecordDate ours{};
            ASSERT_TRUE(UnixTimeToIsoRecordDate(moment, ours));
            EXPECT_EQ(ours, dates.at(name)) << zoneName << " " << name;
            RecordDate fromFileTime{};
            // Going through FILETIME must give the same bytes as starting from Unix seconds.
            ASSERT_TRUE(FileTimeToIsoRecordDate(UnixTimeToFileTime(moment), fromFileTime));
            EXPECT_EQ(fromFileTime, ours) << zoneName << " " << name;
        }
    }
}

// Moments genisoimage cannot stamp (after 2038) are checked against date(1).
TEST(Dates, RecordAndVolumeDatesWeWriteMatchDateInEveryZone) {
    for (const char* zoneName : kZones) {
        // -86400*365 is 1969-01-01 00:00 UTC, a moment before the epoch.
        for (int64_t moment : {kSummer, kWinter, kAfter2038, int64_t{-86400 * 365}}) {
            const DateOfTool tool = LocalDateFromTool(zoneName, moment);
            ScopedTimeZone zone(zoneName);
            RecordDate rec{};
            ASSERT_TRUE(UnixTimeToIsoRecordDate(moment, rec));
            // Year minus 1900 and minutes divided by 15 turn date(1)'s output into record bytes,
            // e.g. 2040 becomes 140 and -300 minutes becomes -20.
            EXPECT_EQ(rec, Record({tool.year - 1900, tool.month, tool.day, tool.hour, tool.minute, tool.second,
                                   tool.offsetMinutes / 15}))
                << zoneName << " " << moment;
            EXPECT_EQ(IsoRecordDateToUnixTime(rec), moment);

            VolumeDate vol{};
            ASSERT_TRUE(UnixTimeToIsoVolumeDate(moment, vol));
            char digits[32];
            // Hundredths are written as "00", since the moments are whole seconds.
            std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", tool.year, tool.month, tool.day,
                          tool.hour, tool.minute, tool.second);
            EXPECT_EQ(vol, Volume(digits, tool.offsetMinutes / 15)) << zoneName << " " << moment;
            EXPECT_EQ(IsoVolumeDateToUnixTime(vol), moment);
        }
    }
}

TEST(Dates, VolumeDatesOfXorrisoImages) {
    qvtest::TempDir dir;
    MakeStampedFolder(dir, false);
    // --modification-date is taken as UTC and written with offset 0.
    RunOk("cd " + ShellQuote(dir.path()) +
          " && xorriso -as mkisofs -quiet --modification-date=2040050607080900 -o v.iso src 2>&1");
    for (const char* zoneName : kZones) {
        ScopedTimeZone zone(zoneName);
        // Bytes 813 and 830 are the creation and modification dates; both must read as the given
        // UTC moment.
        EXPECT_EQ(IsoVolumeDateToUnixTime(VolumeDateAt(dir / "v.iso", 813)), kAfter2038) << zoneName;
        EXPECT_EQ(IsoVolumeDateToUnixTime(VolumeDateAt(dir / "v.iso", 830)), kAfter2038) << zoneName;
    }
}

// xorriso's own -volume_date takes local times of its zone (both seasons and
// one after 2038); the moment each stands for is what date(1) makes of the
// same local time, whatever zone the reader runs in.
TEST(Dates, VolumeDatesSetByXorrisoVolumeDate) {
    qvtest::TempDir dir;
    MakeStampedFolder(dir, false);
    struct Field {
        const char* type;
        uint64_t offsetInPvd;   // ECMA-119 8.4: creation, modification, expiration, effective
        const char* local;      // xorriso's form
        const char* forDate;    // date(1)'s form of the same local time
    };
    const Field fields[] = {
        {"c", 813, "2040.05.06.070809", "2040-05-06 07:08:09"},
        {"m", 830, "2012.07.04.120000", "2012-07-04 12:00:00"},
        {"x", 847, "2012.01.04.120000", "2012-01-04 12:00:00"},
        {"f", 864, "2012.03.15.023000", "2012-03-15 02:30:00"},
    };
    for (const char* writerZone : kZones) {
        // The old image is removed so each zone's run starts with no image at the output path.
        std::string command = "cd " + ShellQuote(dir.path()) + " && rm -f v.iso && TZ=" + writerZone +
                              " xorriso -outdev v.iso";
        for (const Field& f : fields) command += std::string(" -volume_date ") + f.type + " " + f.local;
        RunOk(command + " -map src / -commit 2>&1");
        for (const Field& f : fields) {
            // date(1) run in the writer's zone turns the same local time into Unix seconds, giving
            // the expected moment for each field.
            const int64_t moment = std::stoll(
                RunOk("TZ=" + std::string(writerZone) + " date -d '" + f.forDate + "' +%s"));
            for (const char* readerZone : kZones) {
                ScopedTimeZone zone(readerZone);
                EXPECT_EQ(IsoVolumeDateToUnixTime(VolumeDateAt(dir / "v.iso", f.offsetInPvd)), moment)
                    << f.type << " written in " << writerZone << ", read in " << readerZone;
            }
        }
    }
}

// genisoimage stamps the volume with the current local time and offset; read
// back it must be now, and our writer must give the same 17 bytes for it.
TEST(Dates, VolumeDateOfGenisoimageIsNowAndRoundTrips) {
    qvtest::TempDir dir;
    MakeStampedFolder(dir, false);
    for (const char* zoneName : kZones) {
        // The current time taken before and after the run brackets the stamp; the extra second of
        // slack below covers a second boundary passed during the run.
        const int64_t before = time(nullptr);
        RunOk("cd " + ShellQuote(dir.path()) + " && TZ=" + zoneName + " genisoimage -quiet -o g.iso src");
        const int64_t after = time(nullptr);
        const VolumeDate created = VolumeDateAt(dir / "g.iso", 813);
        ScopedTimeZone zone(zoneName);
        const int64_t t = IsoVolumeDateToUnixTime(created);
        EXPECT_GE(t, before - 1) << zoneName;
        EXPECT_LE(t, after + 1) << zoneName;
        VolumeDate ours{};
        ASSERT_TRUE(UnixTimeToIsoVolumeDate(t, ours));
        // Only the 14 date-and-time digits and the offset byte are compared; the two hundredths
        // digits are skipped.
        EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + 14, created.begin())) << zoneName;
        EXPECT_EQ(ours[16], created[16]) << zoneName;
    }
}

TEST(Dates, VolumeDatesNotSetOrInvalidReadAsZero) {
    struct Row {
        const char* name;
        VolumeDate date;
        int64_t expected;
    };
    // Only all-zero digits mean "not set"; any other digit string must form a real calendar date,
    // or it too reads as 0.
    const Row rows[] = {
        {"all zero digits", Volume("0000000000000000", 0), 0},
        {"letter among the first 14", Volume("20120315A0300000", 0), 0},
        {"blank in the seconds", Volume("201203150230 000", 0), 0},
        {"year 0 with a time", Volume("0000031502300000", 0), 0},
        {"month 13", Volume("2012131502300000", 0), 0},
        {"day 0", Volume("2012030002300000", 0), 0},
        {"Apr 31", Volume("2012043102300000", 0), 0},
        {"hour 24", Volume("2012031524300000", 0), 0},
        {"hundredths not looked at", Volume("20120315023000XY", 0), kWorkedExample},
        {"worked example in +8", Volume("2012031510300000", 32), kWorkedExample},
    };
    for (const Row& row : rows) EXPECT_EQ(IsoVolumeDateToUnixTime(row.date), row.expected) << row.name;
    const uint8_t tooShort[16] = {};
    // Sixteen bytes are one short of a volume date, so the input is refused.
    EXPECT_EQ(IsoVolumeDateToUnixTime(tooShort), 0);
    uint8_t out[16];
    // Output buffers one byte short make the writers return false.
    EXPECT_FALSE(UnixTimeToIsoVolumeDate(0, out));
    uint8_t outRec[6];
    EXPECT_FALSE(UnixTimeToIsoRecordDate(0, outRec));
}

TEST(Dates, ZonesTheOffsetByteCannotCarryAreWrittenAsUtc) {
    struct Row {
        const char* zone;
        int64_t moment;
    };
    const Row rows[] = {
        {"XYZ-05:20:30", kSummer},                // not a multiple of 15 minutes
        {"Pacific/Kiritimati", kSummer},          // +14:00, beyond +13:00
    };
    for (const Row& row : rows) {
        ScopedTimeZone zone(row.zone);
        RecordDate rec{};
        ASSERT_TRUE(UnixTimeToIsoRecordDate(row.moment, rec));
        // Offsets the byte cannot carry fall back to UTC fields with offset 0, so 12:00 UTC stays
        // 12:00.
        EXPECT_EQ(rec, Record({112, 7, 4, 12, 0, 0, 0})) << row.zone;
        EXPECT_EQ(IsoRecordDateToUnixTime(rec), row.moment) << row.zone;
        VolumeDate vol{};
        ASSERT_TRUE(UnixTimeToIsoVolumeDate(row.moment, vol));
        EXPECT_EQ(vol, Volume("2012070412000000", 0)) << row.zone;
    }
    ScopedTimeZone nepal("Asia/Kathmandu");   // +05:45 is carried
    RecordDate rec{};
    ASSERT_TRUE(UnixTimeToIsoRecordDate(kSummer, rec));
    // Kathmandu is +05:45, so 12:00 UTC is 17:45 local and 345/15 gives offset 23.
    EXPECT_EQ(rec, Record({112, 7, 4, 17, 45, 0, 23}));
}

TEST(Dates, MomentsBeyondTheRecordRangeHoldAtItsLimits) {
    ScopedTimeZone zone("UTC");
    RecordDate rec{};
    // 2^40 seconds is far past 2155 (year byte 255), so the fields hold at the last second of that
    // year.
    ASSERT_TRUE(UnixTimeToIsoRecordDate(int64_t{1} << 40, rec));
    EXPECT_EQ(rec, Record({255, 12, 31, 23, 59, 59, 0}));
    ASSERT_TRUE(UnixTimeToIsoRecordDate(-int64_t{3000000000}, rec));  // 1874
    EXPECT_EQ(rec, Record({0, 1, 1, 0, 0, 0, 0}));
    VolumeDate vol{};
    ASSERT_TRUE(UnixTimeToIsoVolumeDate(int64_t{1} << 40, vol));
    // The volume form holds up to year 9999, so its limit is later than the record's.
    EXPECT_EQ(vol, Volume("9999123123595900", 0));
    // The extremes of 64-bit seconds, in a zone with an offset, hold at the limits too.
    ScopedTimeZone shanghai("Asia/Shanghai");
    ASSERT_TRUE(UnixTimeToIsoRecordDate(INT64_MAX, rec));
    EXPECT_EQ(rec, Record({255, 12, 31, 23, 59, 59, 0}));
    ASSERT_TRUE(UnixTimeToIsoRecordDate(INT64_MIN, rec));
    EXPECT_EQ(rec, Record({0, 1, 1, 0, 0, 0, 0}));
    ASSERT_TRUE(UnixTimeToIsoVolumeDate(INT64_MIN, vol));
    EXPECT_EQ(vol, Volume("0001010100000000", 0));
    // INT64_MIN converts to the earliest FILETIME, 0, without overflowing.
    EXPECT_EQ(FileTimeTicks(UnixTimeToFileTime(INT64_MIN)), 0u);
    // A FILETIME the system cannot convert stands for now.
    const int64_t before = time(nullptr);
    ASSERT_TRUE(FileTimeToIsoRecordDate(FileTimeFromTicks(0x8000000000000000ull), rec));
    const int64_t t = IsoRecordDateToUnixTime(rec);
    EXPECT_GE(t, before - 1);
    EXPECT_LE(t, time(nullptr) + 1);
}

TEST(Dates, FormatRecordDateTextInLocalTime) {
    const RecordDate example = Record({112, 3, 15, 10, 30, 0, 32});
    struct Row {
        const char* zone;
        const char16_t* text;
    };
    const Row rows[] = {
        {"UTC", u"2012-03-15 02:30"},
        {"Asia/Shanghai", u"2012-03-15 10:30"},
        {"America/New_York", u"2012-03-14 22:30"},
    };
    for (const Row& row : rows) {
        ScopedTimeZone zone(row.zone);
        EXPECT_EQ(FormatRecordDateText(example), row.text) << row.zone;
    }
    // An all-zero date is still shown from its fields; only impossible fields are shown as
    // question marks.
    EXPECT_EQ(FormatRecordDateText(Record({0, 0, 0, 0, 0, 0, 0})), u"1900-00-00 00:00");
    // Fields no calendar holds come of damage: never shown as a date.
    EXPECT_EQ(FormatRecordDateText(Record({0, 240, 125, 54, 109, 0, 0})), u"\?\?\?\?-\?\?-\?\? \?\?:\?\?");
    EXPECT_EQ(FormatRecordDateText(Record({112, 2, 30, 10, 30, 0, 0})), u"\?\?\?\?-\?\?-\?\? \?\?:\?\?");
}

TEST(Dates, SystemTimeConversions) {
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(UnixTimeToFileTime(kWorkedExample), st));
    EXPECT_EQ(st.wYear, 2012);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wDayOfWeek, 4);  // Thursday
    EXPECT_EQ(st.wHour, 2);
    EXPECT_EQ(st.wMinute, 30);
    FILETIME ft;
    // 250 ms is 250 * 10000 = 2500000 ticks, added to the whole-second time.
    st.wMilliseconds = 250;
    ASSERT_TRUE(SystemTimeToFileTime(st, ft));
    EXPECT_EQ(FileTimeTicks(ft), FileTimeTicks(UnixTimeToFileTime(kWorkedExample)) + 2500000);
    st.wMonth = 13;
    EXPECT_FALSE(SystemTimeToFileTime(st, ft));
    // The same FILETIME with the top bit set that stood for "now" earlier is refused here.
    EXPECT_FALSE(FileTimeToSystemTime(FileTimeFromTicks(0x8000000000000000ull), st));
}

TEST(Dates, LocalToUtcUsesTheRulesOfThatDate) {
    ScopedTimeZone zone("America/New_York");
    struct Row {
        const char* name;
        SYSTEMTIME local;
        int64_t expected;
    };
    // SYSTEMTIME fields are year, month, day of week, day, hour, minute, second, milliseconds; the
    // day of week is ignored as input. Summer 08:00 EDT and winter 07:00 EST are both 12:00 UTC.
    const Row rows[] = {
        {"summer", {2012, 7, 0, 4, 8, 0, 0, 0}, kSummer},
        {"winter", {2012, 1, 0, 4, 7, 0, 0, 0}, kWinter},
        {"after 2038", {2040, 5, 0, 6, 3, 8, 9, 0}, kAfter2038},
        // 02:30 on 2012-03-11 does not exist; read with the old offset (EST).
        {"skipped hour", {2012, 3, 0, 11, 2, 30, 0, 0}, 1331451000},
        // 01:30 on 2012-11-04 happens twice; the first (EDT) is taken.
        {"repeated hour", {2012, 11, 0, 4, 1, 30, 0, 0}, 1352007000},
    };
    for (const Row& row : rows) {
        SYSTEMTIME utc;
        ASSERT_TRUE(LocalToUtcSystemTime(row.local, utc)) << row.name;
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(utc, ft));
        EXPECT_EQ(FileTimeToUnixTime(ft), row.expected) << row.name;
    }
    SYSTEMTIME bad{2012, 2, 0, 30, 0, 0, 0, 0}, utc;
    // February 30 does not exist, so the conversion fails.
    EXPECT_FALSE(LocalToUtcSystemTime(bad, utc));
}

TEST(Dates, StatFileReadsSizeTimesAndReadOnly) {
    qvtest::TempDir dir;
    // A non-ASCII name checks that the UTF-16 path reaches the file system as the same name.
    const std::string path = dir / "é file";
    qvtest::WriteFileText(path, "12345");
    RunOk("touch -d '2040-05-06 07:08:09 UTC' " + ShellQuote(path));
    // Mode 0444 leaves no write bit, which is what isReadOnly reports.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const std::u16string wide = u"" + std::u16string(dir.path().begin(), dir.path().end()) + u"/\u00e9 file";
    FileStatus status;
    ASSERT_EQ(StatFileW(wide, status), 0);
    EXPECT_EQ(status.sizeBytes, 5u);
    EXPECT_EQ(status.modifiedTime, kAfter2038);
    EXPECT_TRUE(status.isReadOnly);
    EXPECT_FALSE(status.isDirectory);
    const std::u16string folder(dir.path().begin(), dir.path().end());
    ASSERT_EQ(StatFileW(folder, status), 0);
    EXPECT_TRUE(status.isDirectory);
    EXPECT_FALSE(status.isReadOnly);
    EXPECT_EQ(StatFileW(folder + u"/missing", status), -1);
    // A failed stat returns -1 and leaves the reason in the platform last-error value.
    EXPECT_EQ(platform::GetLastError(), platform::kErrorFileNotFound);
}

TEST(Dates, NewItemTimePrefersTheDocumentsFixedTime) {
    // A nonzero argument is returned as it stands; zero falls back to the current clock, which is
    // bracketed below.
    EXPECT_EQ(GetNewItemTime(1000000000), 1000000000);
    const int64_t before = time(nullptr);
    const int64_t t = GetNewItemTime(0);
    EXPECT_GE(t, before);
    EXPECT_LE(t, time(nullptr));
}

}  // namespace

namespace {

TEST(Dates, TimeFixedSettingStampsNewItems) {
    qvtest::TempDir config;
    // Points the settings store at a fresh folder, so TimeFixed starts unset and the user's
    // settings are not touched.
    setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
    ASSERT_TRUE(foundation::WriteSettingDword(u"TimeFixed", 1000000000));
    EXPECT_EQ(foundation::GetFixedTime(), 1000000000);
    EXPECT_EQ(foundation::GetNewItemTime(0), 1000000000);
    // A nonzero argument still takes priority over the fixed setting.
    EXPECT_EQ(foundation::GetNewItemTime(1234), 1234);
    // date -u -d @1000000000 says 2001-09-09 01:46:40.
    EXPECT_EQ(qvtest::RunOk("date -u -d @1000000000 '+%Y-%m-%d %H:%M:%S'"), "2001-09-09 01:46:40\n");
    ScopedTimeZone zone("UTC");
    std::array<uint8_t, 7> rec{};
    ASSERT_TRUE(foundation::UnixTimeToIsoRecordDate(foundation::GetNewItemTime(0), rec));
    // 2001-09-09 01:46:40 UTC becomes year byte 101 (2001-1900) with offset 0.
    EXPECT_EQ(rec, (std::array<uint8_t, 7>{101, 9, 9, 1, 46, 40, 0}));
    // Removes the folder setting so later reads of settings in the process do not use the temp
    // folder.
    unsetenv("QV_CONFIG_DIR");
}

}  // namespace

namespace {

// Arbitrary bytes and arbitrary 64-bit moments: every conversion returns
// cleanly (the sanitizers watch the arithmetic), and whatever a valid record
// date decodes to encodes back to the same moment in UTC.
TEST(Dates, ArbitraryInputConvertsCleanly) {
    ScopedTimeZone zone("America/New_York");
    // A fixed seed makes every run produce the same 20000 inputs.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        // Xorshift64 steps; a nonzero state never becomes zero.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 20000; ++i) {
        std::array<uint8_t, 17> bytes{};
        for (auto& b : bytes) b = static_cast<uint8_t>(next());
        // Every other input has ASCII digits in its first 16 bytes, so volume parsing gets past
        // the digit check and reaches the calendar checks.
        if (i % 2 == 0) {
            for (size_t k = 0; k < 16; ++k) bytes[k] = static_cast<uint8_t>('0' + next() % 10);
        }
        (void)foundation::IsoVolumeDateToUnixTime(bytes);
        (void)foundation::FormatRecordDateText(std::span<const uint8_t>(bytes).first(7));
        const int64_t t = foundation::IsoRecordDateToUnixTime(std::span<const uint8_t>(bytes).first(7));
        // Any decoded moment other than 0 must encode in UTC and decode back to the same moment.
        if (t != 0) {
            std::array<uint8_t, 7> back{};
            ScopedTimeZone utc("UTC");
            ASSERT_TRUE(foundation::UnixTimeToIsoRecordDate(t, back));
            EXPECT_EQ(foundation::IsoRecordDateToUnixTime(back), t);
        }
        // Shifting by a random 0..63 bits spreads the moments over every magnitude, from small to
        // near the 64-bit limits; the negation covers both signs.
        const int64_t moment = static_cast<int64_t>(next() >> (next() % 64));
        for (int64_t m : {moment, -moment}) {
            std::array<uint8_t, 7> rec{};
            std::array<uint8_t, 17> vol{};
            ASSERT_TRUE(foundation::UnixTimeToIsoRecordDate(m, rec));
            ASSERT_TRUE(foundation::UnixTimeToIsoVolumeDate(m, vol));
            foundation::SYSTEMTIME st;
            (void)foundation::FileTimeToSystemTime(foundation::UnixTimeToFileTime(m), st);
            (void)foundation::GetUtcOffsetSecondsAt(m);
        }
    }
}

}  // namespace
