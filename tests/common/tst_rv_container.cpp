// The rich-text container: what is written is read back as it was, and
// anything that is not a sound container is refused with a clear error.

#include <gtest/gtest.h>

#include <functional>

#include <QtEndian>
#include <zlib.h>

#include "common/doc/bwRvContainer.h"

namespace {

TRvContainer Sample()
{
    // Builds a container with every part set: a font string, text with non-ASCII characters and a
    // newline, HTML that refers to a picture by name, two pictures, and tab entries under the keys
    // 1 and 70000.
    TRvContainer c;
    c.DefaultFont = QStringLiteral("Sans Serif,9,-1,5,400,0,0,0,0,0,0,0,0,0,0,1");
    c.PlainText = QStringLiteral("Hello 世界\nsecond line");
    c.Html = QStringLiteral("<html><body><p>Hello 世界</p><p>second <img src=\"vbimg:a\" /> line</p></body></html>");
    // The explicit length 14 keeps the zero bytes inside the literal; the constructor without a
    // length would stop at the first one.
    c.Pictures = {{QStringLiteral("vbimg:a"), QByteArray("\x89PNG\r\n\x1a\n\0\0fake", 14)},
                  {QStringLiteral("vbimg:b"), QByteArray(3000, '\x7f')}};
    c.Tabs = {{1, {{37.5, 0, 0}, {120.25, 3, u'.'}}}, {70000, {{-2, 2, 0}}}};
    return c;
}

void ExpectSame(const TRvContainer& A, const TRvContainer& B)
{
    // Compares part by part so that a failure names the part that differs. Pictures are compared
    // in order.
    EXPECT_EQ(A.DefaultFont, B.DefaultFont);
    EXPECT_EQ(A.PlainText, B.PlainText);
    EXPECT_EQ(A.Html, B.Html);
    ASSERT_EQ(A.Pictures.size(), B.Pictures.size());
    for (int i = 0; i < A.Pictures.size(); ++i) {
        EXPECT_EQ(A.Pictures[i].Name, B.Pictures[i].Name);
        EXPECT_EQ(A.Pictures[i].Data, B.Pictures[i].Data);
    }
    EXPECT_TRUE(A.Tabs == B.Tabs);
}

quint32 Crc(const QByteArray& AData)
{
    // zlib's crc32 is seeded with crc32(0, Z_NULL, 0) and run over the whole array.
    return static_cast<quint32>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(AData.constData()),
                                      static_cast<uInt>(AData.size())));
}

// Rewrites the checksum of a container a test changed on purpose, so that
// the structure check, not the checksum, has to catch the change.
QByteArray Resealed(QByteArray ABytes)
{
    // The container ends in a 12-byte trailer whose last 4 bytes hold the CRC of everything before
    // the trailer. For 100 bytes, end is 88, and the CRC of bytes 0 to 87 is written to bytes 96
    // to 99.
    const qsizetype end = ABytes.size() - 12;
    qToLittleEndian(Crc(ABytes.left(end)), ABytes.data() + end + 8);
    return ABytes;
}

} // namespace

TEST(RvContainer, WritesAndReadsEveryPartAsItWas)
{
    const TRvContainer c = Sample();
    const QByteArray bytes = RvContainerToBytes(c);
    EXPECT_TRUE(HasRvContainerMagic(bytes));
    ExpectSame(RvContainerFromBytes(bytes), c);
    EXPECT_EQ(RvContainerPlainText(bytes), c.PlainText);
    // Re-writing what was read gives the same bytes, so the read kept every part.
    EXPECT_EQ(RvContainerToBytes(RvContainerFromBytes(bytes)), bytes) << "a re-write is byte-identical";

    TRvContainer empty;
    // A default container, with every part empty, also survives the round trip.
    ExpectSame(RvContainerFromBytes(RvContainerToBytes(empty)), empty);
}

TEST(RvContainer, EveryTruncationIsRefused)
{
    const QByteArray bytes = RvContainerToBytes(Sample());
    // Every proper prefix, from 0 bytes to one byte short, must make both readers raise
    // ERvContainerError.
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        EXPECT_THROW(RvContainerFromBytes(bytes.left(n)), ERvContainerError) << n;
        EXPECT_THROW(RvContainerPlainText(bytes.left(n)), ERvContainerError) << n;
    }
}

