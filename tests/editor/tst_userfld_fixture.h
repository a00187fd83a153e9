#pragma once
// A notebase module with an open notebase holding one node, and the
// user-field frame shown in a window; helpers that type into its editors as
// a user would and answer its dialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/sqlite/bwSQLite3.h"
#include "common/ui/forms/bwForms.h"
#include "editor/userfld/ui/tsUserFldFrm.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "support/TestSupport.h"
#include "tst_notebase_start.h"

// Shows a dialog as the active window, so its shortcuts answer keys.
inline void ShowActive(QWidget* AForm)
{
    AForm->show();
    AForm->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(AForm, WaitGuardMs));
}

class UserFldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartFreshNotebase(Home);
        FNode = NB().NewKenNode(0, 100, QStringLiteral("node"), 1);
        auto* box = new QVBoxLayout(&FWindow);
        FFrame = new TUserFldFrame;
        box->addWidget(FFrame);
        FWindow.resize(500, 400);
        FWindow.show();
        FWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow, WaitGuardMs));
    }
    void TearDown() override
    {
        TQuarnForm::SetModalRunner(nullptr);
        delete FFrame;
        FFrame = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TNotebaseDM::InitNoteDM(false);
    }

    static TNotebaseDM& NB() { return *TNotebaseDM::Instance(); }
    static TSQLDatabase& DB(TDocbaseDM* ABase = nullptr) { return *(ABase ? ABase : &NB())->Docbase(); }
    static void Exec(const QString& ASql, const QVariantList& AValues = {}, TDocbaseDM* ABase = nullptr)
    {
        TSQLDataBaseHelper::ExecSql(DB(ABase), ASql, {}, AValues);
    }
    static QVariant Value(const QString& ASql, const QVariantList& AValues = {}, TDocbaseDM* ABase = nullptr)
    {
        return TSQLDataBaseHelper::QueryValue(DB(ABase), ASql, {}, AValues);
    }
    // A user-field column of a node ("<null>" for NULL).
    QString Column(int AField, qint32 ANode = 0, TDocbaseDM* ABase = nullptr)
    {
        const QVariant v = Value(QStringLiteral("select FC_USERFIELD%1 from TB_KENNODE where FN_NODEID=?").arg(AField),
                                 {ANode ? ANode : FNode}, ABase);
        return SqlIsNull(v) ? QStringLiteral("<null>") : v.toString();
    }
    // Configures field AField of a base.
    static void Configure(int AField, int AType, const QVariant& AVL = SqlNull(), const QString& ATitle = QString(),
                          TDocbaseDM* ABase = nullptr)
    {
        Exec(QStringLiteral("update TB_UFCFG set FN_DATATYPE=?, FC_VL=?, FC_TITLE=? where FC_FLDNAME=?"),
             {AType, AVL, ATitle.isEmpty() ? SqlNull() : QVariant(ATitle), QStringLiteral("FC_USERFIELD%1").arg(AField)},
             ABase);
    }
    // A new registered kenbase, opened.
    TDocbaseDM* NewKenbase(const QString& AName = QStringLiteral("kb.tkb"))
    {
        const qint64 row = NB().NewKenbase(Home.FilePath(AName));
        const QString guid =
            Value(QStringLiteral("select FG_DBGUID from TB_DBSMRY where FN_DBSID=?"), {row}).toString();
        return NB().PrepDocbase(QUuid::fromString(guid));
    }

    QLineEdit* Line(int AIndex) const
    {
        QWidget* editor = FFrame->Editor(AIndex);
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            return combo->lineEdit();
        return qobject_cast<QLineEdit*>(editor);
    }
    // Replaces an editor's text by typing, then leaves it with Tab.
    void Type(int AIndex, const QString& AText)
    {
        QLineEdit* line = Line(AIndex);
        line->setFocus();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Backspace);
        QTest::keyClicks(line, AText);
        QTest::keyClick(line, Qt::Key_Tab);
    }
    // Opens the operations menu of an editor with its button and picks an
    // action of it.
    void Operate(int AIndex, const char* AAction)
    {
        FFrame->EditButton(AIndex)->trigger();
        QAction* action = FFrame->Action(QString::fromLatin1(AAction));
        ASSERT_TRUE(action);
        ASSERT_TRUE(action->isVisible()) << AAction;
        if (action->isEnabled())
            action->trigger();
        FFrame->OperationsMenu()->hide();
    }
    // Runs AWork inside the next modal dialog and returns AResult.
    void OnNextDialog(std::function<void(TQuarnForm*)> AWork)
    {
        TQuarnForm::SetModalRunner([AWork](TQuarnForm* AForm) {
            ShowActive(AForm);
            AWork(AForm);
            return AForm->result() ? AForm->result() : int(mrCancel);
        });
    }

    TTempHome Home;
    TMsgBoxAnswerer Boxes;
    QWidget FWindow;
    TUserFldFrame* FFrame = nullptr;
    qint32 FNode = 0;
};
