/*
 * Copies blob rows between two databases, and moves a blob's bytes between its row and an external
 * file. TbwBlobCloner reads the source row under the source lock and applies optional field
 * overrides. It then re-masks the pack mode for the destination and copies any external file under
 * a new GUID. StoreClone inserts or updates the destination row under the destination lock.
 * TbwSMConvertor prepares one update statement at construction and reuses it through RunUpdate for
 * every blob it converts, in either direction.
 */
#include "common/blob/bwBlobCloner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QUuid>
#include <sqlite3.h>

#include "common/base/bwFormat.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/blob/bwSQLiteBlob.h"
#include "common/blob/bwStreams.h"
#include "common/codec/bwCrypto.h"
#include "common/codec/bwPackModeCover.h"
#include "common/sqlite/bwSQLite3.h"

namespace {

// The copied columns; FN_BLOBID and FG_BLOBGID are the cloner's own.
const char* const CopiedColumns[] = {"FN_ORIGSIZE", "FC_ORIGNAME", "FN_PKGMODE", "FN_PKGSIZE", "FN_SAVEMODE",
                                     "FN_DD",       "FC_OWNER",    "FN_BDT",     "FN_SCHEMAVER", "FN_INT1",
                                     "FN_INT2",     "FN_INT3",     "FN_INT4",    "FC_TXT1",    "FC_TXT2",
                                     "FC_TXT3",     "FC_TXT4",     "FL_DATA"};
// The row loop reads result column i + 1 into values[i], so values line up with CopiedColumns by
// index.
constexpr int CopiedCount = int(sizeof(CopiedColumns) / sizeof(CopiedColumns[0]));

// A position in CopiedColumns is the position in the values list; an unknown name raises instead
// of returning an index.
int CopiedIndex(const char* AName)
{
    for (int i = 0; i < CopiedCount; ++i)
        if (qstrcmp(CopiedColumns[i], AName) == 0)
            return i;
    RaiseUnhandledBranch(QStringLiteral("TbwBlobCloner.CopiedIndex"));
}

// A column of the current row by its storage class.
QVariant StoredValue(TSQLRequest& AReq, int ACol)
{
    // Reading by storage class keeps integers as 64-bit and blobs as bytes, so each value is bound
    // back with the class it had.
    switch (sqlite3_column_type(AReq.Handle(), ACol)) {
    case SQLITE_INTEGER:
        return AReq.ColumnInt64(ACol);
    case SQLITE_FLOAT:
        return AReq.ColumnDouble(ACol);
    case SQLITE_TEXT:
        return AReq.ColumnText(ACol);
    case SQLITE_BLOB:
        return AReq.ColumnBlob(ACol);
    default:
        return SqlNull();
    }
}

// The target is a QSaveFile and is left uncommitted here; CommitFile makes it visible.
void CopyFileTo(const QString& ASource, QSaveFile& ATarget)
{
    const std::unique_ptr<QFile> src = TSQLDataBaseHelper::OpenExtFile(ASource);
    if (!ATarget.open(QIODevice::WriteOnly))
        RaiseAppError(QStringLiteral("Cannot create the file \"%s\". %s"), {ATarget.fileName(), ATarget.errorString()});
    CopyStream(*src, ATarget);
}

void CommitFile(QSaveFile& AFile)
{
    if (!AFile.commit())
        RaiseAppError(QStringLiteral("Cannot write the file \"%s\". %s"), {AFile.fileName(), AFile.errorString()});
}

}  // namespace

// TbwBlobCloner ----------------------------------------------------------------

TbwBlobCloner::TbwBlobCloner(TSQLDatabase* ASrcDB, TSQLDatabase* ADestDB)
    : FSrcDB((Verify(ASrcDB != nullptr && ADestDB != nullptr), *ASrcDB)), FDestDB(*ADestDB)
{
}

