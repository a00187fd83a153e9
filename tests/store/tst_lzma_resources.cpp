// The base templates are built into the program packed in the LZMA framing,
// with their real sizes, and come back whole.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include "common/codec/AbLZMA.h"
#include "store/schema/tsBaseTemplate.h"
#include "support/TestSupport.h"

TEST(LzmaResources, TemplatesArePackedWithTheirRealSizes)
{
    // Each resource is checked three ways: its raw header, its contents unpacked into a buffer,
    // and its contents unpacked into a file.
    for (const char* name : {"TsNbt", "TsKbt"}) {
        SCOPED_TRACE(name);
        QFile res(BwzResPath(QString::fromLatin1(name)));
        ASSERT_TRUE(res.open(QIODevice::ReadOnly));
        const QByteArray header = res.read(LzmaHeaderSize);
        // The first LzmaPropsSize header bytes must match a fixed value, whichever resource it is.
        EXPECT_EQ(header.left(LzmaPropsSize).toHex(), QByteArray("5d00000001"));
        // The unpacked size is the little-endian qint32 stored straight after those bytes.
        const qint32 size = qFromLittleEndian<qint32>(header.constData() + LzmaPropsSize);

        QBuffer plain;
        plain.open(QIODevice::WriteOnly);
        BwzResToStream(QString::fromLatin1(name), plain);
        EXPECT_EQ(plain.data().size(), size);
        // The 16 bytes are the 15 characters plus the terminating NUL, which is SQLite's file
        // header.
        EXPECT_TRUE(plain.data().startsWith(QByteArray("SQLite format 3", 16)));

        TTempHome home;
        BwzResToFile(QString::fromLatin1(name), home.FilePath("copy.db3"));
        // Unpacking to a file must give the same bytes as unpacking to a stream.
        EXPECT_EQ(ReadWholeFile(home.FilePath("copy.db3")), plain.data());
    }
    EXPECT_EQ(BaseTemplateResource(TBaseTemplate::Notebase), BwzResPath("TsNbt"));
    EXPECT_EQ(BaseTemplateResource(TBaseTemplate::Kenbase), BwzResPath("TsKbt"));
}

TEST(LzmaResources, MissingResourceRaises)
{
    QBuffer plain;
    plain.open(QIODevice::WriteOnly);
    // An unknown name throws instead of leaving the buffer empty.
    EXPECT_THROW(BwzResToStream("NoSuchResource", plain), EbwException);
}
