// The built common-resources database: shipped rows, the text catalogue, the
// views and the triggers that act on its own tables.

#include "ComResProbe.h"
#include "store/schema/tsBaseTemplate.h"
#include "common/blob/bwBlobRW.h"
#include "common/codec/bwPackModeCover.h"
#include "common/sqlite/bwSQLite3.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace {

// Works on a private copy of the built file, so the tests may change it.
class ComResDb : public ::testing::Test {
protected:
    // Skips the test when the build has no common-resources database. Otherwise it copies the
    // built file into a temporary folder and opens the copy, so the exec calls in the tests change
    // only the copy.
    void SetUp() override
    {
        if (!kBuiltComResDb)
            GTEST_SKIP() << "the common-resources database is not part of this build";
        ASSERT_TRUE(m_dir.isValid());
        const QString copy = m_dir.filePath("TsComRes.db3");
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(kBuiltComResDb), copy)) << kBuiltComResDb;
        ASSERT_TRUE(m_db.open(copy));
    }

    std::vector<SqliteProbe::Row> rows(const std::string& sql) { return m_db.rows(sql); }
    QVariant scalar(const std::string& sql) { return m_db.scalar(sql); }
    long long count(const std::string& sql) { return m_db.count(sql); }
    void exec(const std::string& sql) { m_db.exec(sql); }
    static bool isNull(const QVariant& v) { return SqliteProbe::isNull(v); }

    // The text of a text code in one language, empty when it has none.
    QString text(int group, const std::string& name, int lcid)
    {
        // Finds the key by its group (FN_PINFOID) and name in TB_METAINFO, then the text by
        // FN_INFOID and language. The name is pasted into the SQL between quotes, so it must not
        // contain a quote.
        return scalar("select t.FC_TEXT from TB_METAINFO mi join TB_UITEXT t using(FN_INFOID) where t.FN_LCID = "
                      + std::to_string(lcid) + " and mi.FN_PINFOID = " + std::to_string(group)
                      + " and mi.FC_NAME = '" + name + "'")
            .toString();
    }

    // Declared before m_db, so members are destroyed in reverse order and the probe is closed
    // before the folder holding its file is removed.
    QTemporaryDir m_dir;
    SqliteProbe m_db;
};

TEST_F(ComResDb, IsRecognisedAsCommonResourcesOfTheShippedVersion)
{
    // Having TB_DBSMRY and no TB_KENNODE marks the file as common resources rather than a
    // notebase.
    EXPECT_EQ(count("select count(*) from sqlite_master where type='table' and name='TB_DBSMRY'"), 1);
    EXPECT_EQ(count("select count(*) from sqlite_master where type='table' and name='TB_KENNODE'"), 0);
    // System items carry negative config ids; the version stamp and base flag are checked as exact
    // text.
    EXPECT_EQ(scalar("select FC_VALUE from TB_SYSCONF where FN_CFGITMID = -23 and FC_NAME = 'SV.ComRes'"),
              QVariant(QString("20160424")));
    EXPECT_EQ(scalar("select FC_VALUE from TB_SYSCONF where FN_CFGITMID = -6 and FC_NAME = 'SYS.DBFlag'"),
              QVariant(QString("JCR@BRWTS")));
    EXPECT_EQ(count("select count(*) from TB_SYSCONF where FN_CFGITMID in (1, 7, 8)"), 3);
    // The USR.Enc item is shipped with a NULL value.
    EXPECT_TRUE(isNull(scalar("select FC_VALUE from TB_SYSCONF where FC_NAME = 'USR.Enc'")));

    // The summary table holds exactly one row describing this base.
    const auto id = rows("select FN_DBSID, FC_FLAG, FC_NAME, FC_AUTHOR, FN_VERSION, FN_ESTHRESHOD, FB_READONLY,"
                         " FN_KBOWNER, FG_DBGUID, FG_VERGUID from TB_DBSMRY");
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(id[0][0].toInt(), 1);
    EXPECT_EQ(id[0][1].toString(), "JCR@BRWTS");
    EXPECT_EQ(id[0][2].toString(), "Common Resource");
    EXPECT_EQ(id[0][3].toString(), "Tessel");
    EXPECT_EQ(id[0][4].toInt(), 420);
    EXPECT_EQ(id[0][5].toInt(), 1048576);
    EXPECT_EQ(id[0][6].toInt(), 0);
    EXPECT_EQ(id[0][7].toInt(), 5);
    // Both GUID columns use the 38-character braced, upper-case form.
    for (int col : {8, 9}) {
        const QString guid = id[0][col].toString();
        EXPECT_EQ(guid.size(), 38);
        EXPECT_EQ(guid, guid.toUpper());
        EXPECT_TRUE(guid.startsWith('{') && guid.endsWith('}'));
    }
    EXPECT_EQ(count("select count(*) from VW_KENBASE"), 0);
}

