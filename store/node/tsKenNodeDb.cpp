// The node record's routines that read its base through the owner module.

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/node/tsKenNode.h"

namespace {

// Both a QVariant that is not valid and an SQL NULL count as no value.
bool IsBlank(const QVariant& AValue)
{
    return !AValue.isValid() || SqlIsNull(AValue);
}

}  // namespace

TSQLDatabase* TKenNode::Docbase() const
{
    return FOwnerDBDM ? FOwnerDBDM->Docbase() : nullptr;
}

void TKenNode::LoadNodeData(TDocbaseDM* AOwnerDB, TSQLRequest* AQry)
{
    Verify(AOwnerDB != nullptr && AQry != nullptr);
    FOwnerDBDM = AOwnerDB;
    // The column order must match the select in LoadNodeDataById: 0 id, 1 title, 2 type, 3 icon
    // index, 4 remark.
    FNodeID = NodeIdFrom(AQry->ColumnInt64(0));
    FTitle = AQry->ColumnText(1);
    FNodeType = NodeTypeFromStored(AQry->ColumnInt64(2));
    // The icon index is narrowed to 16 bits by a plain cast.
    FIconIndex = static_cast<qint16>(AQry->ColumnInt64(3));
    FRemark = AQry->ColumnText(4);
}

void TKenNode::LoadNodeDataById(TDocbaseDM* AOwnerDBDM, qint32 ANodeId)
{
    Verify(AOwnerDBDM != nullptr && ANodeId != 0);
    AOwnerDBDM->CheckConnected();
    TSQLDatabase& db = *AOwnerDBDM->Docbase();
    // The connection's lock is held through prepare, step and LoadNodeData, because LoadNodeData
    // reads the current row of req.
    QMutexLocker lock(&db.Lock());
    TSQLRequest req;
    db.Check(req.Prepare(db, QStringLiteral("select FN_NODEID, FC_TITLE,FN_NODETYPE, FN_ICONINDEX, FC_REMARK from "
                                            "TB_KENNODE  where FN_NODEID =?")));
    req.BindInt64(1, ANodeId);
    // Only the first row is read; no row raises the error with the id that was asked for.
    VerifyMls(req.Step() == SQLITE_ROW_RESULT, QStringLiteral("403\\NoSuchNode"), {ANodeId});
    LoadNodeData(AOwnerDBDM, &req);
}

QVariant TKenNode::LoadNodeData2(const QString& AFieldName) const
{
    Verify(FOwnerDBDM != nullptr && !AFieldName.isEmpty());
    return FOwnerDBDM->LoadNode2(FNodeID, AFieldName);
}

bool TKenNode::IsGrantedAlter(bool AWarning) const
{
    Verify(FOwnerDBDM != nullptr);
    return FOwnerDBDM->CheckPriv(kpFullCtrl, AWarning);
}

qint64 TKenNode::GetNodeSibOrd(TVTNodeAttachMode aAttMode, qint32& AParentId, bool& AShifted) const
{
    Verify(FOwnerDBDM != nullptr);
    return FOwnerDBDM->GetNodeSibOrd(FNodeID, aAttMode, AParentId, AShifted);
}

QList<qint32> TKenNode::GetAncestors() const
{
    VerifyMls(FNodeID != 0, QStringLiteral("401\\MustHaveVal"), {QStringLiteral("FNodeID")});
    Verify(FOwnerDBDM != nullptr);
    return FOwnerDBDM->GetAncestors(FNodeID, false);
}

qint64 TKenNode::BlobId() const
{
    Verify(FOwnerDBDM != nullptr);
    return FOwnerDBDM->GetBodyBlobId(FNodeID);
}

QUuid TKenNode::RefKbGuid() const
{
    const QVariant v = LoadNodeData2(QStringLiteral("FG_REFDBGUID"));
    // A blank column gives the null GUID; QUuid::fromString also gives it for text that does not
    // parse.
    const QUuid guid = IsBlank(v) ? QUuid() : QUuid::fromString(v.toString());
    if (auto* log = logger())
        log->Info("RefKbGuid: %s", {guid.toString(QUuid::WithBraces).toUpper()});
    return guid;
}

qint32 TKenNode::RefNodeId() const
{
    const QVariant v = LoadNodeData2(QStringLiteral("FN_REFNODEID"));
    // A stored value outside the 32-bit range raises through NodeIdFrom instead of being cut.
    return IsBlank(v) ? 0 : NodeIdFrom(v.toLongLong());
}
