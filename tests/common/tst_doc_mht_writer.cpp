// Our web-archive writer: a local page and the local files it shows, read
// back through our own reader.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include "support/TestSupport.h"
#include "common/doc/bwMht.h"
#include "common/doc/bwMime.h"

namespace {
// The part packed from ARelPath, a path below the folder that holds the
// page and all its files.
const TbwMimeEntity* partAt(const TbwMimeMessage& AMsg, const QString& ARelPath)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("localhost"));
    url.setPath(QLatin1Char('/') + ARelPath);
    const QString loc = url.toString(QUrl::FullyEncoded);
    for (const TbwMimeEntity* leaf : AMsg.Leaves())
        if (leaf->ContentLocation == loc)
            return leaf;
    return nullptr;
}
}  // namespace

TEST(DocMhtWriter, PacksThePageAndTheLocalFilesItShows)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("img");
    QDir(dir.path()).mkpath("css");
    const QByteArray png = ReadWholeFile(QStringLiteral(VB_TEST_DATA_DIR "/doc/red3x2.png"));
    QByteArray binary(300, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 7);
    WriteWholeFile(dir.filePath("img/red dot.png"), png);
    WriteWholeFile(dir.filePath("img/bg.gif"), binary);
    WriteWholeFile(dir.filePath("css/site.css"), "body { background: url('../img/bg.gif') }\n");
    WriteWholeFile(dir.filePath("secret.txt"), "never packed");
    // A page whose lines start like a boundary and carry "=" (also before hex
    // digits) and long runs.
    const QByteArray page = QStringLiteral(
        "<html><head><title>Seite über 北京</title><link rel=\"stylesheet\" href=\"css/site.css\">"
        "<script src=\"secret.txt\"></script></head><img src=\"secret.txt\">\n<body>\n--\n<p>a=b x=41 =3D</p>"
        "<img src=\"img/red%20dot.png\"><img src=\"http://example.com/remote.png\">"
        "<img src=\"data:image/png;base64,AAAA\"><img src=\"missing.png\">"
        "<p>%1</p></body></html>\n").arg(QString(200, QLatin1Char('x'))).toUtf8();
    const QString pagePath = dir.filePath("page.htm");
    WriteWholeFile(pagePath, page);

    const QString mhtPath = dir.filePath("out.mht");
    ASSERT_TRUE(CreateMhtFromUrl(QUrl::fromLocalFile(pagePath).toString(), mhtPath));
    const QByteArray mht = ReadWholeFile(mhtPath);
    EXPECT_TRUE(mht.startsWith("From:"));

    const TbwMimeMessage msg = ReadMimeMessage(mht);
    ASSERT_TRUE(msg.Complete) << msg.Error.toStdString();
    EXPECT_EQ(msg.Subject, QStringLiteral("Seite über 北京"));
    ASSERT_EQ(msg.Leaves().size(), 4);
    const TbwMimeEntity* root = msg.RootPart();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ContentType, "text/html");
    // Browsers refuse parts that claim a file: address.
    EXPECT_EQ(root, partAt(msg, "page.htm"));
    EXPECT_EQ(root->Body, QByteArray(page).replace("\n", "\r\n"));  // text parts carry CRLF line ends
    const TbwMimeEntity* pic = partAt(msg, "img/red dot.png");
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->ContentType, "image/png");
    EXPECT_EQ(pic->Body, png);
    const TbwMimeEntity* bg = partAt(msg, "img/bg.gif");
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->Body, binary);
    ASSERT_NE(partAt(msg, "css/site.css"), nullptr);
    EXPECT_EQ(partAt(msg, "secret.txt"), nullptr);

    THtmlText text;
    ASSERT_TRUE(ExtractMhtText(mht, text));
    // "=" is escaped itself, so text that looks like an escape reads back as it is.
    EXPECT_TRUE(text.BodyText.contains("a=b x=41 =3D")) << text.BodyText.toStdString();
    // A plain path works as well.
    EXPECT_TRUE(CreateMhtFromUrl(pagePath, dir.filePath("out2.mht")));
}

// The archive names its parts below the folder that holds the page and its
// files, so where the page lay on the maker's disk does not travel with it,
// while every relative reference still resolves to its part.
TEST(DocMhtWriter, PartsAreNamedBelowTheFolderOfThePageAndItsFiles)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("site/pics");
    QDir(dir.path()).mkpath("shared");
    const QByteArray png = ReadWholeFile(QStringLiteral(VB_TEST_DATA_DIR "/doc/red3x2.png"));
    WriteWholeFile(dir.filePath("site/pics/a.png"), png);
    WriteWholeFile(dir.filePath("shared/b.png"), png);
    const QString pagePath = dir.filePath("site/page.htm");
    WriteWholeFile(pagePath, "<html><body><img src=\"pics/a.png\"><img src=\"../shared/b.png\"></body></html>");
    const struct {
        const char* What;
        QString RootDir;
        QStringList Parts;
    } cases[] = {{"inside the page's folder", dir.filePath("site"), {"page.htm", "pics/a.png"}},
                 {"beside it as well", QString(), {"site/page.htm", "site/pics/a.png", "shared/b.png"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TbwMhtWriteLimits limits;
        limits.RootDir = c.RootDir;
        const QByteArray mht = BuildMhtFromHtmlFile(pagePath, limits);
        EXPECT_FALSE(mht.contains(QFile::encodeName(dir.path()))) << mht.left(2000).constData();
        const TbwMimeMessage msg = ReadMimeMessage(mht);
        ASSERT_TRUE(msg.Complete) << msg.Error.toStdString();
        ASSERT_EQ(msg.Leaves().size(), c.Parts.size());
        EXPECT_EQ(msg.RootPart(), partAt(msg, c.Parts[0]));
        for (const QString& part : c.Parts)
            EXPECT_NE(partAt(msg, part), nullptr) << part.toStdString();
    }
}

TEST(DocMhtWriter, RefusesRemotePagesAndMissingFilesWithoutLeavingAFile)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("out.mht");
    EXPECT_FALSE(CreateMhtFromUrl("http://example.com/", target));
    EXPECT_FALSE(CreateMhtFromUrl(dir.filePath("missing.htm"), target));
    EXPECT_FALSE(QFile::exists(target));
    // An existing archive is replaced only by a complete new one.
    WriteWholeFile(target, "old");
    EXPECT_FALSE(CreateMhtFromUrl(dir.filePath("missing.htm"), target));
    EXPECT_EQ(ReadWholeFile(target), "old");
}

TEST(DocMhtWriter, LeavesOutFilesBeyondItsLimits)
{
    QTemporaryDir dir;
    WriteWholeFile(dir.filePath("small.png"), QByteArray(10, 'a'));
    WriteWholeFile(dir.filePath("big.png"), QByteArray(100, 'b'));
    WriteWholeFile(dir.filePath("p.htm"), "<img src=small.png><img src=big.png>");
    TbwMhtWriteLimits limits;
    limits.MaxFileBytes = 50;
    const TbwMimeMessage msg = ReadMimeMessage(BuildMhtFromHtmlFile(dir.filePath("p.htm"), limits));
    EXPECT_EQ(msg.Leaves().size(), 2);
    EXPECT_NE(partAt(msg, "small.png"), nullptr);
    EXPECT_EQ(partAt(msg, "big.png"), nullptr);
}
