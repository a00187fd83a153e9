// Texts the text service serves to our grid and rich-text layers.

#include <gtest/gtest.h>

#include "common/base/bwExc.h"
#include "common/mls/bwGridTexts.h"
#include "common/mls/bwMls.h"
#include "common/mls/bwRvaTexts.h"
#include "tests/common/tst_mls_fixture.h"

using mlsfixture::TMlsFixtureDb;
using mlsfixture::TServedFixture;

namespace {

TEST(MlsGridTexts, ConstantsHintsAndDialogs)
{
    // English is current. GridText looks under group 310, and a missing key comes back as its
    // code: group and name joined by a backslash.
    TServedFixture served(1033);
    EXPECT_EQ(GridText(QStringLiteral("SNoDataEh")), QStringLiteral("<No Records>"));
    EXPECT_EQ(GridText(QStringLiteral("SGroupingPanelText")), QStringLiteral("310\\SGroupingPanelText"));
    // Here FindWhat comes from group 311 and FmCap from 312, while actClose, actOk and actCancel
    // come from 401, as the rows and the returned code show.
    EXPECT_EQ(GridFindDlgText(QStringLiteral("FindWhat")), QStringLiteral("Fi&nd What:"));
    EXPECT_EQ(GridFindDlgText(QStringLiteral("actClose")), QStringLiteral("Close"));
    EXPECT_EQ(GridFilterDlgText(QStringLiteral("FmCap")), QStringLiteral("Custom filter"));
    EXPECT_EQ(GridFilterDlgText(QStringLiteral("actOk")), QStringLiteral("OK"));
    EXPECT_EQ(GridFilterDlgText(QStringLiteral("actCancel")), QStringLiteral("401\\actCancel"));

    // Ten hints. Only SFirstRecordEh and SRefreshRecordEh have rows, so the first and last
    // translate and the others stay codes.
    const QStringList defaults = GridNavigatorHints();
    ASSERT_EQ(defaults.size(), 10);
    EXPECT_EQ(defaults.first(), QStringLiteral("First record"));
    EXPECT_EQ(defaults.at(1), QStringLiteral("310\\SPriorRecordEh"));
    EXPECT_EQ(defaults.last(), QStringLiteral("Refresh data"));

    // Twelve empty strings. An empty entry takes the default hint, entry 1 replaces its hint, and
    // entries past the tenth are dropped.
    QStringList own(12);
    own[1] = QStringLiteral("Back");
    own[11] = QStringLiteral("ignored");
    const QStringList mixed = GridNavigatorHints(own);
    ASSERT_EQ(mixed.size(), 10);
    EXPECT_EQ(mixed.at(0), QStringLiteral("First record"));
    EXPECT_EQ(mixed.at(1), QStringLiteral("Back"));
}

TEST(MlsGridTexts, FollowTheCurrentService)
{
    {
        TServedFixture served(2052);
        EXPECT_EQ(GridText(QStringLiteral("SNoDataEh")), QStringLiteral("<没有记录>"));
    }
    // The fixture's destructor restored the identity service, so codes come back untranslated and
    // printing messages unformatted.
    EXPECT_EQ(GridText(QStringLiteral("SNoDataEh")), QStringLiteral("310\\SNoDataEh"));
    EXPECT_EQ(RVA_GetPrintingMessage(3, 1), QStringLiteral("301\\1163"));
    EXPECT_EQ(RVA_GetLanguageName(), QStringLiteral("Unkonwn"));
}

TEST(MlsRvaTexts, MessagesUnitsAndPrinting)
{
    TServedFixture served(1033);
    // The number becomes a four-digit name in group 301. 100 gives 301\0100, which is Width; 5
    // gives 301\0005, which has no row. The SH form adds a space on each side.
    EXPECT_EQ(RVA_GetS(100), QStringLiteral("Width"));
    EXPECT_EQ(RVA_GetS(5), QStringLiteral("301\\0005"));
    EXPECT_EQ(RVA_GetSH(100), QStringLiteral(" Width "));
    EXPECT_EQ(RVA_GetUnitsName(rvuInches), QStringLiteral("inches"));
    EXPECT_EQ(RVA_GetUnitsName(rvuInches, true), QStringLiteral("''"));
    EXPECT_EQ(RVA_GetUnitsName(rvuMillimeters), QStringLiteral("mm"));
    EXPECT_EQ(RVA_GetSHUnits(100, rvuInches), QStringLiteral(" Width, inches "));
    EXPECT_EQ(RVA_GetPrintingMessage(3, 0), QStringLiteral("Preparing for printing..."));
    EXPECT_EQ(RVA_GetPrintingMessage(3, 1), QStringLiteral("Printing the page 3"));
    // Kind 0 gives the preparing text, kind 1 formats the page number into its text, and kind 2
    // gives an empty string.
    EXPECT_EQ(RVA_GetPrintingMessage(3, 2), QString());
    EXPECT_EQ(RVA_GetNBSP(), QString(QChar(0xA0)));
    EXPECT_EQ(RVA_GetHelpFile(), QString());
    EXPECT_EQ(RVA_GetCharset(), 0);
    EXPECT_EQ(RVA_GetLanguageName(), QStringLiteral("English (US)"));
    EXPECT_EQ(RVA_GetComma(), QStringLiteral(","));
}

TEST(MlsRvaTexts, CommaFollowsTheCharacterSet)
{
    {
        TServedFixture served(2052);
        EXPECT_EQ(RVA_GetCharset(), 134);
        // Charset 134 of the Chinese row gives a full-width comma, which also joins the name and
        // the unit.
        EXPECT_EQ(RVA_GetComma(), QStringLiteral("，"));
        EXPECT_EQ(RVA_GetSHUnits(100, rvuInches), QStringLiteral(" 宽度， 英寸 "));
    }
    const struct {
        int Lcid;
        const char* RvaName;
        int CharSet;
        const char* Comma;
    } cases[] = {{1025, "Arabic", 178, "،"}, {1067, "Armenian", 1, "՝"}, {1068, "Other", 1, ","},
                 {1028, "Chinese (Big5)", 136, "，"}, {1049, "Russian", 204, ","}};
    // Each case inserts its own language row. Armenian and Other share charset 1 but get different
    // commas, so the rich-text name matters as well as the charset.
    for (const auto& c : cases) {
        TMlsFixtureDb db(c.Lcid);
        TSQLDataBaseHelper::ExecSql(db.DB(),
                                    "insert into TB_TRANSLATION(FN_LCID,FC_LANGNAME,FC_ENLANGNAME,FC_RVALANGNAME,"
                                    "FN_CHARSET) values(?,?,?,?,?)",
                                    {}, {c.Lcid, "x", "x", QString::fromUtf8(c.RvaName), c.CharSet});
        // The row is inserted before the service is built, because the service reads the language
        // when it is created. Identity is set in between so each database gets a new service.
        SetMlsType(mlsIdentity, nullptr);
        SetMlsType(mlsDatabase, &db.DB());
        EXPECT_EQ(RVA_GetComma(), QString::fromUtf8(c.Comma)) << c.Lcid;
        SetMlsType(mlsIdentity, nullptr);
    }
}

}  // namespace
