#pragma once
// Test doubles for the content tabs: a text sheet over a QPlainTextEdit that
// keeps its body as plain text and records its saves, a frame showing
// documents of types 1 to 10, and a tool sheet of type 43. Installed over
// the editor module for the life of a TTabDoubles.

#include <gtest/gtest.h>

#include "support/GuiTry.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QStackedWidget>
#include <QStringList>

#include "common/blob/bwBlobRW.h"
#include "common/msg/bwGenMsg.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/framework/ui/tsEditorFrame.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "editor/framework/ui/tsOltpEditorFrame.h"
#include "store/docbase/tsDocbaseDM.h"

#define TAB_TRY(ACondition) VB_TRY_VERIFY(ACondition)
#define TAB_TRY_EQ(AActual, AExpected) VB_TRY_COMPARE(AActual, AExpected)

// Stands in for a message target while it lives and puts back the target it
// replaced (the main window registers the real node editor).
class TTargetStandIn {
public:
    TTargetStandIn(const QString& AName, QObject* AStandIn) : FName(AName)
    {
        if (FindMsgTarget(FName, &FOld) && FOld)
            UnregisterMsgTarget(FName);
        RegisterMsgTarget(FName, AStandIn);
    }
    ~TTargetStandIn()
    {
        UnregisterMsgTarget(FName);
        if (FOld)
            RegisterMsgTarget(FName, FOld);
    }

private:
    QString FName;
    QObject* FOld = nullptr;
};

// What the doubles did, in order: "save:<node id>", "close:<node id>".
inline QStringList GTabCalls;

class TTabSheet : public TEditorSheet {
public:
    TTabSheet(QWidget* AOwner, int ADocType) : TEditorSheet(AOwner), FDocType(ADocType), FEdit(new QPlainTextEdit)
    {
        FEdit->setObjectName(QStringLiteral("edtText"));
        SetEditor(FEdit);
    }
    QPlainTextEdit* Edit() const { return FEdit; }
    int GetDocType() override { return FDocType; }
    bool IsEmpty() override { return FEdit->document()->isEmpty(); }
    bool Modified() override { return FEdit->document()->isModified(); }
    // Stands in for work that lets events run: while set, the sheet is busy.
    bool Working = false;
    int StopsAsked = 0;
    bool Busy() override { return Working; }
    void StopWork() override { ++StopsAsked; }
    void CloseContent() override
    {
        GTabCalls << QStringLiteral("close:%1").arg(NodeId());
        FEdit->clear();
        TEditorSheet::CloseContent();
    }

protected:
    bool GetReadOnly() override { return FEdit->isReadOnly(); }
    void DoSetReadOnly(bool AValue) override { FEdit->setReadOnly(AValue); }
    void LoadFromDB() override
    {
        FEdit->clear();
        if (BlobId() != 0) {
            TbwBlobReader reader(DocbaseDM()->Docbase(), BlobId());
            QByteArray data;
            char buf[512];
            for (qint64 n; (n = reader.Read(buf, sizeof buf)) > 0;)
                data.append(buf, n);
            FEdit->setPlainText(QString::fromUtf8(data));
        }
        FEdit->document()->setModified(false);
    }
    void SaveToDB() override
    {
        GTabCalls << QStringLiteral("save:%1").arg(NodeId());
        const QByteArray data = FEdit->toPlainText().toUtf8();
        SaveBodyBlob(pkmDeflate, [&](TbwBlobWriter& AWriter) { AWriter.Write(data.constData(), data.size()); });
        FEdit->document()->setModified(false);
    }

private:
    int FDocType;
    QPlainTextEdit* FEdit;
};

class TTabFrame : public TEditorFrame {
public:
    using TEditorFrame::TEditorFrame;
    bool Supports(int ADocType) override { return ADocType >= 1 && ADocType <= 10; }
    TEditorSheet* NewSheet(int ADocType) override
    {
        VerifySupports(ADocType, QStringLiteral(": tab test frame"));
        return new TTabSheet(PgcEdtrCont(), ADocType);
    }
};

// Records the bus messages it is sent, as "<id hex> name=value ...".
class TMsgLog : public TbwMsgHost<QWidget> {
public:
    using TbwMsgHost<QWidget>::TbwMsgHost;
    void WndProc(TbwMessage& AMsg) override
    {
        QString text = QString::number(AMsg.MsgId, 16);
        if (AMsg.Params())
            for (int i = 0; i < AMsg.Params()->Count(); ++i)
                text += QStringLiteral(" %1=%2").arg(AMsg.Params()->Name(i), AMsg.Params()->ValueAt(i).toString());
        Got << text;
    }
    QStringList Got;
};

inline constexpr int ToolDocType = 43;

// Every document kind is shown by TTabFrame while this lives; the editor
// module is made here and freed with it.
struct TTabDoubles {
    TTabDoubles()
    {
        for (int kind = efkRichText; kind <= efkExtFile; ++kind)
            FSaved.append(TEditorDM::RegisterFrame(TEditorFrameKind(kind),
                                                   [](QWidget* APage) { return new TTabFrame(APage); }));
        FSavedTool = TOltpEditorFrame::RegisterSheet(
            ToolDocType, [](QStackedWidget* AOwner) { return new TTabSheet(AOwner, ToolDocType); });
        GTabCalls.clear();
        InitEditorDM(true);
    }
    ~TTabDoubles()
    {
        InitEditorDM(false);
        for (int kind = efkRichText; kind <= efkExtFile; ++kind)
            TEditorDM::RegisterFrame(TEditorFrameKind(kind), FSaved.at(kind));
        TOltpEditorFrame::RegisterSheet(ToolDocType, FSavedTool);
    }
    QList<TEditorFrameFactory> FSaved;
    TToolSheetFactory FSavedTool;
};
