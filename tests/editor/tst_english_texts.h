#pragma once
// The program's own texts in one interface language while alive: a copy of
// the built-in common-resources database serves the text service, so windows
// show what a user reads instead of text codes.

#include <QTemporaryDir>
#include <memory>

#include "common/codec/AbLZMA.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"

class TUiTexts {
public:
    // ALcid: 1033 English, 2052 Chinese.
    explicit TUiTexts(int ALcid)
    {
        const QString file = FDir.filePath(QStringLiteral("TsComRes.db3"));
        BwzResToFile(QStringLiteral("TsComRes"), file);
        FDB = std::make_unique<TSQLDatabase>(file);
        TSQLDataBaseHelper::SetCfgItem(*FDB, QStringLiteral("USR.CurTrans"), ALcid);
        SetMlsType(mlsIdentity, nullptr);
        SetMlsType(mlsDatabase, FDB.get());
    }
    ~TUiTexts() { SetMlsType(mlsNone, nullptr); }

private:
    QTemporaryDir FDir;
    std::unique_ptr<TSQLDatabase> FDB;
};

class TEnglishTexts : public TUiTexts {
public:
    TEnglishTexts() : TUiTexts(1033) {}
};
