// The message bus: registry, plain and generic delivery, replies, order of
// posts and sends from a worker thread.

#include <QCoreApplication>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

#include "common/msg/bwAppMsgs.h"
#include "tst_msg_probe.h"

namespace {

void processPosted()
{
    QCoreApplication::sendPostedEvents();
}

}  // namespace

// Each case pairs an id with what IsGenMsgId must answer; the ids sit on both sides of the edges
// 0x0500/0x7FFF and 0x8100/0xAFFF, so an off-by-one at either end of either range fails a case.
TEST(MsgBus, GenericIdRanges)
{
    const struct {
        quint32 Id;
        bool Generic;
    } cases[] = {{0x04FF, false}, {0x0500, true},  {0x7FFF, true},    {0x8000, false},  {0x80FF, false},
                 {0x8100, true},  {0xAFFF, true},  {0xB000, false},   {0x18383, true},  {0x0010, false}};
    // Streaming std::hex makes a failing case print its id in hex, the same form as the table.
    for (const auto& c : cases)
        EXPECT_EQ(IsGenMsgId(c.Id), c.Generic) << std::hex << c.Id;
}

TEST(MsgBus, RegistryNamesAndErrors)
{
    TMsgProbe nav, other;
    RegisterMsgTarget("DocNavFrame", &nav);
    QObject* found = nullptr;
    // Lookups ignore case: the name registered as "DocNavFrame" is found as "docnavframe" here and
    // as "DOCNAVFRAME" on the next line.
    EXPECT_TRUE(FindMsgTarget("docnavframe", &found));
    EXPECT_EQ(found, &nav);
    EXPECT_EQ(GetMsgTarget("DOCNAVFRAME"), &nav);

    // A second registration under a taken name raises, and the message begins with that name. The
    // empty name gets the same error with nothing before the colon, and a null object raises its
    // own error.
    EXPECT_EQ(RaisedText([&] { RegisterMsgTarget("DocNavFrame", &other); }), QString("DocNavFrame: 此目标已经被注册"));
    EXPECT_EQ(RaisedText([&] { RegisterMsgTarget("", &other); }), QString(": 此目标已经被注册"));
    EXPECT_EQ(RaisedText([&] { RegisterMsgTarget("SearchFrame", nullptr); }), QString(" ATargetObject can not be nil"));

    // Unregistering also matches without regard to case, and a second call for an absent name
    // raises nothing.
    UnregisterMsgTarget("docNavFrame");
    UnregisterMsgTarget("docNavFrame");  // absent: nothing happens
    EXPECT_FALSE(FindMsgTarget("DocNavFrame"));
    // GetMsgTarget and SendMsgToName raise for an unknown name, whereas FindMsgTarget only returns
    // false.
    EXPECT_EQ(RaisedText([] { GetMsgTarget("DocNavFrame"); }), QString("Can not find the target: DocNavFrame"));
    EXPECT_EQ(RaisedText([] { SendMsgToName("Nobody", AM_ShowSearch, 0, true, 0); }),
              QString("Can not find the target: Nobody"));

    // A name whose object was destroyed is free again.
    {
        // The registry does not keep its object alive. Once shortLived is destroyed at the end of
        // the block, its name is gone, so it can be registered again for other.
        TMsgProbe shortLived;
        RegisterMsgTarget("AttachFrame", &shortLived);
    }
    EXPECT_FALSE(FindMsgTarget("AttachFrame"));
    RegisterMsgTarget("AttachFrame", &other);
    EXPECT_EQ(GetMsgTarget("AttachFrame"), &other);
    // Unregistered so that later tests start without this name.
    UnregisterMsgTarget("AttachFrame");
}

