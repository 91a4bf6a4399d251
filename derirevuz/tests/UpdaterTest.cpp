// The release check: time-stamp normalising, the comparison and its report,
// the build's own stamp, and the check without a web host.
#include "Updater.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

TEST(Updater, NormalizeTurnsMonthAndPaddedDayIntoSortableText)
{
  const struct
  {
    const char *stamp, *normalized;
  } cases[] = {
    {"Dec  2 2024 16:30:47", "2024-12-02 16:30:47"}, {"Dec 20 2024 10:00:00", "2024-12-20 10:00:00"},
    {"Jan  1 2025 00:00:00", "2025-01-01 00:00:00"}, {"Feb 28 2023 23:59:59", "2023-02-28 23:59:59"},
    {"Mar 10 2020 01:02:03", "2020-03-10 01:02:03"}, {"Apr 30 2021 12:00:00", "2021-04-30 12:00:00"},
    {"May  5 2022 05:05:05", "2022-05-05 05:05:05"}, {"Jun 15 2019 15:15:15", "2019-06-15 15:15:15"},
    {"Jul  4 2018 07:04:00", "2018-07-04 07:04:00"}, {"Aug 31 2017 08:31:00", "2017-08-31 08:31:00"},
    {"Sep  9 2016 09:09:09", "2016-09-09 09:09:09"}, {"Oct 31 2015 10:31:00", "2015-10-31 10:31:00"},
    {"Nov 11 2014 11:11:11", "2014-11-11 11:11:11"}, {"Xyz 20 2024 10:00:00", "2024-Xyz-20 10:00:00"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Updater::normalizeTimestamp(c.stamp), c.normalized) << c.stamp;
  }
  // A short text is padded, never read past its end.
  EXPECT_EQ(Updater::normalizeTimestamp("Dec").size(), 19u);
}

TEST(Updater, BuildTimestampHasTheCompilersForm)
{
  const std::string stamp = Updater::buildTimestamp();
  EXPECT_EQ(stamp.size(), 20u);
  EXPECT_TRUE(std::regex_match(stamp, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] "
                                                 "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
    << stamp;
}

TEST(Updater, ANewerReleaseIsAnnouncedAndAnOlderOrEqualOneIsNot)
{
  ::setenv("ZIZADOVI_WEB_HOST", "updates.example:8443", 1);
  const struct
  {
    const char *remote;
    bool newer;
  } cases[] = {
    {"Dec 20 2024 10:00:00", true},
    {"Dec  2 2024 16:30:47", false},
    {"Nov 30 2024 23:00:00", false},
    {"Dec  2 2024 16:30:48", true},
    {"Xyz 20 2024 10:00:00", true}, // letters sort after every digit
  };
  for (const auto &c : cases) {
    ::testing::internal::CaptureStderr();
    const bool result = Updater::checkTimestamp(c.remote, "Dec  2 2024 16:30:47");
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.newer) << c.remote;
    std::string expected = "[Updater] remote timestamp " + Updater::normalizeTimestamp(c.remote) +
                           "\n[Updater] local  timestamp 2024-12-02 16:30:47\n";
    if (c.newer) {
      expected += "\n<< New version available, please visit https://updates.example:8443/download/ >>\n\n";
    }
    EXPECT_EQ(out, expected) << c.remote;
  }
  ::unsetenv("ZIZADOVI_WEB_HOST");
}

TEST(Updater, AnEmptyOrShortReplyIsReportedAndCountsAsNoNewRelease)
{
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Updater::checkTimestamp("", "Dec  2 2024 16:30:47"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Updater] cannot read remote timestamp\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Updater::checkTimestamp("Dec 20 2024", "Dec  2 2024 16:30:47"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Updater] remote timestamp has incorrect format\n");
}

TEST(Updater, WithoutAWebHostNothingIsFetched)
{
  ::unsetenv("ZIZADOVI_WEB_HOST");
  EXPECT_EQ(Updater::webHost(), "");
  EXPECT_EQ(Updater::fetchRemoteTimestamp(), "");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Updater::check());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Updater] cannot read remote timestamp\n");
}
