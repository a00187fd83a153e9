// Every window and dialog of the program, opened once along the real start:
// no text a person sees (captions, tooltips, window titles, column headers,
// menu entries, list rows, message boxes) may still be a text code such as
// "440\AvlContent" - digits, a backslash, a name - that nothing translated.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTextCharFormat>
#include <QTextImageFormat>
#include <QTimer>
#include <QTreeView>

#include "common/app/tsAppInfo.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "editor/attach/ui/tsTagMaintFm.h"
#include "shell/about/ui/tsUpdateFm.h"
#include "shell/options/ui/tsChgPwFm.h"
#include "editor/clipsnap/ui/tsSuperPasteFm.h"
#include "editor/nodeedit/ui/tsNodeEdtr.h"
#include "editor/nodeedit/ui/tsNodeIconFm.h"
#include "editor/richtext/ui/tsRvFontExDlg.h"
#include "editor/richtext/ui/tsRvItemPropsDlg.h"
#include "editor/tools/kbmanager/ui/tsSaveDBForm.h"
#include "editor/userfld/tsUserFldCfg.h"
#include "editor/userfld/ui/tsCustomGroupEditor.h"
#include "editor/userfld/ui/tsUsrFldSettingForm.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/excreport/ui/tsExcDialog.h"
#include "shell/main/ui/tsProgram.h"
#include "shell/main/ui/tsTesselFm.h"
#include "tst_shell_fixture.h"

namespace {

// Collects every shown text shaped like a text code, with where it was.
class TTextWalk {
public:
    // Flags any text that contains digits, a backslash and a word, anywhere in the text.
    // "440\AvlContent" matches; "C:\Windows" does not, because no digit comes before its
    // backslash.
    void Check(const QString& AWhere, const QString& AText)
    {
        static const QRegularExpression codeShape(QStringLiteral(R"(\d+\\[A-Za-z0-9_]+)"));
        if (codeShape.match(AText).hasMatch())
            Found << AWhere + ": " + AText;
    }
    // Checks the text, tooltip and status tip of each action and descends into submenus, stopping
    // below six levels so a menu that contains itself cannot recurse forever.
    void Actions(const QString& AWhere, const QList<QAction*>& AActions, int ADepth = 0)
    {
        for (QAction* action : AActions) {
            const QString where = AWhere + "/" + action->objectName();
            for (const QString& text : {action->text(), action->toolTip(), action->statusTip()})
                Check(where, text);
            if (action->menu() && ADepth < 6)
                Actions(where, action->menu()->actions(), ADepth + 1);
        }
    }
    // Headers are checked only at the top level. Each level reads at most 60 rows, and only column
    // 0 is descended, to a depth of three.
    void Model(const QString& AWhere, const QAbstractItemModel* AModel, const QModelIndex& AParent = {},
               int ADepth = 0)
    {
        if (!AModel)
            return;
        const int columns = AModel->columnCount(AParent);
        if (!AParent.isValid())
            for (int c = 0; c < columns; ++c)
                Check(AWhere + " header", AModel->headerData(c, Qt::Horizontal).toString());
        const int rows = qMin(AModel->rowCount(AParent), 60);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const QModelIndex index = AModel->index(r, c, AParent);
                Check(AWhere + " row", index.data(Qt::DisplayRole).toString());
                Check(AWhere + " row tip", index.data(Qt::ToolTipRole).toString());
                if (c == 0 && ADepth < 3)
                    Model(AWhere, AModel, index, ADepth + 1);
            }
    }
    // Walks the root and every descendant, naming each place as class:objectName. Windows counts
    // the calls, not the widgets.
    void Widget(QWidget* ARoot)
    {
        QList<QWidget*> all = ARoot->findChildren<QWidget*>();
        all.prepend(ARoot);
        for (QWidget* w : all) {
            const QString where = QString::fromLatin1(w->metaObject()->className()) + ":" + w->objectName();
            for (const QString& text : {w->windowTitle(), w->toolTip(), w->statusTip(), w->whatsThis(),
                                        w->accessibleName(), w->accessibleDescription()})
                Check(where, text);
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                Check(where, button->text());
                // A screen reader announces a button by its name: one that
                // shows only a picture or a sign needs one of its own.
                const QString said = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
                static const QRegularExpression word(QStringLiteral(R"([\p{L}\p{N}])"));
                // Only named, visible buttons outside Qt's own "qt_" widgets are reported as
                // nameless.
                if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_") && button->isVisibleTo(ARoot) &&
                    !said.contains(word))
                    Nameless << where;
            }
            if (auto* label = qobject_cast<QLabel*>(w))
                Check(where, label->text());
            if (auto* group = qobject_cast<QGroupBox*>(w))
                Check(where, group->title());
            if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                Check(where, edit->text());
                Check(where, edit->placeholderText());
            }
            if (auto* combo = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < combo->count(); ++i)
                    Check(where, combo->itemText(i));
            if (auto* tabs = qobject_cast<QTabBar*>(w))
                for (int i = 0; i < tabs->count(); ++i) {
                    Check(where, tabs->tabText(i));
                    Check(where, tabs->tabToolTip(i));
                }
            if (auto* view = qobject_cast<QAbstractItemView*>(w))
                Model(where, view->model());
            // Also checks actions attached to any widget, such as context menu entries.
            Actions(where, w->actions());
        }
        ++Windows;
    }

    QStringList Found;
    QStringList Nameless;
    int Windows = 0;
};