qint64 TbwBlobCloner::CloneBlob(qint64 ASrcBlobId, qint64 ADestBlobId, bool AToMerge, const TBlobOptField* AOptField)
{
    // A zero source id means no blob: it clones to zero, and no row is touched.
    if (ASrcBlobId == 0)
        return 0;

    // The source row.
    QVariantList values;
    QString srcGid;
    {
        // The source lock covers only the read, so the destination work that follows never holds
        // both locks at once.
        QMutexLocker lock(&FSrcDB.Lock());
        QString sql = QStringLiteral("select FG_BLOBGID");
        for (const char* c : CopiedColumns)
            sql += u',' + QString::fromLatin1(c);
        sql += QStringLiteral(" from TB_BLOB where FN_BLOBID=?");
        TSQLRequest req;
        FSrcDB.Check(req.Prepare(FSrcDB, sql), sql);
        req.BindInt64(1, ASrcBlobId);
        if (req.Step() != SQLITE_ROW_RESULT)
            throw TbwNoRecError(bwFormat(MlsText(QStringLiteral("403\\BlobNotExists")), {ASrcBlobId}));
        // Column 0 is the GUID, so copied column i is result column i + 1.
        srcGid = req.ColumnText(0);
        for (int i = 0; i < CopiedCount; ++i)
            values << StoredValue(req, i + 1);
    }
    if (AOptField) {
        // Only valid entries of AOptField override; an invalid QVariant keeps the source value.
        for (int i = 0; i < TBlobOptField::Count; ++i)
            if ((*AOptField)[i].isValid())
                values[CopiedIndex(TBlobOptField::Names[i])] = (*AOptField)[i];
    }
    QVariant& pkgMode = values[CopiedIndex("FN_PKGMODE")];
    // The stored pack mode is masked per database: it is unmasked for the source and masked again
    // for the destination. A NULL mode is copied as NULL.
    if (!SqlIsNull(pkgMode))
        pkgMode = EnMaskPackMode(FDestDB, DeMaskBlobPackMode(FSrcDB, pkgMode.toLongLong(), ASrcBlobId));
    // The clone gets a fresh upper-case GUID with braces, so it never shares the source's external
    // file name.
    const QString newGid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();

    // The external file is checked and copied, complete, under the new GUID
    // before the destination row names it: a failure or rollback after that
    // leaves only a file no row names, which the close work removes.
    QString destFileName;
    // Only external blobs own a file; in-row bytes travel in FL_DATA among the copied values.
    if (values[CopiedIndex("FN_SAVEMODE")].toLongLong() == bsmExternal) {
        const QString srcFile = BlobExtFileName(FSrcDB, srcGid, ASrcBlobId);
        const QString target = BlobExtFileName(FDestDB, newGid);
        TSQLDataBaseHelper::ExtStgDir(FDestDB, QString(), true);
        QSaveFile destFile(target);
        CopyFileTo(srcFile, destFile);
        CommitFile(destFile);
        destFileName = target;
    }
    try {
        return StoreClone(values, newGid, ADestBlobId, AToMerge);
    } catch (...) {
        if (!destFileName.isEmpty())
            TSQLDataBaseHelper::RemoveExtFile(destFileName);
        throw;
    }
}

// AValues is taken by value because the GUID and the id are appended to it.
qint64 TbwBlobCloner::StoreClone(QVariantList AValues, const QString& ANewGid, qint64 ADestBlobId, bool AToMerge)
{
    QVariantList& values = AValues;
    QMutexLocker lock(&FDestDB.Lock());
    // An update needs a non-zero id, AToMerge and an existing row. Otherwise a row is inserted,
    // with the given id or a NULL id for zero, and LastInsertRowID supplies the new id.
    const bool update =
        ADestBlobId != 0 && AToMerge
        && TSQLDataBaseHelper::RecExists(FDestDB, QStringLiteral("TB_BLOB"), QStringLiteral("FN_BLOBID"), ADestBlobId);
    QStringList names;
    for (const char* c : CopiedColumns)
        names << QString::fromLatin1(c);
    names << QStringLiteral("FG_BLOBGID");
    values << ANewGid;
    QString sql;
    if (update) {
        // The join gives "FN_ORIGSIZE=?,…,FL_DATA=?,FG_BLOBGID", and the appended "=?" completes
        // the last pair; the id is the final parameter.
        sql = QStringLiteral("update TB_BLOB set ") + names.join(QStringLiteral("=?,")) +
              QStringLiteral("=? where FN_BLOBID=?");
        values << ADestBlobId;
    } else {
        // The 19 names give 19 "?," plus one "?" for FN_BLOBID, which matches the 18 copied
        // values, the GUID and the id.
        sql = QStringLiteral("insert into TB_BLOB(") + names.join(u',') + QStringLiteral(",FN_BLOBID) values(") +
              QString(QStringLiteral("?,")).repeated(names.size()) + QStringLiteral("?)");
        values << (ADestBlobId == 0 ? SqlNull() : QVariant(ADestBlobId));
    }
    TSQLRequest req;
    FDestDB.Check(req.Prepare(FDestDB, sql), sql);
    // Parameters are numbered from 1 in list order, which is the order of the names.
    for (int i = 0; i < values.size(); ++i)
        TSQLRequestHelper::PVV(req, i + 1, values.at(i));
    req.Step();
    // A step that changed no row raises here instead of returning an id.
    Verify(FDestDB.LastChangeCount() > 0, QStringLiteral("CloneBlob change no rows! ADestBlobId=%d"), {ADestBlobId});
    const qint64 destId = update ? ADestBlobId : FDestDB.LastInsertRowID();
    req.Close();
    return destId;
}

// TbwSMConvertor -----------------------------------------------------------------