TEST(MsgBus, PostToPlainObjectRunsAtOnceAndQueuedTargetsWait)
{
    TMsgProbe plain;
    // The handler adds WParam to LParam, so 7 from 3 and 4 shows that the handler ran inside the
    // call, although the last argument true asks for a post.
    plain.OnMsg = [](TbwMessage& m) { m.Result = m.WParam + m.LParam; };
    EXPECT_EQ(SendMsgToObject(&plain, AM_NotebaseClosing, 3, 4, true), 7);
    EXPECT_EQ(plain.Ids.size(), 1);

    // TQueuedProbe overrides MsgWindow. The checks below show that the bus then queues posts to it
    // instead of calling WndProc at once.
    TQueuedProbe module;
    module.OnMsg = [](TbwMessage& m) { m.Result = 1; };
    // The post returns 1 before anything has run. The handler runs only when processPosted
    // delivers it.
    EXPECT_EQ(SendAppMsg(&module, AM_ShowDocTree, 0, 0, true), 1);
    EXPECT_TRUE(module.Ids.isEmpty());
    processPosted();
    EXPECT_EQ(module.Ids, QList<quint32>{AM_ShowDocTree});
    // With false the message is sent: the queued target is called directly and its result, 1,
    // comes back.
    EXPECT_EQ(SendAppMsg(&module, AM_NotebaseClosing, 0, 0, false), 1);

    RegisterMsgTarget("OltpNavFrame", &module);
    // The name in lower case still reaches the queued module, and the send returns its handler's
    // result.
    EXPECT_EQ(SendMsgToName("oltpnavframe", AM_NotebaseClosing, 0, false, 0), 1);
    UnregisterMsgTarget("OltpNavFrame");
}

TEST(MsgBus, WindowHandles)
{
    // On the heap so that the test can delete the target while the handle to it still exists.
    auto* target = new TMsgProbe;
    TbwHandle handle(target);
    // A post to a handle always queues, even for a plain object.
    EXPECT_EQ(SendToWindow(handle, AM_RestoreMainWnd, 0, true, 0), 1);
    EXPECT_TRUE(target->Ids.isEmpty());
    processPosted();
    EXPECT_EQ(target->Ids.size(), 1);

    target->OnMsg = [](TbwMessage& m) { m.Result = 42; };
    // A send through the handle runs the handler at once and returns its 42.
    EXPECT_EQ(SendToWindow(handle, AM_NotebaseClosing, 0, false, 0), 42);

    // A message still queued for a target that goes away is dropped with it.
    SendToWindow(handle, AM_RestoreMainWnd, 0, true, 0);
    delete target;
    processPosted();
    // The handle follows its object's lifetime: after the delete it is invalid, and a post or a
    // send through it returns 0.
    EXPECT_FALSE(handle.IsValid());
    EXPECT_EQ(SendToWindow(handle, AM_RestoreMainWnd, 0, true, 0), 0);
    EXPECT_EQ(SendToWindow(handle, AM_NotebaseClosing, 0, false, 0), 0);
}

TEST(MsgBus, ThousandPostsArriveInOrder)
{
    TQueuedProbe target;
    QList<qintptr> seen;
    // WParam carries the loop index, so seen must read 0 to 999 in order.
    target.OnMsg = [&](TbwMessage& m) { seen.append(m.WParam); };
    for (int i = 0; i < 1000; ++i)
        SendAppMsg(&target, AM_OpenDocNode, i, 0, true);
    processPosted();
    // ASSERT stops the test before the loop below could index past the end of a short list.
    ASSERT_EQ(seen.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[i], i);
}

