// Qt's own dialogs as the program opens them, in the Chinese interface:
// their standard buttons and the file dialog's captions carry the
// program's own texts, and the buttons' mnemonics still answer.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "support/TestSupport.h"
#include "tests/editor/tst_english_texts.h"

namespace {

// Passed to TUiTexts to switch the interface texts for each test.
constexpr int Chinese = 2052;

// The current interface text for a code, looked up through MlsText.
QString Text(const char* ACode)
{
    return MlsText(QString::fromLatin1(ACode));
}

// The captions of the dialog's buttons, in their order, once it is open;
// then AAct runs on it.
template <class TDialog>
void OnNextDialog(QStringList& AButtons, std::function<void(TDialog*)> AAct)
{
    // AButtons is captured by reference, so the caller's list must outlive the timer; the blocking
    // dialog call that follows keeps it in scope. Only visible buttons are recorded, box by box.
    QTimer::singleShot(0, [&AButtons, AAct] {
        auto* dialog = qobject_cast<TDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The template keyword is needed because dialog's type depends on TDialog.
        for (QDialogButtonBox* box : dialog->template findChildren<QDialogButtonBox*>())
            for (QAbstractButton* button : box->buttons())
                if (button->isVisible())
                    AButtons.append(button->text());
        AAct(dialog);
    });
}

TEST(QtDialogTexts, MessageBoxButtonsAreTheProgramsAndAnswerTheirMnemonics)
{
    TUiTexts texts(Chinese);
    // Confirms the Chinese catalogue is active before any captions are compared.
    ASSERT_EQ(Text("401\\actYes"), QStringLiteral("是(&Y)"));
    const struct {
        TMsgBoxKind Kind;
        Qt::Key Key;
        QStringList Buttons;
        int Answer;
    } cases[] = {
        {TMsgBoxKind::Info, Qt::Key_Return, {Text("401\\actOk")}, mrOk},
        {TMsgBoxKind::YesNo, Qt::Key_N, {Text("401\\actYes"), Text("401\\actNo")}, mrNo},
        {TMsgBoxKind::YesNoCancel,
         Qt::Key_Y,
         {Text("401\\actYes"), Text("401\\actNo"), Text("401\\actCancel")},
         mrYes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Buttons.join(u' ').toStdString());
        QStringList shown;
        OnNextDialog<QMessageBox>(shown, [&c](QMessageBox* ABox) { QTest::keyClick(ABox, c.Key); });
        EXPECT_EQ(ShowMsgBox(c.Kind, QStringLiteral("?")), c.Answer);
        // Both lists are sorted, so the check covers which captions appear, not their order.
        shown.sort();
        QStringList expected = c.Buttons;
        expected.sort();
        EXPECT_EQ(shown, expected);
    }
}

TEST(QtDialogTexts, InputDialogButtonsAreThePrograms)
{
    TUiTexts texts(Chinese);
    QStringList shown;
    OnNextDialog<QInputDialog>(shown, [](QInputDialog* ADialog) { ADialog->reject(); });
    // The same code serves as title and label. Rejecting the dialog gives an empty optional.
    EXPECT_FALSE(AskTextMls(nullptr, QStringLiteral("401\\actOk"), QStringLiteral("401\\actOk")).has_value());
    shown.sort();
    QStringList expected{Text("401\\actOk"), Text("401\\actCancel")};
    expected.sort();
    EXPECT_EQ(shown, expected);
}

TEST(QtDialogTexts, FileDialogButtonsAndFieldsAreThePrograms)
{
    TUiTexts texts(Chinese);
    QTemporaryDir dir;
    const struct {
        const char* Name;
        std::function<QString()> Ask;
        const char* Accept;
        const char* NameLabel;
    } cases[] = {
        {"open", [&] { return AskOpenFileName(nullptr, QString(), dir.path()); }, "401\\actOpen",
         "401\\lblFileName"},
        {"save", [&] { return AskSaveFileName(nullptr, QString(), dir.path()); }, "401\\actDataSave",
         "401\\lblFileName"},
        {"folder", [&] { return AskExistingDirectory(nullptr, QString(), dir.path()); }, "401\\actChoose",
         "401\\lblDirectory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList shown;
        QStringList labels;
        OnNextDialog<QFileDialog>(shown, [&labels](QFileDialog* ADialog) {
            // Labels are found by their object names. A missing one is skipped, which shortens the
            // list and fails the comparison below.
            for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
                if (auto* label = ADialog->findChild<QLabel*>(QString::fromLatin1(name)))
                    labels.append(label->text());
            ADialog->reject();
        });
        // Every rejected file dialog returns an empty string.
        EXPECT_TRUE(c.Ask().isEmpty());
        // Unsorted here: the accept caption must come before Cancel.
        EXPECT_EQ(shown, (QStringList{Text(c.Accept), Text("401\\actCancel")}));
        EXPECT_EQ(labels,
                  (QStringList{Text("401\\lblLookIn"), Text(c.NameLabel), Text("401\\lblFileType")}));
    }
}

// What the file dialog shows besides its fields: the columns of its list, the
// place of the whole disk, a folder's type, the tool buttons' hints, its menus,
// its type lists and the name of a folder it makes.
TEST(QtDialogTexts, FileDialogViewsAndMenusAreThePrograms)
{
    TUiTexts texts(Chinese);
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const auto joined = [](const QStringList& ATexts) { return ATexts.join(u'|').toStdString(); };
    QStringList shown;
    QStringList columns, hints, menus, types;
    QString computer, folderType;
    OnNextDialog<QFileDialog>(shown, [&](QFileDialog* ADialog) {
        auto* list = ADialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        // Without the tree view there is nothing to read. The dialog is closed at once, and the
        // empty lists then fail the expectations.
        if (!list) {
            ADialog->reject();
            return;
        }
        QAbstractItemModel* model = list->model();
        for (int i = 0; i < model->columnCount(); ++i)
            columns.append(model->headerData(i, Qt::Horizontal).toString());
        // The folder's row comes once the model has read the disk.
        if (QTest::qWaitFor([&] { return model->rowCount(list->rootIndex()) > 0; }, WaitGuardMs))
            folderType = model->index(0, 2, list->rootIndex()).data().toString();
        if (auto* places = ADialog->findChild<QAbstractItemView*>(QStringLiteral("sidebar")))
            computer = places->model()->index(0, 0).data().toString();
        for (const char* name :
             {"backButton", "forwardButton", "toParentButton", "newFolderButton", "listModeButton", "detailModeButton"})
            if (auto* button = ADialog->findChild<QToolButton*>(QString::fromLatin1(name)))
                hints.append(button->toolTip());
        for (const char* name : {"qt_rename_action", "qt_delete_action", "qt_show_hidden_action", "qt_new_folder_action"})
            if (auto* action = ADialog->findChild<QAction*>(QString::fromLatin1(name)))
                menus.append(action->text());
        if (auto* combo = ADialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count(); ++i)
                types.append(combo->itemText(i));
        // The new folder button makes a folder on the disk at once.
        if (auto* button = ADialog->findChild<QToolButton*>(QStringLiteral("newFolderButton")))
            QTest::mouseClick(button, Qt::LeftButton);
        ADialog->reject();
    });
    EXPECT_TRUE(AskExistingDirectory(nullptr, QString(), dir.path()).isEmpty());
    EXPECT_EQ(joined(columns),
              joined({Text("401\\FdName"), Text("401\\FdSize"), Text("401\\FdType"), Text("401\\FdModified")}));
    EXPECT_EQ(folderType.toStdString(), Text("401\\FdFolder").toStdString());
    EXPECT_EQ(computer.toStdString(), Text("401\\FdComputer").toStdString());
    EXPECT_EQ(joined(hints), joined({Text("401\\FdBack"), Text("401\\FdForward"), Text("401\\FdParentDir"),
                                     Text("401\\FdCreateFolder"), Text("401\\FdListView"),
                                     Text("401\\FdDetailView")}));
    EXPECT_EQ(joined(menus), joined({Text("401\\FdRename"), Text("401\\FdDelete"), Text("401\\FdShowHidden"),
                                     Text("401\\FdNewFolderMenu")}));
    // A folder chooser offers only the directories type.
    EXPECT_EQ(joined(types), joined({Text("401\\FdDirectories")}));
    EXPECT_TRUE(QDir(dir.path()).exists(Text("401\\FdNewFolder")))
        << joined(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot));

    // An open dialog without a filter lists every file.
    types.clear();
    // The shown list is reused but not checked again. Only the types are compared.
    OnNextDialog<QFileDialog>(shown, [&types](QFileDialog* ADialog) {
        if (auto* combo = ADialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count(); ++i)
                types.append(combo->itemText(i));
        ADialog->reject();
    });
    EXPECT_TRUE(AskOpenFileName(nullptr, QString(), dir.path()).isEmpty());
    EXPECT_EQ(joined(types), joined({Text("401\\FdAllFiles")}));
}

// Without a text service that knows the codes, Qt's own captions stay:
// never a text code on a button.
TEST(QtDialogTexts, WithoutTheCatalogueQtsOwnCaptionsStay)
{
    QStringList shown;
    // No TUiTexts is active here, so Qt's English captions show and their Y mnemonic still
    // answers.
    OnNextDialog<QMessageBox>(shown, [](QMessageBox* ABox) { QTest::keyClick(ABox, Qt::Key_Y); });
    EXPECT_TRUE(AskYesNo(QStringLiteral("?")));
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes")}));
}

} // namespace