TEST_F(ComResDb, ShipsTwelveLanguages)
{
    // Twelve languages are listed, though only six are checked row by row below.
    EXPECT_EQ(count("select count(*) from TB_TRANSLATION"), 12);
    struct Lang {
        int lcid;
        const char* name;
        const char* english;
        const char* rva; // nullptr: NULL
        int charset;
    };
    // The six sampled rows include two whose FC_RVALANGNAME is NULL, Arabic and Japanese, so both
    // branches of the check run.
    const Lang langs[] = {
        {1025, "العربية", "Arabic", nullptr, 178},
        {1028, "中文(繁體)", "Chinese(Tradition)", "Chinese (Big5)", 136},
        {1033, "English", "English", "English (US)", 0},
        {1041, "日本語", "Japanese", nullptr, 128},
        {2052, "中文(简体)", "Chinese(Simplified)", "Chinese (Simplified)", 134},
        {2070, "português", "Portuguese", "Portuguese (Portuguese)", 0},
    };
    for (const Lang& l : langs) {
        SCOPED_TRACE(l.lcid);
        const auto r = rows("select FC_LANGNAME, FC_ENLANGNAME, FC_RVALANGNAME, FN_CHARSET from TB_TRANSLATION"
                            " where FN_LCID = " + std::to_string(l.lcid));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0][0].toString(), QString::fromUtf8(l.name));
        EXPECT_EQ(r[0][1].toString(), l.english);
        if (l.rva) {
            EXPECT_EQ(r[0][2].toString(), l.rva);
        } else {
            EXPECT_TRUE(isNull(r[0][2]));
        }
        EXPECT_EQ(r[0][3].toInt(), l.charset);
    }
    // Only English and Chinese carry texts.
    EXPECT_EQ(count("select count(distinct FN_LCID) from TB_UITEXT"), 2);
    // Confirms that the two languages with texts are exactly English (1033) and simplified Chinese
    // (2052).
    EXPECT_EQ(count("select count(*) from TB_UITEXT where FN_LCID not in (1033, 2052)"), 0);
}

TEST_F(ComResDb, ShipsTheFileTypesWithTheirStylesAndSolidFlags)
{
    // 126 extensions in all. The per-style counts below add up to it: 79 + 7 + 4 + 12 + 9 + 15 =
    // 126.
    EXPECT_EQ(count("select count(*) from TB_FILEEXT"), 126);
    const std::vector<std::pair<int, int>> perStyle = {{0, 79}, {1, 7}, {2, 4}, {3, 12}, {10, 9}, {99, 15}};
    for (auto [style, n] : perStyle)
        EXPECT_EQ(count("select count(*) from TB_FILEEXT where FN_IMPSTYLE = " + std::to_string(style)), n)
            << "style " << style;
    struct Ext {
        const char* ext;
        int style;
        int solid;
    };
    // Each sample extension must exist once with its import style and solid flag. Names with a
    // hyphen ("7-zip", "dvr-ms") and one-letter names ("z") are included.
    const Ext cases[] = {{"txt", 1, 0},  {"rtf", 1, 0},  {"mht", 2, 0},  {"bmp", 3, 0},   {"jpg", 3, 1},
                         {"png", 3, 1},  {"doc", 10, 0}, {"docx", 10, 1}, {"cpp", 99, 0}, {"psd", 0, 0},
                         {"zip", 0, 1},  {"7-zip", 0, 1}, {"dvr-ms", 0, 1}, {"z", 0, 1},  {"webp", 3, 1},
                         {"tif", 3, 1},  {"tiff", 3, 1}};
    for (const Ext& e : cases) {
        const auto r = rows(std::string("select FN_IMPSTYLE, FN_ISSOLID from TB_FILEEXT where FC_EXT = '") + e.ext
                            + "'");
        ASSERT_EQ(r.size(), 1u) << e.ext;
        EXPECT_EQ(r[0][0].toInt(), e.style) << e.ext;
        EXPECT_EQ(r[0][1].toInt(), e.solid) << e.ext;
    }
    // Extensions are stored lower-case and without a leading dot, since an importer looks them up
    // by the bare name.
    EXPECT_EQ(count("select count(*) from TB_FILEEXT where FC_EXT <> lower(FC_EXT) or FC_EXT like '.%'"), 0);
    // The importer's query gives them in extension order.
    const auto first = rows("select FC_EXT,FN_IMPSTYLE from TB_FILEEXT order by FC_EXT");
    ASSERT_FALSE(first.empty());
    // "7-zip" sorts first because digits come before letters in the default text order.
    EXPECT_EQ(first.front()[0].toString(), "7-zip");
}

