#pragma once
// Shared by the upgrade, vacuum and statistics tests: the real English texts
// of the common resources, the log written since a point, base files of an
// older schema, and the files a maintenance run may leave beside a base.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <functional>
#include <memory>

#include "ComResProbe.h"
#include "common/base/bwLogger.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/maint/tsMaintPoll.h"
#include "tst_kenbase_fixture.h"

// The text service reads the built common-resources database while alive.
class TComResTexts {
public:
    TComResTexts()
    {
        if (kBuiltComResDb) {
            FDb = std::make_unique<TSQLDatabase>(QString::fromUtf8(kBuiltComResDb), true);
            SetMlsType(mlsDatabase, FDb.get());
        }
    }
    ~TComResTexts() { SetMlsType(mlsIdentity, nullptr); }
    bool Available() const { return FDb != nullptr; }

private:
    std::unique_ptr<TSQLDatabase> FDb;
};

// What the log gained since this object was made.
class TLogTail {
public:
    TLogTail() : FStart(QFileInfo(FileName()).size()) {}
    QString Text() const { return QString::fromUtf8(ReadWholeFile(FileName()).mid(FStart)); }

private:
    static QString FileName() { return logger() ? logger()->LogFileName() : QString(); }
    qint64 FStart;
};

// A progress display that records the steps and confirms Cancel once it has
// seen ACancelAfter of them (-1: never).
class TMaintProgress : public IStoreProgress {
public:
    explicit TMaintProgress(int ACancelAfter = -1) : FCancelAfter(ACancelAfter) {}
    void ShowDialogMls(const QString& ACaptionCode, const QString&, int) override { Captions.append(ACaptionCode); }
    void StepProgressMls(const QString& ATextCode, const QVariantList&, int) override { Steps.append(ATextCode); }
    bool Cancelled() const override { return FCancelAfter >= 0 && Steps.size() >= FCancelAfter; }
    void CloseDialog() override { ++Closed; }

    QStringList Captions;
    QStringList Steps;
    int Closed = 0;

private:
    int FCancelAfter;
};

// A Cancel confirmed as a person confirms it: the click lands only when the
// work lets events run (Poll), at the first poll for which ALands answers
// true. Long statements poll at every chance while one of these lives.
class TPolledCancel : public TMaintProgress {
public:
    using TLands = std::function<bool(const TPolledCancel&)>;
    explicit TPolledCancel(TLands ALands) : FLands(std::move(ALands)), FPrevInterval(TMaintPoll::SetPollInterval(0))
    {
    }
    ~TPolledCancel() override { TMaintPoll::SetPollInterval(FPrevInterval); }
    void Poll() override
    {
        ++Polls;
        if (FConfirmed)
            ++PollsAfterConfirm;
        else if (FLands(*this))
            FConfirmed = true;
    }
    bool Cancelled() const override { return FConfirmed; }

    int Polls = 0;
    // Polls the work made once Cancel was confirmed: a statement it answers
    // at once makes none.
    int PollsAfterConfirm = 0;

private:
    TLands FLands;
    int FPrevInterval;
    bool FConfirmed = false;
};

// The work and log files a maintenance run must not leave beside AFile.
inline QStringList LeftBeside(const QString& AFile)
{
    QStringList left;
    for (const char* suffix : {"-wal", "-shm", "-journal", ".tmp", ".tmp-wal", ".tmp-shm", ".tmp-journal"})
        if (QFileInfo::exists(AFile + QLatin1String(suffix)))
            left.append(QLatin1String(suffix));
    return left;
}

inline QString JournalMode(const QString& AFile)
{
    TSQLDatabase db(AFile, true);
    return TSQLDataBaseHelper::QueryValue(db, QStringLiteral("PRAGMA journal_mode")).toString();
}

// A kenbase from the current template set back to AVersion, as a base of
// that release looked to the steps: no user-field or folder-anchor tables
// yet (the steps make them), the objects the steps drop, and the rollback
// journal of the older releases. AKeepUserFields keeps the user-field
// table, as bases from 20150930 on have it.
inline void MakeOldKenbase(const QString& AFile, int AVersion, bool AKeepUserFields = false)
{
    MakeBaseFile(TBaseTemplate::Kenbase, AFile, QStringLiteral("old kenbase"),
                 QStringLiteral("{6C2F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}"));
    TSQLDatabase db(AFile);
    db.Execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
    if (!AKeepUserFields)
        db.Execute(QStringLiteral("drop table TB_UFCFG"));
    db.Execute(QStringLiteral(
        "drop table TB_FOLDERANCHCFG;"
        "CREATE TABLE TB_UITEXT (FN_TEXTID INTEGER PRIMARY KEY);"
        "CREATE TABLE TB_METAINFO (FN_INFOID INTEGER PRIMARY KEY);"
        "CREATE VIEW VW_CURRTEXT AS SELECT * FROM TB_UITEXT;"
        "CREATE TABLE TB_LOG (FN_ID INTEGER PRIMARY KEY);"
        "CREATE VIEW VW_DBSMRY12 AS SELECT * FROM TB_DBSMRY WHERE FN_KBOWNER IN (1, 2);"
        "INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE) VALUES (500, 0, 'old file', 20);"));
    TSQLDataBaseHelper::SetCfgItem(db, QStringLiteral("SV.KBT"), QString::number(AVersion));
}
