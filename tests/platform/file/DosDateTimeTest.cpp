#include "platform/file/DosDateTime.h"

#include <gtest/gtest.h>

namespace {

struct DosCase
{
    const char *label;
    QDateTime local;
    std::errc error; // std::errc() for none
    uint16_t date;
    uint16_t time;
};

void PrintTo(const DosCase &c, std::ostream *os)
{
    *os << c.label;
}

class DosDateTimeConversion : public ::testing::TestWithParam<DosCase>
{};

// Expected words as Python's zipfile writes them for the same time stamps.
TEST_P(DosDateTimeConversion, MatchesTheArchiveFormat)
{
    const DosCase &c = GetParam();
    uint16_t date = 0xBEEF;
    uint16_t time = 0xBEEF;
    const std::error_code error = DosDateTime::fromDateTime(c.local, date, time);
    if (c.error == std::errc()) {
        EXPECT_FALSE(error) << error.message();
    } else {
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
}

INSTANTIATE_TEST_SUITE_P(
    DosDateTime, DosDateTimeConversion,
    ::testing::Values(
        DosCase {"First", QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0)), std::errc(), 33, 0},
        DosCase {"Afternoon", QDateTime(QDate(2024, 3, 3), QTime(13, 5, 9)), std::errc(), 22627,
                 26788},
        DosCase {"Last", QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58)), std::errc(), 65439,
                 49021},
        DosCase {"TooEarly", QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59)),
                 std::errc::result_out_of_range, 0xBEEF, 0xBEEF},
        DosCase {"TooLate", QDateTime(QDate(2108, 1, 1), QTime(0, 0, 0)),
                 std::errc::result_out_of_range, 0xBEEF, 0xBEEF},
        DosCase {"Invalid", QDateTime(), std::errc::invalid_argument, 0xBEEF, 0xBEEF}),
    [](const ::testing::TestParamInfo<DosCase> &info) { return std::string(info.param.label); });

TEST(DosDateTime, CurrentLocalIsNow)
{
    const QDateTime before = QDateTime::currentDateTime();
    uint16_t date = 0;
    uint16_t time = 0;
    ASSERT_FALSE(DosDateTime::currentLocal(date, time));
    const QDateTime after = QDateTime::currentDateTime();
    const QDateTime decoded(QDate(1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F),
                            QTime(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2));
    EXPECT_GE(decoded, before.addSecs(-2));
    EXPECT_LE(decoded, after);
}

} // namespace
