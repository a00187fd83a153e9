// The title bag: its record layout, the merge of changed and deleted nodes,
// the cursor, saving and loading, and a damaged stored bag.

#include "common/msg/bwAppMsgs.h"
#include "store/search/tsTitleBag.h"
#include "tst_search_fixture.h"

namespace {

// Takes AM_TitleGarbage.
class TGarbageProbe : public TbwMsgHost<QObject> {
public:
    // Keeps only AM_TitleGarbage, recording its DBID and MaxGBGID parameters; any other message
    // goes to DefaultHandler.
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId != AM_TitleGarbage)
            return DefaultHandler(AMsg);
        Base = AMsg.Param("DBID").toString();
        MaxGarbage = AMsg.Param("MaxGBGID").toLongLong();
    }
    QString Base;
    qint64 MaxGarbage = 0;
};

// "id:icon:saved length:title" of every record of the test's own nodes (the
// template's have negative ids), in stream order.
QStringList Records(TTitleBag& ABag)
{
    QStringList out;
    // The walk moves the bag's cursor, so it starts from 0 and puts the caller's position back at
    // the end.
    const qint64 keep = ABag.GetStmPos();
    ABag.SetStmPos(0);
    // An empty bag has no record at position 0 to read; otherwise each pass reads the current
    // record and NextTitleRec(0) steps on, answering false after the last one.
    if (!ABag.GetIsEmpty()) {
        do {
            PTitleRec rec = ABag.CurTitleRec();
            if (rec->NodeId > 0)
                out.append(QString("%1:%2:%3:%4")
                           .arg(rec->NodeId)
                           .arg(rec->IconIndex)
                           .arg(rec->SavedTitleLen)
                           .arg(rec->TitleText()));
        } while (ABag.NextTitleRec(0));
    }
    ABag.SetStmPos(keep);
    return out;
}

// The lowercase copy's titles of the test's own nodes, in stream order.
QStringList LowerTitles(TTitleBag& ABag)
{
    const TLowerTitles& lower = ABag.LowerTitles();
    QStringList out;
    // RecPos[i] is the byte offset of the i-th record in Stream, read here only for its NodeId so
    // the lowercase list is filtered the same way as Records.
    for (qsizetype i = 0; i < lower.Count(); ++i)
        if (reinterpret_cast<PTitleRec>(ABag.Stream().constData() + lower.RecPos[i])->NodeId > 0)
            out.append(lower.Title(i).toString());
    return out;
}

}  // namespace

