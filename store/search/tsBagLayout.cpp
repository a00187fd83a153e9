// How many bags a text cache has: split and merged by the sizes of the
// stored rows.

#include <algorithm>
#include <memory>

#include "common/codec/bwPackModeCover.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsDocBaseTextParts.h"

using namespace DocBaseTextParts;

void TDocBaseText::SplitBags()
{
    AwaitBag(-1, {});
    SplitBagsInto(2 * BagCount());
}

void TDocBaseText::SplitBagsInto(int ACount)
{
    AwaitBag(-1, {});
    const int n = BagCount();
    if (ACount <= n)
        return;
    for (int i = n; i < ACount; ++i) {
        auto bag = std::make_unique<TTextBag>(this, i, 0);
        bag->FModified = true;
        // Records not yet checked against their nodes stay so in their new bag.
        bag->FStale = FBags[size_t(i % n)]->FStale;
        FBags.push_back(std::move(bag));
    }
    SetBagIndexMask();
    // One pass over each bag's records, dealt by their ids alone: at a
    // million nodes, every touch of a record is a cache miss, and halving
    // the bags step by step walked them all once per step.
    const size_t parts = size_t(ACount / n);
    std::vector<TTextBag::TRecords> records(parts);
    std::vector<std::vector<qint32>> ids(parts);
    for (int i = 0; i < n; ++i) {
        TTextBag& from = *FBags[size_t(i)];
        from.Settle();
        TTextBag::TRecords all = std::move(from.FTextList);
        const std::vector<qint32> allIds = std::move(from.FIds);
        from.TakeRecords();
        for (size_t j = 0; j < allIds.size(); ++j) {
            const size_t part = size_t((allIds[j] & FBagIndexMask) - i) / size_t(n);
            records[part].push_back(std::move(all[j]));
            ids[part].push_back(allIds[j]);
        }
        for (size_t part = 0; part < parts; ++part) {
            TTextBag& into = *FBags[size_t(i) + part * size_t(n)];
            into.FTextList = std::move(records[part]);
            into.FIds = std::move(ids[part]);
            into.FSortedCount = into.FTextList.size();
            into.FTailPos.clear();
            into.CheckIndex();
            records[part].clear();
            ids[part].clear();
        }
        from.FModified = true;
    }
}

void TDocBaseText::MergeBags(TSQLDatabase& AComRes)
{
    MergeBagsInMemory();
    DropMergedRows(AComRes);
}

void TDocBaseText::DropMergedRows(TSQLDatabase& AComRes)
{
    for (qint64 id : FMergedRows)
        TSQLDataBaseHelper::ExecSql(AComRes, QStringLiteral("delete from TB_BLOB where FN_BLOBID=?"), {}, {id});
    FMergedRows.clear();
}

void TDocBaseText::MergeBagsInMemory()
{
    AwaitBag(-1, {});
    const int h = BagCount() / 2;
    for (int i = 0; i < h; ++i) {
        TTextBag& into = *FBags[i];
        TTextBag& from = *FBags[i + h];
        TTextBag::TRecords records = into.TakeRecords();
        for (auto& rec : from.TakeRecords())
            if (rec->FVerArr[ntpBasic] > 0)
                records.push_back(std::move(rec));
        into.SetRecords(std::move(records));
        into.FModified = true;
        into.FStale = into.FStale || from.FStale;
        from.FModified = false;
        // Its row goes with the next write on the main thread.
        if (from.FBlobId != 0)
            FMergedRows.push_back(from.FBlobId);
    }
    FBags.resize(h);
    SetBagIndexMask();
}

void TDocBaseText::SplitBagsBySize(qint64 ABytes)
{
    AwaitBag(-1, {});
    qint64 total = 0;
    for (const auto& bag : FBags)
        total += bag->SerializedSize();
    int count = BagCount();
    while (count < MaxBagCount && total / count > ABytes)
        count *= 2;
    SplitBagsInto(count);
}

TDocBaseText::TLayoutStep TDocBaseText::ReadLayoutStep(TSQLDatabase& AComRes) const
{
    // The packed rows' sizes decide; unpacked rows (stored by a close) say
    // nothing of what the bag packs to.
    const TPackModeCover cover = PackModeCover(AComRes);
    double total = 0;
    int count = 0;
    TSQLDataBaseHelper::IterData(
        AComRes, QStringLiteral("select FN_PKGMODE, FN_PKGSIZE from TB_BLOB where FC_OWNER=? and FN_BDT = ?"),
        [&](TSQLRequest& R, bool&) {
            if (R.ColumnIsNull(0) || (DeMaskPackMode(cover, int(R.ColumnInt64(0))) & pkmDeflate) == 0)
                return;
            total += double(R.ColumnInt64(1));
            ++count;
        },
        {FDocbaseId, int(bdtPlainText)});
    if (count == 0)
        return lsFirstSplit;
    const double average = total / count;
    if (average > BagSplitSize)
        return lsSplit;
    if (average < BagMergeSize)
        return lsMerge;
    return lsKeep;
}

void TDocBaseText::ApplyLayoutStep(TLayoutStep AStep)
{
    switch (AStep) {
    case lsFirstSplit:
        SplitBagsBySize(BagFirstSplitSize);
        break;
    case lsSplit:
        if (BagCount() < MaxBagCount)
            SplitBags();
        break;
    case lsMerge:
        if (BagCount() > 1)
            MergeBagsInMemory();
        break;
    case lsKeep:
        break;
    }
}
