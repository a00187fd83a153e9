#pragma once
// A notebase with the rich-text frame on an editor site in a shown, active
// window, and helpers that open nodes in sheets and drive their editors.

#include <gtest/gtest.h>

#include <QApplication>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/util/bwSysStr.h"
#include "editor/framework/tsEditorBody.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "editor/richtext/ui/tsRvfEditorFrame.h"
#include "store/tst_docbase_fixture.h"

// Stands in for the main window (pins a sheet, answers its tree node) and the
// document navigator (receives the paste-as-node request).
class TShellProbe : public TbwMsgHost<QObject> {
public:
    QList<QObject*> Pinned;
    QList<QVariantList> PasteAsNode;
    QList<QStringList> ExtTextTo;
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId == AM_PinEdtrSheet) {
            Pinned << VarToObject(AMsg.Param(QStringLiteral("EditorSheet")));
            AMsg.Param(QStringLiteral("Node")) = QStringLiteral("tree node 7");
        } else if (AMsg.MsgId == AM_PasteAsNode) {
            PasteAsNode << QVariantList{AMsg.Param(QStringLiteral("RefNode")), AMsg.Param(QStringLiteral("AttMode"))};
        } else if (AMsg.MsgId == AM_ExtTextTo) {
            ExtTextTo << QStringList{AMsg.Param(QStringLiteral("Where")).toString(),
                                     AMsg.Param(QStringLiteral("Text")).toString()};
        }
    }
};

class TRichTextFixture : public TDocbaseFixture {
protected:
    void SetUp() override
    {
        TDocbaseFixture::SetUp();
        auto* box = new QVBoxLayout(&FWindow);
        FSite = new QStackedWidget;
        FSite->addWidget(new QWidget);
        box->addWidget(FSite);
        FWindow.resize(900, 600);
        FWindow.show();
        // Shortcuts reach only the active window.
        QApplication::setActiveWindow(&FWindow);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&FWindow, WaitGuardMs));
        FDM.SetEditorSite(FSite);
        RegisterRvfEditorFrame();
    }
    void TearDown() override
    {
        FDM.CloseAllEdtrSheet();
        TDocbaseFixture::TearDown();
    }

    TRvfEditorFrame* Frame() { return static_cast<TRvfEditorFrame*>(FDM.GetEditorFrame(1)); }
    // Opens node ANode in a new sheet, made active, as the navigator does.
    TRvfDocES* Open(qint32 ANode)
    {
        auto* sheet = static_cast<TRvfDocES*>(FDM.NewSheet(1));
        const qint64 blob = Int("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {ANode});
        if (blob)
            sheet->OpenContent(FDM_(), ANode, blob);
        else
            sheet->OpenContent2(FDM_(),
                                MakeOwnerStr(QStringLiteral("TB_KENNODE"), ANode, QStringLiteral("FN_NODEDATA")));
        sheet->SetReadOnly(false);
        FDM.SetActiveSheet(sheet);
        sheet->RichViewEdit1()->setFocus();
        return sheet;
    }
    TDocbaseDM* FDM_() { return TDocbaseFixture::FDM.get(); }
    static TRichViewEdit* Edit(TRvfDocES* ASheet) { return ASheet->RichViewEdit1(); }
    void Keys(TRvfDocES* ASheet, const QString& AText) { QTest::keyClicks(Edit(ASheet), AText); }
    void Key(TRvfDocES* ASheet, Qt::Key AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier)
    {
        QTest::keyClick(Edit(ASheet), AKey, AMods);
    }
    QByteArray Body(qint32 ANode)
    {
        return ReadBodyBytes(DB(), Int("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {ANode}));
    }
    void CloseAll() { FDM.CloseAllEdtrSheet(); }

    QWidget FWindow;
    QStackedWidget* FSite = nullptr;
    TEditorDM FDM;
};
