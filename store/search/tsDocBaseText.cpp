#include "tsDocBaseText.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsDocBaseTextParts.h"
#include "store/search/tsSearchTextReq.h"

using namespace DocBaseTextParts;

namespace {

TbwHandle& titleSrchWindow()
{
    static TbwHandle window;
    return window;
}

}  // namespace

namespace DocBaseTextParts {

TFullSrchRes& fullSrchRes()
{
    static TFullSrchRes res;
    return res;
}

const QString BasicTextSql = QStringLiteral("select * from VW_BASICTEXT where FN_NODEID=?");

void logWarning(const std::exception& AExc, TLogText ACaller, const QVariantList& AArgs)
{
    if (auto* log = logger())
        log->LogExc(AExc, ACaller, AArgs);
}

}  // namespace DocBaseTextParts

// Module state -----------------------------------------------------------------------

void Res4FullSrch(TSQLDatabase* ANotebase, const TbwHandle& AWindow)
{
    Res4FullSrch(ANotebase, std::make_shared<TMsgTextRequester>(AWindow));
}

void Res4FullSrch(TSQLDatabase* ANotebase, std::shared_ptr<ISearchTextRequester> ARequester)
{
    fullSrchRes().Notebase = ANotebase;
    fullSrchRes().Requester = std::move(ARequester);
}

void Res4TitleSrch(const TbwHandle& AWindow)
{
    titleSrchWindow() = AWindow;
}

TbwHandle TitleSrchWindow()
{
    return titleSrchWindow();
}

// TDocBaseText -------------------------------------------------------------------------

TDocBaseText::TDocBaseText(TSQLDatabase* ADocbase) : FDbForText(ADocbase)
{
    Verify(ADocbase != nullptr, QStringLiteral("TDocBaseText needs a connection"));
    FDocbaseId = BaseGuidText(*ADocbase);
    FReqBasicText = std::make_unique<TSQLRequest>();
    FDbForText->Check(FReqBasicText->Prepare(*FDbForText, BasicTextSql));
    FReqNodeAttSmry = std::make_unique<TSQLRequest>();
    FDbForText->Check(FReqNodeAttSmry->Prepare(
        *FDbForText, QStringLiteral("select FC_ATTSMRY from VW_NODEATTSMRY where FN_NODEID=?")));
    LoadTextBag();
}

void TDocBaseText::SetBagIndexMask()
{
    const int count = BagCount();
    Verify(count > 0 && (count & (count - 1)) == 0,
           QStringLiteral("The amount of text bag must be times of 2, i.e.: 1,2,4,8,16,..."));
    FBagIndexMask = count - 1;
}

void TDocBaseText::InitSearch(int ASrchCmdId)
{
    if (ASrchCmdId == FSrchCmdId)
        return;
    // A new command sees the base as it is now.
    EndReadAhead();
    EndReading();
    FSrchCmdId = ASrchCmdId;
    FAllRefSucc = true;
    FVersions.clear();
    FVersionsRead = false;
    FUsage.clear();
    FUsageRead = false;
    FTagNames.clear();
    FCurMainAV = TSQLDataBaseHelper::LastAltVer(*FDbForText);
    TSQLDatabase* notebase = fullSrchRes().Notebase;
    if (notebase == FDbForText)
        FCurTnbAV = FCurMainAV;
    else
        FCurTnbAV = notebase ? TSQLDataBaseHelper::LastAltVer(*notebase) : 0;
    ReadChanges();
}

void TDocBaseText::ReadChanges()
{
    FChanges.reset();
    FReqNodeVer.reset();
    FReqNodeUsage.reset();
    const bool fromStoredClaim = FSyncedMainAV == FStoredMainAV && FSyncedTnbAV == FStoredTnbAV;
    if (VersionsCurrent()) {
        // The records of bags left older than the claim are checked against
        // their nodes: the nodes of a few bags one by one, like changed
        // ones; of more, with every node's versions read at once.
        const auto stale = std::count_if(FBags.begin(), FBags.end(), [](const auto& ABag) { return ABag->FStale; });
        if (FSyncedMainAV > 0 && stale > 0 && stale * 8 <= BagCount())
            FChanges.emplace();
        return;
    }
    // A cache never claimed current is built node by node anyway.
    if (FSyncedMainAV <= 0) {
        FJournalLost = FJournalLost || fromStoredClaim;
        return;
    }
    try {
        FChanges = ReadTextChanges(*FDbForText, FDocbaseId, FSyncedMainAV, FCurMainAV, fullSrchRes().Notebase,
                                   FSyncedTnbAV, FCurTnbAV, MaxJournalChanges);
    } catch (const std::exception& e) {
        logWarning(e, "ReadChanges");
        FChanges.reset();
    }
    FJournalLost = FJournalLost || (!FChanges && fromStoredClaim);
}

void TDocBaseText::KeepReading()
{
    if (FReading && !FReadingSince.hasExpired(ReadSpanMs))
        return;
    EndReading();
    // The caller's own transaction, if any, is left alone.
    if (FDbForText->TransactionActive())
        return;
    FDbForText->TransactionBegin();
    FReading = true;
    FReadingSince.start();
}

void TDocBaseText::EndReading() noexcept
{
    if (!FReading)
        return;
    FReading = false;
    try {
        if (FDbForText->TransactionActive())
            FDbForText->Commit();
    } catch (const std::exception& e) {
        logWarning(e, "EndReading");
    }
}

void TDocBaseText::ResetRequest()
{
    EndReadAhead();
    EndReading();
    if (FReqBasicText)
        FReqBasicText->Reset();
    if (FReqNodeAttSmry)
        FReqNodeAttSmry->Reset();
    FVersions.clear();
    FVersions.shrink_to_fit();
    FVersionsRead = false;
    FUsage.clear();
    FUsage.shrink_to_fit();
    FUsageRead = false;
    FReqNodeVer.reset();
    FReqNodeUsage.reset();
    FTagNames.clear();
}

void TDocBaseText::UpgradeMaxAltVer()
{
    if (!FAllRefSucc)
        return;
    // The scan checked every record of the bags left older than the claim.
    for (const auto& bag : FBags)
        bag->FStale = false;
    if (FSyncedMainAV == FCurMainAV && FSyncedTnbAV == FCurTnbAV)
        return;
    // Bag 0 carries the synced versions. A stored row of it only needs them
    // written into it (ClaimPending); without a row, the bag is stored.
    if (!AwaitBag(0, {}))
        return;
    if (FBags[0]->FBlobId == 0)
        FBags[0]->FModified = true;
    FSyncedMainAV = FCurMainAV;
    FSyncedTnbAV = FCurTnbAV;
}
