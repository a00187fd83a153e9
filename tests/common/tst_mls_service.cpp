// The text service over a fixture common-resources database: the language
// chain, code syntax, accelerator stripping, formatted texts, field captions
// and the switch between the identity and the database service.

#include <gtest/gtest.h>

#include <QAbstractTableModel>
#include <QLocale>
#include <QStringList>
#include <atomic>
#include <thread>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/mls/bwDefaultMls.h"
#include "common/mls/bwMls.h"
#include "common/mls/bwMlsFake.h"
#include "common/mls/bwSysLang.h"
#include "tests/common/tst_mls_fixture.h"
#include "tests/support/TestSupport.h"

using mlsfixture::TMlsFixtureDb;

namespace {

// Key 20 in group 404 has English and Chinese texts, but none in German or Japanese.
const QString SExit = QStringLiteral("404\\actExit");

// One lookup: the current language stored in the database, the system language given to the
// service, the code and the expected text.
struct TChainCase {
    int CurTrans;
    int SysLcid;
    const char* Code;
    const char* Expected;
};

TEST(MlsLookup, LanguageChainAcrossCurrentAndSystemLanguage)
{
    // The cases show the order: current language, then system language, then English, then the
    // code. A group with leading zeros or a plus sign is read as decimal.
    const TChainCase cases[] = {
        {2052, 1033, "404\\actExit", "退出(&X)"},
        {1031, 1033, "404\\actExit", "E&xit"},  // German listed, no text: English
        {1031, 2052, "404\\actExit", "退出(&X)"},  // ... on a Chinese system: Chinese
        {1031, 1033, "404\\actOpen", "Ö&ffnen"},
        {1031, 2052, "404\\actSave", "保存(&S)"},  // an empty German text counts as missing
        {1031, 1031, "404\\actSave", "&Save"},
        {1033, 2052, "404\\actExit", "E&xit"},
        {1033, 2052, "404\\ZhOnly", "仅中文"},
        {1041, 1036, "404\\actExit", "E&xit"},  // system language not listed
        {2052, 1033, "404\\NoText", "404\\NoText"},  // a key without texts shows its code
        {2052, 1033, "404\\NoSuchKey", "404\\NoSuchKey"},
        {2052, 1033, "0404\\actExit", "退出(&X)"},
        {2052, 1033, "0404\\NoSuchKey", "404\\NoSuchKey"},  // the group in plain decimal
        {2052, 1033, "+404\\actExit", "退出(&X)"},
        {2052, 1033, "-7\\x", "-7\\x"},
    };
    for (const TChainCase& c : cases) {
        // Each case gets a new database, because the service reads the current language only when
        // it is created.
        TMlsFixtureDb db(c.CurTrans);
        TbwDefaultMLS mls(db.DB(), c.SysLcid);
        EXPECT_EQ(mls.Stdt(QString::fromUtf8(c.Code)), QString::fromUtf8(c.Expected))
            << c.Code << " current " << c.CurTrans << " system " << c.SysLcid;
    }
}

TEST(MlsLookup, EnglishVersionPicksTheEnglishStatement)
{
    // With the English flag only English text or the code comes back. The last case returns the
    // code even though both the current and the system language have Chinese text.
    const TChainCase cases[] = {
        {1033, 2052, "404\\actExit", "E&xit"},        // current language is English
        {2052, 1033, "404\\actExit", "E&xit"},        // the system statement is English
        {2052, 1031, "404\\actExit", "E&xit"},        // neither: the English statement
        {2052, 1033, "404\\ZhOnly", "404\\ZhOnly"},   // no English text: the code
        {2052, 2052, "404\\ZhOnly", "404\\ZhOnly"},
    };
    for (const TChainCase& c : cases) {
        TMlsFixtureDb db(c.CurTrans);
        TbwDefaultMLS mls(db.DB(), c.SysLcid);
        EXPECT_EQ(mls.Stdt(QString::fromUtf8(c.Code), true), QString::fromUtf8(c.Expected))
            << c.Code << " current " << c.CurTrans << " system " << c.SysLcid;
    }
}

TEST(MlsLookup, PreparesOnlyTheStatementsTheChainNeeds)
{
    struct {
        int Cur, Sys;
        bool Os, En;
    } cases[] = {{2052, 1033, true, false}, {1033, 2052, true, false}, {1031, 2052, true, true},
                 {2052, 2052, false, true}, {2052, 1036, false, true}, {1033, 1033, false, false}};
    for (const auto& c : cases) {
        TMlsFixtureDb db(c.Cur);
        TbwDefaultMLS mls(db.DB(), c.Sys);
        EXPECT_EQ(mls.HasOsText(), c.Os) << c.Cur << "/" << c.Sys;
        EXPECT_EQ(mls.HasEnText(), c.En) << c.Cur << "/" << c.Sys;
    }
}

TEST(MlsCodeSyntax, PlainTextAndMalformedCodesPassUnchanged)
{
    TMlsFixtureDb db;
    TbwDefaultMLS mls(db.DB(), 1033);
    // Each lacks a decimal group, a backslash or a name, or has spaces, or has a group too large
    // for an int. The path and a\b have letter groups. So Stdt returns each one as given and
    // ParseTextCode rejects it.
    const char* plain[] = {"", "Exit", "\\actExit", "404\\", "404", "4x4\\actExit", "404 \\actExit", " 404\\actExit",
                           "-\\actExit", "99999999999\\actExit", "C:\\temp\\file.txt", "a\\b"};
    for (const char* p : plain) {
        const QString s = QString::fromUtf8(p);
        EXPECT_EQ(mls.Stdt(s), s) << p;
        EXPECT_FALSE(ParseTextCode(s)) << p;
    }
    int group = 0;
    QString name;
    ASSERT_TRUE(ParseTextCode(QStringLiteral("12\\a\\b"), &group, &name));
    EXPECT_EQ(group, 12);
    EXPECT_EQ(name, QStringLiteral("a\\b"));  // only the first backslash splits
}

TEST(MlsCodeSyntax, NameIsCutTo99Characters)
{
    TMlsFixtureDb db;
    const QString name99(99, QLatin1Char('n'));
    // A 99-character name under group 404 with a Chinese text, to show where names are cut.
    TSQLDataBaseHelper::ExecSql(db.DB(), "insert into TB_METAINFO(FN_INFOID,FN_PINFOID,FC_NAME) values(90,404,?)", {},
                                {name99});
    TSQLDataBaseHelper::ExecSql(db.DB(), "insert into TB_UITEXT(FN_INFOID,FN_LCID,FC_TEXT) values(90,2052,'长名')");
    TbwDefaultMLS mls(db.DB(), 1033);
    // The tail lies past the 99th character and is cut off, so the lookup still finds key 90.
    EXPECT_EQ(mls.Stdt(QStringLiteral("404\\") + name99 + QStringLiteral("tail")), QStringLiteral("长名"));
    const QString longMissing(120, QLatin1Char('m'));
    // A missing long name comes back as the group plus the first 99 characters, not as the text
    // given.
    EXPECT_EQ(mls.Stdt(QStringLiteral("404\\") + longMissing), QStringLiteral("404\\") + longMissing.left(99));
}

TEST(MlsSmpText, RemovesOnlyARealAccelerator)
{
    const struct {
        const char* In;
        const char* Out;
    } cases[] = {
        {"&File", "File"},     {"退出(&X)", "退出"},   {"文件(&F):", "文件:"}, {"E&xit", "Exit"},
        {"a&&b", "a&&b"},      {"ab&", "ab&"},         {"a& b", "a& b"},       {"(&)", "(&)"},
        {"x(&X", "x(X"},       {"x(&X]", "x(X]"},      {"x(&-)", "x(&-)"},     {"No accel", "No accel"},
        {"&1 two &3", "1 two &3"}, {"", ""},           {"&", "&"},             {"(&1)", ""},
    };
    TMlsFixtureDb db;
    TbwDefaultMLS mls(db.DB(), 1033);
    for (const auto& c : cases) {
        EXPECT_EQ(mls.SmpText(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
        EXPECT_EQ(StripAccel(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
    }
    // Smpt translates first, in the fixture's default 2052, then strips. Text that is not a code
    // is only stripped.
    EXPECT_EQ(mls.Smpt(SExit), QStringLiteral("退出"));
    EXPECT_EQ(mls.Smpt(QStringLiteral("&Plain")), QStringLiteral("Plain"));
}

TEST(MlsFormat, FormatsTheTranslatedTextAndFailsCleanlyOnABadOne)
{
    TMlsFixtureDb db(1031);
    TbwDefaultMLS de(db.DB(), 1033);
    // German is current, so 3 fills the %d. With no arguments the text comes back unformatted, and
    // a missing key returns its code without formatting.
    EXPECT_EQ(de.FmtMls(QStringLiteral("403\\DelRecs"), {3}), QStringLiteral("3 Datensätze löschen?"));
    EXPECT_EQ(de.FmtMls(QStringLiteral("403\\DelRecs"), {}), QStringLiteral("%d Datensätze löschen?"));
    EXPECT_EQ(de.FmtMls(QStringLiteral("403\\NoSuchKey"), {1}), QStringLiteral("403\\NoSuchKey"));

    db.SetCurTrans(2052);
    // A second service, because the first keeps the German language it read.
    TbwDefaultMLS zh(db.DB(), 1033);
    // The Chinese text wants an integer where the code passes a text.
    try {
        // The thrown message must name the code whose text failed.
        zh.FmtMls(QStringLiteral("403\\BadFmt"), {QStringLiteral("x")});
        FAIL() << "a text that does not fit its arguments must raise";
    } catch (const EConvertError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("403\\BadFmt")));
    }
}

TEST(MlsIdentity, EveryCodeIsItsOwnText)
{
    // The identity service returns codes and texts unchanged, even through Smpt and FmtMls. It has
    // no keys or codes, and it accepts objects that the database service refuses.
    TbwMlsFake fake;
    EXPECT_EQ(fake.Stdt(SExit), SExit);
    EXPECT_EQ(fake.Stdt(SExit, true), SExit);
    EXPECT_EQ(fake.Stdt2(404, QStringLiteral("actExit")), SExit);
    EXPECT_EQ(fake.Smpt(QStringLiteral("&File")), QStringLiteral("&File"));
    EXPECT_EQ(fake.SmpText(QStringLiteral("&File")), QStringLiteral("&File"));
    EXPECT_EQ(fake.FmtMls(QStringLiteral("403\\DelRecs %d"), {3}), QStringLiteral("403\\DelRecs %d"));
    EXPECT_EQ(fake.GetRelID(QStringLiteral("TB_KENNODE")), 0);
    EXPECT_EQ(fake.GetBizCodeText(5, 1), QString());
    EXPECT_EQ(fake.GetCharSet(), 0);
    EXPECT_EQ(fake.GetRvaLangName(), QStringLiteral("Unkonwn"));
    QObject notAControl;
    EXPECT_NO_THROW(fake.TransCtrls({&notAControl}));
    EXPECT_NO_THROW(fake.GetFieldCaption(&notAControl, QStringLiteral("TB_KENNODE")));
}

TEST(MlsDatabase, KeysCodesAndLanguageOfTheCurrentLanguage)
{
    TMlsFixtureDb db(2052);
    {
        TbwDefaultMLS mls(db.DB(), 1033);
        EXPECT_EQ(mls.CurrLcid(), 2052u);
        // GetRelID returns the id of a key whose parent is 0: TB_KENNODE is 5, and names with no
        // such row give 0.
        EXPECT_EQ(mls.GetRelID(QStringLiteral("TB_KENNODE")), 5);
        EXPECT_EQ(mls.GetRelID(QStringLiteral("TB_NOSUCH")), 0);
        EXPECT_EQ(mls.GetRelID(QStringLiteral("FC_NAME")), 0);  // a column name is only a name
        EXPECT_EQ(mls.GetRelID(QStringLiteral("x\" or 1=1 or \"")), 0);
        // Code 1 of category 5 is key 28 under 505, here in Chinese. Code 4 is inactive and 99
        // does not exist.
        EXPECT_EQ(mls.GetBizCodeText(5, 1), QStringLiteral("富文本文档"));
        EXPECT_EQ(mls.GetBizCodeText(5, 4), QString());  // inactive
        EXPECT_EQ(mls.GetBizCodeText(5, 99), QString());
        EXPECT_EQ(mls.GetCharSet(), 134);
        EXPECT_EQ(mls.GetRvaLangName(), QStringLiteral("Chinese (Simplified)"));
    }
    const struct {
        int Cur;
        qint16 CharSet;
        const char* Name;
    } langs[] = {{1033, 0, "English (US)"}, {1041, 128, "Japanese"}, {1036, 0, ""}, {0, 0, ""}};
    for (const auto& l : langs) {
        db.SetCurTrans(l.Cur);
        TbwDefaultMLS mls(db.DB(), 1033);
        EXPECT_EQ(mls.GetCharSet(), l.CharSet) << l.Cur;
        EXPECT_EQ(mls.GetRvaLangName(), QString::fromUtf8(l.Name)) << l.Cur;
        EXPECT_EQ(mls.Stdt(SExit), QStringLiteral("E&xit")) << l.Cur;
    }
}

// A table model whose column headers can be set, as a data model's are.
class THeaderModel : public QAbstractTableModel {
public:
    // Keeps the header strings itself, so a test can read them back after GetFieldCaption rewrites
    // them.
    explicit THeaderModel(const QStringList& AHeaders) : FHeaders(AHeaders) {}
    int rowCount(const QModelIndex& = {}) const override { return 0; }
    int columnCount(const QModelIndex& = {}) const override { return static_cast<int>(FHeaders.size()); }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QVariant headerData(int ASection, Qt::Orientation AOrient, int ARole) const override
    {
        if (AOrient == Qt::Horizontal && ARole == Qt::DisplayRole)
            return FHeaders.value(ASection);
        return {};
    }
    bool setHeaderData(int ASection, Qt::Orientation AOrient, const QVariant& AValue, int ARole) override
    {
        // Only horizontal display headers are stored; any other write reports failure.
        if (AOrient != Qt::Horizontal || ARole != Qt::DisplayRole)
            return false;
        FHeaders[ASection] = AValue.toString();
        return true;
    }
    QStringList FHeaders;
};

TEST(MlsFieldCaption, TranslatesHeadersByTableAndCode)
{
    TMlsFixtureDb db(2052);
    TbwDefaultMLS mls(db.DB(), 1033);
    THeaderModel model({QStringLiteral("FC_TITLE"), QStringLiteral("FC_REMARK"), SExit, QStringLiteral("标题"),
                        QStringLiteral("404\\NoSuchKey")});
    // With table TB_KENNODE, FC_TITLE finds key 6 under key 5, and its Chinese text loses the
    // accelerator. FC_REMARK (key 7) has no text and stays. Codes are translated and stripped;
    // plain text and missing codes stay.
    mls.GetFieldCaption(&model, QStringLiteral("TB_KENNODE"));
    EXPECT_EQ(model.FHeaders, (QStringList{QStringLiteral("标题"), QStringLiteral("FC_REMARK"), QStringLiteral("退出"),
                                           QStringLiteral("标题"), QStringLiteral("404\\NoSuchKey")}));

    // Without a table only codes translate.
    THeaderModel noTable({QStringLiteral("FC_TITLE"), QStringLiteral("0\\NodeType")});
    // Without a table, column names stay as they are and 0\NodeType resolves to key 8.
    mls.GetFieldCaption(&noTable, QString());
    EXPECT_EQ(noTable.FHeaders, (QStringList{QStringLiteral("FC_TITLE"), QStringLiteral("节点类型")}));

    QObject notAModel;
    try {
        // A plain QObject is not a model, and the message ends with its class name.
        mls.GetFieldCaption(&notAModel, QStringLiteral("TB_KENNODE"));
        FAIL() << "a non-model must be refused";
    } catch (const EVerifyException& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("QObject"))) << e.Message().toStdString();
    }
}

TEST(MlsTransCtrls, WithoutAControlTranslatorEveryObjectIsRefused)
{
    TMlsFixtureDb db;
    TbwDefaultMLS mls(db.DB(), 1033);
    // The translator is global, so the old one is kept and put back at the end.
    const TMlsCtrlTranslator previous = SetMlsCtrlTranslator({});
    QObject obj;
    try {
        mls.TransCtrls({&obj});
        FAIL();
    } catch (const EbwException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TransCtrls cann't deal with this type of control:QObject"));
    }
    int seen = 0;
    // Counts its calls and refuses only the object named bad.
    SetMlsCtrlTranslator([&seen](QObject* o, IMultiLangSupport&) {
        ++seen;
        return o->objectName() != QLatin1String("bad");
    });
    QObject good, bad, after;
    bad.setObjectName(QStringLiteral("bad"));
    EXPECT_THROW(mls.TransCtrls({&good, &bad, &after}), EbwException);
    // TransCtrls throws at the first refused object, so the third is never offered.
    EXPECT_EQ(seen, 2);  // nothing after the refused object
    SetMlsCtrlTranslator(previous);
}

// Restores the identity service when a test that switched kinds ends.
struct TMlsKindGuard {
    ~TMlsKindGuard() { SetMlsType(mlsIdentity, nullptr); }
};

TEST(MlsUnit, KindSwitchAndTheCommonLibrarySeam)
{
    TMlsKindGuard guard;
    TMlsFixtureDb db(2052);
    SetMlsType(mlsIdentity, nullptr);
    EXPECT_EQ(MlsInst()->Stdt(SExit), SExit);
    EXPECT_EQ(MlsText(SExit), SExit);

    SetMlsType(mlsDatabase, &db.DB());
    const IMultiLangSupportPtr first = MlsInst();
    ASSERT_NE(dynamic_cast<TbwDefaultMLS*>(first.get()), nullptr);
    // Asking again returns the same instance.
    EXPECT_EQ(MlsInst(), first);  // one instance per kind
    EXPECT_EQ(first->Stdt(SExit), QStringLiteral("退出(&X)"));
    EXPECT_EQ(MlsText(SExit), QStringLiteral("退出(&X)"));

    // The current language is read once: a change needs a new service.
    db.SetCurTrans(1033);
    // Still Chinese: the running service does not see the change.
    EXPECT_EQ(MlsInst()->Stdt(SExit), QStringLiteral("退出(&X)"));
    SetMlsType(mlsDatabase, &db.DB());  // same kind: the service stays
    EXPECT_EQ(MlsInst(), first);

    {
        // Captures message boxes. ShowInfoMls formats the translated text with its arguments.
        TMsgBoxAnswerer answerer;
        ShowInfoMls(QStringLiteral("403\\DelRecs"), {2});
        ASSERT_EQ(answerer.Count(), 1);
        EXPECT_EQ(answerer.Boxes().at(0).Text, QStringLiteral("删除2条记录?"));
    }
    try {
        // A false condition throws with the translated, formatted message.
        VerifyMls(false, QStringLiteral("403\\DelRecs"), {4});
        FAIL();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("删除4条记录?"));
    }

