// Every text code the program's sources use has an English and a Chinese
// text in the built common-resources database.

#include "ComResProbe.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

// The program's layers; tests, benchmarks and tools may use made-up codes.
const QStringList SProgramFolders = {"common", "store", "editor", "shell", "app"};

// A text code is a group number, a backslash and a name of letters, digits
// and underscores ("404\actExit"). The collector recognises it where it is a
// whole literal:
//  - in .cpp and .h files, a string literal holding only the code, its
//    backslash escaped: "404\\actExit" (also inside QStringLiteral(...));
//  - in .ui files, a <string> element holding only the code:
//    <string>404\actExit</string> (with or without attributes).
// Codes assembled at run time ("401\\" + name) are not seen.
const QRegularExpression SCppCode(QStringLiteral(R"re("(\d{1,4})\\\\([A-Za-z0-9_]+)")re"));
const QRegularExpression SUiCode(QStringLiteral(R"re(<string(?:\s[^>]*)?>(\d{1,4})\\([A-Za-z0-9_]+)</string>)re"));

// Code -> the files (relative to ASourceDir) under AFolders that use it.
QMap<QString, QStringList> CollectTextCodes(const QString& ASourceDir, const QStringList& AFolders)
{
    QMap<QString, QStringList> codes;
    const QDir root(ASourceDir);
    for (const QString& folder : AFolders) {
        QDirIterator it(root.filePath(folder), {"*.cpp", "*.h", "*.ui"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                ADD_FAILURE() << "cannot read " << path.toStdString();
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            const QRegularExpression& re = path.endsWith(".ui") ? SUiCode : SCppCode;
            for (auto m = re.globalMatch(text); m.hasNext();) {
                const auto match = m.next();
                const QString code = QString::number(match.captured(1).toInt()) + u'\\' + match.captured(2);
                QStringList& users = codes[code];
                const QString user = root.relativeFilePath(path);
                if (!users.contains(user))
                    users.append(user);
            }
        }
    }
    for (QStringList& users : codes)
        users.sort();
    return codes;
}

void WriteText(const QString& AFile, const char* AText)
{
    QDir().mkpath(QFileInfo(AFile).path());
    QFile f(AFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AText);
}

}  // namespace

TEST(ComResTexts, CollectorFindsWholeCodeLiteralsOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteText(dir.filePath("lib/sub/a.cpp"), R"(
        VerifyMls(ok, QStringLiteral("403\\FileReSel"), {name});
        ShowInfo("0404\\actExit");
        const QString dynamic = "401\\" + name;   // assembled: not seen
        const char* path = "C:\\dir\\file";       // no group number
        const char* text = "see 405\\NodeCopied"; // not the whole literal
    )");
    WriteText(dir.filePath("lib/b.h"), R"(#define CODE "412\\NeedValidTKb")");
    WriteText(dir.filePath("lib/form.ui"), R"(
        <property name="windowTitle"><string>412\NeedValidTKb</string></property>
        <property name="text"><string notr="true">9\X_1</string></property>
        <property name="toolTip"><string>just words</string></property>
        <property name="text"><string>412\NeedValidTKb and more</string></property>
    )");
    WriteText(dir.filePath("other/c.cpp"), R"(ShowInfo("401\\Elsewhere");)");
    const auto codes = CollectTextCodes(dir.path(), {"lib"});
    EXPECT_EQ(codes.keys(), QStringList({"403\\FileReSel", "404\\actExit", "412\\NeedValidTKb", "9\\X_1"}));
    EXPECT_EQ(codes.value("412\\NeedValidTKb"), QStringList({"lib/b.h", "lib/form.ui"}));
}

TEST(ComResTexts, EveryTextCodeInTheSourcesHasEnglishAndChinese)
{
    if (!kBuiltComResDb)
        GTEST_SKIP() << "the common-resources database is not part of this build";
    const QMap<QString, QStringList> used = CollectTextCodes(QStringLiteral(VB_SOURCE_DIR), SProgramFolders);
    // The collector reaches the program's sources.
    ASSERT_TRUE(used.contains("403\\AppTitle")) << "the collector found " << used.size() << " codes";
    ASSERT_TRUE(used.contains("401\\ConfirmDelRec"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath("TsComRes.db3");
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(kBuiltComResDb), copy));
    SqliteProbe db;
    ASSERT_TRUE(db.open(copy));
    QSet<QString> english, chinese;
    for (const auto& row : db.rows("select mi.FN_PINFOID, mi.FC_NAME, t.FN_LCID from TB_METAINFO mi"
                                   " join TB_UITEXT t using(FN_INFOID)"
                                   " where t.FN_LCID in (1033, 2052) and length(t.FC_TEXT) > 0")) {
        const QString code = row[0].toString() + u'\\' + row[1].toString();
        (row[2].toInt() == 1033 ? english : chinese).insert(code);
    }

    QStringList missing;
    for (auto it = used.cbegin(); it != used.cend(); ++it) {
        QStringList lacks;
        if (!english.contains(it.key()))
            lacks << "English";
        if (!chinese.contains(it.key()))
            lacks << "Chinese";
        if (!lacks.isEmpty())
            missing << QStringLiteral("%1 (no %2; used in %3)").arg(it.key(), lacks.join(" or "), it.value().join(", "));
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " text codes have no text in the common resources:\n  "
                                   << missing.join("\n  ").toStdString();
}