TEST_F(ComResDb, ShipsTheModuleTreeWithCaptionsFromTheNodeTypes)
{
    // Left joins keep a module without a caption as a row with a NULL text. Captions come from
    // group 505, keyed by FC_ELEMENT, in English.
    const auto r = rows("select m.FN_MODULEID, m.FN_PMODULEID, m.FN_NODETYPE, m.FN_ICONINDEX, m.FC_ELEMENT,"
                        " m.FN_SIBORD, t.FC_TEXT from TB_MODULE m left join TB_METAINFO mi"
                        " on mi.FN_PINFOID = 505 and mi.FC_NAME = m.FC_ELEMENT left join TB_UITEXT t"
                        " on t.FN_INFOID = mi.FN_INFOID and t.FN_LCID = 1033 order by m.FN_MODULEID");
    const std::vector<std::vector<QVariant>> expected = {
        {100, 0, 30, 7, "FldFundData", 100, "Fundamental Maintenance"},
        {110, 100, 40, 16, "MdlUILang", 130, "User Interface Translate"},
        {120, 100, 41, 17, "MdlKBMngr", 110, "Knowledge Package Management"},
        {900, 0, 33, 15, "FldUtility", 900, "Everyday Utility"},
        {910, 900, 43, 62, "MdlUniUnitTr", 310, "Universal Unit Transform"},
        {930, 900, 44, 36, "MdlSuperCalc", 330, "Super Calcuator"},
    };
    ASSERT_EQ(r.size(), expected.size());
    // Each cell is compared as a string, so integer and text columns can be checked from one table
    // of expected values.
    for (size_t i = 0; i < r.size(); ++i)
        for (size_t c = 0; c < expected[i].size(); ++c)
            EXPECT_EQ(r[i][c].toString(), expected[i][c].toString()) << "row " << i << " column " << c;
}

TEST_F(ComResDb, FormulaKeysShareTheFormulaIds)
{
    // 15 formula rows and 21 parameter rows, 36 in all. The key check below covers both kinds.
    EXPECT_EQ(count("select count(*) from TB_FORMULA where FC_ISFORMULA = 1"), 15);
    EXPECT_EQ(count("select count(*) from TB_FORMULA where FC_ISFORMULA = 0"), 21);
    // A formula's caption key is (500 + category, identifier) with the formula's id;
    // a parameter's is (formula id, name).
    EXPECT_EQ(count("select count(*) from TB_FORMULA f left join TB_METAINFO mi on mi.FN_INFOID = f.FN_IDTFID"
                    " and mi.FN_PINFOID = case f.FC_ISFORMULA when 1 then 500 + f.FN_PIDTFID else f.FN_PIDTFID end"
                    " and mi.FC_NAME = f.FC_IDENTIFIER where mi.FN_INFOID is null"),
              0);
    // The body-mass-index caption sits in group 549, which is 500 plus its category 49, checked as
    // FN_PIDTFID below.
    EXPECT_EQ(text(549, "BodyMassIndex", 1033), "Body Mass Index");
    // A parameter's key uses its formula's id as the group. Height belongs to formula 709, the row
    // queried below.
    EXPECT_EQ(text(709, "Height", 1033), "Height(m)");
    EXPECT_EQ(text(713, "NumDigits", 1033), "Digit number, used to round the value");

    // The formula row for 709. FN_DESC 4 and FN_SAMPLE 5 are the ids of the two aid blobs checked
    // in the trigger test.
    const auto bmi = rows("select FN_PIDTFID, FN_DATATYPE, FN_DSTATE, FN_SIBORD, FN_DESC, FN_SAMPLE from TB_FORMULA"
                          " where FN_IDTFID = 709");
    ASSERT_EQ(bmi.size(), 1u);
    EXPECT_EQ(bmi[0][0].toInt(), 49);
    EXPECT_EQ(bmi[0][1].toInt(), 2);
    EXPECT_EQ(bmi[0][2].toInt(), 1);
    EXPECT_EQ(bmi[0][3].toInt(), 4901);
    EXPECT_EQ(bmi[0][4].toInt(), 4);
    EXPECT_EQ(bmi[0][5].toInt(), 5);
    // Parameters are numbered by their position in the call.
    const auto logParams = rows("select FC_IDENTIFIER, FN_SIBORD from TB_FORMULA where FN_PIDTFID = 706"
                                " order by FN_SIBORD");
    ASSERT_EQ(logParams.size(), 2u);
    EXPECT_EQ(logParams[0][0].toString(), "Base");
    EXPECT_EQ(logParams[1][0].toString(), "X");
    // Ceiling, Trunc and Floor are hidden.
    EXPECT_EQ(count("select count(*) from TB_FORMULA where FN_DSTATE = 0"), 3);
}

