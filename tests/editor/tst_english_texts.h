#pragma once
// The program's own English texts while alive: a copy of the built-in
// common-resources database serves the text service, so windows show what a
// user reads instead of text codes.

#include <QTemporaryDir>
#include <memory>

#include "common/codec/AbLZMA.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"

class TEnglishTexts {
public:
    TEnglishTexts()
    {
        const QString file = FDir.filePath(QStringLiteral("TsComRes.db3"));
        BwzResToFile(QStringLiteral("TsComRes"), file);
        FDB = std::make_unique<TSQLDatabase>(file);
        TSQLDataBaseHelper::SetCfgItem(*FDB, QStringLiteral("USR.CurTrans"), 1033);
        SetMlsType(mlsIdentity, nullptr);
        SetMlsType(mlsDatabase, FDB.get());
    }
    ~TEnglishTexts() { SetMlsType(mlsNone, nullptr); }

private:
    QTemporaryDir FDir;
    std::unique_ptr<TSQLDatabase> FDB;
};