    SetMlsType(mlsIdentity, nullptr);
    // Going through identity creates a new database service, which now reads 1033.
    SetMlsType(mlsDatabase, &db.DB());
    EXPECT_EQ(MlsInst()->Stdt(SExit), QStringLiteral("E&xit"));

    // With no kind there is no instance, and MlsText falls back to the code itself.
    SetMlsType(mlsNone, nullptr);
    EXPECT_EQ(MlsInst(), nullptr);
    EXPECT_EQ(MlsText(SExit), SExit);
}

TEST(MlsUnit, LookupsFromTwoThreadsKeepTheirOwnAnswers)
{
    TMlsFixtureDb db(2052);
    // Three threads share one service for 400 lookups each; a wrong answer or an exception counts
    // as a failure.
    TbwDefaultMLS mls(db.DB(), 1033);
    std::atomic<int> wrong{0};
    auto worker = [&](const QString& ACode, const QString& AExpected) {
        for (int i = 0; i < 400; ++i) {
            try {
                if (mls.Stdt(ACode) != AExpected)
                    ++wrong;
            } catch (const std::exception&) {  // a statement used by two threads at once fails
                ++wrong;
            }
        }
    };
    std::thread a(worker, SExit, QStringLiteral("退出(&X)"));
    std::thread b(worker, QStringLiteral("404\\actOpen"), QStringLiteral("打开(&O)"));
    // NoText has no text in any language, so every step of the chain runs.
    std::thread c(worker, QStringLiteral("404\\NoText"), QStringLiteral("404\\NoText"));  // the whole chain
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(MlsSysLang, LocalesMapToTheListedLanguages)
{
    const struct {
        const char* Locale;
        int Lcid;
    } cases[] = {{"en_US", 1033}, {"en_GB", 1033}, {"de_DE", 1031}, {"de_AT", 1031}, {"zh_CN", 2052},
                 {"zh_SG", 2052}, {"zh_TW", 1028}, {"zh_HK", 1028}, {"ar_EG", 1025}, {"fr_CA", 1036},
                 {"ja_JP", 1041}, {"ru_RU", 1049}, {"tr_TR", 1055}, {"nl_BE", 2067}, {"pt_BR", 2070},
                 {"es_MX", 3082}, {"ko_KR", 1033}, {"it_IT", 1033}, {"C", 1033}};
    for (const auto& c : cases)
        EXPECT_EQ(LcidOfLocale(QLocale(QString::fromLatin1(c.Locale))), c.Lcid) << c.Locale;
}

}  // namespace
