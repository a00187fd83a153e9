// Product information: version texts and reading a version number back.

#include <gtest/gtest.h>

#include "common/app/tsAppInfo.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "support/TestSupport.h"

TEST(AppInfo, VersionTexts)
{
    // The last two digits are the minor part: 420 gives v4.20 and 1005 gives v10.05.
    EXPECT_EQ(TtsAppInfo::ShortVerStr(420), QString("v4.20"));
    EXPECT_EQ(TtsAppInfo::ShortVerStr(1005), QString("v10.05"));
    // The range ends 99 below the next hundred up: 420 + 99 = 519 gives v5.19.
    EXPECT_EQ(TtsAppInfo::VerRange(420), QString("v4.20 - v5.19"));
    // The executable's version text is fixed for the build, so the test expects it literally.
    EXPECT_EQ(TtsAppInfo::LongVerStrExe(), QString("v4.20.20160424.8"));
    EXPECT_EQ(TtsAppInfo::LongVerStr(1005, 12, QDate(2020, 1, 2)), QString("v10.05.20200102.12"));
}

TEST(AppInfo, NamesUseTheTitleText)
{
    // The provider that was replaced is restored at the end, so other tests keep their texts.
    const TMlsTextProvider previous =
        SetMlsTextProvider([](const QString& ACode) { return ACode == "403\\AppTitle" ? "Title X" : ACode; });
    EXPECT_EQ(TtsAppInfo::AppNameL(false), QString("Title X"));
    EXPECT_EQ(TtsAppInfo::AppNameL(true), QString("Title X v4.20"));
    EXPECT_EQ(TtsAppInfo::ExeFullName(), QString("Title X v4.20.20160424.8,Product of Tessel, Release Date: 2016-04-24"));
    SetMlsTextProvider(previous);
}

TEST(AppInfo, TheFullNameSpeaksTheUsersLanguage)
{
    const struct {
        const char* Format;  // the text of the full name's code; null: none
        QString Expected;
    } cases[] = {
        {nullptr, QString("Title X v4.20.20160424.8,Product of Tessel, Release Date: 2016-04-24")},
        {"", QString("Title X v4.20.20160424.8,Product of Tessel, Release Date: 2016-04-24")},
        {"%s %s，%s 出品，发布日期：%s", QString::fromUtf8("Title X v4.20.20160424.8，Tessel 出品，发布日期：2016-04-24")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format ? c.Format : "(none)");
        const TMlsTextProvider previous = SetMlsTextProvider([&c](const QString& ACode) -> QString {
            if (ACode == "403\\AppTitle")
                return "Title X";
            if (ACode == "403\\ExeFullName" && c.Format)
                return QString::fromUtf8(c.Format);
            return ACode;
        });
        EXPECT_EQ(TtsAppInfo::ExeFullName(), c.Expected);
        SetMlsTextProvider(previous);
    }
}

TEST(AppInfo, VerStrToVer)
{
    const struct {
        const char* Text;
        int Ver;
        bool Warns;
    } cases[] = {
        {"v4.20.20160424.8", 420, false},
        {"v10.05", 1005, false},
        {"4.20", 20, false},   // no "v": only the minor part
        {"v4.2", 42, false},   // fewer than two minor characters at the end
        {"", 0, true},
        {"version", 0, true},  // nothing between "v" and "."
        {"vx.yz", 0, true},
    };
    const QString logFile = logger()->LogFileName();
    for (const auto& c : cases) {
        // Counts the warning lines in the log before and after each parse, so every case must add
        // exactly one warning when invalid and none otherwise.
        const int before = QString::fromUtf8(ReadWholeFile(logFile)).count("Invalid Version string:");
        // "4.20" gives 20 and "v4.2" gives 42, as listed in the table above.
        EXPECT_EQ(TtsAppInfo::VerStrToVer(QString::fromUtf8(c.Text)), c.Ver) << c.Text;
        const int after = QString::fromUtf8(ReadWholeFile(logFile)).count("Invalid Version string:");
        EXPECT_EQ(after - before, c.Warns ? 1 : 0) << c.Text;
    }
}
