// The MIME reader behind web archives: structure, decoders, charsets, and
// what it does with broken or hostile archives.
#include <gtest/gtest.h>

#include <QDir>

#include "support/TestSupport.h"
#include "common/doc/bwMht.h"
#include "common/doc/bwMime.h"

namespace {
QByteArray fixture(const char* AName)
{
    return ReadWholeFile(QStringLiteral(VB_TEST_DATA_DIR "/doc/") + QLatin1String(AName));
}

QByteArray crlf(QByteArray AText)
{
    return AText.replace("\n", "\r\n");
}

struct TArchiveCase {
    const char* Name;
    QByteArray Archive;
    QByteArray RootType;
    QString Title;
    QString BodyHas;
    QString BodyHasNot;
    bool Complete;
};
}  // namespace

// The loop reads each archive twice: ReadMimeMessage checks which part is chosen as the shown part
// and whether the read completes, and ExtractMhtText checks the title and text taken from that
// part.
TEST(DocMime, ArchivesGiveTheTextOfTheShownPart)
{
    const QByteArray utf8Html = QStringLiteral("<html><head><title>Übersicht</title></head>"
                                               "<body><p>Grüße aus 北京</p></body></html>")
                                    .toUtf8();
    // The cases cover how the shown part is picked: a single part, HTML preferred inside an
    // alternative nested in a related part, the start parameter matched against a Content-ID, the
    // first HTML page when start is missing or names no part, the first plain text when there is
    // no page, and a cut archive that still yields its text.
    const TArchiveCase cases[] = {
        {"base64 UTF-8 single part",
         crlf("MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n")
             + utf8Html.toBase64(),
         "text/html", QStringLiteral("Übersicht"), QStringLiteral("Grüße aus 北京"), QString(), true},
        {"nested multipart: related holding alternative, HTML preferred",
         crlf("Content-Type: multipart/related; boundary=\"outer\"\n\n--outer\n"
              "Content-Type: multipart/alternative; boundary=inner\n\n--inner\nContent-Type: text/plain\n\nplain "
              "version\n--inner\nContent-Type: text/html; charset=\"utf-8\"\n\n<p>html version</p>\n--inner--\n"
              "--outer\nContent-Type: image/gif\nContent-Transfer-Encoding: base64\n\nR0lGODlh\n--outer--\n"),
         "text/html", QString(), QStringLiteral("html version"), QStringLiteral("plain version"), true},
        {"start parameter names the shown part by its Content-ID",
         crlf("Content-Type: multipart/related; boundary=b; start=\"<main@x>\"\n\n--b\nContent-Type: text/css\n\n"
              "p{}\n--b\nContent-Type: text/html\nContent-ID: <main@x>\n\n<b>chosen</b>\n--b--\n"),
         "text/html", QString(), QStringLiteral("chosen"), QStringLiteral("p{}"), true},
        {"closing boundary missing: the text read so far",
         crlf("Content-Type: multipart/related; boundary=b\n\npreamble\n--b\nContent-Type: text/html\n"
              "Content-Transfer-Encoding: quoted-printable\n\n<p>cut =\nshort</p>"),
         "text/html", QString(), QStringLiteral("cut short"), QString(), false},
        {"related without start opening with a picture: the page is shown",
         crlf("Content-Type: multipart/related; boundary=b; type=\"text/html\"\n\n--b\nContent-Type: image/png\n"
              "Content-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--b\nContent-Type: text/css\n\np{}\n--b\n"
              "Content-Type: text/html\n\n<p>the page</p>\n--b--\n"),
         "text/html", QString(), QStringLiteral("the page"), QStringLiteral("p{}"), true},
        {"related without start and without a page: its first plain text",
         crlf("Content-Type: multipart/related; boundary=b\n\n--b\nContent-Type: image/gif\n\nGIF89a\n--b\n"
              "Content-Type: text/plain\n\njust text\n--b--\n"),
         "text/plain", QString(), QStringLiteral("just text"), QStringLiteral("GIF"), true},
        {"alternative without a page: its plain text, not the picture after it",
         crlf("Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\nplain form\n"
              "--b\nContent-Type: image/jpeg\n\nJFIF\n--b--\n"),
         "text/plain", QString(), QStringLiteral("plain form"), QStringLiteral("JFIF"), true},
        {"start naming no part: the first page",
         crlf("Content-Type: multipart/related; boundary=b; start=\"<gone@x>\"\n\n--b\nContent-Type: image/gif\n\n"
              "GIF89a\n--b\nContent-Type: multipart/alternative; boundary=i\n\n--i\nContent-Type: text/html\n\n"
              "<p>deep page</p>\n--i--\n--b--\n"),
         "text/html", QString(), QStringLiteral("deep page"), QStringLiteral("GIF"), true},
        {"plain text archive",
         crlf("Content-Type: text/plain; charset=gb2312\nContent-Transfer-Encoding: quoted-printable\n\n=D6=D0=CE=C4"),
         "text/plain", QString(), QStringLiteral("中文"), QString(), true},
    };
    for (const TArchiveCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TbwMimeMessage msg = ReadMimeMessage(c.Archive);
        // Only the case with the missing closing boundary expects an incomplete read; the error is
        // printed so a failing case shows why.
        EXPECT_EQ(msg.Complete, c.Complete) << msg.Error.toStdString();
        const TbwMimeEntity* root = msg.RootPart();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->ContentType, c.RootType);
        THtmlText text;
        // Text extraction succeeds even for the cut archive: its quoted-printable body "cut
        // =\nshort" loses the soft break and reads as "cut short".
        EXPECT_TRUE(ExtractMhtText(c.Archive, text));
        EXPECT_EQ(text.Title, c.Title);
        EXPECT_TRUE(text.BodyText.contains(c.BodyHas)) << text.BodyText.toStdString();
        // An empty BodyHasNot skips the check, since every string contains the empty string.
        if (!c.BodyHasNot.isEmpty()) {
            EXPECT_FALSE(text.BodyText.contains(c.BodyHasNot));
        }
    }
}

