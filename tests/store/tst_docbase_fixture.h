#pragma once
// A docbase module on a fresh base made from a template, with an identity
// record, serving as the application's main database while it lives.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "common/app/bwAppContext.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "tst_kenbase_fixture.h"

// The smallest concrete module: opens the file as it is; a read-only base
// refuses full control, as a kenbase does.
class TTestDocbaseDM : public TDocbaseDM {
public:
    explicit TTestDocbaseDM(bool AIsNotebase) { FIsNotebase = AIsNotebase; }
    ~TTestDocbaseDM() override { DisconnectDocbase(); }
    void ConnectDocbase(const QString& AFileName, bool AReadOnly) override
    {
        FDocbase = std::make_unique<TSQLDatabase>(AFileName, AReadOnly);
        FReadOnly = AReadOnly ? 1 : 0;
    }
    bool CheckPriv(TKbPriv APriv, bool AWarning) override
    {
        const bool granted = APriv != kpFullCtrl || !ReadOnly();
        VerifyMls(granted || !AWarning, QStringLiteral("403\\KbIsReqdOnly"));
        return granted;
    }
};

class TDocbaseFixture : public ::testing::Test {
protected:
    static constexpr const char* BaseGuid = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

    explicit TDocbaseFixture(TBaseTemplate AKind = TBaseTemplate::Notebase) : FKind(AKind) {}

    void SetUp() override
    {
        FFileName = FDir.filePath(QStringLiteral("base.db3"));
        MakeBaseFile(FKind, FFileName, QStringLiteral("MyBase"), BaseGuid);
        FDM = std::make_unique<TTestDocbaseDM>(FKind == TBaseTemplate::Notebase);
        FDM->ConnectDocbase(FFileName, false);
        if (FKind == TBaseTemplate::Notebase)
            AppContext::SetMainDB(FDM->Docbase());
    }
    void TearDown() override
    {
        if (AppContext::MainDB() == FDM->Docbase())
            AppContext::SetMainDB(nullptr);
        FDM.reset();
    }

    TSQLDatabase& DB() { return *FDM->Docbase(); }
    qint64 Int(const QString& ASql, const QVariantList& AValues = {})
    {
        const QVariant v = TSQLDataBaseHelper::QueryValue(DB(), ASql, {}, AValues);
        return (!v.isValid() || SqlIsNull(v)) ? 0 : v.toLongLong();
    }
    void Exec(const QString& ASql, const QVariantList& AValues = {})
    {
        TSQLDataBaseHelper::ExecSql(DB(), ASql, {}, AValues);
    }
    // A node with a given parent and order (type 1 unless said otherwise).
    qint32 Node(qint32 AParent, qint64 AOrder, const QString& ATitle = QStringLiteral("n"), int AType = 1)
    {
        return FDM->NewKenNode(AParent, AOrder, ATitle, AType);
    }
    qint64 Order(qint32 ANodeId) { return Int("select FN_SIBORD from TB_KENNODE where FN_NODEID=?", {ANodeId}); }
    int Type(qint32 ANodeId) { return int(Int("select FN_NODETYPE from TB_KENNODE where FN_NODEID=?", {ANodeId})); }

    TBaseTemplate FKind;
    QTemporaryDir FDir;
    QString FFileName;
    std::unique_ptr<TTestDocbaseDM> FDM;
};

class TKenbaseFixture : public TDocbaseFixture {
protected:
    TKenbaseFixture() : TDocbaseFixture(TBaseTemplate::Kenbase) {}
};
