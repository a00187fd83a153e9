#pragma once
// A notebase module in a fresh program folder, notebases made from the
// template, kenbase files, and the English texts of the failures the module
// raises.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QUuid>
#include <memory>

#include "common/base/bwMlsText.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "support/TestSupport.h"

// Few iterations keep the tests quick; the stored text records the count.
inline constexpr int TestPasswIterations = 1000;

// The English texts of the codes the module raises, while alive.
class TNotebaseTexts {
public:
    TNotebaseTexts()
    {
        static const QHash<QString, QString> texts{
            {"403\\FileNotExists", "The file or folder [%s]  does not exists"},
            {"403\\BadDBFile", "%s : File format is unknown or corrupt"},
            {"403\\PwError", "Invalid password! Make sure the password is casesensitive."},
            {"403\\FileReSel", "The file or folder is existing,please input again"},
            {"403\\NoKenbase", "Can't find the reg info of this kenbase: DBID=%s"},
            {"434\\DataFileMissed", "Can't find the data file of the selected kenbase: %s"},
            {"412\\NeedValidTKb", "Kenbase file is Invalid!"},
            {"434\\KBDupReg",
             "You had registered a version of this kenbase, \r\nyou must unregister the exists version before you "
             "can register a new copy\r\n  existing version:  %s , %s"},
        };
        FPrevious = SetMlsTextProvider([](const QString& ACode) { return texts.value(ACode, ACode); });
    }
    ~TNotebaseTexts() { SetMlsTextProvider(FPrevious); }

private:
    TMlsTextProvider FPrevious;
};

// The reply of AM_OpenNotebase.
struct TOpenReply {
    int Replies = 0;
    int RstCode = -1;
    QString RstMsg;
};

// Takes the reply of AM_OpenNotebase.
class TOpenReplyProbe : public TbwMsgHost<QObject> {
public:
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId != AM_OpenNotebaseResult)
            return DefaultHandler(AMsg);
        ++Reply.Replies;
        Reply.RstCode = AMsg.Param("RstCode").toInt();
        Reply.RstMsg = AMsg.Param("RstMsg").toString();
    }
    TOpenReply Reply;
};

// Serves events until ADone holds or 10 s have passed.
template <class TPred>
bool ProcessEventsUntil(TPred ADone, int ATimeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!ADone() && timer.elapsed() < ATimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ADone();
}

class NotebaseTest : public ::testing::Test {
protected:
    void SetUp() override { MakeModule(); }

    void MakeModule()
    {
        Module = std::make_unique<TNotebaseDM>();
        Module->SetPasswordIterations(TestPasswIterations);
    }

    QString Path(const QString& AName) const { return Home.FilePath(AName); }

    // Posts AM_OpenNotebase the way the open dialog does and waits for the
    // reply; with ANewBase the module makes the file.
    TOpenReply Open(const QString& AFile, const QString& APassw, bool ANewBase = false)
    {
        if (ANewBase)
            QDir().mkpath(QFileInfo(AFile).absolutePath());
        TOpenReplyProbe probe;
        TGenMessage msg;
        msg.Init(AM_OpenNotebase, {"DataFile", "Passw", "OpenForm", "NewBase"},
                 {AFile, APassw, VarFromObject(&probe), ANewBase});
        msg.GmToTarget(Module.get(), true);
        EXPECT_TRUE(ProcessEventsUntil([&] { return probe.Reply.Replies > 0; }));
        return probe.Reply;
    }

    // A new notebase, opened.
    QString NewNotebase(const QString& AName = "nb.tnb", const QString& APassw = "pw")
    {
        const QString file = Path(AName);
        const TOpenReply reply = Open(file, APassw, true);
        EXPECT_EQ(reply.RstCode, 0) << reply.RstMsg.toStdString();
        return file;
    }

    // A kenbase file from the template with its identity record.
    QString MakeKenbaseFile(const QString& AFile, const QUuid& AAuthGuid = QUuid::createUuid(),
                            const QString& AFlag = SKenbaseFlag)
    {
        QDir().mkpath(QFileInfo(AFile).absolutePath());
        CreateBaseFromTemplate(TBaseTemplate::Kenbase, AFile);
        TSQLDatabase db(AFile);
        TDynVars id = NewIdentity(false, QFileInfo(AFile).completeBaseName(), AAuthGuid);
        id.SetValue("FC_FLAG", AFlag);
        RegisterSelf(db, id, false);
        return AFile;
    }

    TTempHome Home;
    TNotebaseTexts Texts;
    std::unique_ptr<TNotebaseDM> Module;
};
