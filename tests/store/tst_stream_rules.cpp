// Rules every one-way stream layer keeps: the cipher, the LZMA layers and
// the blob streams refuse the other direction and seeking back, and a writer
// finishes its data when it is deleted but not while an exception unwinds.

#include <gtest/gtest.h>

#include <QtEndian>
#include <functional>

#include "common/codec/AbLZMA.h"
#include "common/codec/AbLZMAStream.h"
#include "common/codec/bwCrypto.h"
#include "common/util/bwGuard.h"
#include "tests/common/tst_lzma_support.h"
#include "tst_blob_support.h"

namespace {

const QByteArray CipherKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const uchar* Key()
{
    return reinterpret_cast<const uchar*>(CipherKey.constData());
}

// A stream made by a case, already moved on from its start.
using TStreamCheck = std::function<void(QIODevice&)>;

struct TOneWayCase {
    const char* Name;
    bool Reader;
    const char* SeekError;
    const char* WriteError;  // the error text of a refused write, when it sets one
    std::function<void(const TStreamCheck&)> Run;
};

// Runs AWork, which makes a writer and writes through it, then calls the
// function it is given while the writer lives: with AUnwind that call fails,
// so the writer is left by the exception.
void WriterScope(bool AUnwind, const std::function<void(const std::function<void()>&)>& AWork)
{
    try {
        AWork([AUnwind] {
            if (AUnwind)
                throw std::runtime_error("failed half-way");
        });
    } catch (const std::runtime_error&) {
    }
}

class StreamRules : public BlobTest {};

}  // namespace

TEST_F(StreamRules, OneWayStreamsRefuseTheOtherDirectionAndSeekingBack)
{
    TBlobBase base;
    const qint64 blob = WriteBlob(base.DB(), "0123456789", pkmNone);
    QByteArray packed;
    {
        TReadBuffer src("abc");
        TWriteBuffer dst;
        LzmaEncodeStream(src, dst, 3);
        packed = dst.data();
    }
    const TOneWayCase cases[] = {
        {"cipher writer", false, "Doesn't implement: TbwFishWriter.Seek", nullptr,
         [](const TStreamCheck& ACheck) {
             TWriteBuffer out;
             TbwFishWriter w(&out, Key(), false);
             StreamWrite(w, "abc", 3);
             ACheck(w);
         }},
        {"cipher reader", true, "Doesn't implement: TbwFishReader.Seek", nullptr,
         [](const TStreamCheck& ACheck) {
             TReadBuffer in(QByteArray(32, 'x'));
             TbwFishReader r(&in, Key(), false);
             char buf[4];
             EXPECT_EQ(r.read(buf, 4), 4);
             ACheck(r);
         }},
        {"compression stream", false,
         "The compression stream does not support seeking away from the current position.", nullptr,
         [](const TStreamCheck& ACheck) {
             TWriteBuffer out;
             TAbLZMACompressionStream z(&out, false, -1);
             StreamWrite(z, "abc", 3);
             ACheck(z);
             z.Finish();
         }},
        {"decompression stream", true,
         "Decompression streams do not support seeking away from the current position.", nullptr,
         [&](const TStreamCheck& ACheck) {
             TReadBuffer src(packed);
             TAbLZMADecompressionStream d(&src, false, 3);
             EXPECT_EQ(d.size(), 3);
             EXPECT_EQ(d.read(2), "ab");
             ACheck(d);
         }},
        {"blob reader", true, "Doesn't implement: TbwBlobReader.Seek", "TbwBlobReader.Write :本流只读，不能写",
         [&](const TStreamCheck& ACheck) {
             TbwBlobReader r(&base.DB(), blob, upmBoth);
             char buf[4];
             EXPECT_EQ(r.Read(buf, 4), 4);
             ACheck(r);
             // CloseBlob starts over.
             r.CloseBlob();
             EXPECT_EQ(r.Read(buf, 4), 4);
             EXPECT_EQ(QByteArray(buf, 4), "0123");
         }},
    };
    for (const TOneWayCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Run([&](QIODevice& AStream) {
            const qint64 at = AStream.pos();
            EXPECT_TRUE(AStream.seek(at));
            EXPECT_FALSE(AStream.seek(0));
            EXPECT_EQ(AStream.errorString(), QString::fromUtf8(c.SeekError));
            EXPECT_EQ(AStream.pos(), at);
            if (c.Reader) {
                // A reader with a text of its own takes the write to refuse it.
                if (!c.WriteError) {
                    EXPECT_FALSE(AStream.isWritable());
                }
                EXPECT_EQ(AStream.write("x", 1), -1);
                if (c.WriteError) {
                    EXPECT_EQ(AStream.errorString(), QString::fromUtf8(c.WriteError));
                }
            } else {
                EXPECT_FALSE(AStream.isReadable());
            }
        });
    }
}