TbwSMConvertor::TbwSMConvertor(TSQLDatabase* ADocbase, const QString& ASourceDir)
    : FDocbase((Verify(ADocbase != nullptr), *ADocbase)), FSourceDir(ASourceDir)
{
    // Prepared once and reused for every blob the convertor handles.
    const QString sql = QStringLiteral("update TB_BLOB set FN_PKGMODE=?,FN_SAVEMODE=?,FL_DATA=? where FN_BLOBID=?");
    FDocbase.Check(FUpdateReq.Prepare(FDocbase, sql), sql);
}

TbwSMConvertor::~TbwSMConvertor() = default;

void TbwSMConvertor::RunUpdate(qint64 ABlobId, int AMaskedPM, int ASaveMode, const char* AData, qint64 ASize)
{
    QMutexLocker lock(&FDocbase.Lock());
    // A reset reports the previous run's failure again, which was raised then.
    sqlite3_reset(FUpdateReq.Handle());
    // Bindings are cleared, so no value from the previous call survives into this one.
    FUpdateReq.ClearBindings();
    FUpdateReq.BindInt64(1, AMaskedPM);
    FUpdateReq.BindInt64(2, ASaveMode);
    if (AData) {
        static const char empty = 0;
        // SQLITE_STATIC lets SQLite read AData without copying it, which is why the statement is
        // reset and cleared before returning. A zero size points at a local byte, so a non-null
        // empty buffer binds as an empty blob and not as NULL.
        FDocbase.Check(sqlite3_bind_blob64(FUpdateReq.Handle(), 3, ASize > 0 ? AData : &empty, sqlite3_uint64(ASize),
                                           SQLITE_STATIC));
    } else {
        FUpdateReq.BindNull(3);
    }
    FUpdateReq.BindInt64(4, ABlobId);
    FUpdateReq.Step();
    // The change count is read before the reset that follows.
    const int changed = FDocbase.LastChangeCount();
    // Release the bound bytes before they go.
    sqlite3_reset(FUpdateReq.Handle());
    FUpdateReq.ClearBindings();
    Verify(changed > 0, QStringLiteral("TbwSMConvertor: no blob row %d"), {ABlobId});
}

void TbwSMConvertor::ExtToInt(qint64 ABlobId, int AMaskedPM, const QString& ABlobGid)
{
    QString fileName = BlobExtFileName(FDocbase, ABlobGid, ABlobId);
    // With a source folder, only the file name is kept and is looked for in that folder.
    if (!FSourceDir.isEmpty())
        fileName = QDir(FSourceDir).filePath(QFileInfo(fileName).fileName());
    TbwMemoryStream data;
    data.CopyFrom(*TSQLDataBaseHelper::OpenExtFile(fileName));
    // The whole file is read into memory and stored in the row with save mode bsmInRow.
    RunUpdate(ABlobId, AMaskedPM, bsmInRow, data.Memory(), data.size());
    // The update trigger lists the file as garbage; delete it now only when
    // the change is already committed.
    if (FSourceDir.isEmpty() && !FDocbase.TransactionActive())
        TSQLDataBaseHelper::RemoveExtFile(fileName);
}

void TbwSMConvertor::IntToExt(qint64 ABlobId, int AMaskedPM, const QString& ABlobGid)
{
    const QString fileName = BlobExtFileName(FDocbase, ABlobGid, ABlobId);
    int newPM = AMaskedPM;
    TSQLDataBaseHelper::ExtStgDir(FDocbase, QString(), true);
    QSaveFile target(fileName);
    if (!target.open(QIODevice::WriteOnly))
        RaiseAppError(QStringLiteral("Cannot create the file \"%s\". %s"), {fileName, target.errorString()});
    {
        // The stream lives in this block, so it is closed before RunUpdate changes the row it
        // reads.
        TSQLiteBlobStream source(FDocbase, "TB_BLOB", "FL_DATA", ABlobId);
        // A plain blob is encrypted while it is written out, and its pack mode becomes the masked
        // encrypted mode; any other mode is copied byte for byte.
        if (DeMaskBlobPackMode(FDocbase, AMaskedPM, ABlobId) == pkmNone) {
            // An external file is never plain.
            TbwFishWriter fish(&target, nullptr, false);
            CopyStream(source, fish);
            // Flush writes out whatever the writer still holds before the file is committed.
            fish.Flush();
            newPM = EnMaskPackMode(FDocbase, pkmEncrypt);
        } else {
            CopyStream(source, target);
        }
    }
    // The row still holds its bytes, so the file may take its place first: a
    // failed update then leaves only an unused file behind.
    CommitFile(target);
    // A null AData binds NULL, so the row drops its bytes once the file holds them.
    RunUpdate(ABlobId, newPM, bsmExternal, nullptr, 0);
}