TEST_F(ComResDb, PinyinInitialsOfTheCommonCharacters)
{
    // 3500 characters, all in the CJK range 0x4E00 to 0x9F9F.
    EXPECT_EQ(count("select count(*) from TB_INIT3500"), 3500);
    EXPECT_EQ(count("select count(*) from TB_INIT3500 where FN_CHARCODE not between 19968 and 40863"), 0);
    // Initials are lower-case ASCII letters 'a' to 'z', except 'i', 'u' and 'v', with which no
    // pinyin syllable begins.
    EXPECT_EQ(count("select count(*) from TB_INIT3500 where FN_INITIAL not between 97 and 122"
                    " or FN_INITIAL in (105, 117, 118)"),
              0);
    const std::pair<const char*, char> examples[] = {{"一", 'y'}, {"中", 'z'}, {"国", 'g'}, {"人", 'r'},
                                                     {"爱", 'a'}, {"我", 'w'}, {"学", 'x'}, {"从", 'c'}};
    for (auto [ch, initial] : examples) {
        // The first UCS-4 code point of the UTF-8 sample character. count() returns the single
        // selected value, here the initial's ASCII code, compared with the char.
        const uint code = QString::fromUtf8(ch).toUcs4().at(0);
        EXPECT_EQ(count("select FN_INITIAL from TB_INIT3500 where FN_CHARCODE = " + std::to_string(code)), initial)
            << ch;
    }
}

TEST_F(ComResDb, EveryUiTextKeyHasOneEnglishAndOneChineseText)
{
    // A lower bound only, so adding keys does not break the test.
    EXPECT_GT(count("select count(*) from TB_METAINFO where FB_UITEXT = 1"), 250);
    // For each language, no marked key may have zero texts or more than one.
    for (int lcid : {1033, 2052})
        EXPECT_EQ(count("select count(*) from TB_METAINFO mi where mi.FB_UITEXT = 1 and (select count(*)"
                        " from TB_UITEXT t where t.FN_INFOID = mi.FN_INFOID and t.FN_LCID = "
                        + std::to_string(lcid) + ") <> 1"),
                  0)
            << lcid;
    // Every group is the id of an existing key.
    EXPECT_EQ(count("select count(*) from TB_METAINFO c where c.FN_PINFOID <> 0 and not exists"
                    " (select 1 from TB_METAINFO p where p.FN_INFOID = c.FN_PINFOID)"),
              0);
    // ... and exactly the keys with texts are marked.
    EXPECT_EQ(count("select count(*) from TB_METAINFO mi where coalesce(mi.FB_UITEXT, 0) = 0"
                    " and exists (select 1 from TB_UITEXT t where t.FN_INFOID = mi.FN_INFOID)"),
              0);
    // No text may point at a key that does not exist.
    EXPECT_EQ(count("select count(*) from TB_UITEXT t where not exists"
                    " (select 1 from TB_METAINFO mi where mi.FN_INFOID = t.FN_INFOID)"),
              0);
    // Chinese texts are translations, not copies of the English ones, except
    // where both are the same symbols ("GUID", formats of numbers, ...).
    EXPECT_LT(count("select count(*) from TB_UITEXT e join TB_UITEXT z using(FN_INFOID) where e.FN_LCID = 1033"
                    " and z.FN_LCID = 2052 and e.FC_TEXT = z.FC_TEXT"),
              5);
}

TEST_F(ComResDb, RichTextActionGroupHoldsOnlyItsNumberedMessages)
{
    // Group 301 is the action set's messages "0000" to "1173", looked up by
    // number; the editor's own later messages have a group of their own.
    EXPECT_EQ(count("select count(*) from TB_METAINFO where FN_PINFOID = 301 and not (FC_NAME glob"
                    " '[0-9][0-9][0-9][0-9]' and FC_NAME <= '1173')"),
              0);
    // Messages outside the numbered range live in group 441.
    EXPECT_EQ(text(441, "ReplaceCount", 1033), QStringLiteral("%d replacement(s) made."));
    EXPECT_EQ(text(441, "DocNotSaved", 1033), QStringLiteral("The document could not be saved."));
}

TEST_F(ComResDb, ChineseTextsKeepTheFormatPlaceholdersOfTheEnglishOnes)
{
    // A translation that drops, adds or reorders a placeholder makes the
    // formatter fail or show the wrong value.
    static const QRegularExpression directive("%-?[0-9]*(\\.[0-9]+)?[dsuxefgnmp%]",
                                              QRegularExpression::CaseInsensitiveOption);
    auto directives = [](const QString& text) {
        QStringList found;
        for (auto it = directive.globalMatch(text); it.hasNext();)
            found << it.next().captured().toLower();
        return found;
    };
    // One row per key that has both texts. The first column, "group\name", names the key when a
    // check fails.
    const auto pairs = rows("select mi.FN_PINFOID || '\\' || mi.FC_NAME, e.FC_TEXT, z.FC_TEXT from TB_METAINFO mi"
                            " join TB_UITEXT e on e.FN_INFOID = mi.FN_INFOID and e.FN_LCID = 1033"
                            " join TB_UITEXT z on z.FN_INFOID = mi.FN_INFOID and z.FN_LCID = 2052");
    ASSERT_FALSE(pairs.empty());
    int withPlaceholders = 0;
    for (const auto& p : pairs) {
        const QStringList en = directives(p[1].toString());
        withPlaceholders += en.isEmpty() ? 0 : 1;
        // The lists must be equal element by element, so a reordered placeholder fails just as a
        // missing one does.
        EXPECT_EQ(directives(p[2].toString()), en) << p[0].toString().toStdString();
    }
    // Makes sure enough texts carry placeholders for the comparison above to prove something.
    EXPECT_GT(withPlaceholders, 20);
}