// Each test gets its own temporary home, and a message box answerer that records every box instead
// of waiting on it.
class TextWalk : public ::testing::Test {
protected:
    TTempHome Home;
    TMsgBoxAnswerer Boxes;
};

// Runs AOpen, which shows a dialog modally; the dialog is walked and
// cancelled from inside its own event loop.
template <class TOpen> void WalkModal(TTextWalk& AWalk, TOpen AOpen)
{
    // Polls every 10 ms for the active modal QDialog, walks it and rejects it, so the dialog's
    // loop ends and AOpen returns. Used for dialogs that do not go through the TQuarnForm runner.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        AWalk.Widget(dialog);
        dialog->reject();
    });
    poll.start();
    AOpen();
    // A timer still running means no modal dialog ever appeared.
    EXPECT_FALSE(poll.isActive()) << "no dialog was shown";
}

}  // namespace

TEST_F(TextWalk, NoWindowOrMessageShowsATextCode)
{
    TTextWalk walk;
    QStringList dialogs;
    // Every TQuarnForm shown modally passes through here: its class is recorded in order, it is
    // walked, and then it is rejected, except for the start form.
    const auto prevModal = TQuarnForm::SetModalRunner([&](TQuarnForm* AForm) {
        dialogs << AForm->metaObject()->className();
        // Set before any form runs, so any password work during the test uses the test's iteration
        // count.
        TNotebaseDM::Instance()->SetPasswordIterations(ShellTestPasswIterations);
        AForm->show();
        AForm->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(AForm, WaitGuardMs));
        walk.Widget(AForm);
        // The start form is walked on both tabs and then submitted with a password, so start-up
        // goes on to create a notebase and reach the main window.
        if (qobject_cast<TPrepTnbForm*>(AForm)) {
            // Both tabs, then a new notebase.
            TPrepTnbControls ctl(AForm);
            ctl.SelectTab(1);
            walk.Widget(AForm);
            TPrepTnbControls::Type(ctl.Passw, "pw");
            TPrepTnbControls::Type(ctl.Confirm, "pw");
            QTest::mouseClick(ctl.Go, Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !AForm->isVisible(); }, WaitGuardMs));
            return AForm->result();
        }
        // With the history empty, OK raises a message box, which is checked among the boxes at the
        // end.
        if (auto* paste = qobject_cast<TSuperPasteFm*>(AForm))
            // An empty history: OK says which part is missing.
            QTest::mouseClick(paste->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        AForm->reject();
        return int(mrCancel);
    });
    // Replaces the main loop: the whole tour runs here, and closing the window ends it.
    const auto prevLoop = ProgramBlock::SetMainLoopRunner([&](TTesselForm& AForm) {
        AForm.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&AForm, WaitGuardMs));
        auto* nav = AForm.findChild<TDocNavFrame*>("DocNavFrame");
        ASSERT_TRUE(nav);
        QTreeView* tree = nav->DocTree();
        // A node of its own, opened in a content tab, shown in the node editor.
        tree->setFocus();
        // Insert creates a node and opens its title editor; Escape leaves the editor, and the wait
        // ensures a row is current.
        QTest::keyClick(tree, Qt::Key_Insert);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tree->currentIndex().isValid(); }, WaitGuardMs));
        tree->setFocus();
        // F3 opens the current node in a content tab; the test waits until exactly one tab exists.
        QTest::keyClick(tree, Qt::Key_F3);
        EXPECT_TRUE(QTest::qWaitFor([&] { return AForm.ContentTabs()->count() == 1; }, WaitGuardMs));
        auto* editor = AForm.NodeEditorDock()->findChild<TKenNodeEditor*>();
        ASSERT_TRUE(editor);
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor->CurNodeId() != 0; }, WaitGuardMs));
        // Each page of the node editor is selected and the whole window walked again, since pages
        // that are not shown may hold their own texts.
        for (int page = 0; page < TKenNodeEditor::pgCount; ++page) {
            editor->SelectPage(page);
            QCoreApplication::processEvents();
            walk.Widget(&AForm);
        }
        // The search page, and the navigator's node menu.
        SendMsgToObject(&AForm, AM_ShowSearch, 0, 0, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return AForm.NavPageIndex() == 1; }, WaitGuardMs));
        walk.Widget(&AForm);
        walk.Actions("ppmDocNode", nav->PopupMenu()->actions());

        // The node dialogs and the tool dialogs the windows open.
        int icon = 1;
        TQuarnForm::FormDoModal<TNodeIconForm>(&AForm, &icon);
        TCustomGroupEditorRec groups;
        groups.DataType = uftCustGroup;
        groups.GroupItems = QStringLiteral("Africa\\Ethiopia;Asia");
        TQuarnForm::FormDoModal<TCustomGroupEditor>(&AForm, &groups);
        TUsrFldSettingFormRec fields;
        fields.DBID = TNotebaseDM::Instance()->DBGuid();
        TQuarnForm::FormDoModal<TUsrFldSettingForm>(&AForm, &fields);
        TTagMaintFormRec tags;
        TQuarnForm::FormDoModal<TTagMaintForm>(&AForm, &tags);
        TQuarnForm::FormDoModal<TSuperPasteFm>(&AForm);
        TQuarnForm::FormDoModal<TExceptionDialog>(&AForm);
        // The kenbase manager and its file dialog in both modes.
        const int tabs = AForm.ContentTabs()->count();
        // The tools message with node id 120 opens one more content tab, which is walked with the
        // window.
        SendGenMsg(&AForm, AM_ToToolsNav, {QStringLiteral("MdlNodeId")}, {120}, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return AForm.ContentTabs()->count() == tabs + 1; }, WaitGuardMs));
        walk.Widget(&AForm);
        for (TSaveDBMode mode : {smNewTKB, smRegister}) {
            TSaveDBFormRec files;
            files.SaveMode = mode;
            TQuarnForm::FormDoModal<TSaveDBForm>(&AForm, &files);
        }
        // The shell's own dialogs; the version check asks a port that refuses.
        AForm.findChild<QAction*>("actOption")->trigger();
        AForm.findChild<QAction*>("actAbout")->trigger();
        TQuarnForm::FormDoModal<TChgPwForm>(&AForm);
        // The version check is pointed at a local port that refuses connections; the base is reset
        // right after so later code does not inherit it.
        TUpdateForm::SetServerBase(QStringLiteral("http://127.0.0.1:9"));
        TUpdateFormRec version{TNotebaseDM::ProductGuid(), TtsAppInfo::LongVerStrExe()};
        TQuarnForm::FormDoModal<TUpdateForm>(&AForm, &version);
        TUpdateForm::SetServerBase(QString());
        // These two dialogs are not TQuarnForms, so WalkModal finds and rejects them from inside
        // their own loops.
        WalkModal(walk, [&] {
            QTextCharFormat format;
            TRvFontExDlg::Edit(&AForm, format);
        });
        WalkModal(walk, [&] {
            QTextImageFormat format;
            TRvItemPropsDlg::EditPicture(&AForm, format);
        });
        AForm.close();
    });
    EXPECT_EQ(ProgramBlock::Run(), 0);
    TQuarnForm::SetModalRunner(prevModal);
    ProgramBlock::SetMainLoopRunner(prevLoop);

    // The exact order of forms reached through the modal runner; TSaveDBForm appears once per
    // mode.
    EXPECT_EQ(dialogs, QStringList({"TPrepTnbForm", "TNodeIconForm", "TCustomGroupEditor", "TUsrFldSettingForm",
                                    "TTagMaintForm", "TSuperPasteFm", "TExceptionDialog", "TSaveDBForm",
                                    "TSaveDBForm", "TAppOptForm",
                                    "TAboutForm", "TChgPwForm", "TUpdateForm"}));
    EXPECT_GE(walk.Windows, 18);
    // At least one box must exist, or the super-paste check never ran.
    ASSERT_GE(Boxes.Count(), 1) << "the super-paste check spoke";
    for (const TMsgBoxRequest& box : Boxes.Boxes()) {
        walk.Check("message box", box.Text);
        walk.Check("message box caption", box.Caption);
    }
    EXPECT_TRUE(walk.Found.isEmpty()) << walk.Found.join('\n').toStdString();
    // The same window is walked several times, so a nameless button would otherwise be listed once
    // per walk.
    walk.Nameless.removeDuplicates();
    EXPECT_TRUE(walk.Nameless.isEmpty()) << walk.Nameless.join('\n').toStdString();
}