TEST(DocMime, QuotedPrintableGb2312ArchiveGivesItsMetadata)
{
    // The fixture is a quoted-printable archive in gb2312 whose second part is the picture kept as
    // red3x2.png in the test data.
    const QByteArray mht = fixture("gb2312-qp.mht");
    const TbwMimeMessage msg = ReadMimeMessage(mht);
    ASSERT_TRUE(msg.Complete) << msg.Error.toStdString();
    EXPECT_EQ(msg.Subject, QStringLiteral("主题"));
    ASSERT_EQ(msg.Leaves().size(), 2);
    // The picture part keeps its Content-Location as written, and its body decodes to exactly the
    // bytes of the standalone PNG fixture.
    EXPECT_EQ(msg.Leaves()[1]->ContentType, "image/png");
    EXPECT_EQ(msg.Leaves()[1]->ContentLocation, "file:///tmp/red.png");
    EXPECT_EQ(msg.Leaves()[1]->Body, fixture("red3x2.png"));

    THtmlText text;
    ASSERT_TRUE(ExtractMhtText(mht, text));
    EXPECT_EQ(text.Title, QStringLiteral("标题"));
    EXPECT_EQ(text.Keywords, QStringLiteral("later wins"));
    EXPECT_EQ(text.Author, QStringLiteral("作者"));
    EXPECT_EQ(text.Desc, QString());
    EXPECT_EQ(text.BodyText, QStringLiteral("你好，世界"));
}

