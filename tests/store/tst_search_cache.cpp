// The search text cache: normalising, the stored record layout, the lazy
// refresh by journal versions, saving, loading, splitting and merging bags,
// and the recovery from damaged rows.

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <random>

#include "common/msg/bwAppMsgs.h"
#include "store/search/tsNormalize.h"
#include "tst_blob_support.h"
#include "tst_search_fixture.h"

namespace {

QStringList Parts(const TNodeText& ARec)
{
    if (ARec.FSmryText.isEmpty())
        return QStringList(6);
    return ARec.FSmryText.split(QString(reinterpret_cast<const QChar*>(SmryPartSep), 2));
}

// The versions that differ between two snapshots of a record.
QList<int> Changed(const std::array<qint64, 7>& ABefore, const std::array<qint64, 7>& AAfter)
{
    QList<int> out;
    for (int i = 0; i < 7; ++i)
        if (ABefore[i] != AAfter[i])
            out.append(i);
    return out;
}

}  // namespace

TEST(SearchNormalize, FoldsWhiteSpaceRunsAndLowercases)
{
    struct Case {
        QString In;
        int Mode;
        QString Out;
    };
    const Case cases[] = {
        {"  A\t\tB  ", 0, " a b "},
        {"  A\t\tB  ", 1, "  a\t\tb  "},
        {"", 0, ""},
        {"\n\r\x0b\x0c\u00a0\u3000x\u2028", 0, " x "},
        // The field separators are text, not white space.
        {"a\x1c\x1d\x1e\x1f" "B", 0, "a\x1c\x1d\x1e\x1f" "b"},
        {u"ÄÖÜ ΣΑΣ Straße"_qs, 0, u"äöü σασ straße"_qs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tsNormalize(c.In, c.Mode), c.Out) << c.In.toStdString() << " mode " << c.Mode;
}

TEST(SearchRecords, TextRecordMatchesTheStoredLayoutByteForByte)
{
    TNodeText rec;
    rec.FNodeId = -95;
    rec.FVerArr = {1, 2, 0, 0, 0, 0, 0x0102030405060708};
    rec.FSmryText = "Ab";
    rec.FBodyText = u"é"_qs;
    const QByteArray expected = QByteArray::fromHex(
        "1d001f001c001e00"
        "a1ffffff"
        "0100000000000000" "0200000000000000" "0000000000000000" "0000000000000000"
        "0000000000000000" "0000000000000000" "0807060504030201"
        "04000000" "41006200"
        "02000000" "e900");
    QByteArray out;
    NodeTextRecord::Write(out, rec);
    EXPECT_EQ(out.toHex(), expected.toHex());

    TNodeText back;
    qsizetype pos = 0;
    NodeTextRecord::Read(expected, pos, back);
    EXPECT_EQ(pos, expected.size());
    EXPECT_EQ(back.FNodeId, -95);
    EXPECT_EQ(back.FVerArr, rec.FVerArr);
    EXPECT_EQ(back.FSmryText, "Ab");
    EXPECT_EQ(back.FBodyText, u"é"_qs);
}

TEST(SearchRecords, DamagedTextRecordsFailInsteadOfReadingPastTheEnd)
{
    QByteArray good;
    TNodeText rec;
    rec.FNodeId = 7;
    rec.FVerArr[0] = 3;
    rec.FSmryText = "abc";
    NodeTextRecord::Write(good, rec);

    struct Case {
        const char* Name;
        QByteArray Bytes;
        bool Fails;
    };
    QByteArray badFlag = good;
    badFlag[2] = 0x1E;
    QByteArray longSummary = good;
    longSummary[68] = 0x7F;
    QByteArray oddSummary = good;
    oddSummary[68] = 5;
    QByteArray negative = good.left(68) + QByteArray::fromHex("feffffff") + QByteArray(4, 0);
    const Case cases[] = {
        {"whole", good, false},
        {"bad flag", badFlag, true},
        {"length past the end", longSummary, true},
        {"odd length", oddSummary, true},
        {"cut in the header", good.left(40), true},
        {"cut in the body length", good.left(good.size() - 2), true},
        {"negative length reads as empty", negative, false},
    };
    for (const Case& c : cases) {
        TNodeText back;
        qsizetype pos = 0;
        bool failed = false;
        try {
            NodeTextRecord::Read(c.Bytes, pos, back);
        } catch (const EbwException&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.Fails) << c.Name;
    }
}

// Builds the cache of the kenbase, then changes one part at a time.
class SearchCache : public SearchFixture {
protected:
    TNodeText Get(TDocBaseText& AText, qint32 ANode, TFieldScope AScope = fsAll)
    {
        AText.InitSearch(++FCmd);
        TNodeText* rec = AText.GetNodeText(ANode, AScope);
        EXPECT_NE(rec, nullptr) << "node " << ANode;
        return rec ? *rec : TNodeText();
    }
    // ACount kenbase nodes with the bodies "<ABody> 0", "<ABody> 1", ..., and
    // a cache made current over them.
    std::unique_ptr<TDocBaseText> CurrentCache(int ACount, const QString& ABody, QList<qint32>& ANodes)
    {
        for (int i = 0; i < ACount; ++i)
            ANodes.append(AddNode(*Kb, 0, QString("Node %1").arg(i), QString("%1 %2").arg(ABody).arg(i)));
        return ScannedCache(ANodes);
    }
    // Renames ANode, then a new session's cache made current over ANodes.
    std::unique_ptr<TDocBaseText> CacheAfterRename(qint32 ANode, const QList<qint32>& ANodes)
    {
        ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Changed' where FN_NODEID=?", {}, {ANode});
        return ScannedCache(ANodes);
    }
    std::unique_ptr<TDocBaseText> ScannedCache(const QList<qint32>& ANodes)
    {
        auto text = KbText();
        text->InitSearch(++FCmd);
        for (qint32 node : ANodes)
            EXPECT_NE(text->GetNodeText(node, fsAll), nullptr);
        text->UpgradeMaxAltVer();
        return text;
    }
    // Stores and packs every bag as the idle engine does, reorganising them
    // first by the stored rows' sizes.
    void SaveIdle(TDocBaseText& AText)
    {
        const TDocBaseText::TOnMainComRes onMain = [&](const std::function<void(TSQLDatabase&)>& AWork) {
            AWork(*ComRes);
            return true;
        };
        while (AText.SaveNextBag(onMain, [] { return false; })) {
        }
    }
    int FCmd = 0;
};

// Ids arrive in tree order, not id order: every lookup must still find its
// record, whatever mix of sorted and newly added records the bag holds, and
// the stored bytes must not depend on the order of arrival.
TEST(SearchTextBag, FindsAddsAndRemovesInAnyOrderAndSerializesSorted)
{
    constexpr int Count = 3000;
    std::vector<qint32> ids;
    for (int i = 0; i < Count; ++i)
        ids.push_back(i * 7 - 5000);
    const std::vector<std::vector<qint32>> orders = {
        ids, {ids.rbegin(), ids.rend()},
        [&] {
            std::vector<qint32> shuffled = ids;
            std::mt19937 random(46);
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            return shuffled;
        }()};
    QByteArray first;
    for (const auto& order : orders) {
        TTextBag bag(nullptr, 0, 0);
        for (size_t i = 0; i < order.size(); ++i) {
            TNodeText* rec = bag.FindOrAdd(order[i]);
            rec->FVerArr[ntpBasic] = 1;
            rec->FSmryText = QString::number(order[i]);
            // Every record added so far is found, the same one each time.
            ASSERT_EQ(bag.FindOrAdd(order[i]), rec);
            ASSERT_EQ(bag.Find(order[i / 2]), bag.FindOrAdd(order[i / 2]));
        }
        ASSERT_EQ(bag.Records().size(), size_t(Count));
        // Removing from the sorted part and from the unsorted tail alike.
        for (qint32 gone : {order.front(), order[Count / 2], order.back()}) {
            bag.Remove(gone);
            EXPECT_EQ(bag.Find(gone), nullptr);
        }
        bag.Remove(123456);
        for (qint32 id : order)
            if (id != order.front() && id != order[Count / 2] && id != order.back())
                ASSERT_NE(bag.Find(id), nullptr) << id;
        // The same records must serialize alike whatever their arrival.
        for (qint32 gone : {order.front(), order[Count / 2], order.back()})
            bag.FindOrAdd(gone)->FVerArr[ntpBasic] = 1;
        for (qint32 gone : {order.front(), order[Count / 2], order.back()})
            bag.FindOrAdd(gone)->FSmryText = QString::number(gone);
        bag.Settle();
        EXPECT_TRUE(std::is_sorted(bag.Records().begin(), bag.Records().end(),
                                   [](const auto& A, const auto& B) { return A->FNodeId < B->FNodeId; }));
        const QByteArray bytes = bag.Serialize();
        if (first.isEmpty())
            first = bytes;
        EXPECT_EQ(bytes, first);
    }
}

TEST_F(SearchCache, RebuildsOnlyThePartThatChanged)
{
    const qint32 node = AddNode(*Kb, 0, "Alpha  Title", "Body ONE");
    SetPostil(node, "First");
    ExecSql(*Kb, "update TB_KENNODE set FC_SOURCE='The Source', FC_USERFIELD3='Field Three' where FN_NODEID=?", {},
            {node});
    auto text = KbText();
    TNodeText rec = Get(*text, node);
    QStringList parts = Parts(rec);
    EXPECT_EQ(parts[ntpBasic], u"alpha title\x1e\x1fthe source\x1e\x1f" "field three"_qs);
    EXPECT_EQ(rec.FBodyText, "body one");
    EXPECT_GT(rec.FVerArr[ntpBasic], 0);
    EXPECT_GT(rec.FVerArr[ntpBody], 0);
    EXPECT_EQ(Parts(rec)[ntpPostil], "first");
    // Rich text (body and postil) is read on the search thread.
    EXPECT_EQ(Requester->Requests, 0);

    struct Step {
        const char* What;
        std::function<void()> Change;
        QList<int> Parts;
        int Requests;
        std::function<void(const TNodeText&)> Check;
    };
    qint64 attachment = 0;
    const Step steps[] = {
        {"title", [&] { ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Beta' where FN_NODEID=?", {}, {node}); },
         {ntpBasic}, 0, [](const TNodeText& R) { EXPECT_TRUE(Parts(R)[ntpBasic].startsWith("beta")); }},
        {"tags", [&] { UpdateUsage(node, "FC_KENTAG", TagNamesToIds(*Nb, "Red;Green", true)); }, {ntpTags}, 0,
         [](const TNodeText& R) { EXPECT_EQ(Parts(R)[ntpTags], "red;green"); }},
        {"postil", [&] { SetPostil(node, "My  Comment"); }, {ntpPostil}, 0,
         [](const TNodeText& R) { EXPECT_EQ(Parts(R)[ntpPostil], "my comment"); }},
        {"attachment", [&] { attachment = AddAttachment(*Kb, node, "Report.PDF"); }, {ntpAttachments}, 0,
         [](const TNodeText& R) { EXPECT_TRUE(Parts(R)[ntpAttachments].contains("report.pdf")); }},
        {"second attachment", [&] { AddAttachment(*Kb, node, "Later.txt"); }, {ntpAttachments}, 0,
         [](const TNodeText& R) { EXPECT_TRUE(Parts(R)[ntpAttachments].contains("later.txt")); }},
        // The older attachment goes: the newest version stays as it was.
        {"attachment removed",
         [&] { ExecSql(*Kb, "delete from TB_BLOB where FN_BLOBID=?", {}, {attachment}); }, {ntpAttachments}, 0,
         [](const TNodeText& R) {
             EXPECT_FALSE(Parts(R)[ntpAttachments].contains("report.pdf"));
             EXPECT_TRUE(Parts(R)[ntpAttachments].contains("later.txt"));
         }},
        {"attachment renamed",
         [&] { ExecSql(*Kb, "update TB_BLOB set FC_ORIGNAME='Final.txt' where FN_BDT=10 and FN_INT1=?", {}, {node}); },
         {ntpAttachments}, 0,
         [](const TNodeText& R) { EXPECT_EQ(Parts(R)[ntpAttachments], u"final.txt\x1e\x1f"_qs); }},
        {"body", [&] { SetBody(*Kb, node, "Body TWO"); }, {ntpBody}, 0,
         [](const TNodeText& R) { EXPECT_EQ(R.FBodyText, "body two"); }},
        {"every attachment removed", [&] { ExecSql(*Kb, "delete from TB_BLOB where FN_BDT=10"); }, {ntpAttachments}, 0,
         [](const TNodeText& R) {
             EXPECT_EQ(Parts(R)[ntpAttachments], "");
             EXPECT_EQ(R.FVerArr[ntpAttachments], 0);
         }},
        {"usage row removed", [&] { ExecSql(*Nb, "delete from TB_KENUSAGE"); }, {ntpTags, ntpPostil}, 0,
         [](const TNodeText& R) {
             EXPECT_EQ(Parts(R)[ntpTags], "");
             EXPECT_EQ(Parts(R)[ntpPostil], "");
         }},
        {"nothing", [] {}, {}, 0, [](const TNodeText&) {}},
    };
    for (const Step& step : steps) {
        const int requests = Requester->Requests;
        step.Change();
        const TNodeText after = Get(*text, node);
        EXPECT_EQ(Changed(rec.FVerArr, after.FVerArr), step.Parts) << step.What;
        EXPECT_EQ(Requester->Requests - requests, step.Requests) << step.What;
        EXPECT_EQ(Parts(after).size(), 6) << step.What;
        step.Check(after);
        rec = after;
    }
}

TEST_F(SearchCache, ScopesDecideWhatIsBuiltAndAGoneNodeLosesItsRecord)
{
    const qint32 node = AddNode(*Kb, 0, "Title", "Body");
    auto text = KbText();
    TNodeText rec = Get(*text, node, fsSummary);
    EXPECT_EQ(rec.FVerArr[ntpBody], 0);
    EXPECT_EQ(Requester->Requests, 0);
    rec = Get(*text, node, fsBody);
    EXPECT_EQ(rec.FBodyText, "body");

    ExecSql(*Kb, "delete from TB_KENNODE where FN_NODEID=?", {}, {node});
    text->InitSearch(++FCmd);
    EXPECT_EQ(text->GetNodeText(node, fsAll), nullptr);
    EXPECT_EQ(text->BagOf(node).Find(node), nullptr);
    // A node that never existed leaves nothing behind either.
    EXPECT_EQ(text->GetNodeText(4711, fsAll), nullptr);
    EXPECT_TRUE(text->Bag(0).Records().empty());
}

TEST_F(SearchCache, AFailedExtractionSkipsTheNodeKeepsTheBaseUnsyncedAndIsRetried)
{
    // A web archive the main thread cannot read, and a rich-text body that
    // is no container.
    const qint32 good = AddNode(*Kb, 0, "Good", "fine text", 2);
    const qint32 bad = AddNode(*Kb, 0, "Bad", "cannot read", 2);
    const qint32 rich = AddNode(*Kb, 0, "Rich", "no container");
    SetBody(*Kb, rich, "no container", 2);
    Requester->Failing = {"cannot read"};
    auto text = KbText();
    text->InitSearch(1);
    EXPECT_NE(text->GetNodeText(good, fsAll), nullptr);
    EXPECT_EQ(text->GetNodeText(bad, fsAll), nullptr);
    EXPECT_EQ(text->GetNodeText(rich, fsAll), nullptr);
    EXPECT_FALSE(text->AllRefSucc());
    text->UpgradeMaxAltVer();
    EXPECT_EQ(text->SyncedMainAV(), 0);

    Requester->Failing.clear();
    SetBody(*Kb, rich, "A  container");
    text->InitSearch(2);
    TNodeText* rec = text->GetNodeText(bad, fsAll);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->FBodyText, "cannot read");
    rec = text->GetNodeText(rich, fsAll);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->FBodyText, "a container");
    EXPECT_NE(text->GetNodeText(good, fsAll), nullptr);
    text->UpgradeMaxAltVer();
    EXPECT_EQ(text->SyncedMainAV(), LastAltVer(*Kb));
}

