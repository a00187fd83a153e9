// The application context and the base data module.

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "common/app/bwAppContext.h"
#include "common/app/bwModule.h"
#include "common/msg/bwAppMsgs.h"
#include "tst_msg_probe.h"

namespace {

TSQLDatabase* fakeDb(int& AStorage)
{
    // Turns an int's address into a connection pointer. In these tests it is only compared and
    // passed along, never used as a connection.
    return reinterpret_cast<TSQLDatabase*>(&AStorage);
}

class TFixedKey : public IBlobKeyProvider {
public:
    explicit TFixedKey(bool AGives) : FGives(AGives) {}
    // Fills the key whether or not it agrees to give it, so a refusal must throw even though the
    // bytes are already set.
    bool GetSecVect(TKey& AKey) const override
    {
        for (size_t i = 0; i < AKey.size(); ++i)
            AKey[i] = static_cast<quint8>(i * 3);
        return FGives;
    }

private:
    bool FGives;
};

// Answers AM_FindDocbase for one base.
class TNotebaseStub : public TQuarnModule {
public:
    using TQuarnModule::TQuarnModule;
    QString Known;
    QVariant Answer;
    QString SeenGuid;
    // Answers only AM_FindDocbase, and only for the Known GUID text. It keeps whatever GUID it was
    // asked about so the test can inspect it. Every other message goes to the base module.
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId != AM_FindDocbase)
            return TQuarnModule::WndProc(AMsg);
        SeenGuid = AMsg.Param("DBGID").toString();
        if (SeenGuid == Known)
            AMsg.Param("Database") = Answer;
    }
};

class TNotifiedModule : public TQuarnModule {
public:
    // Alive counts the live instances, so the Run test can show that the module is freed both when
    // Execute returns and when it throws. Execute reads Param2 as a bool* that asks it to raise.
    TNotifiedModule(QObject* AOwner, void* P2, void* P3) : TQuarnModule(AOwner, P2, P3) { ++Alive; }
    QList<QPair<int, int>> Notes;
    static inline int Alive = 0;
    ~TNotifiedModule() override { --Alive; }
    void HandleSimpleNotify(int ACode, int AParam) override { Notes.append({ACode, AParam}); }
    int Execute() override
    {
        if (*static_cast<bool*>(Param2))
            Verify(false, QStringLiteral("execute failed"));
        return 5;
    }
};

}  // namespace

TEST(AppContext, DBOrMain)
{
    int a = 0, b = 0;
    AppContext::SetMainDB(nullptr);
    // With no main connection, a null argument raises. Once a main connection is set, a null
    // argument falls back to it and an explicit connection always wins.
    EXPECT_EQ(RaisedText([] { AppContext::DBOrMain(nullptr); }), QString("FMainDB is nil!"));
    EXPECT_EQ(AppContext::DBOrMain(fakeDb(a)), fakeDb(a));
    AppContext::SetMainDB(fakeDb(b));
    EXPECT_EQ(AppContext::DBOrMain(nullptr), fakeDb(b));
    EXPECT_EQ(AppContext::DBOrMain(fakeDb(a)), fakeDb(a));
    AppContext::SetMainDB(nullptr);
}

TEST(AppContext, GetSecVect)
{
    const QString failure = "GetSecVect失败,请检查AM_GetSecVect的处理过程";
    IBlobKeyProvider::TKey key{};
    AppContext::SetKeyProvider(nullptr);
    EXPECT_EQ(RaisedText([&] { AppContext::GetSecVect(key); }), failure);
    TFixedKey refusing(false);
    AppContext::SetKeyProvider(&refusing);
    EXPECT_EQ(RaisedText([&] { AppContext::GetSecVect(key); }), failure);
    TFixedKey giving(true);
    AppContext::SetKeyProvider(&giving);
    AppContext::GetSecVect(key);
    // TFixedKey writes i*3, so byte 15 holds 45.
    EXPECT_EQ(key[15], 45);
    AppContext::SetKeyProvider(nullptr);
}