TEST_F(ComResDb, TextCodesOfTheLibraryAndTheStoreResolve)
{
    struct Code {
        int group;
        const char* name;
        const char* english;
    };
    // English texts must match exactly, including their shipped spelling and spacing. Chinese
    // texts only need to be present.
    const Code codes[] = {
        {403, "AppTitle", "Tessel Vellumbook"},
        {403, "FileNotExists", "The file or folder [%s]  does not exists"},
        {403, "PwError", "Invalid password! Make sure the password is casesensitive."},
        {403, "BadDBFile", "%s : File format is unknown or corrupt"},
        {403, "NoSuchNode", "No such node: FN_NODEID=%d"},
        {401, "CheckLog", "%s\r\n\r\nPlease check the log file for detail"},
        {401, "actCancel", "Cancel"},
        {401, "ConfCancel", "Are you Sure to cancel?"},
        {401, "InfoRqd", "Required info is incomplete, please complete it"},
        {401, "DupValue", "The value of field '%s' must be unique"},
        {404, "actExit", "E&xit"},
        {405, "NodeCopied", "Node copied: %d "},
        {420, "NoUpdateMethod", "Can't upgrade from %s to %s, No upgrade method avaible."},
        {434, "KBDupReg", "You had registered a version of this kenbase, \r\nyou must unregister the exists version "
                          "before you can register a new copy\r\n  existing version:  %s , %s"},
        {0, "tsDBStatInfoFm", "Docbase info."},
        {14, "FN_SCHEMAVER", "Schema Version"},
        {301, "0344", "Text Files (*.txt)|*.txt"},
    };
    // Each code is checked in both languages; the failure message shows "group\name".
    for (const Code& c : codes) {
        EXPECT_EQ(text(c.group, c.name, 1033), QString::fromUtf8(c.english)) << c.group << "\\" << c.name;
        EXPECT_FALSE(text(c.group, c.name, 2052).isEmpty()) << c.group << "\\" << c.name;
    }
    EXPECT_EQ(text(404, "actExit", 2052), "退出(&X)");
    // The table keys give the groups of the column captions.
    EXPECT_EQ(count("select FN_INFOID from TB_METAINFO where FN_PINFOID = 0 and FC_NAME = 'TB_BLOB'"), 14);
}

TEST_F(ComResDb, CurrentTextFollowsTheChosenLanguage)
{
    // With the shipped USR.CurTrans, the view returns English; changing that config value switches
    // its language.
    EXPECT_EQ(scalar("select FC_TEXT from VW_CURRTEXT where FN_PINFOID = 404 and FC_NAME = 'actExit'").toString(),
              "E&xit");
    exec("update TB_SYSCONF set FC_VALUE = '2052' where FC_NAME = 'USR.CurTrans'");
    EXPECT_EQ(scalar("select FC_TEXT from VW_CURRTEXT where FN_PINFOID = 404 and FC_NAME = 'actExit'").toString(),
              "退出(&X)");
    // Category 5's caption shows in Chinese once the language is switched.
    EXPECT_EQ(scalar("select FC_CAT_TEXT from VW_BIZCODETEXT where FN_BCCVAL = 5 limit 1").toString(), "节点类型");

    // A listed language without texts: every caption of the views is empty.
    exec("update TB_SYSCONF set FC_VALUE = '1031' where FC_NAME = 'USR.CurTrans'");
    EXPECT_EQ(count("select count(*) from VW_CURRTEXT"), 0);
    EXPECT_EQ(count("select count(*) from VW_BIZCODETEXT where FC_CAT_TEXT is not null or FC_CODE_TEXT is not null"),
              0);
    EXPECT_EQ(count("select count(*) from VW_FORMULA where FC_CAPTION is not null"), 0);
}

TEST_F(ComResDb, AllTextListsEveryUiKeyWithItsTexts)
{
    const long long keys = count("select count(*) from TB_METAINFO where FB_UITEXT = 1");
    // Two rows per marked key, one per language with texts.
    EXPECT_EQ(count("select count(*) from VW_ALLTEXT"), 2 * keys);
    const auto r = rows("select FN_TEXTID, FN_INFOID, FN_PINFOID, FC_NAME, FN_LCID, FC_TEXT, FC_TXTREF,"
                        " FN_INFOTYPE from VW_ALLTEXT where FN_PINFOID = 403 and FC_NAME = 'PwError'"
                        " order by FN_LCID");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0][4].toInt(), 1033);
    EXPECT_EQ(r[1][4].toInt(), 2052);
    // Both rows belong to the same key.
    EXPECT_EQ(r[0][1], r[1][1]);
    // A key whose texts are gone still gives one row without a text.
    exec("delete from TB_UITEXT where FN_INFOID = " + r[0][1].toString().toStdString());
    const auto bare = rows("select FN_TEXTID, FC_TEXT from VW_ALLTEXT where FN_PINFOID = 403 and FC_NAME = 'PwError'");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_TRUE(isNull(bare[0][0]));
    EXPECT_TRUE(isNull(bare[0][1]));
}