TEST(MsgBus, GenericMessageChecks)
{
    TGenMessage g;
    // Init takes parallel lists of names and values. Two names with three values raise the count
    // mismatch.
    EXPECT_EQ(RaisedText([&] { g.Init(AM_EditNode, {"DBGID", "NodeId"}, {1, 2, 3}); }),
              QString("参数名与参数值数目不相等"));

    TMsgProbe target;
    TGenMessage never;
    // A message never initialised is refused with EAssertionFailed. The next line checks that its
    // text starts with the not-initialised message.
    EXPECT_THROW(never.GmToTarget(&target, true), EAssertionFailed);
    EXPECT_TRUE(RaisedText([&] { never.GmToTarget(&target, true); }).startsWith("TGenMessage没有正确初始化!"));
    TGenMessage noParams;
    noParams.Init(AM_EditNode, {}, {});
    // Validate refuses a message with no parameters, and one whose id 0x8000 lies outside the
    // generic ranges.
    EXPECT_THROW(noParams.Validate(), EAssertionFailed);
    TGenMessage plainId;
    plainId.Init(0x8000, {"A"}, {1});
    EXPECT_THROW(plainId.Validate(), EAssertionFailed);
    // None of the refused messages reached the target.
    EXPECT_TRUE(target.Ids.isEmpty());

    TGenMessage m;
    const QUuid id = QUuid::createUuid();
    // Parameter names ignore case: "NodeId" and "nodeid" name one parameter, so the bag holds 2
    // entries and the later value, 6, wins.
    m.Init(AM_LocateNode, {"DBID", "NodeId", "nodeid"}, {id, 5, 6});
    // A QUuid parameter reads back as text in braces and upper case.
    EXPECT_EQ(m.Param("dbid").toString(), id.toString(QUuid::WithBraces).toUpper());
    EXPECT_EQ(m.Params->Count(), 2);  // the later value of a name replaces the earlier
    EXPECT_EQ(m.Param("NODEID").toInt(), 6);
    EXPECT_EQ(RaisedText([&] { m.Param("Missing"); }), QString("Parameter does not exists: Missing"));
    // Uninit resets the id to 0 and lets go of the bag, leaving Params null.
    m.Uninit();
    EXPECT_EQ(m.MsgId, 0u);
    EXPECT_EQ(m.Params, nullptr);
}

TEST(MsgBus, SendReadsRepliesAndPostHandsTheBagOver)
{
    TQueuedProbe editor;
    QObject sheet;
    // The handler reads the object stored with VarFromObject and writes through the reference
    // Param returns. After the send, the sender sees that write and the Result.
    editor.OnMsg = [&](TbwMessage& m) {
        ASSERT_TRUE(m.IsGenMessage());
        EXPECT_EQ(VarToObject(m.Param("EditorSheet")), &sheet);
        m.Param("Node") = VarFromPointer(&sheet);
        m.Result = 9;
    };
    TGenMessage send;
    send.Init(AM_PinEdtrSheet, {"EditorSheet", "Node"}, {VarFromObject(&sheet), VarFromPointer(nullptr)});
    // A send to a queued target is still answered during the call: 9 comes back, and it is also
    // stored in send.Result.
    EXPECT_EQ(send.GmToTarget(&editor, false), 9);
    EXPECT_EQ(send.Result, 9);
    EXPECT_EQ(VarToPointer(send.Param("Node")), &sheet);

    QStringList posted;
    editor.OnMsg = [&](TbwMessage& m) { posted.append(m.Param("Where").toString() + m.Param("Text").toString()); };
    // The post returns 1 at once, and the bag travels with the queued message. The handler reads
    // Where and Text only at processPosted, after SendGenMsg has returned.
    EXPECT_EQ(SendGenMsg(&editor, AM_ExtTextTo, {"Where", "Text"}, {"Title", ":x"}, true), 1);
    EXPECT_TRUE(posted.isEmpty());
    processPosted();
    EXPECT_EQ(posted, QStringList{"Title:x"});
}

TEST(MsgBus, ForwardPassesTheSameBag)
{
    TMsgProbe first, last;
    TDynVars* bagSeen = nullptr;
    // first forwards the message object it was given as a send. So last sees the very bag of g,
    // and its write of 77 is visible to g afterwards.
    first.OnMsg = [&](TbwMessage& m) { ForwardMsg(m, &last, false); };
    last.OnMsg = [&](TbwMessage& m) {
        bagSeen = m.Params();
        m.Param("NodeId") = 77;
        m.Result = 1;
    };
    TGenMessage g;
    g.Init(AM_FieldChanged, {"NodeId"}, {1});
    // A raw pointer is taken before the send so the bag's identity can be compared with what last
    // sees.
    TDynVars* bag = g.Params.get();
    EXPECT_EQ(g.GmToTarget(&first, false), 1);
    EXPECT_EQ(bagSeen, bag);
    EXPECT_EQ(g.Param("NodeId").toInt(), 77);
}