TEST(AppContext, FindDatabaseAsksTheNotebaseModule)
{
    const QUuid guid = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"));
    EXPECT_EQ(AppContext::FindDatabase(guid), nullptr);  // no module yet

    int storage = 0;
    auto* module = new TNotebaseStub;
    // Known is the braced upper-case form of the lower-case text parsed above. SeenGuid matching
    // it shows the context sends the GUID in that form.
    module->Known = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    module->Answer = QVariant::fromValue(fakeDb(storage));
    AppContext::SetNotebaseDM(module);
    EXPECT_EQ(AppContext::FindDatabase(guid), fakeDb(storage));
    EXPECT_EQ(module->SeenGuid, module->Known);
    EXPECT_EQ(AppContext::FindDatabase(QUuid::createUuid()), nullptr);

    // An answer that is an object but not a connection raises, instead of being returned as a
    // database.
    module->Answer = QVariant::fromValue(static_cast<QObject*>(module));
    EXPECT_EQ(RaisedText([&] { AppContext::FindDatabase(guid); }),
              QString("AM_FindDocbase: the Database answer is not a database connection"));

    // Deleting the module must clear the context's notebase module, so a later lookup finds
    // nothing instead of reaching a deleted object.
    delete module;
    EXPECT_EQ(AppContext::NotebaseDM(), nullptr);
    EXPECT_EQ(AppContext::FindDatabase(guid), nullptr);
}

TEST(QuarnModule, SimpleNotifyQueuesOnTheModule)
{
    TNotifiedModule module(nullptr, nullptr, nullptr);
    SimpleNotify(&module, 7, 8);
    // SimpleNotify only posts an event. The note arrives once the posted events are delivered.
    EXPECT_TRUE(module.Notes.isEmpty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(module.Notes, (QList<QPair<int, int>>{{7, 8}}));
    EXPECT_EQ(SendToWindow(module.Handle(), AM_ShowSearch, 0, false, 0), 0);  // unhandled: result 0
}

TEST(QuarnModule, RunFreesTheModule)
{
    bool raise = false;
    ASSERT_EQ(TNotifiedModule::Alive, 0);
    // Run returns Execute's result and leaves no instance alive.
    EXPECT_EQ(TQuarnModule::Run<TNotifiedModule>(nullptr, &raise), 5);
    EXPECT_EQ(TNotifiedModule::Alive, 0);
    raise = true;
    EXPECT_EQ(RaisedText([&] { TQuarnModule::Run<TNotifiedModule>(nullptr, &raise); }), QString("execute failed"));
    EXPECT_EQ(TNotifiedModule::Alive, 0);
}

TEST(QuarnModule, InfoTargets)
{
    TQuarnModule module;
    TMsgProbe first, second;
    QList<QString> order;
    first.OnMsg = [&](TbwMessage& m) {
        order.append("first:" + (m.Params() ? m.Param("Text").toString() : QString::number(m.WParam)));
        // Changing the parameter here must not reach the second target, so each target gets its
        // own copy of the parameters.
        m.Param("Text") = "changed";  // must not reach the other target
    };
    second.OnMsg = [&](TbwMessage& m) {
        order.append("second:" + (m.Params() ? m.Param("Text").toString() : QString::number(m.WParam)));
    };
    module.AcceptInfoTarget(&first);
    module.AcceptInfoTarget(&second);
    // A repeat and a null target are ignored, and the targets keep the order in which they were
    // first accepted.
    module.AcceptInfoTarget(&first);
    module.AcceptInfoTarget(nullptr);
    EXPECT_EQ(module.InfoTargets(), (QList<QObject*>{&first, &second}));

    module.NotifyUI(AM_ExtTextTo, {"Text"}, {"t"});
    EXPECT_EQ(order, (QList<QString>{"first:t", "second:t"}));

    order.clear();
    first.OnMsg = [&](TbwMessage& m) { order.append("first:" + QString::number(m.WParam)); };
    // A given target limits delivery to that one. After second is removed, a broadcast reaches
    // first only.
    module.NotifyUI(AM_OpenDocNode, 3, 0, &second);
    module.RemoveInfoTarget(&second);
    module.NotifyUI(AM_OpenDocNode, 4, 0);
    EXPECT_EQ(order, (QList<QString>{"second:3", "first:4"}));

    TbwMessage direct(AM_NotebaseClosing, 0, 0);
    second.OnMsg = [](TbwMessage& m) { m.Result = 1; };
    // The message-object form returns the target's Result through the message. The parameter-list
    // form raises.
    module.MessageUI(direct, &second);
    EXPECT_EQ(direct.Result, 1);
    EXPECT_EQ(RaisedText([&] { module.MessageUI(AM_EditNode, {"NodeId"}, {1}); }),
              QString("Doesn't implement: TQuarnModule.MessageUI #2"));
}