TEST(DocMime, ArchivesWithNothingToShowAreCleanErrors)
{
    // In order: a boundary that never appears, a multipart holding only its closing boundary,
    // empty input, and a single part that is a picture rather than text.
    const QByteArray cases[] = {
        crlf("Content-Type: multipart/related; boundary=missing\n\n--other\nContent-Type: text/html\n\n<p>x</p>\n"),
        crlf("Content-Type: multipart/related; boundary=b\n\n--b--\n"),
        QByteArray(),
        crlf("Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n"),
    };
    for (const QByteArray& archive : cases) {
        SCOPED_TRACE(archive.left(60).toStdString());
        THtmlText text;
        QString error;
        // Each case must fail with a non-empty error message and must leave no body text behind.
        EXPECT_FALSE(ExtractMhtText(archive, text, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(text.BodyText.isEmpty());
    }
}

TEST(DocMime, DecodersForgiveBrokenInput)
{
    // One input is fed to both decoders; an empty Base64 expectation means that input is only run
    // through the quoted-printable decoder.
    struct TCase {
        QByteArray In;
        QByteArray Base64;
        QByteArray QuotedPrintable;
    };
    // Trace of the third case: "=41" gives A, lower-case "=4a" gives J, "=\r\n" is a soft break
    // that joins "B" on, the bad escape "=ZZ" stays as written, and the final "=" is dropped,
    // giving "AJB =ZZ x".
    const TCase cases[] = {
        {"aGVs\r\nbG8=", "hello", "aGVs\r\nbG8"},  // a last "=" is a soft break
        {"aGV*s#bG8", "hello", "aGV*s#bG8"},                   // characters outside the alphabet skipped
        {"=41=4a=\r\nB =ZZ x=", "", "AJB =ZZ x"},               // soft break, lower-case hex, bad escape kept
        {"a=  \nb", "", "ab"},                                   // blanks before a soft break
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.In.toStdString());
        if (!c.Base64.isEmpty()) {
            EXPECT_EQ(DecodeBase64Lenient(c.In), c.Base64);
        }
        EXPECT_EQ(DecodeQuotedPrintable(c.In), c.QuotedPrintable);
    }
    // The blank between two adjacent encoded words is dropped, while the "_" in the Q word becomes
    // a space, giving the single space in "中文 文".
    EXPECT_EQ(DecodeHeaderWords("=?gb2312?B?1tDOxA==?= =?utf-8?Q?_=E6=96=87?= end"), QStringLiteral("中文 文 end"));
    // An encoded word with a charset the decoder does not know still yields its text, "a".
    EXPECT_EQ(DecodeHeaderWords("plain =?bogus?Q?a?="), QStringLiteral("plain a"));
    // Parameter names match regardless of case ("Boundary"), a tab separates parameters, and a
    // quoted value keeps its ";" and turns the backslash-escaped quote into a plain quote.
    EXPECT_EQ(HeaderParam("multipart/related; type=\"text/html\";\tBoundary=\"a;b\\\"c\"", "boundary"), "a;b\"c");
    // Blanks around an unquoted value are trimmed, so "gbk " is returned as "gbk".
    EXPECT_EQ(HeaderParam("text/html; charset=gbk ; x=1", "charset"), "gbk");
    EXPECT_EQ(HeaderParam("text/html", "charset"), "");
}

TEST(DocMime, HostileArchivesStopAtTheirLimits)
{
    // 100 levels of nesting against a cap of 32.
    QByteArray deep = "Content-Type: text/plain\r\n\r\nbottom";
    // The nesting is built from the inside out, so b99 wraps the text and b0 is the outermost
    // boundary.
    for (int i = 99; i >= 0; --i) {
        const QByteArray b = "b" + QByteArray::number(i);
        deep = "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + deep + "\r\n--" + b
               + "--\r\n";
    }
    TbwMimeMessage msg = ReadMimeMessage(deep);
    EXPECT_FALSE(msg.Complete);
    EXPECT_TRUE(msg.Error.contains("deep"));

    // Many parts against a small cap, and decoded bytes against a small cap.
    QByteArray many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 50; ++i)
        many += "--b\r\nContent-Type: text/plain\r\n\r\n0123456789\r\n";
    many += "--b--\r\n";
    TbwMimeLimits limits;
    // 50 parts against a cap of 10 entities: the read stops early and keeps at most 10 leaves.
    limits.MaxEntities = 10;
    msg = ReadMimeMessage(many, limits);
    EXPECT_FALSE(msg.Complete);
    EXPECT_LE(msg.Leaves().size(), 10);
    // Limits are reset to their defaults so that only the byte cap applies to the next read.
    limits = TbwMimeLimits();
    // 50 bodies of 10 bytes each make 500 decoded bytes; at a cap of 100 the leaves kept must add
    // up to 100 bytes or fewer.
    limits.MaxDecodedBytes = 100;
    msg = ReadMimeMessage(many, limits);
    EXPECT_FALSE(msg.Complete);
    qint64 decoded = 0;
    for (const TbwMimeEntity* leaf : msg.Leaves())
        decoded += leaf->Body.size();
    EXPECT_LE(decoded, 100);
    // With default limits the same archive reads fully, showing that the caps alone stopped the
    // two reads above.
    msg = ReadMimeMessage(many);
    EXPECT_TRUE(msg.Complete);
    EXPECT_EQ(msg.Leaves().size(), 50);

    // A cancelled read ends at once.
    std::atomic_bool cancel{true};
    // The flag is already set before the call, so the read is cancelled from its very start.
    msg = ReadMimeMessage(many, TbwMimeLimits(), &cancel);
    EXPECT_FALSE(msg.Complete);
    EXPECT_TRUE(msg.Leaves().isEmpty() || msg.Leaves().size() < 50);
}

// Inputs that once broke a reader are kept and replayed here.
TEST(DocMime, FuzzFindingsReadWithoutFault)
{
    const QDir dir(QStringLiteral(VB_TEST_DATA_DIR "/doc/fuzz"));
    for (const QString& name : dir.entryList({QStringLiteral("*.mht")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray data = ReadWholeFile(dir.filePath(name));
        THtmlText text;
        // The result of ExtractMhtText is ignored; this case passes as long as reading each fuzz
        // input and decoding the text of every leaf finish.
        ExtractMhtText(data, text);
        const TbwMimeMessage msg = ReadMimeMessage(data);
        for (const TbwMimeEntity* leaf : msg.Leaves())
            (void)leaf->Text();
    }
}