TEST_F(SearchCache, ACurrentBaseAnswersWithoutQueriesAndAChangeCostsAHandful)
{
    QList<qint32> nodes;
    auto text = CurrentCache(50, "text", nodes);

    auto scan = [&](int ACmd) {
        TStmtCounter kb(*KbRO), nb(*NbRO);
        text->InitSearch(ACmd);
        for (qint32 node : nodes)
            EXPECT_NE(text->GetNodeText(node, fsAll), nullptr);
        return kb.Count + nb.Count;
    };
    // Reading the two alteration versions is all a current base costs.
    EXPECT_LE(scan(2), 2);
    ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Changed' where FN_NODEID=?", {}, {nodes[7]});
    EXPECT_LE(scan(3), 5);
    EXPECT_TRUE(Parts(*text->BagOf(nodes[7]).Find(nodes[7]))[ntpBasic].startsWith("changed"));
}

// The texts of a command are read inside a read transaction rather than one
// per blob; the command's end ends it, so the next command sees a change.
TEST_F(SearchCache, AColdBuildReadsInsideATransactionThatTheCommandEnds)
{
    QList<qint32> nodes;
    for (int i = 0; i < 30; ++i)
        nodes.append(AddNode(*Kb, 0, QString("Node %1").arg(i), QString("body %1").arg(i)));
    auto text = KbText();
    text->InitSearch(1);
    struct TProbe {
        sqlite3* Db;
        int Reads = 0;
        int Outside = 0;
    } probe{KbRO->Handle()};
    sqlite3_trace_v2(
        KbRO->Handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ACtx, void*, void* AText) {
            auto* p = static_cast<TProbe*>(ACtx);
            const QByteArray sql(static_cast<const char*>(AText));
            if (sql.startsWith("--") || sql.startsWith("BEGIN") || sql.startsWith("COMMIT"))
                return 0;
            ++p->Reads;
            if (sqlite3_get_autocommit(p->Db) != 0)
                ++p->Outside;
            return 0;
        },
        &probe);
    for (qint32 node : nodes)
        EXPECT_NE(text->GetNodeText(node, fsAll), nullptr);
    sqlite3_trace_v2(KbRO->Handle(), 0, nullptr, nullptr);
    EXPECT_GE(probe.Reads, nodes.size());
    EXPECT_EQ(probe.Outside, 0);
    text->ResetRequest();
    EXPECT_FALSE(KbRO->TransactionActive());

    ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Renamed' where FN_NODEID=?", {}, {nodes[4]});
    EXPECT_TRUE(Parts(Get(*text, nodes[4]))[ntpBasic].startsWith("renamed"));
    EXPECT_EQ(Get(*text, nodes[5]).FBodyText, "body 5");
}

