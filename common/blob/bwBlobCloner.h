#pragma once
// Copying blob rows between bases, and moving a blob's bytes between its row
// and its external file.

#include <QString>
#include <QVariantList>

#include "common/blob/bwBlobTypes.h"
#include "common/sqlite/bwSQLiteDb.h"

// Copies TB_BLOB rows from one base to another: every stored column except
// the journal's (FN_TAG, FN_ALTVER, FD_CREATION, FD_UPDATION); the copy gets
// a new FG_BLOBGID, its pack mode re-covered for the destination, and a copy
// of the external file of a save-mode-2 row under the new GUID.
class TbwBlobCloner {
public:
    TbwBlobCloner(TSQLDatabase* ASrcDB, TSQLDatabase* ADestDB);

    // The destination id; 0 for a source id of 0. ADestBlobId 0 makes a new
    // row; otherwise the row is written under that id (with AToMerge an
    // existing row is updated). The optional fields given (not Empty) replace
    // the copied values. A missing source row raises TbwNoRecError; a missing
    // external source file raises the verify error "403\FileNotExists"
    // before the destination is touched.
    qint64 CloneBlob(qint64 ASrcBlobId, qint64 ADestBlobId, bool AToMerge, const TBlobOptField* AOptField = nullptr);

private:
    // Writes the destination row from the copied values and the new GUID.
    qint64 StoreClone(QVariantList AValues, const QString& ANewGid, qint64 ADestBlobId, bool AToMerge);

    TSQLDatabase& FSrcDB;
    TSQLDatabase& FDestDB;
};

// Moves the stored bytes of blobs of one base between FL_DATA and the
// external file. FN_PKGSIZE stays: the AES form keeps the length.
class TbwSMConvertor {
public:
    // ASourceDir given: ExtToInt takes the external files from that folder
    // and leaves them there (a work copy of a base takes the files of the
    // base it copies without changing them); IntToExt still writes into the
    // base's own folder.
    explicit TbwSMConvertor(TSQLDatabase* ADocbase, const QString& ASourceDir = QString());
    ~TbwSMConvertor();
    TbwSMConvertor(const TbwSMConvertor&) = delete;
    TbwSMConvertor& operator=(const TbwSMConvertor&) = delete;

    // External file into FL_DATA, the stored pack mode value unchanged. The
    // file must exist ("403\FileNotExists"). It is deleted once the row is
    // committed; inside the caller's transaction it is left to the garbage
    // table, so a rollback loses nothing.
    void ExtToInt(qint64 ABlobId, int AMaskedPM, const QString& ABlobGid);
    // FL_DATA into the external file; a plain blob is enciphered with the
    // default key on the way and stored as pkmEncrypt.
    void IntToExt(qint64 ABlobId, int AMaskedPM, const QString& ABlobGid);

private:
    void RunUpdate(qint64 ABlobId, int AMaskedPM, int ASaveMode, const char* AData, qint64 ASize);

    TSQLDatabase& FDocbase;
    QString FSourceDir;
    TSQLRequest FUpdateReq;
};