TEST(RvContainer, DamagedOrForeignInputIsRefusedWithItsReason)
{
    const QByteArray good = RvContainerToBytes(Sample());
    QByteArray badMagic = good;
    // Each variant changes one thing. Those meant to test structure go through Resealed in the
    // table, so that the structure check, not the checksum, has to report them.
    badMagic[0] = 'X';
    QByteArray flipped = good;
    // flipped is not resealed, so the checksum catches the changed letter.
    flipped[good.indexOf("Hello") + 1] = 'E';
    QByteArray version = good;
    // The little-endian word at offset 16 is the version field that the reader checks, as the
    // expected reason "unknown version 2" shows.
    qToLittleEndian<quint32>(2, version.data() + 16);
    QByteArray unknown = good;
    unknown.replace(unknown.indexOf("PICT"), 4, "ZZZZ");
    QByteArray twice = good;
    // Renaming the HTML chunk to TEXT leaves two TEXT chunks, which must be refused as repeated.
    twice.replace(twice.indexOf("HTML"), 4, "TEXT");
    QByteArray nameTooLong = good;
    // Writes a huge value 8 bytes past the "PICT" tag. The reader takes it as the picture-name
    // length, which would run past the chunk.
    qToLittleEndian<quint32>(0xFFFFFF00u, nameTooLong.data() + nameTooLong.indexOf("PICT") + 8);
    // A picture chunk whose length leaves no room for its name length.
    QByteArray shortChunk = RvContainerToBytes(TRvContainer());
    shortChunk.insert(shortChunk.size() - 12, QByteArray("PICT\x02\0\0\0ab", 10));
    // Tab stops whose counts promise more than the chunk holds, or less.
    const auto tabsChunk = [](const QByteArray& AData) {
        // A chunk is its tag, then the 4-byte little-endian length of AData, then AData itself.
        QByteArray c = "TABS" + QByteArray(4, '\0') + AData;
        qToLittleEndian<quint32>(AData.size(), c.data() + 4);
        return c;
    };
    const auto withTabs = [&](const QByteArray& AData, int ATimes = 1) {
        // Each chunk goes into an empty container just before the 12-byte trailer, and the result
        // is resealed. With ATimes 2, the TABS chunk appears twice.
        QByteArray b = RvContainerToBytes(TRvContainer());
        for (int i = 0; i < ATimes; ++i)
            b.insert(b.size() - 12, tabsChunk(AData));
        return Resealed(b);
    };
    // oneStop is the valid body that the repeated-chunk and trailing-byte cases build on. The "tab
    // stops past the chunk" case changes only its third word from 1 to 2.
    const QByteArray oneStop = QByteArray::fromHex("01000000" "00000000" "01000000") + QByteArray(11, '\0');
    const struct {
        const char* Case;
        QByteArray Bytes;
        const char* Reason;
    } cases[] = {
        {"empty", QByteArray(), "too short"},
        {"a plain text body", QByteArray("just some text that is long enough"), "bad magic"},
        {"bad magic", badMagic, "bad magic"},
        {"a changed byte", flipped, "checksum"},
        {"unknown version", Resealed(version), "unknown version 2"},
        {"unknown chunk", Resealed(unknown), "unknown chunk"},
        {"TEXT twice", Resealed(twice), "repeated"},
        {"picture name past its chunk", Resealed(nameTooLong), "bad picture name"},
        {"picture chunk shorter than its name length", Resealed(shortChunk), "too short"},
        {"bytes after the end", good + "x", "data after"},
        {"TABS twice", withTabs(oneStop, 2), "repeated"},
        {"tab paragraphs past the chunk", withTabs(QByteArray::fromHex("ffffffff")), "bad tab paragraph count"},
        {"tab stops past the chunk",
         withTabs(QByteArray::fromHex("01000000" "00000000" "02000000") + QByteArray(11, '\0')), "bad tab count"},
        {"tab chunk cut short", withTabs(QByteArray::fromHex("0100")), "truncated"},
        {"bytes after the tab stops", withTabs(oneStop + "x"), "data after the tab stops"},
    };
    // The search reads bodies through the plain-text reader: it must refuse
    // exactly what the editor's full reader refuses.
    const std::function<void(const QByteArray&)> readers[] = {
        [](const QByteArray& ABytes) { RvContainerFromBytes(ABytes); },
        [](const QByteArray& ABytes) { RvContainerPlainText(ABytes); },
    };
    // Every case goes through both readers. Acceptance counts as a failure, and the error text
    // must contain the case's reason.
    for (const auto& c : cases)
        for (const auto& read : readers) {
            try {
                read(c.Bytes);
                ADD_FAILURE() << c.Case << ": accepted";
            } catch (const ERvContainerError& e) {
                EXPECT_TRUE(e.Message().contains(QLatin1String(c.Reason))) << c.Case << ": " << e.Message().toStdString();
            }
        }
}