TEST_F(SearchCache, SavesTheStoredRowsAndLoadsThemBack)
{
    const qint32 a = AddNode(*Kb, 0, "Alpha", "first body");
    const qint32 b = AddNode(*Kb, 0, "Beta", "second body");
    SetTags(a, "Tag");
    auto text = KbText();
    text->InitSearch(1);
    const TNodeText recA = *text->GetNodeText(a, fsAll);
    const TNodeText recB = *text->GetNodeText(b, fsAll);
    // A record whose basic part was never built is not stored.
    text->BagOf(-3).FindOrAdd(-3);
    text->UpgradeMaxAltVer();
    const qint64 mainAV = text->SyncedMainAV();
    const qint64 tnbAV = text->SyncedTnbAV();
    EXPECT_GT(tnbAV, 0);
    Close(text, Kb.get());

    const QVariantList row = QueryValue(*ComRes,
                                        "select FN_BLOBID, FN_BDT, FC_OWNER, FN_SCHEMAVER, FN_INT1, FN_INT2, FN_INT3, "
                                        "FN_INT4 from TB_BLOB where FN_BDT=8",
                                        {}, {}, false)
                                 .toList();
    EXPECT_EQ(row, (QVariantList{-500, 8, SearchKbGuid, 20151212, 0, 2, mainAV, tnbAV}));
    {
        // The close stores unpacked; packing waits for an idle session.
        TbwBlobReader reader(ComRes.get(), -500, upmNone);
        EXPECT_EQ(reader.OldPM(), pkmNone);
    }

    text = KbText();
    EXPECT_FALSE(text->LoadFailed());
    EXPECT_EQ(text->SyncedMainAV(), mainAV);
    EXPECT_EQ(text->SyncedTnbAV(), tnbAV);
    ASSERT_EQ(text->Bag(0).Records().size(), 2u);
    // Decoded records are made side by side, not each on the heap.
    EXPECT_EQ(text->Bag(0).Records()[1].get(), text->Bag(0).Records()[0].get() + 1);
    for (const TNodeText& want : {recA, recB}) {
        const TNodeText* got = text->Bag(0).Find(want.FNodeId);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->FSmryText, want.FSmryText);
        EXPECT_EQ(got->FBodyText, want.FBodyText);
        EXPECT_EQ(got->FVerArr, want.FVerArr);
    }
    // Nothing changed: no text is requested again, and an unmodified bag is
    // not rewritten.
    const int requests = Requester->Requests;
    text->InitSearch(5);
    EXPECT_NE(text->GetNodeText(a, fsAll), nullptr);
    EXPECT_EQ(Requester->Requests, requests);
    const qint64 altVer = LastAltVer(*ComRes);
    Close(text, Kb.get());
    EXPECT_EQ(LastAltVer(*ComRes), altVer);
}

TEST_F(SearchCache, DeletedNodesLeaveStorageThroughTheGarbage)
{
    const qint32 a = AddNode(*Kb, 0, "Alpha");
    const qint32 b = AddNode(*Kb, 0, "Beta");
    auto text = KbText();
    text->InitSearch(1);
    text->GetNodeText(a, fsAll);
    text->GetNodeText(b, fsAll);
    Close(text, Kb.get());
    ExecSql(*Kb, "delete from TB_KENNODE where FN_NODEID=?", {}, {a});

    text = KbText();
    Close(text, Kb.get());
    EXPECT_EQ(QueryValue(*ComRes, "select FN_INT2 from TB_BLOB where FN_BDT=8"), QVariant(1));
    EXPECT_EQ(Exists(*Kb, "select 1 from TB_GARBAGE where FC_GBGTYPE='PURE_TEXT'"), 0);
}

TEST_F(SearchCache, SplitsLargeBagsByTheNextNodeIdBitAndMergesSmallOnes)
{
    QList<qint32> nodes;
    for (int i = 0; i < 12; ++i)
        nodes.append(AddNode(*Kb, 0, QString("Node %1").arg(i)));
    auto build = [&] {
        auto text = KbText();
        text->InitSearch(1);
        for (qint32 node : nodes)
            EXPECT_NE(text->GetNodeText(node, fsSummary), nullptr);
        return text;
    };
    auto text = build();
    Close(text, Kb.get());
    auto setSizes = [&](qint64 ASize) {
        // Only packed rows' sizes count: the close stored these unpacked.
        QList<qint64> ids;
        IterData(*ComRes, "select FN_BLOBID from TB_BLOB where FN_BDT=8",
                 [&](TSQLRequest& R, bool&) { ids.append(R.ColumnInt64(0)); });
        for (qint64 id : ids) {
            const QByteArray bytes = TbwBlobReader(ComRes.get(), id, upmBoth).readAll();
            TbwBlobWriter writer(ComRes.get(), id, pkmDeflate);
            writer.Write(bytes.constData(), bytes.size());
            writer.CloseBlob();
        }
        ExecSql(*ComRes, "update TB_BLOB set FN_PKGSIZE=? where FN_BDT=8", {}, {ASize});
    };
    auto bags = [&] {
        QMap<int, QList<qint32>> out;
        auto loaded = KbText();
        EXPECT_FALSE(loaded->LoadFailed());
        for (int i = 0; i < loaded->BagCount(); ++i)
            for (const auto& rec : loaded->Bag(i).Records())
                out[i].append(rec->FNodeId);
        // Freed without the close, which would reorganise again.
        AppContext::SetComResDB(nullptr);
        loaded.reset();
        AppContext::SetComResDB(ComRes.get());
        return out;
    };

    // The idle saving splits or merges once a session; the exit keeps the
    // layout.
    auto session = [&] {
        text = KbText();
        SaveIdle(*text);
        Close(text, Kb.get());
    };
    setSizes(6 * 1024 * 1024);
    session();
    setSizes(6 * 1024 * 1024);
    session();
    QMap<int, QList<qint32>> four = bags();
    ASSERT_EQ(four.size(), 4);
    for (int bag = 0; bag < 4; ++bag) {
        EXPECT_EQ(four[bag].size(), 3) << bag;
        for (qint32 node : four[bag])
            EXPECT_EQ(node & 3, bag);
    }
    EXPECT_EQ(QueryValue(*ComRes, "select group_concat(FN_INT1) from (select FN_INT1 from TB_BLOB where FN_BDT=8 "
                                  "order by FN_INT1)"),
              QVariant("0,1,2,3"));

    // Small again: one merge per session.
    setSizes(1000);
    session();
    QMap<int, QList<qint32>> two = bags();
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].size(), 6);
    EXPECT_TRUE(std::is_sorted(two[0].begin(), two[0].end()));
    EXPECT_EQ(QueryValue(*ComRes, "select count(*) from TB_BLOB where FN_BDT=8"), QVariant(2));
    setSizes(1000);
    session();
    EXPECT_EQ(bags().value(0).size(), 12);
    EXPECT_EQ(QueryValue(*ComRes, "select count(*) from TB_BLOB where FN_BDT=8"), QVariant(1));
}