TEST_F(ComResDb, BizCodeTextListsActiveCodesAndEmptyCategories)
{
    // 33 categories, four of them with state 0.
    EXPECT_EQ(count("select count(*) from TB_BCCAT"), 33);
    EXPECT_EQ(count("select count(*) from TB_BCCAT where FN_DSTATE = 0"), 4);
    const auto unitCat = rows("select FC_ENUMTYPE, FC_ENUMPREF, FN_DSTATE from TB_BCCAT where FN_BCCVAL = 90");
    ASSERT_EQ(unitCat.size(), 1u);
    EXPECT_EQ(unitCat[0][0].toString(), "Length");
    EXPECT_EQ(unitCat[0][1].toString(), "len");
    EXPECT_EQ(unitCat[0][2].toInt(), 1);

    // Categories without active codes give one row with empty code columns.
    for (int cat : {40, 72, 73}) {
        const auto r = rows("select FN_BCVAL, FC_ELEMENT, FC_CODE_TEXT, FN_SIBORD, FC_CAT_TEXT from VW_BIZCODETEXT"
                            " where FN_BCCVAL = " + std::to_string(cat));
        ASSERT_EQ(r.size(), 1u) << cat;
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(isNull(r[0][c])) << cat << " column " << c;
        EXPECT_FALSE(r[0][4].toString().isEmpty());
    }
    // Inactive codes never show.
    EXPECT_EQ(count("select count(*) from VW_BIZCODETEXT where FN_BCCVAL = 5"), 18);
    EXPECT_EQ(count("select count(*) from VW_BIZCODETEXT where FN_BCCVAL = 5 and FN_BCVAL in (4, 5, 6)"), 0);
    EXPECT_EQ(count("select count(*) from VW_BIZCODETEXT where FN_BCCVAL = 2 and FN_BCVAL in (4, 10, 11)"), 0);
    // Deactivating every code of category 14 collapses it to the single empty-code row.
    exec("update TB_BIZCODE set FN_DSTATE = 0 where FN_BCCVAL = 14");
    EXPECT_EQ(count("select count(*) from VW_BIZCODETEXT where FN_BCCVAL = 14"), 1);

    // Categories of state 0 have no caption but still list their codes with texts.
    const auto sex = rows("select FC_CATEGORY, FC_CAT_TEXT, FN_BCVAL, FC_CODE_TEXT from VW_BIZCODETEXT"
                          " where FN_BCCVAL = 4 order by FN_SIBORD");
    ASSERT_EQ(sex.size(), 3u);
    EXPECT_EQ(sex[0][0].toString(), "Sex");
    EXPECT_TRUE(isNull(sex[0][1]));
    EXPECT_EQ(sex[1][3].toString(), "Male");

    // The grid helpers' code list, in display order.
    const auto types = rows("select FN_BCVAL, FC_CODE_TEXT from VW_BIZCODETEXT where FN_BCCVAL = 2"
                            "  order by FN_SIBORD,FN_BCVAL");
    std::vector<int> values;
    for (const auto& t : types)
        values.push_back(t[0].toInt());
    // Ordered by FN_SIBORD and then value, so display order differs from value order: 12 and 13
    // come before 9.
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 12, 13, 9, 20, 21}));
    // Code 1 of category 50 carries a semicolon-separated list as its text.
    EXPECT_EQ(scalar("select FC_CODE_TEXT from VW_BIZCODETEXT where FN_BCCVAL = 50 and FN_BCVAL = 1").toString(),
              "TODO;FINISHED;CANCELED");
}

TEST_F(ComResDb, UnitCategoriesHaveOnePrimaryUnit)
{
    const std::pair<int, int> units[] = {{90, 18}, {91, 21}, {92, 13}};
    for (auto [cat, n] : units) {
        const std::string c = std::to_string(cat);
        EXPECT_EQ(count("select count(*) from TB_BIZCODE where FN_BCCVAL = " + c), n) << cat;
        // Exactly one unit per category has both conversion expressions empty; that is the primary
        // unit.
        EXPECT_EQ(count("select count(*) from TB_BIZCODE where FN_BCCVAL = " + c
                        + " and coalesce(FC_FRPRIM, '') = '' and coalesce(FC_TOPRIM, '') = ''"),
                  1)
            << cat;
    }
    // A non-primary unit stores expressions to convert to and from the primary unit, here with the
    // factor 500.0.
    const auto li = rows("select FC_REMARK, FC_FRPRIM, FC_TOPRIM, FN_SIBORD from TB_BIZCODE"
                         " where FN_BCCVAL = 90 and FC_ELEMENT = 'Li'");
    ASSERT_EQ(li.size(), 1u);
    EXPECT_EQ(li[0][0].toString(), "Chinese units");
    EXPECT_EQ(li[0][1].toString(), "prim/500.0");
    EXPECT_EQ(li[0][2].toString(), "this*500.0");
    EXPECT_EQ(li[0][3].toInt(), 7);
}

