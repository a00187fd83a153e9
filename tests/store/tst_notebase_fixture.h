#pragma once
// A notebase module in a fresh program folder, notebases made from the
// template, kenbase files, and the English texts of the failures the module
// raises (shared with the kenbase tests).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>
#include <memory>

#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "support/TestSupport.h"
#include "tst_kenbase_fixture.h"

// Few iterations keep the tests quick; the stored text records the count.
inline constexpr int TestPasswIterations = 1000;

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
bool ProcessEventsUntil(TPred ADone, int ATimeoutMs = WaitGuardMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!ADone() && timer.elapsed() < ATimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return ADone();
}

// Runs the second program process on the program folder AHome with the
// settings of AEnv added to this process's environment; its exit code, or -1
// when it did not end normally. Events are served meanwhile.
inline int RunNotebaseHelper(const QString& AHome, const QString& AMode,
                             const QList<std::pair<QString, QString>>& AEnv = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELLUMBOOK_HOME", AHome);
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    for (const auto& [name, value] : AEnv)
        env.insert(name, value);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(VB_NB_INSTANCE_EXE, {AMode});
    if (!process.waitForStarted(WaitGuardMs))
        return -1;
    ProcessEventsUntil([&] { return process.state() == QProcess::NotRunning; });
    return process.exitStatus() == QProcess::NormalExit && process.state() == QProcess::NotRunning
               ? process.exitCode()
               : -1;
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
    TStoreTexts Texts;
    std::unique_ptr<TNotebaseDM> Module;
};