// Text that packs very well leaves rows far below the merge size. A session
// that searches and ends keeps them as they are, session after session: the
// exit has no time to store a merged layout. The idle saving merges, and the
// rows of the bags merged away go only once every merged bag is stored: a
// session that ends before leaves the old rows, and the next one loads every
// record as before.
TEST_F(SearchCache, AnExitKeepsTheLayoutAndAMergeCutShortLosesNoRecord)
{
    QList<qint32> nodes;
    auto text = CurrentCache(16, "body", nodes);
    text->SplitBags();
    text->SplitBags();
    SaveIdle(*text);
    Close(text, Kb.get());
    const auto rows = [&] {
        QStringList out;
        IterData(*ComRes,
                 "select FN_INT1||':'||FN_BLOBID||':'||FN_PKGMODE||':'||FN_PKGSIZE||':'||FN_ALTVER from TB_BLOB "
                 "where FN_BDT=8 order by FN_INT1",
                 [&](TSQLRequest& R, bool&) { out.append(R.ColumnText(0)); });
        return out;
    };
    const QStringList packed = rows();
    ASSERT_EQ(packed.size(), 4);
    ASSERT_LT(QueryValue(*ComRes, "select max(FN_PKGSIZE) from TB_BLOB where FN_BDT=8").toLongLong(), BagMergeSize);
    const int requests = Requester->Requests;
    for (int session = 0; session < 3; ++session) {
        text = ScannedCache(nodes);
        EXPECT_EQ(text->BagCount(), 4);
        Close(text, Kb.get());
        EXPECT_EQ(rows(), packed) << session;
    }
    EXPECT_EQ(Requester->Requests, requests);

    // The idle saving merges into two bags and stores one; then the session
    // ends with no time left.
    text = ScannedCache(nodes);
    const TDocBaseText::TOnMainComRes onMain = [&](const std::function<void(TSQLDatabase&)>& AWork) {
        AWork(*ComRes);
        return true;
    };
    ASSERT_TRUE(text->SaveNextBag(onMain, [] { return false; }));
    EXPECT_EQ(text->BagCount(), 2);
    EXPECT_FALSE(text->SaveAndClose(*ComRes, Kb.get(), QDeadlineTimer(0)));
    text.reset();
    EXPECT_EQ(QueryValue(*ComRes, "select count(*) from TB_BLOB where FN_BDT=8"), QVariant(4));
    text = ScannedCache(nodes);
    EXPECT_EQ(Requester->Requests, requests);
    for (int i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(text->BagOf(nodes[i]).Find(nodes[i])->FBodyText, QString("body %1").arg(i));

    // Merged whole, the rows of the bags merged away go with the last one.
    SaveIdle(*text);
    EXPECT_EQ(text->BagCount(), 2);
    Close(text, Kb.get());
    EXPECT_EQ(QueryValue(*ComRes, "select group_concat(FN_INT1) from (select FN_INT1 from TB_BLOB where FN_BDT=8 "
                                  "order by FN_INT1)"),
              QVariant("0,1"));
    text = ScannedCache(nodes);
    EXPECT_EQ(Requester->Requests, requests);
    EXPECT_EQ(text->BagCount(), 2);
}

// Lookups go through an index beside the records: after every split, merge,
// insert and delete each record is found under its own id, and a removed one
// is not found at all.
TEST_F(SearchCache, EveryRecordIsFoundAfterSplitsMergesInsertsAndDeletes)
{
    QList<qint32> nodes;
    auto text = CurrentCache(40, "body", nodes);
    QMap<qint32, QString> bodies;
    for (int i = 0; i < nodes.size(); ++i)
        bodies[nodes[i]] = QString("body %1").arg(i);
    auto check = [&](const char* AStep) {
        SCOPED_TRACE(AStep);
        for (auto it = bodies.cbegin(); it != bodies.cend(); ++it) {
            const TNodeText* rec = text->BagOf(it.key()).Find(it.key());
            ASSERT_NE(rec, nullptr) << it.key();
            EXPECT_EQ(rec->FNodeId, it.key());
            EXPECT_EQ(rec->FBodyText, it.value());
        }
        int count = 0;
        for (int i = 0; i < text->BagCount(); ++i)
            for (const auto& rec : text->Bag(i).Records()) {
                EXPECT_EQ(text->Bag(i).Find(rec->FNodeId), rec.get());
                ++count;
            }
        EXPECT_EQ(count, bodies.size());
        for (qint32 gone : {nodes[3], nodes[17], 100003})
            if (!bodies.contains(gone))
                EXPECT_EQ(text->BagOf(gone).Find(gone), nullptr) << gone;
    };
    // Records that are not nodes of the base, added in no order of id.
    auto insert = [&](std::initializer_list<qint32> AIds) {
        for (qint32 id : AIds) {
            TNodeText* rec = text->BagOf(id).FindOrAdd(id);
            rec->FVerArr[ntpBasic] = 1;
            rec->FBodyText = QString("extra %1").arg(id);
            bodies[id] = rec->FBodyText;
        }
    };
    auto remove = [&](qint32 AId) {
        text->BagOf(AId).Remove(AId);
        bodies.remove(AId);
    };
    check("built");
    text->SplitBags();
    text->SplitBags();
    ASSERT_EQ(text->BagCount(), 4);
    check("split twice");
    insert({100007, 100001, 100002, 100000});
    remove(nodes[3]);
    remove(100001);
    check("inserted and deleted");
    text->SplitBags();
    check("split again");
    for (int bag = 0; bag < 8; ++bag)
        text->Bag(bag).Settle();
    remove(nodes[17]);
    insert({100009});
    text->MergeBags(*ComRes);
    ASSERT_EQ(text->BagCount(), 4);
    check("merged");
    text->MergeBags(*ComRes);
    text->MergeBags(*ComRes);
    ASSERT_EQ(text->BagCount(), 1);
    check("merged into one");
    // The search's own path finds the nodes as well.
    text->InitSearch(++FCmd);
    for (int i : {0, 5, 39})
        EXPECT_EQ(text->GetNodeText(nodes[i], fsAll)->FBodyText, bodies[nodes[i]]);
}

// A first save has no stored sizes to go by: a large cache is split by the
// size of its records, and the bags, packed side by side, all load back.
TEST_F(SearchCache, AFirstSaveSplitsByRecordSizeAndEveryBagLoadsBack)
{
    QList<qint32> nodes;
    for (int i = 0; i < 24; ++i)
        nodes.append(AddNode(*Kb, 0, QString("Node %1").arg(i), QString("body %1 ").arg(i).repeated(200)));
    auto text = KbText();
    text->InitSearch(1);
    QMap<qint32, QString> bodies;
    for (qint32 node : nodes)
        bodies[node] = text->GetNodeText(node, fsAll)->FBodyText;
    text->UpgradeMaxAltVer();
    const qint64 perRecord = text->Bag(0).SerializedSize() / nodes.size();
    text->SplitBagsBySize(perRecord * 4);
    EXPECT_EQ(text->BagCount(), 8);
    Close(text, Kb.get());
    EXPECT_EQ(QueryValue(*ComRes, "select count(*) from TB_BLOB where FN_BDT=8"), QVariant(8));

    auto loaded = KbText();
    ASSERT_FALSE(loaded->LoadFailed());
    ASSERT_EQ(loaded->BagCount(), 8);
    QMap<qint32, QString> back;
    for (int i = 0; i < loaded->BagCount(); ++i)
        for (const auto& rec : loaded->Bag(i).Records()) {
            EXPECT_EQ(rec->FNodeId & 7, i);
            back[rec->FNodeId] = rec->FBodyText;
        }
    EXPECT_EQ(back, bodies);
}

TEST_F(SearchCache, ADamagedStoreIsDroppedAndRebuiltWithoutASecondBagZero)
{
    const qint32 node = AddNode(*Kb, 0, "Alpha", "the body");
    auto build = [&] {
        auto text = KbText();
        text->InitSearch(1);
        EXPECT_NE(text->GetNodeText(node, fsAll), nullptr);
        return text;
    };
    auto text = build();
    text->UpgradeMaxAltVer();
    Close(text, Kb.get());
    auto bagZero = [&] { return QueryValue(*ComRes, "select FN_BLOBID from TB_BLOB where FN_BDT=8").toLongLong(); };
    const QByteArray good = [&] {
        TbwBlobReader reader(ComRes.get(), bagZero(), upmBoth);
        return reader.readAll();
    }();

    auto rewrite = [&](const QByteArray& ABytes, int ACount) {
        TbwBlobWriter writer(ComRes.get(), bagZero(), pkmDeflate);
        writer.Write(ABytes.constData(), ABytes.size());
        writer.OptField().FN_INT2 = ACount;
        writer.CloseBlob();
    };
    auto extraRow = [&](int ABagId) {
        TbwBlobWriter writer(ComRes.get(), -700, pkmDeflate);
        writer.Write("", 0);
        writer.OptField().FC_OWNER = SearchKbGuid;
        writer.OptField().FN_BDT = 8;
        writer.OptField().FN_SCHEMAVER = 20151212;
        writer.OptField().FN_INT1 = ABagId;
        writer.OptField().FN_INT2 = 0;
        writer.CloseBlob();
    };
    QByteArray badFlag = good;
    badFlag[0] = 'X';
    struct Case {
        const char* Name;
        std::function<void()> Damage;
    };
    const Case cases[] = {
        {"bad flag", [&] { rewrite(badFlag, 1); }},
        {"truncated", [&] { rewrite(good.left(good.size() - 3), 1); }},
        {"more records than bytes", [&] { rewrite(good, 40); }},
        {"second bag 0", [&] { extraRow(0); }},
        {"bag id past the limit", [&] { extraRow(4096); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Damage();
        text = KbText();
        EXPECT_TRUE(text->LoadFailed());
        EXPECT_EQ(text->BagCount(), 1);
        EXPECT_TRUE(text->Bag(0).Records().empty());
        text->InitSearch(1);
        const TNodeText* rec = text->GetNodeText(node, fsAll);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->FBodyText, "the body");
        Close(text, Kb.get());
        EXPECT_EQ(QueryValue(*ComRes, "select count(*) from TB_BLOB where FN_BDT=8"), QVariant(1));
        text = KbText();
        EXPECT_FALSE(text->LoadFailed());
        EXPECT_EQ(text->Bag(0).Records().size(), 1u);
        Close(text, nullptr);
    }
}

TEST_F(SearchCache, TextAndTitleBagsTakeIdsFromOneRange)
{
    EXPECT_EQ(NewBagBlobId(*ComRes, -500), -500);
    EXPECT_EQ(NewBagBlobId(*ComRes, -900), -900);
    InsertRec(*ComRes, "TB_BLOB", "FN_BLOBID;FG_BLOBGID;FN_BDT", {-900, QUuid::createUuid().toString().toUpper(), 12});
    EXPECT_EQ(NewBagBlobId(*ComRes, -500), -901);
    InsertRec(*ComRes, "TB_BLOB", "FN_BLOBID;FG_BLOBGID;FN_BDT", {-901, QUuid::createUuid().toString().toUpper(), 8});
    EXPECT_EQ(NewBagBlobId(*ComRes, -900), -902);
}

// The cache on a thread of its own asks the main thread for the text of a
// web archive, and the main thread answers while it waits for that thread to
// end; rich text it reads itself.
TEST_F(SearchCache, TheSearchThreadGetsDocumentTextFromTheMainThread)
{
    const qint32 node = AddNode(*Kb, 0, "Alpha", "Archive  Body", 2);
    const qint32 rich = AddNode(*Kb, 0, "Beta", "Rich  Body");
    struct TConverter : IDocTextConverter {
        std::optional<QString> DocFileToText(const QString& AFileName, TDocTextKind AKind) override
        {
            Kinds.append(AKind);
            OnMain = QThread::currentThread() == qApp->thread();
            return QString::fromUtf8(ReadWholeFile(AFileName));
        }
        QList<int> Kinds;
        bool OnMain = false;
    } converter;
    TMhtTextServer server(&converter);
    Res4FullSrch(NbRO.get(), TbwHandle(&server));

    std::unique_ptr<TDocBaseText> text;
    QString body, richBody;
    QThread* thread = QThread::create([&] {
        text = std::make_unique<TDocBaseText>(KbRO.get());
        text->InitSearch(1);
        if (TNodeText* rec = text->GetNodeText(node, fsAll))
            body = rec->FBodyText;
        if (TNodeText* rec = text->GetNodeText(rich, fsAll))
            richBody = rec->FBodyText;
        text->ResetRequest();
    });
    thread->start();
    ASSERT_TRUE(WaitForThread(thread, 10000));
    delete thread;
    EXPECT_EQ(body, "archive body");
    EXPECT_EQ(richBody, "rich body");
    Close(text, Kb.get());
    EXPECT_EQ(QueryValue(*ComRes, "select count(*) from TB_BLOB where FN_BDT=8"), QVariant(1));
    EXPECT_EQ(converter.Kinds, QList<int>{dtkWebArchive});
    EXPECT_TRUE(converter.OnMain);
}

TEST_F(SearchCache, IdleSavingStoresOneBagAtATimeBagZeroLastThenPacksThemAndAStoppedPackStoresNothing)
{
    QList<qint32> nodes;
    auto text = CurrentCache(8, "body", nodes);
    text->SplitBags();
    text->SplitBags();
    ASSERT_EQ(text->BagCount(), 4);
    int onMainCalls = 0;
    const TDocBaseText::TOnMainComRes onMain = [&](const std::function<void(TSQLDatabase&)>& AWork) {
        ++onMainCalls;
        AWork(*ComRes);
        return true;
    };
    const auto storedBags = [&] {
        return QueryValue(*ComRes, "select group_concat(FN_INT1) from (select FN_INT1 from TB_BLOB where FN_BDT=8 "
                                   "order by FN_BLOBID desc)")
            .toString();
    };
    // Overtaken while packing: nothing is stored and the bag stays modified.
    EXPECT_FALSE(text->SaveNextBag(onMain, [] { return true; }));
    EXPECT_EQ(storedBags(), "");
    EXPECT_TRUE(text->Bag(3).FModified);
    // One bag a call, the highest first, so that bag 0 and its synced
    // versions come last: first unpacked, then each packed in the same order.
    for (const char* stored : {"3", "3,2", "3,2,1", "3,2,1,0"}) {
        EXPECT_TRUE(text->SaveNextBag(onMain, [] { return false; }));
        EXPECT_EQ(storedBags(), stored);
    }
    const auto packModes = [&] {
        QList<int> modes;
        IterData(*ComRes, "select FN_BLOBID from TB_BLOB where FN_BDT=8 order by FN_INT1", [&](TSQLRequest& R, bool&) {
            modes.append(TbwBlobReader(ComRes.get(), R.ColumnInt64(0), upmNone).OldPM());
        });
        return modes;
    };
    EXPECT_EQ(packModes(), QList<int>({pkmNone, pkmNone, pkmNone, pkmNone}));
    EXPECT_TRUE(text->HasModifiedBags());
    for (const QList<int>& modes : {QList<int>{pkmNone, pkmNone, pkmNone, pkmDeflate},
                                    QList<int>{pkmNone, pkmNone, pkmDeflate, pkmDeflate},
                                    QList<int>{pkmNone, pkmDeflate, pkmDeflate, pkmDeflate},
                                    QList<int>{pkmDeflate, pkmDeflate, pkmDeflate, pkmDeflate}}) {
        EXPECT_TRUE(text->SaveNextBag(onMain, [] { return false; }));
        EXPECT_EQ(packModes(), modes);
    }
    EXPECT_EQ(storedBags(), "3,2,1,0");
    EXPECT_FALSE(text->HasModifiedBags());
    EXPECT_FALSE(text->SaveNextBag(onMain, [] { return false; }));
    EXPECT_GT(onMainCalls, 0);
    // The close finds nothing left to write.
    const qint64 altVer = LastAltVer(*ComRes);
    Close(text, Kb.get());
    EXPECT_EQ(LastAltVer(*ComRes), altVer);
    text = KbText();
    EXPECT_FALSE(text->LoadFailed());
    EXPECT_EQ(text->BagCount(), 4);
    // Current as stored: read without being built again.
    text->InitSearch(2);
    for (int i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(text->GetNodeText(nodes[i], fsAll)->FBodyText, QString("body %1").arg(i));
    EXPECT_FALSE(text->HasModifiedBags());
}

// A session that ends out of time, just after a split, has stored the
// highest bag alone. Bag 0's row keeps its claim and its records of nodes that moved on;
// the next session loads all four bags, drops those misplaced records and
// builds only the nodes whose record is in no stored bag.
TEST_F(SearchCache, AClosePastItsDeadlineLeavesLoadableBagsAndTheOldClaim)
{
    QList<qint32> nodes;
    auto text = CurrentCache(16, "body", nodes);
    const qint64 claim = text->SyncedMainAV();
    text->SplitBags();
    Close(text, Kb.get());
    const auto storedBags = [&] {
        return QueryValue(*ComRes, "select group_concat(FN_INT1) from (select FN_INT1 from TB_BLOB where FN_BDT=8 "
                                   "order by FN_INT1)")
            .toString();
    };
    ASSERT_EQ(storedBags(), "0,1");

    const qint32 gone = nodes.takeLast();
    ExecSql(*Kb, "delete from TB_KENNODE where FN_NODEID=?", {}, {gone});
    text = KbText();
    ASSERT_EQ(text->BagCount(), 2);
    text->SplitBags();
    // The idle saving stores the highest bag, then the close is out of time
    // before it begins: it waits for no bag and stores nothing more.
    const TDocBaseText::TOnMainComRes onMain = [&](const std::function<void(TSQLDatabase&)>& AWork) {
        AWork(*ComRes);
        return true;
    };
    ASSERT_TRUE(text->SaveNextBag(onMain, [] { return false; }));
    ASSERT_EQ(storedBags(), "0,1,3");
    const qint64 altVer = LastAltVer(*ComRes);
    EXPECT_FALSE(text->SaveAndClose(*ComRes, Kb.get(), QDeadlineTimer(0)));
    EXPECT_EQ(LastAltVer(*ComRes), altVer);
    text.reset();
    EXPECT_EQ(storedBags(), "0,1,3");
    EXPECT_EQ(QueryValue(*ComRes, "select FN_INT3 from TB_BLOB where FN_BDT=8 and FN_INT1=0").toLongLong(), claim);
    // The deleted node's record may still be in a row: its garbage stays.
    EXPECT_GT(Exists(*Kb, "select 1 from TB_GARBAGE where FC_GBGTYPE='PURE_TEXT'"), 0);

    text = KbText();
    ASSERT_FALSE(text->LoadFailed());
    ASSERT_EQ(text->BagCount(), 4);
    QList<qint32> missing;
    for (qint32 node : nodes) {
        const TTextBag& bag = text->BagOf(node);
        for (const auto& rec : bag.Records())
            EXPECT_EQ(rec->FNodeId & 3, bag.FBagId);
        if (!bag.Find(node))
            missing.append(node);
    }
    QList<qint32> inBag2;
    for (qint32 node : nodes)
        if ((node & 3) == 2)
            inBag2.append(node);
    EXPECT_EQ(missing, inBag2);
    EXPECT_FALSE(inBag2.isEmpty());
    text->InitSearch(1);
    for (int i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(text->GetNodeText(nodes[i], fsAll)->FBodyText, QString("body %1").arg(i));
    Close(text, Kb.get());
    EXPECT_EQ(storedBags(), "0,1,2,3");
    EXPECT_EQ(Exists(*Kb, "select 1 from TB_GARBAGE where FC_GBGTYPE='PURE_TEXT'"), 0);
}

// The claim of the new versions is the last write of a close: a close whose
// claim fails (as if the process died there) leaves every bag stored and
// the old claim, and the next session checks the records against the base.
TEST_F(SearchCache, TheNewClaimIsWrittenOnlyAfterEveryBagAndUnpackedBagsArePackedWhileIdle)
{
    QList<qint32> nodes;
    auto text = CurrentCache(8, "body", nodes);
    text->SplitBags();
    text->SplitBags();
    Close(text, Kb.get());
    const qint64 oldClaim = QueryValue(*ComRes, "select FN_INT3 from TB_BLOB where FN_BDT=8 and FN_INT1=0").toLongLong();
    ASSERT_GT(oldClaim, 0);

    text = CacheAfterRename(nodes[5], nodes);
    const qint64 newClaim = text->SyncedMainAV();
    ASSERT_GT(newClaim, oldClaim);
    ExecSql(*ComRes, "create temp trigger TR_NO_CLAIM before update of FN_INT3 on TB_BLOB "
                     "when NEW.FN_INT3 is not OLD.FN_INT3 begin select raise(abort, 'no claim'); end");
    EXPECT_THROW(text->SaveAndClose(*ComRes, Kb.get()), EbwException);
    text.reset();
    ExecSql(*ComRes, "drop trigger TR_NO_CLAIM");
    EXPECT_EQ(QueryValue(*ComRes, "select FN_INT3 from TB_BLOB where FN_BDT=8 and FN_INT1=0").toLongLong(), oldClaim);

    text = KbText();
    EXPECT_EQ(text->SyncedMainAV(), oldClaim);
    EXPECT_TRUE(Parts(*text->BagOf(nodes[5]).Find(nodes[5]))[ntpBasic].startsWith("changed"));
    // Unpacked rows: packed again while idle, one a call, the claim kept
    // until a complete scan moves it.
    const auto packModes = [&] {
        QList<int> modes;
        for (int i = 0; i < 4; ++i) {
            const qint64 id =
                QueryValue(*ComRes, "select FN_BLOBID from TB_BLOB where FN_BDT=8 and FN_INT1=?", {}, {i}).toLongLong();
            TbwBlobReader reader(ComRes.get(), id, upmNone);
            modes.append(reader.OldPM());
        }
        return modes;
    };
    EXPECT_EQ(packModes(), QList<int>({pkmNone, pkmNone, pkmNone, pkmNone}));
    EXPECT_TRUE(text->HasModifiedBags());
    const TDocBaseText::TOnMainComRes onMain = [&](const std::function<void(TSQLDatabase&)>& AWork) {
        AWork(*ComRes);
        return true;
    };
    while (text->SaveNextBag(onMain, [] { return false; })) {
    }
    EXPECT_FALSE(text->HasModifiedBags());
    EXPECT_EQ(text->BagCount(), 4);
    EXPECT_EQ(packModes(), QList<int>({pkmDeflate, pkmDeflate, pkmDeflate, pkmDeflate}));
    EXPECT_EQ(QueryValue(*ComRes, "select FN_INT3 from TB_BLOB where FN_BDT=8 and FN_INT1=0").toLongLong(), oldClaim);
    text->InitSearch(3);
    for (qint32 node : nodes)
        ASSERT_NE(text->GetNodeText(node, fsAll), nullptr);
    text->UpgradeMaxAltVer();
    Close(text, Kb.get());
    EXPECT_EQ(QueryValue(*ComRes, "select FN_INT3 from TB_BLOB where FN_BDT=8 and FN_INT1=0").toLongLong(), newClaim);
    text = KbText();
    EXPECT_EQ(text->SyncedMainAV(), newClaim);
    EXPECT_EQ(text->BagCount(), 4);
}

// A close out of time after a check of every node claims the records
// current all the same and marks the rows it left as older than the claim.
// The next session checks the records of those rows against their nodes
// (reading no text that did not move); once a whole scan has seen them, a
// marked row whose records did not change (its renamed node was deleted
// since) loses its mark at the idle engine's first call, without being
// stored again.
TEST_F(SearchCache, RowsAClosePastItsDeadlineMarksAreCheckedThenUnmarked)
{
    QList<qint32> nodes;
    auto text = CurrentCache(16, "body", nodes);
    for (int i = 0; i < 3; ++i)
        text->SplitBags();
    // Packed, as the idle engine leaves them.
    SaveIdle(*text);
    Close(text, Kb.get());
    const auto markedBags = [&] {
        QList<qint64> bags;
        IterData(*ComRes, "select FN_INT1 from TB_BLOB where FN_BDT=8 and FN_SCHEMAVER=? order by FN_INT1",
                 [&](TSQLRequest& R, bool&) { bags.append(R.ColumnInt64(0)); }, {StaleTextBagSchemaVer});
        return bags;
    };
    const auto claim = [&] {
        return QueryValue(*ComRes, "select FN_INT3 from TB_BLOB where FN_BDT=8 and FN_INT1=0").toLongLong();
    };
    const qint32 gone = nodes[4];
    const qint64 bag = gone & 7;
    const auto row = [&] {
        return QueryValue(*ComRes, "select FG_BLOBGID||':'||hex(FL_DATA) from TB_BLOB where FN_BDT=8 and FN_INT1=?", {},
                          {bag})
            .toString();
    };
    ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Renamed' where FN_NODEID=?", {}, {gone});
    ExecSql(*Kb, "update TB_DBSMRY set FC_NAME='Purged' where FN_DBSID=1");
    PurgeJournal(*Kb);
    text = ScannedCache(nodes);
    EXPECT_FALSE(text->SaveAndClose(*ComRes, Kb.get(), QDeadlineTimer(0)));
    const qint64 claimed = text->SyncedMainAV();
    text.reset();
    EXPECT_EQ(claim(), claimed);
    EXPECT_EQ(markedBags(), QList<qint64>{bag});
    const QString stored = row();

    ExecSql(*Kb, "delete from TB_KENNODE where FN_NODEID=?", {}, {gone});
    nodes.removeOne(gone);
    text = KbText();
    for (int i = 0; i < text->BagCount(); ++i)
        EXPECT_EQ(text->Bag(i).FStale, i == bag) << i;
    text->InitSearch(++FCmd);
    for (qint32 node : nodes)
        ASSERT_NE(text->GetNodeText(node, fsAll), nullptr);
    EXPECT_EQ(text->TextsRead(), 0);
    text->UpgradeMaxAltVer();
    ASSERT_TRUE(text->HasModifiedBags());
    const TDocBaseText::TOnMainComRes onMain = [&](const std::function<void(TSQLDatabase&)>& AWork) {
        AWork(*ComRes);
        return true;
    };
    ASSERT_TRUE(text->SaveNextBag(onMain, [] { return false; }));
    EXPECT_EQ(markedBags(), QList<qint64>());
    EXPECT_EQ(row(), stored);
    EXPECT_EQ(claim(), text->SyncedMainAV());
    text.reset();
    text = KbText();
    for (int i = 0; i < text->BagCount(); ++i)
        EXPECT_FALSE(text->Bag(i).FStale) << i;
}

// The files of replaced rows are removed while the caller's time lasts: the
// rest stay listed, and a later collection (the close of the common
// resources) removes them.
TEST_F(SearchCache, ReplacedFilesLeftWhenTheTimeRunsOutStayListed)
{
    ASSERT_TRUE(QDir().mkpath(ExtStgDir(*ComRes)));
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        const QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
        files.append(ExtStgDir(*ComRes) + '/' + guid + ".txf");
        QFile file(files.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("old bag"), 7);
        ExecSql(*ComRes, "insert into TB_GARBAGE(FC_GBGTYPE, FC_ROWID) values('EXT_FILE', ?)", {}, {guid});
    }
    const auto state = [&] {
        return QString("%1 files, %2 listed")
            .arg(std::count_if(files.begin(), files.end(), [](const QString& F) { return QFile::exists(F); }))
            .arg(QueryValue(*ComRes, "select count(*) from TB_GARBAGE where FC_GBGTYPE='EXT_FILE'").toInt());
    };
    CollectReplacedFiles(*ComRes, QDeadlineTimer(0));
    EXPECT_EQ(state(), "3 files, 3 listed");
    CollectReplacedFiles(*ComRes);
    EXPECT_EQ(state(), "0 files, 0 listed");
}

// Idle saving holds the main thread only for the writes: the bags are split
// or merged, and their rows made ready down to the external files, on the
// saving thread, between the calls that write.
TEST_F(SearchCache, IdleSavingReorganisesAndWritesFilesOutsideTheMainThreadsWork)
{
    QList<qint32> nodes;
    auto text = CurrentCache(16, "body", nodes);
    text->SplitBags();
    text->SplitBags();
    const TDocBaseText::TOnMainComRes plain = [&](const std::function<void(TSQLDatabase&)>& AWork) {
        AWork(*ComRes);
        return true;
    };
    while (text->SaveNextBag(plain, [] { return false; })) {
    }
    text.reset();
    ASSERT_EQ(QueryValue(*ComRes, "select count(*) from TB_BLOB where FN_BDT=8"), QVariant(4));

    // Small packed rows: the next save merges the bags. Each goes to a file
    // (enciphered when unpacked).
    TFixedBlobKey key;
    AppContext::SetKeyProvider(&key);
    const auto noKey = qScopeGuard([] { AppContext::SetKeyProvider(nullptr); });
    ExecSql(*ComRes, "update TB_DBSMRY set FN_ESTHRESHOD=16 where FN_DBSID=1");
    ASSERT_EQ(TSQLDataBaseHelper::ExtStgThreshold(*ComRes), 16);
    text = CacheAfterRename(nodes[5], nodes);
    ASSERT_EQ(text->BagCount(), 4);

    const QDir extDir(TSQLDataBaseHelper::ExtStgDir(*ComRes));
    const auto files = [&] { return extDir.entryList({QStringLiteral("*.txf")}, QDir::Files).size(); };
    QStringList heldOnMain;
    int calls = 0;
    const TDocBaseText::TOnMainComRes onMain = [&](const std::function<void(TSQLDatabase&)>& AWork) {
        const int bags = text->BagCount();
        const qsizetype before = files();
        AWork(*ComRes);
        ++calls;
        if (text->BagCount() != bags)
            heldOnMain.append(QString("call %1 changed the bags from %2 to %3").arg(calls).arg(bags).arg(text->BagCount()));
        if (files() != before)
            heldOnMain.append(QString("call %1 wrote a file").arg(calls));
        return true;
    };
    while (text->SaveNextBag(onMain, [] { return false; })) {
    }
    EXPECT_EQ(heldOnMain, QStringList());
    EXPECT_EQ(text->BagCount(), 2);
    EXPECT_FALSE(text->HasModifiedBags());
    // The merged-away rows are gone; the others are packed, in their files.
    EXPECT_EQ(QueryValue(*ComRes, "select group_concat(FN_INT1) from (select FN_INT1 from TB_BLOB where FN_BDT=8 "
                                  "and FN_SAVEMODE=2 order by FN_INT1)")
                  .toString(),
              "0,1");
    EXPECT_EQ(QueryValue(*ComRes, "select count(*) from TB_BLOB where FN_BDT=8"), QVariant(2));
    text.reset();
    text = KbText();
    ASSERT_FALSE(text->LoadFailed());
    EXPECT_EQ(text->BagCount(), 2);
    text->InitSearch(3);
    for (int i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(text->GetNodeText(nodes[i], fsAll)->FBodyText, QString("body %1").arg(i));
    EXPECT_TRUE(Parts(*text->BagOf(nodes[5]).Find(nodes[5]))[ntpBasic].startsWith("changed"));
    EXPECT_FALSE(text->HasModifiedBags());
}

// The bodies of a cold build are read on worker threads ahead of the walk:
// over every kind of body (rich text, web archive, another kind, none, an
// empty one, one that is no container and one whose packed bytes are
// damaged) the walk ends with the records, failures and requests of a walk
// that reads every body itself, and the workers did read the rich text.
TEST_F(SearchCache, ABuildWithBodiesReadAheadEqualsOneThatReadsThemOnTheWalk)
{
    QList<qint32> nodes;
    QSet<qint32> failing;
    for (int i = 0; i < 240; ++i) {
        const QString title = QString("Node %1").arg(i);
        const QString body = QString("Body  %1 of Kind %2 ").arg(i).arg(i % 7).repeated(1 + i % 5);
        switch (i % 7) {
        case 0:
        case 1:
            nodes.append(AddNode(*Kb, 0, title, body));
            break;
        case 2:
            nodes.append(AddNode(*Kb, 0, title, body, 2));
            break;
        case 3:
            nodes.append(AddNode(*Kb, 0, title, body, 3));
            break;
        case 4: {
            // None, or an empty one.
            const qint32 node = AddNode(*Kb, 0, title);
            if (i % 2 == 0) {
                TbwBlobWriter writer(Kb.get(), 0, pkmDeflate);
                writer.OptField().FN_BDT = 1;
                writer.CloseBlob();
                ExecSql(*Kb, "update TB_KENNODE set FN_NODEDATA=? where FN_NODEID=?", {}, {writer.BlobId(), node});
            }
            nodes.append(node);
            break;
        }
        case 5: {
            const qint32 node = AddNode(*Kb, 0, title);
            SetBody(*Kb, node, body, 2);
            failing.insert(node);
            nodes.append(node);
            break;
        }
        case 6: {
            const qint32 node = AddNode(*Kb, 0, title, body);
            const qint64 blob = QueryValue(*Kb, "select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {}, {node})
                                    .toLongLong();
            QByteArray bytes =
                QueryValue(*Kb, "select FL_DATA from TB_BLOB where FN_BLOBID=?", {}, {blob}).toByteArray();
            for (qsizetype at = 12; at < bytes.size(); ++at)
                bytes[at] = char(bytes[at] ^ 0xA5);
            ExecSql(*Kb, "update TB_BLOB set FL_DATA=? where FN_BLOBID=?", {}, {bytes, blob});
            failing.insert(node);
            nodes.append(node);
            break;
        }
        }
    }
    // A walk in tree order meets the ids in no order of their own.
    std::mt19937 rng(7);
    std::shuffle(nodes.begin(), nodes.end(), rng);
    const std::vector<qint32> walk(nodes.begin(), nodes.end());

    struct TBuild {
        QStringList Records;
        bool AllRefSucc = true;
        int Requests = 0;
    };
    auto build = [&](int AThreads) {
        const auto restore = qScopeGuard([] { TDocBaseText::SetReadAheadThreads(-1); });
        TDocBaseText::SetReadAheadThreads(AThreads);
        const int requests = Requester->Requests;
        auto text = KbText();
        text->InitSearch(1);
        text->ReadAhead(walk, fsAll);
        TBuild out;
        for (qint32 node : walk) {
            const TNodeText* rec = text->GetNodeText(node, fsAll);
            QString line = QString::number(node);
            if (rec) {
                line += ":" + rec->FSmryText + "|" + rec->FBodyText;
                for (qint64 ver : rec->FVerArr)
                    line += QString(",%1").arg(ver);
            }
            out.Records.append(line);
        }
        text->EndReadAhead();
        out.AllRefSucc = text->AllRefSucc();
        out.Requests = Requester->Requests - requests;
        // Freed unsaved, so that the next build starts cold as well.
        AppContext::SetComResDB(nullptr);
        text.reset();
        AppContext::SetComResDB(ComRes.get());
        return out;
    };
    const TBuild alone = build(0);
    std::atomic<int> readAhead = 0;
    TDocBaseText::SetReadAheadHook([&](qint32, const std::function<bool()>&) { ++readAhead; });
    const auto unhook = qScopeGuard([] { TDocBaseText::SetReadAheadHook({}); });
    const TBuild ahead = build(4);
    EXPECT_EQ(ahead.Records, alone.Records);
    EXPECT_EQ(ahead.AllRefSucc, alone.AllRefSucc);
    EXPECT_FALSE(ahead.AllRefSucc);
    EXPECT_EQ(ahead.Requests, alone.Requests);
    EXPECT_GT(ahead.Requests, 0);
    EXPECT_GT(readAhead.load(), 0);
    // The damaged and the non-container bodies skip their nodes.
    QSet<qint32> skipped;
    for (const QString& line : ahead.Records)
        if (!line.contains(':'))
            skipped.insert(line.toInt());
    EXPECT_EQ(skipped, failing);
}

// Nodes that share their tags cost one look-up of the names per command,
// not one each; a renamed tag is seen by the next command that rebuilds a
// node's tags.
TEST_F(SearchCache, NodesSharingTagsLookTheirNamesUpOncePerCommand)
{
    QList<qint32> nodes;
    for (int i = 0; i < 20; ++i) {
        nodes.append(AddNode(*Kb, 0, QString("Node %1").arg(i)));
        SetTags(nodes.back(), i % 2 ? "Red;Green" : "Blue");
    }
    auto text = KbText();
    {
        TStmtCounter nb(*NbRO);
        text->InitSearch(++FCmd);
        for (int i = 0; i < nodes.size(); ++i) {
            const TNodeText* rec = text->GetNodeText(nodes[i], fsSummary);
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(Parts(*rec)[ntpTags], i % 2 ? "red;green" : "blue");
        }
        EXPECT_LE(nb.Count, 6);
    }
    const QString ids = QueryValue(*Nb, "select FC_KENTAG from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?", {},
                                   {SearchKbGuid, nodes[1]})
                            .toString();
    ExecSql(*Nb, "update TB_KENTAG set FC_NAME='Crimson' where FC_NAME='Red'");
    UpdateUsage(nodes[1], "FC_KENTAG", ids);
    EXPECT_EQ(Parts(Get(*text, nodes[1], fsSummary))[ntpTags], "crimson;green");
}


// A base that moved a little since its records were claimed current costs a
// search its changed nodes, not a check of every node against the base; and
// what changed is still seen, whichever table it came through.
TEST_F(SearchCache, ASmallChangeSinceTheClaimCostsItsOwnNodesAndIsSeen)
{
    QList<qint32> nodes;
    auto text = CurrentCache(60, "body", nodes);
    // A change the journals cannot tell node by node makes the search check
    // every node against the base: its rows are not counted, and the
    // records are not current without that check.
    constexpr int EveryNode = std::numeric_limits<int>::max();
    struct Case {
        const char* Name;
        std::function<void()> Change;
        qint32 Node;  // 0: none changed
        std::function<void(const TNodeText*)> Check;
        // Rows the bases hand out for the search; whether the journals told
        // which nodes changed.
        int MaxRows = 20;
        bool Current = true;
    };
    const auto part = [](int APart, const char* AText) {
        return [APart, AText](const TNodeText* ARec) {
            ASSERT_NE(ARec, nullptr);
            EXPECT_TRUE(Parts(*ARec)[APart].startsWith(QString::fromUtf8(AText))) << Parts(*ARec)[APart].toStdString();
            EXPECT_EQ(Parts(*ARec)[APart].isEmpty(), *AText == 0);
        };
    };
    const Case cases[] = {
        {"rename", [&] { ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Renamed' where FN_NODEID=?", {}, {nodes[7]}); },
         nodes[7], part(ntpBasic, "renamed")},
        {"new body", [&] { SetBody(*Kb, nodes[8], "Fresh Body"); }, nodes[8],
         [](const TNodeText* ARec) {
             ASSERT_NE(ARec, nullptr);
             EXPECT_EQ(ARec->FBodyText, "fresh body");
         }},
        {"attachment added", [&] { AddAttachment(*Kb, nodes[9], "Report.pdf"); }, nodes[9],
         part(ntpAttachments, "report.pdf")},
        {"attachment removed",
         [&] { ExecSql(*Kb, "delete from TB_BLOB where FN_BDT=10 and FN_INT1=?", {}, {nodes[9]}); }, nodes[9],
         part(ntpAttachments, "")},
        {"tags", [&] { SetTags(nodes[10], "Alpha"); }, nodes[10], part(ntpTags, "alpha")},
        // Whose usage row it was the journal no longer tells.
        {"usage row deleted",
         [&] {
             ExecSql(*Nb, "delete from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?", {}, {SearchKbGuid, nodes[10]});
         },
         nodes[10], part(ntpTags, ""), EveryNode, false},
        {"postil added", [&] { SetPostil(nodes[13], "First Note"); }, nodes[13], part(ntpPostil, "first note")},
        // Only the postil's blob row changes, not the usage row.
        {"postil edited in place", [&] { SetPostil(nodes[13], "Second Note"); }, nodes[13],
         part(ntpPostil, "second note")},
        // The blob's owner names another node (as after a copy): every node
        // is looked at for the blob, but only the one it is the body of is
        // read again.
        {"body whose owner names another node",
         [&] {
             const qint64 blob =
                 QueryValue(*Kb, "select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {}, {nodes[14]}).toLongLong();
             WriteTextBlob(*Kb, "Stray Body", QString("TB_KENNODE.%1.FN_NODEDATA").arg(nodes[0]), blob);
         },
         nodes[14],
         [](const TNodeText* ARec) {
             ASSERT_NE(ARec, nullptr);
             EXPECT_EQ(ARec->FBodyText, "stray body");
         },
         20 + int(nodes.size()) + 10},
        // The close of a busy session purges the journal: what a rename left
        // there is gone.
        {"rename before a purge of the journal",
         [&] {
             ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Purged' where FN_NODEID=?", {}, {nodes[12]});
             SetCfgItem(*Kb, "USR.LastTab", 2);
             PurgeJournal(*Kb);
         },
         nodes[12], part(ntpBasic, "purged"), EveryNode, false},
        {"a setting of the notebase", [&] { SetCfgItem(*Nb, "USR.TSThreshod", 3); }, 0, {}},
        {"node deleted", [&] { ExecSql(*Kb, "delete from TB_KENNODE where FN_NODEID=?", {}, {nodes[11]}); },
         nodes[11], [](const TNodeText* ARec) { EXPECT_EQ(ARec, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Change();
        std::vector<const TNodeText*> recs;
        TStmtCounter kb(*KbRO), nb(*NbRO);
        text->InitSearch(++FCmd);
        for (qint32 node : nodes)
            recs.push_back(text->GetNodeText(node, fsAll));
        // The versions, the journals and the changed node's own rows; a
        // check of every node read a row for each.
        EXPECT_LE(kb.Rows + nb.Rows, c.MaxRows);
        EXPECT_EQ(text->RecordsCurrent(), c.Current);
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            if (nodes[i] == c.Node)
                c.Check(recs[size_t(i)]);
            else if (nodes[i] != nodes[11])
                EXPECT_NE(recs[size_t(i)], nullptr) << nodes[i];
        }
        text->ResetRequest();
        text->UpgradeMaxAltVer();
    }
    // A new cache built from the bases agrees with the one kept current.
    auto built = KbText();
    built->InitSearch(1);
    for (qint32 node : nodes) {
        const TNodeText* fresh = built->GetNodeText(node, fsAll);
        const TNodeText* kept = text->BagOf(node).Find(node);
        if (node == nodes[11])
            continue;
        ASSERT_NE(fresh, nullptr);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->FSmryText, fresh->FSmryText) << node;
        EXPECT_EQ(kept->FBodyText, fresh->FBodyText) << node;
    }
    built->Discard();
    text->Discard();
}

// The first search of a session whose bases moved a little since the last
// (a setting the window wrote at its exit, a rename) answers from each
// stored record as soon as its bag's decoder has read it, as it does when
// nothing moved; only the changed node waits for its whole bag.
TEST_F(SearchCache, AfterASmallChangeAStoredRecordAnswersWhileItsBagDecodes)
{
    QList<qint32> nodes;
    auto text = CurrentCache(20, "body", nodes);
    Close(text, Kb.get());
    ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Renamed' where FN_NODEID=?", {}, {nodes[3]});
    SetCfgItem(*Nb, "USR.TSThreshod", 3);

    std::atomic<bool> release{false};
    std::atomic<size_t> handed{0};
    TDocBaseText::SetBagPieceHook([&](int, size_t ARecords, const std::function<bool()>& AStopped) {
        handed = ARecords;
        QElapsedTimer guard;
        guard.start();
        while (!release && !AStopped() && guard.elapsed() < WaitGuardMs)
            QThread::msleep(1);
    });
    const auto noHook = qScopeGuard([&] {
        release = true;
        TDocBaseText::SetBagPieceHook({});
    });
    text = KbText();
    ASSERT_EQ(text->BagCount(), 1);
    text->InitSearch(++FCmd);
    QElapsedTimer waited;
    waited.start();
    while (handed.load() < size_t(nodes.size()) && waited.elapsed() < WaitGuardMs)
        QThread::msleep(1);
    ASSERT_GE(handed.load(), size_t(nodes.size()));
    EXPECT_FALSE(text->BagReadyFor(nodes[0]));
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const TNodeText* rec = text->AwaitStoredRecord(nodes[i], [] { return true; });
        if (i == 3) {
            EXPECT_EQ(rec, nullptr);
            continue;
        }
        ASSERT_NE(rec, nullptr) << nodes[i];
        EXPECT_EQ(rec->FBodyText, QString("body %1").arg(i));
    }
    release = true;
    const TNodeText* renamed = text->GetNodeText(nodes[3], fsAll);
    ASSERT_NE(renamed, nullptr);
    EXPECT_TRUE(Parts(*renamed)[ntpBasic].startsWith("renamed"));
    text->Discard();
}

// Texts a session made are laid out in one block per bag once most of a bag
// was made, in record order as a decoded bag's are; nothing else changes,
// and a bag with a few changed texts is left as it is.
TEST_F(SearchCache, CompactingABagKeepsItsRecordsAndLaysTheirTextsOutInOrder)
{
    QList<qint32> nodes;
    auto text = CurrentCache(40, "body", nodes);
    std::vector<QByteArray> before;
    for (int i = 0; i < text->BagCount(); ++i)
        before.push_back(text->Bag(i).Serialize());
    const size_t made = text->Bag(0).Scattered();
    EXPECT_GE(made, size_t(nodes.size()));
    // Stopped before the bag: left for later.
    EXPECT_FALSE(text->CompactRecords([] { return true; }));
    EXPECT_EQ(text->Bag(0).Scattered(), made);
    EXPECT_TRUE(text->CompactRecords({}));
    for (int i = 0; i < text->BagCount(); ++i) {
        const TTextBag& bag = text->Bag(i);
        EXPECT_EQ(bag.Serialize(), before[size_t(i)]);
        EXPECT_EQ(bag.Scattered(), 0u);
        EXPECT_TRUE(std::is_sorted(bag.Ids().begin(), bag.Ids().end()));
        const QChar* next = nullptr;
        const TNodeText* nextRec = nullptr;
        for (const auto& rec : bag.Records()) {
            EXPECT_EQ(bag.Find(rec->FNodeId), rec.get());
            // The records too, each step of the copy a block of them.
            if (nextRec) {
                EXPECT_EQ(rec.get(), nextRec) << rec->FNodeId;
            }
            nextRec = rec.get() + 1;
            for (const QString* part : {&rec->FSmryText, &rec->FBodyText}) {
                if (next)
                    EXPECT_EQ(part->constData(), next) << rec->FNodeId;
                next = part->constData() + part->size();
            }
        }
    }
    // A change made afterwards is the record's own again, and the bag is
    // not copied for it.
    const TNodeText* first = text->Bag(0).Records().front().get();
    SetBody(*Kb, first->FNodeId, "Changed Body");
    EXPECT_EQ(Get(*text, first->FNodeId).FBodyText, "changed body");
    EXPECT_TRUE(text->CompactRecords({}));
    EXPECT_EQ(text->Bag(0).Records().front().get(), first);
    text->Discard();
}