TEST_F(ComResDb, FormulaViewIsTheLibraryTree)
{
    const auto r = rows("select FN_IDTFID, FN_PIDTFID, FC_IDENTIFIER, FC_CAPTION, FN_DESC, FN_SAMPLE, FN_SIBORD"
                        " from VW_FORMULA");
    // Five category rows and the twelve offered formulas, by order.
    ASSERT_EQ(r.size(), 17u);
    // The first row is the top-level category 40.
    EXPECT_EQ(r[0][0].toInt(), 40);
    EXPECT_EQ(r[0][1].toInt(), 0);
    EXPECT_EQ(r[0][3].toString(), "Math Formula");
    EXPECT_EQ(r[1][2].toString(), "Exp");
    EXPECT_EQ(r.back()[2].toString(), "BodyMassIndex");
    EXPECT_EQ(r.back()[4].toInt(), 4);
    // Rows come in non-decreasing FN_SIBORD order.
    for (size_t i = 1; i < r.size(); ++i)
        EXPECT_LE(r[i - 1][6].toInt(), r[i][6].toInt());
    // The three hidden formulas are left out of the view.
    EXPECT_EQ(count("select count(*) from VW_FORMULA where FC_IDENTIFIER in ('Ceiling', 'Trunc', 'Floor')"), 0);
}

TEST_F(ComResDb, TriggersKeepTheJournalAndTheFormulaBlobs)
{
    // The body-mass-index formula owns the two shipped aid documents.
    const auto aid = rows("select FN_BLOBID, FC_OWNER, FN_BDT, FC_ORIGNAME, FN_ORIGSIZE = length(FL_DATA),"
                          " FN_SAVEMODE from TB_BLOB order by FN_BLOBID");
    ASSERT_EQ(aid.size(), 2u);
    EXPECT_EQ(aid[0][0].toInt(), 4);
    EXPECT_EQ(aid[0][1].toString(), "TB_FORMULA.709.FN_DESC");
    EXPECT_EQ(aid[0][3].toString(), "bmi.rvf");
    EXPECT_EQ(aid[1][0].toInt(), 5);
    EXPECT_EQ(aid[1][1].toString(), "TB_FORMULA.709.FN_SAMPLE");
    EXPECT_EQ(aid[1][3].toString(), "bmi-sample.rvf");
    for (const auto& a : aid) {
        EXPECT_EQ(a[2].toInt(), 9);
        EXPECT_EQ(a[4].toInt(), 1);
        EXPECT_EQ(a[5].toInt(), 1);
    }
    // Deleting formula 709 fires a trigger that removes the two blobs it owns through FC_OWNER.
    exec("delete from TB_FORMULA where FN_IDTFID = 709");
    EXPECT_EQ(count("select count(*) from TB_BLOB where FN_BLOBID in (4, 5)"), 0);

    // sqlite_sequence holds TB_ALTVER's last autoincrement id. Each journaled change adds one
    // entry and stamps the changed row with its id.
    const long long before = count("select seq from sqlite_sequence where name = 'TB_ALTVER'");
    exec("update TB_UITEXT set FC_TEXT = 'Quit' where FN_TEXTID = (select t.FN_TEXTID from TB_UITEXT t join"
         " TB_METAINFO mi using(FN_INFOID) where mi.FN_PINFOID = 404 and mi.FC_NAME = 'actExit' and t.FN_LCID = 1033)");
    EXPECT_EQ(count("select seq from sqlite_sequence where name = 'TB_ALTVER'"), before + 1);
    EXPECT_EQ(count("select count(*) from TB_UITEXT where FN_ALTVER = " + std::to_string(before + 1)), 1);

    // A change to a translation row takes the next journal id, before + 2.
    exec("update TB_TRANSLATION set FC_AUTHOR = 'someone' where FN_LCID = 1031");
    EXPECT_EQ(count("select FN_ALTVER from TB_TRANSLATION where FN_LCID = 1031"), before + 2);

    // A text bag moved back inside its row leaves its external file as garbage.
    exec("insert into TB_BLOB (FN_BLOBID, FG_BLOBGID, FN_BDT, FN_SAVEMODE) values"
         " (-500, '{00000000-0000-0000-0000-000000000500}', 8, 2)");
    // A type-8 blob with save mode 2 shows up as a text bag. Switching it to mode 1 adds an
    // EXT_FILE garbage row keyed by the blob's GUID.
    EXPECT_EQ(count("select count(*) from VW_TEXTBAG where FN_BLOBID = -500"), 1);
    exec("update TB_BLOB set FN_SAVEMODE = 1 where FN_BLOBID = -500");
    EXPECT_EQ(count("select count(*) from TB_GARBAGE where FC_GBGTYPE = 'EXT_FILE'"
                    " and FC_ROWID = '{00000000-0000-0000-0000-000000000500}'"),
              1);
    // The blob changes may add journal entries, so the config checks below count from here.
    const long long afterBag = count("select seq from sqlite_sequence where name = 'TB_ALTVER'");

    // System items (negative ids) are not journaled; user items are.
    exec("update TB_SYSCONF set FC_VALUE = '20160425' where FC_NAME = 'SV.ComRes'");
    // SV.ComRes has a negative id and leaves the journal unchanged; USR.CurTrans is a user item
    // and adds one entry.
    EXPECT_EQ(count("select seq from sqlite_sequence where name = 'TB_ALTVER'"), afterBag);
    exec("update TB_SYSCONF set FC_VALUE = '2052' where FC_NAME = 'USR.CurTrans'");
    EXPECT_EQ(count("select seq from sqlite_sequence where name = 'TB_ALTVER'"), afterBag + 1);
}

} // namespace