TEST_F(StreamRules, WritersFinishWhenDeletedButNotWhileUnwinding)
{
    const QByteArray plain = MakeTestData(37, TDataKind::Text);
    const QByteArray data = MakeTestData(70000, TDataKind::Text);
    TBlobBase base;
    const qint64 initial = base.Int("select count(*) from TB_BLOB");
    const auto blobs = [&] {
        return QStringLiteral("%1 new rows").arg(base.Int("select count(*) from TB_BLOB") - initial);
    };

    const struct {
        const char* Name;
        // Writes through the layer, leaving it as AUnwind says; what was stored.
        std::function<QString(bool AUnwind)> Write;
        const char* WhenDeleted;
        const char* WhileUnwinding;
    } cases[] = {
        {"cipher writer",
         [&](bool AUnwind) {
             TWriteBuffer out;
             WriterScope(AUnwind, [&](const auto& AThen) {
                 TbwFishWriter w(&out, Key(), false);
                 StreamWrite(w, plain.constData(), plain.size());
                 AThen();
             });
             QByteArray whole = plain;
             FishEncodeBuffer(whole.data(), quint32(whole.size()), Key());
             // Whole blocks go on at once; the tail waits for the end.
             return out.data() == whole ? QStringLiteral("all") : QStringLiteral("%1 bytes").arg(out.data().size());
         },
         "all", "32 bytes"},
        {"compression stream",
         [&](bool AUnwind) {
             TWriteBuffer out;
             WriterScope(AUnwind, [&](const auto& AThen) {
                 TAbLZMACompressionStream z(&out, false, 0);
                 StreamWrite(z, data.constData(), data.size());
                 AThen();
             });
             // The size field is settled only for finished data.
             const qint32 size = qFromLittleEndian<qint32>(out.data().constData() + 5);
             if (size != data.size())
                 return QStringLiteral("size %1").arg(size);
             TReadBuffer src(out.data());
             TWriteBuffer back;
             LzmaDecodeStream(src, back);
             return back.data() == data ? QStringLiteral("all") : QStringLiteral("other data");
         },
         "all", "size 0"},
        {"blob writer",
         [&](bool AUnwind) {
             WriterScope(AUnwind, [&](const auto& AThen) {
                 TbwBlobWriter w(&base.DB(), 0, pkmDeflate);
                 w.Write(data.constData(), data.size());
                 AThen();
             });
             return blobs();
         },
         "1 new rows", "0 new rows"},
        {"guarded blob writer",
         [&](bool AUnwind) {
             WriterScope(AUnwind, [&](const auto& AThen) {
                 TbwGuard guard;
                 guard.NewBlobWriter(&base.DB(), 0, pkmBoth)->Write(data.constData(), data.size());
                 AThen();
             });
             return blobs();
         },
         "2 new rows", "1 new rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Left by an exception first: a blob stored then would count below.
        EXPECT_EQ(c.Write(true), QString::fromUtf8(c.WhileUnwinding));
        EXPECT_EQ(c.Write(false), QString::fromUtf8(c.WhenDeleted));
    }
    // The blobs stored when their writers were deleted hold the whole data.
    const QVariantList stored = TSQLDataBaseHelper::QueryVariant(base.DB(), "select FN_BLOBID from TB_BLOB "
                                                                            "order by FN_BLOBID desc limit 2",
                                                                 {}, {}, qsFirstColumn)
                                    .toList();
    ASSERT_EQ(stored.size(), 2);
    for (const QVariant& id : stored)
        EXPECT_EQ(ReadBlob(base.DB(), id.toLongLong()), data) << id.toLongLong();
}