TEST(SearchTitleRecords, RecordsMatchTheStoredLayoutByteForByte)
{
    struct Case {
        QString Title;
        QByteArray Hex;
    };
    // Node id in 4 little-endian bytes, icon in 2, saved length in 2, the UTF-16LE title, then two
    // zero bytes; the title is trimmed first, and one that is already lowercase gets a negative
    // length, so "Abc" has 3 (0300) while "abc" and "  abc\t" have -3 (fdff).
    const Case cases[] = {
        {"Abc", "07000000" "0300" "0300" "410062006300" "0000"},
        {"abc", "07000000" "0300" "fdff" "610062006300" "0000"},
        {"", "07000000" "0300" "0000" "0000"},
        {"  abc\t", "07000000" "0300" "fdff" "610062006300" "0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTitleBag::PrepareTitleRec(7, 3, c.Title).toHex(), c.Hex) << c.Title.toStdString();

    // A 40000-character title is cut to 32767 characters (0x7fff), giving 8 header bytes, 65534
    // text bytes and the 2-byte end; id -1 and icon 65535 show as all-ff fields.
    const QByteArray longRec = TTitleBag::PrepareTitleRec(-1, 65535, QString(40000, 'X'));
    ASSERT_EQ(longRec.size(), 32767 * 2 + 10);
    EXPECT_EQ(longRec.left(8).toHex(), "ffffffff" "ffff" "ff7f");
    const auto* rec = reinterpret_cast<const TtsTitleRec*>(longRec.constData());
    EXPECT_EQ(rec->TitleLen(), 32767);
    EXPECT_EQ(rec->InstanceSize(), longRec.size());
    EXPECT_EQ(rec->TitleText(), QString(32767, 'X'));
    EXPECT_EQ(longRec.right(2), QByteArray(2, 0));
    // A valid stream has ascending node ids and ends on a whole record: -1 before 5 passes, 5
    // before -1 fails, and a stream one byte short fails.
    EXPECT_TRUE(TTitleBag::IsValidStream(longRec + TTitleBag::PrepareTitleRec(5, 0, "b")));
    EXPECT_FALSE(TTitleBag::IsValidStream(TTitleBag::PrepareTitleRec(5, 0, "b") + longRec));
    EXPECT_FALSE(TTitleBag::IsValidStream(longRec.left(longRec.size() - 1)));
    EXPECT_EQ(reinterpret_cast<const TtsTitleRec*>(TTitleBag::PrepareTitleRec(5, 2, "Hi").constData())->ToString(),
              "NodeId=5, IconIndex=2, SavedTitleLen=2, Title=Hi");
}

class SearchTitles : public SearchFixture {};

TEST_F(SearchTitles, MergesChangedAndDeletedNodesIntoTheSortedBag)
{
    TGarbageProbe probe;
    // Routes AM_TitleGarbage to the probe; the empty handle further down stops it.
    Res4TitleSrch(TbwHandle(&probe));
    const qint32 a = AddNode(*Kb, 0, "Alpha", QString(), 1, 4);
    const qint32 b = AddNode(*Kb, 0, "beta");
    const qint32 c = AddNode(*Kb, 0, "Gamma");
    auto bag = std::make_unique<TTitleBag>(KbRO.get());
    // Nothing is stored for the kenbase yet, so a new bag starts empty until RefreshText reads the
    // base.
    EXPECT_TRUE(bag->GetIsEmpty());
    bag->RefreshText();
    const QString A = QString::number(a), B = QString::number(b), C = QString::number(c);
    // Records sort by node id; "beta" is saved as -4 because it is lowercase, while "Alpha" keeps
    // its icon 4.
    EXPECT_EQ(Records(*bag), (QStringList{A + ":4:5:Alpha", B + ":0:-4:beta", C + ":0:5:Gamma"}));
    EXPECT_EQ(bag->SyncedMainAV(), LastAltVer(*Kb));
    EXPECT_EQ(LowerTitles(*bag), (QStringList{"alpha", "beta", "gamma"}));

    ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='A much longer title', FN_ICONINDEX=9 where FN_NODEID=?", {}, {a});
    ExecSql(*Kb, "delete from TB_KENNODE where FN_NODEID=?", {}, {b});
    const qint32 d = AddNode(*Kb, 0, "delta");
    // The refresh merges the changes: a's record is rewritten with length 19 and icon 9, b's is
    // removed and d's goes on at the end.
    bag->RefreshText();
    EXPECT_EQ(Records(*bag), (QStringList{A + ":9:19:A much longer title", C + ":0:5:Gamma",
                                          QString::number(d) + ":0:-5:delta"}));
    // The lowercase copy follows every change.
    EXPECT_EQ(LowerTitles(*bag), (QStringList{"a much longer title", "gamma", "delta"}));
    // The probe is read only after processEvents, which lets queued messages reach it.
    QCoreApplication::processEvents();
    EXPECT_EQ(probe.Base, SearchKbGuid);
    // MaxGBGID equals the largest FN_GBGID among the kenbase's TITLE_TEXT garbage rows.
    EXPECT_EQ(probe.MaxGarbage,
              QueryValue(*Kb, "select max(FN_GBGID) from TB_GARBAGE where FC_GBGTYPE='TITLE_TEXT'").toLongLong());
    Res4TitleSrch(TbwHandle());

    // Saved, then loaded as it was.
    bag->Save(*ComRes);
    // Save writes one row of the common-resources base: blob id -900, type 12, the kenbase's GUID
    // as owner, schema 20151212 and the synced version in FN_INT3.
    EXPECT_EQ(QueryValue(*ComRes, "select FN_BLOBID, FN_BDT, FC_OWNER, FN_SCHEMAVER, FN_INT3 from TB_BLOB where FN_BDT=12",
                         {}, {}, false),
              QVariant(QVariantList{-900, 12, SearchKbGuid, 20151212, bag->SyncedMainAV()}));
    const QByteArray stream = bag->Stream();
    bag.reset();
    // A new bag on the same connection loads the saved stream back byte for byte, with its blob id
    // and lowercase copy.
    bag = std::make_unique<TTitleBag>(KbRO.get());
    EXPECT_EQ(bag->Stream(), stream);
    EXPECT_EQ(bag->BlobId(), -900);
    EXPECT_EQ(LowerTitles(*bag), (QStringList{"a much longer title", "gamma", "delta"}));
    // Nothing changed since: an unmodified bag is not written again.
    bag->RefreshText();
    EXPECT_FALSE(bag->Modified());
}

TEST_F(SearchTitles, TheCursorWalksForwardAndEndsAfterTheLastRecordIsDeleted)
{
    const qint32 a = AddNode(*Kb, 0, "one");
    const qint32 b = AddNode(*Kb, 0, "two");
    const qint32 c = AddNode(*Kb, 0, "three");
    TTitleBag bag(KbRO.get());
    bag.RefreshText();
    bag.SetStmPos(0);
    EXPECT_TRUE(bag.NextTitleRec(b));
    EXPECT_EQ(qint32(bag.CurTitleRec()->NodeId), b);
    EXPECT_FALSE(bag.NextTitleRec(a));  // only forward: b stays current
    EXPECT_EQ(qint32(bag.CurTitleRec()->NodeId), b);
    // An id past every record leaves the cursor on the last record, c, and answers false.
    EXPECT_FALSE(bag.NextTitleRec(c + 100));
    EXPECT_EQ(qint32(bag.CurTitleRec()->NodeId), c);
    // Stepping on from the last record answers false and keeps c current, so the delete below
    // removes c.
    EXPECT_FALSE(bag.NextTitleRec(0));
    bag.DeleteCurTitleRec();
    // With the last record gone there is no current record, and every further move answers false.
    EXPECT_EQ(bag.CurTitleRec(), nullptr);
    EXPECT_FALSE(bag.NextTitleRec(0));
    EXPECT_FALSE(bag.NextTitleRec(c));
    EXPECT_EQ(Records(bag).size(), 2);
    // A node missing between two records goes in its place.
    TTitleBag other(KbRO.get());
    other.AppendTitleRec(1, 0, "one");
    other.AppendTitleRec(5, 0, "five");
    other.SetStmPos(0);
    // Asked for the missing id 3, the cursor stops on 5, the first higher id, which is where
    // InsertTitleRec puts the new record.
    EXPECT_FALSE(other.NextTitleRec(3));
    EXPECT_EQ(qint32(other.CurTitleRec()->NodeId), 5);
    other.InsertTitleRec(3, 0, "three");
    // All three titles are lowercase, hence the saved lengths -3, -5 and -4.
    EXPECT_EQ(Records(other), (QStringList{"1:0:-3:one", "3:0:-5:three", "5:0:-4:five"}));
    EXPECT_TRUE(TTitleBag::IsValidStream(other.Stream()));
}

TEST_F(SearchTitles, ADamagedOrOldStoredBagIsRebuiltUnderItsId)
{
    AddNode(*Kb, 0, "Alpha");
    AddNode(*Kb, 0, "Beta");
    auto bag = std::make_unique<TTitleBag>(KbRO.get());
    bag->RefreshText();
    const QByteArray stream = bag->Stream();
    bag->Save(*ComRes);
    bag.reset();

    struct Case {
        const char* Name;
        QByteArray Bytes;
        QVariant SchemaVer;
    };
    // "length past the end" is one record, node 1, whose saved length 0x7fff claims 32767
    // characters while one follows; "other schema" keeps good bytes under a schema other than
    // 20151212.
    const Case cases[] = {
        {"cut short", stream.left(stream.size() - 3), 20151212},
        {"length past the end", QByteArray::fromHex("010000000000ff7f4100"), 20151212},
        {"other schema", stream, 20100101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            TbwBlobWriter writer(ComRes.get(), -900, pkmDeflate);
            writer.Write(c.Bytes.constData(), c.Bytes.size());
            writer.OptField().FN_SCHEMAVER = c.SchemaVer;
            writer.CloseBlob();
        }
        bag = std::make_unique<TTitleBag>(KbRO.get());
        // A stored stream that fails its checks is dropped at load: the bag is empty and its
        // synced version 0, so the refresh rebuilds everything.
        EXPECT_TRUE(bag->GetIsEmpty());
        EXPECT_EQ(bag->SyncedMainAV(), 0);
        bag->RefreshText();
        EXPECT_EQ(bag->Stream(), stream);
        bag->Save(*ComRes);
        bag.reset();
        // Saving the rebuilt bag reuses id -900 and the current schema instead of adding a second
        // row.
        EXPECT_EQ(QueryValue(*ComRes, "select count(*), min(FN_BLOBID), max(FN_SCHEMAVER) from TB_BLOB where FN_BDT=12",
                             {}, {}, false),
                  QVariant(QVariantList{1, -900, 20151212}));
    }
}

TEST_F(SearchTitles, AStoredBagReadInPiecesGrowsByWholeRecordsAndADamagedRestIsRebuilt)
{
    // Titles of uneven lengths, so that pieces end inside records.
    Kb->TransactionBegin();
    // One transaction for all 3200 inserts; each title has 40 to 289 letters after its number, so
    // record sizes vary.
    for (int i = 0; i < 3200; ++i)
        AddNode(*Kb, 0, QString("Title %1 ").arg(i) + QString(40 + i % 250, QChar(u'A' + i % 26)));
    Kb->Commit();
    auto whole = std::make_unique<TTitleBag>(KbRO.get());
    whole->RefreshText();
    const QByteArray stream = whole->Stream();
    ASSERT_GT(stream.size(), 3 * TTitleBag::LoadPieceBytes);
    const QString lower = whole->LowerTitles().Text;
    whole->Save(*ComRes);
    whole.reset();

    // Damaged past the first piece: two neighbouring records swapped.
    QByteArray swapped = stream;
    {
        qsizetype pos = 0;
        // Walks whole records to the first boundary at or past two pieces, so the first two pieces
        // read cleanly and the damage lies later.
        while (pos < 2 * TTitleBag::LoadPieceBytes)
            pos += reinterpret_cast<PTitleRec>(stream.constData() + pos)->InstanceSize();
        const qsizetype first = reinterpret_cast<PTitleRec>(stream.constData() + pos)->InstanceSize();
        const qsizetype second = reinterpret_cast<PTitleRec>(stream.constData() + pos + first)->InstanceSize();
        // That record and its neighbour trade places, putting their node ids out of order with the
        // total size unchanged.
        swapped.replace(pos, first + second, stream.mid(pos + first, second) + stream.mid(pos, first));
    }
    struct Case {
        const char* Name;
        QByteArray Bytes;
        bool Intact;
    };
    const Case cases[] = {
        {"intact", stream, true},
        {"records out of order", swapped, false},
        {"cut short", stream.left(stream.size() - 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TbwBlobWriter writer(ComRes.get(), -900, pkmDeflate);
        writer.Write(c.Bytes.constData(), c.Bytes.size());
        writer.CloseBlob();

        // Built with true, the bag here holds part of its stored stream, and LoadMore adds the
        // next piece.
        TTitleBag bag(KbRO.get(), true);
        int pieces = 1;
        qsizetype before = 0;
        do {
            // Every piece adds whole records to what came before.
            EXPECT_GT(bag.Stream().size(), before);
            EXPECT_TRUE(TTitleBag::IsValidStream(bag.Stream()));
            EXPECT_EQ(bag.Stream(), stream.left(bag.Stream().size()));
            EXPECT_EQ(bag.LowerTitles().Text, lower.left(bag.LowerTitles().Text.size()));
            before = bag.Stream().size();
        } while (bag.LoadMore() && ++pieces);
        EXPECT_FALSE(bag.Loading());
        if (c.Intact) {
            EXPECT_GT(pieces, 3);
            EXPECT_EQ(bag.Stream(), stream);
            EXPECT_EQ(bag.LowerTitles().Text, lower);
            EXPECT_EQ(bag.SyncedMainAV(), LastAltVer(*Kb));
        } else {
            // Dropped whole, and built again from the base.
            EXPECT_TRUE(bag.GetIsEmpty());
            EXPECT_EQ(bag.SyncedMainAV(), 0);
            bag.RefreshText();
            EXPECT_EQ(bag.Stream(), stream);
            EXPECT_EQ(bag.LowerTitles().Text, lower);
        }
    }
}

TEST_F(SearchTitles, ARecordInsertedAtTheFrontOfAStoredBagReadsRightWhereverItsBytesLie)
{
    // A stream that grows at its front may move its data by any number of
    // bytes; cases of several sizes, so that some of them land on an odd
    // address. Records are read there under the sanitizer.
    std::vector<qint32> ids;
    Kb->TransactionBegin();
    for (int i = 0; i < 40; ++i)
        ids.push_back(AddNode(*Kb, 0, QString("Title %1 ").arg(i) + QString(1 + i % 7, QChar(u'A' + i))));
    Kb->Commit();
    // Each round stores only the last kept records, then changes the node just before them, first.
    for (int kept = 1; kept <= 24; ++kept) {
        SCOPED_TRACE(kept);
        const qint32 first = ids[size_t(ids.size() - kept - 1)];
        // Stored without the records up to the first one kept.
        QByteArray stored;
        {
            TTitleBag built(KbRO.get());
            built.RefreshText();
            built.SetStmPos(0);
            // Puts the cursor on the first kept node, so the stream from there on holds exactly
            // the kept records.
            built.NextTitleRec(ids[size_t(ids.size() - kept)]);
            stored = built.Stream().mid(built.GetStmPos());
            built.Discard();
            TbwBlobWriter writer(ComRes.get(), -900, pkmDeflate);
            writer.Write(stored.constData(), stored.size());
            writer.OptField().FC_OWNER = SearchKbGuid;
            writer.OptField().FN_BDT = 12;
            writer.OptField().FN_SCHEMAVER = 20151212;
            writer.OptField().FN_INT3 = LastAltVer(*Kb);
            writer.CloseBlob();
        }
        // The node before them changes: the refresh puts it in front.
        const QString title = QString("Ünïcode Front %1").arg(QString(kept, QChar(u'x')));
        ExecSql(*Kb, "update TB_KENNODE set FC_TITLE=? where FN_NODEID=?", {}, {title, first});
        TTitleBag bag(KbRO.get());
        bag.RefreshText();
        // The changed node is merged in before the stored records and becomes current.
        ASSERT_EQ(qint32(bag.CurTitleRec()->NodeId), first);
        // The bytes after the new record are the stored ones unchanged, wherever the longer front
        // moved them.
        EXPECT_EQ(bag.Stream().mid(bag.CurTitleRec()->InstanceSize()), stored);
        EXPECT_EQ(bag.CurTitleRec()->ToString(),
                  QString("NodeId=%1, IconIndex=0, SavedTitleLen=%2, Title=%3").arg(first).arg(title.size()).arg(title));
        // As a bag built from the base has them, from that node on.
        const QStringList records = Records(bag);
        const QStringList lower = LowerTitles(bag);
        // With the stored row gone, fresh builds from the base alone and gives the full list to
        // compare with.
        ExecSql(*ComRes, "delete from TB_BLOB where FN_BDT=12");
        TTitleBag fresh(KbRO.get());
        fresh.RefreshText();
        QStringList expected = Records(fresh), expectedLower = LowerTitles(fresh);
        // skip counts the records before first, which the bag built on the stored stream never
        // had.
        const qsizetype skip = expected.size() - records.size();
        ASSERT_GE(skip, 0);
        EXPECT_EQ(records, expected.mid(skip));
        EXPECT_EQ(lower, expectedLower.mid(skip));
        EXPECT_TRUE(records.front().startsWith(QString("%1:").arg(first)));
        fresh.Discard();
        bag.Discard();
        ExecSql(*ComRes, "delete from TB_BLOB where FN_BDT=12");
    }
}
