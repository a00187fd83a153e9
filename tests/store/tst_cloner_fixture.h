#pragma once
// Two bases for copying between: the notebase (the application's main
// database, holding the usage rows) and a kenbase, with a progress display
// that records the steps and can cancel after a number of them.

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "common/app/bwAppContext.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/cloner/tsKenCloner.h"
#include "tst_kenbase_fixture.h"

class TRecordingProgress : public IStoreProgress {
public:
    // Cancelled once this many steps were made (-1 never; 0 from the start).
    int CancelAfter = -1;
    int Shown = 0;
    int Closed = 0;
    QStringList Steps;

    void ShowDialogMls(const QString& ACaption, const QString& AText, int AThreshold) override
    {
        ++Shown;
        Steps.append(QStringLiteral("show %1 %2 %3").arg(ACaption, AText).arg(AThreshold));
    }
    void StepProgressMls(const QString& AText, const QVariantList& AArgs, int AStep) override
    {
        Steps.append(QStringLiteral("%1 %2 %3").arg(AText, AArgs.value(0).toString()).arg(AStep));
    }
    bool Cancelled() const override { return CancelAfter >= 0 && Steps.size() - 1 >= CancelAfter; }
    void CloseDialog() override { ++Closed; }
};

class TClonerFixture : public ::testing::Test {
protected:
    static constexpr const char* NoteGuid = "{11111111-2222-4333-8444-555555555555}";
    static constexpr const char* KenGuid = "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}";

    void SetUp() override
    {
        FNote = std::make_unique<TSQLDatabase>(FFiles.Make(TBaseTemplate::Notebase, "note.db3", NoteGuid));
        FKen = std::make_unique<TSQLDatabase>(FFiles.Make(TBaseTemplate::Kenbase, "ken.db3", KenGuid));
        AppContext::SetMainDB(FNote.get());
    }
    void TearDown() override { AppContext::SetMainDB(nullptr); }

    // A node row written directly; its id.
    static qint32 Node(TSQLDatabase& ADB, qint32 AParent, qint64 AOrder, const QString& ATitle, int AType = 1)
    {
        return static_cast<qint32>(TSQLDataBaseHelper::InsertRec(ADB, "TB_KENNODE",
                                                                 "FN_PNODEID;FN_SIBORD;FC_TITLE;FN_NODETYPE",
                                                                 {AParent, AOrder, ATitle, AType}));
    }
    static QVariantList Row(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AValues)
    {
        return TSQLDataBaseHelper::QueryValue(ADB, ASql, {}, AValues, false).toList();
    }
    static qint64 Int(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AValues = {})
    {
        const QVariant v = TSQLDataBaseHelper::QueryValue(ADB, ASql, {}, AValues);
        return (!v.isValid() || SqlIsNull(v)) ? 0 : v.toLongLong();
    }
    // "title:order" of the children of a node, in order.
    static QStringList Children(TSQLDatabase& ADB, qint32 AParent)
    {
        QStringList out;
        TSQLDataBaseHelper::IterData(
            ADB, "select FC_TITLE, FN_SIBORD from TB_KENNODE where FN_PNODEID=? order by FN_SIBORD",
            [&](TSQLRequest& AReq, bool&) { out.append(AReq.ColumnText(0) + ":" + AReq.ColumnText(1)); }, {AParent});
        return out;
    }

    TBaseFiles FFiles;
    std::unique_ptr<TSQLDatabase> FNote;
    std::unique_ptr<TSQLDatabase> FKen;
};