TEST(MsgBus, HandlerErrors)
{
    TQueuedProbe target;
    // Verify(false, ...) raises EVerifyException carrying the given text.
    target.OnMsg = [](TbwMessage&) { Verify(false, QStringLiteral("handler failed")); };
    // A send is a call: the sender gets the error.
    EXPECT_EQ(RaisedText([&] { SendAppMsg(&target, AM_NotebaseClosing, 0, 0, false); }), QString("handler failed"));
    TMsgProbe plain;
    plain.OnMsg = target.OnMsg;
    TGenMessage g;
    g.Init(AM_EditNode, {"NodeId"}, {3});
    // From a plain object the handler's exception reaches the GmToTarget caller. The bag still
    // holds its value 3, untouched by the failed call.
    EXPECT_THROW(g.GmToTarget(&plain, false), EVerifyException);
    EXPECT_EQ(g.Param("NodeId").toInt(), 3) << "the sender keeps its bag";
    // A post has no caller left: the error goes to the exception hook.
    THookedErrors errors;
    // THookedErrors, alive from the line above, collects the posted handler's error when
    // processPosted runs it.
    SendAppMsg(&target, AM_ShowSearch, 0, 0, true);
    processPosted();
    EXPECT_EQ(errors.Messages, QStringList{"handler failed"});
}

TEST(MsgBus, SimpleNotifyPostsAtOnce)
{
    TQueuedProbe target;
    QList<QPair<qintptr, qintptr>> got;
    target.OnMsg = [&](TbwMessage& m) {
        if (m.MsgId == AM_SimpleNotify)
            got.append({m.WParam, m.LParam});
    };
    // Called with no delay argument, SimpleNotify posts AM_SimpleNotify carrying 3 and -8 as
    // WParam and LParam. The queued target receives it at processPosted.
    SimpleNotify(&target, 3, -8);
    processPosted();
    EXPECT_EQ(got, (QList<QPair<qintptr, qintptr>>{{3, -8}}));
}

TEST(MsgBus, WorkerSendIsAnsweredWhileTheMainThreadWaits)
{
    TMsgProbe panel;
    QThread* mainThread = QThread::currentThread();
    panel.OnMsg = [&](TbwMessage& m) {
        // The handler must run on the main thread even when a worker sends. A negative BlobId
        // makes it raise with the FileName in the text.
        EXPECT_EQ(QThread::currentThread(), mainThread);
        if (m.Param("BlobId").toInt() < 0)
            Verify(false, QStringLiteral("cannot read %s"), {m.Param("FileName")});
        m.Param("Text") = QStringLiteral("text of ") + m.Param("FileName").toString();
        m.Param("Succ") = true;
        m.Result = 1;
    };
    // The handle is made on the main thread and used from the worker, so each GmToTarget crosses
    // threads.
    const TbwHandle handle(&panel);
    QString text, failure;
    bool succ = false;
    qintptr result = 0;
    // The worker sends twice through the handle. The first send reads back the Text and Succ that
    // the handler wrote. The second reuses g after a new Init and expects the handler's error to
    // be rethrown in the worker.
    QThread* worker = QThread::create([&] {
        TGenMessage g;
        g.Init(AM_NeedMhtText, {"CmdId", "FileName", "Text", "BlobId", "Succ"}, {1, "a.mht", "", 5, false});
        result = g.GmToTarget(handle, false);
        text = g.Param("Text").toString();
        succ = g.Param("Succ").toBool();
        // Init replaces the bag, so the second send carries only FileName and BlobId.
        g.Init(AM_NeedMhtText, {"FileName", "BlobId"}, {"b.mht", -1});
        try {
            g.GmToTarget(handle, false);
        } catch (const std::exception& e) {
            failure = ExceptionMessage(e);
        }
    });
    worker->start();
    // The handler runs on the main thread, so both sends must be answered during this wait of at
    // most 20000 ms.
    ASSERT_TRUE(WaitForThread(worker, 20000));
    // Deleted only after it has finished, so reading the captured locals below does not race with
    // it.
    delete worker;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text, QString("text of a.mht"));
    EXPECT_TRUE(succ);
    EXPECT_EQ(failure, QString("cannot read b.mht"));
}