namespace {

// The tables the common resources share with notebases are written out twice
// (once per schema); the SQL helpers treat every base alike only while the two
// definitions stay the same, column for column.
TEST_F(ComResDb, SharedTablesMatchTheNotebaseDefinitions)
{
    QTemporaryDir dir;
    const QString nbFile = dir.filePath("nb.db3");
    // A fresh notebase made from the template gives the second definition of each shared table.
    CreateBaseFromTemplate(TBaseTemplate::Notebase, nbFile);
    SqliteProbe nb;
    ASSERT_TRUE(nb.open(nbFile));
    auto columns = [](SqliteProbe& ADb, const std::string& ATable) {
        QStringList out;
        for (const auto& r : ADb.rows("select name,type,\"notnull\",ifnull(dflt_value,''),pk from pragma_table_info('"
                                      + ATable + "')"))
            out << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(r[0].toString(), r[1].toString(), r[2].toString(), r[3].toString(), r[4].toString());
        return out;
    };
    for (const char* table : {"TB_ALTVER", "TB_BLOB", "TB_DBSMRY", "TB_GARBAGE", "TB_SYSCONF", "TB_TEMP"}) {
        const QStringList shipped = columns(m_db, table);
        EXPECT_FALSE(shipped.isEmpty()) << table;
        // Compared as joined text, so a mismatch prints both full column lists.
        EXPECT_EQ(shipped.join(u'|').toStdString(), columns(nb, table).join(u'|').toStdString()) << table;
    }
}

}  // namespace

// The common resources hide their pack modes under a cover of their own, and
// the shipped aid documents read back through it.
TEST_F(ComResDb, AidDocumentsAreStoredUnderTheCover)
{
    // The cover value is stored as text in config item 8.
    const QVariant coverValue = scalar("select FC_VALUE from TB_SYSCONF where FN_CFGITMID = 8 and FC_NAME = 'USR.Cover'");
    ASSERT_FALSE(isNull(coverValue));
    m_db.close();
    TSQLDatabase db(m_dir.filePath("TsComRes.db3"));
    // PackModeCover reads the cover from the base and gives an empty optional when there is none.
    const TPackModeCover cover = PackModeCover(db);
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(QString::number(*cover), coverValue.toString());

    const struct {
        qint64 Id;
        const char* File;
    } aid[] = {{4, "bmi.html"}, {5, "bmi-sample.html"}};
    for (const auto& a : aid) {
        SCOPED_TRACE(a.File);
        const qint64 stored =
            TSQLDataBaseHelper::QueryValue(db, "select FN_PKGMODE from TB_BLOB where FN_BLOBID=?", {}, {a.Id})
                .toLongLong();
        EXPECT_GT(stored, 3);  // not a bare pack mode
        // Removing the cover must yield pkmNone, so the aid documents are stored unpacked.
        EXPECT_EQ(DeMaskPackMode(cover, int(stored)), pkmNone);
        // Reads the whole blob in 4096-byte chunks until Read returns zero or less.
        TbwBlobReader reader(&db, a.Id, upmBoth);
        QByteArray body;
        char buffer[4096];
        for (qint64 n; (n = reader.Read(buffer, sizeof buffer)) > 0;)
            body.append(buffer, n);
        // The body read from the blob must equal the shipped source file byte for byte.
        QFile source(QStringLiteral(VB_SOURCE_DIR "/resources/comres/aid/") + a.File);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        EXPECT_EQ(body, source.readAll());
    }
}
