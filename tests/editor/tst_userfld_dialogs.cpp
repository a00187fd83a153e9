// The field settings dialog and the group editor, driven as a user would.

#include "support/GuiTry.h"
#include "tst_userfld_fixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QHeaderView>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include "common/memtable/bwMemTable.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "editor/userfld/tsGroupTree.h"
#include "editor/userfld/ui/tsCustomGroupEditor.h"
#include "editor/userfld/ui/tsUsrFldSettingForm.h"

namespace {

// Stands in for the node editor: counts the configuration notices.
class TNodeEditorProbe : public TbwMsgHost<QObject> {
public:
    // Only the user-field configuration notice is counted; every other message goes on to
    // DefaultHandler, so the probe still behaves as an ordinary message host.
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId == AM_UserFieldCfgChanged)
            ++Notices;
        else
            DefaultHandler(AMsg);
    }
    // Number of AM_UserFieldCfgChanged messages received; the settings test expects exactly one
    // after a single OK.
    int Notices = 0;
};

// Finds the first cell in column AColumn whose display text equals AText, ignoring case and
// searching child rows too, so nested groups are found. If nothing matches, it returns an invalid
// index.
QModelIndex CellOf(QAbstractItemView* AView, const QString& AText, int AColumn)
{
    QAbstractItemModel* model = AView->model();
    const QModelIndexList hits = model->match(model->index(0, AColumn), Qt::DisplayRole, AText, 1,
                                              Qt::MatchFixedString | Qt::MatchRecursive);
    return hits.value(0);
}

// ASSERT_TRUE only ends this helper, not the calling test, so a missing button skips the click and
// the test's later expectations then fail.
void Click(QWidget* AButton)
{
    ASSERT_TRUE(AButton);
    QTest::mouseClick(AButton, Qt::LeftButton);
}

// The group editor run on AParam; AWork acts inside it.
int RunGroupEditor(TCustomGroupEditorRec& AParam, const std::function<void(TCustomGroupEditor*)>& AWork)
{
    // Replaces the modal loop: the form is shown, AWork drives it, and the form's result is
    // returned. A result of zero (for example after reject) is reported as mrCancel.
    TQuarnForm::SetModalRunner([&](TQuarnForm* AForm) {
        ShowActive(AForm);
        AWork(static_cast<TCustomGroupEditor*>(AForm));
        return AForm->result() ? AForm->result() : int(mrCancel);
    });
    const int result = TQuarnForm::FormDoModal<TCustomGroupEditor>(nullptr, &AParam);
    // Clears the runner so later dialogs are not driven by a lambda that holds a reference to
    // AWork after this call returns.
    TQuarnForm::SetModalRunner(nullptr);
    return result;
}

// Selects the group with that name and presses a key on the tree.
void KeyOnGroup(TCustomGroupEditor* AForm, const QString& AName, Qt::Key AKey, Qt::KeyboardModifiers AMods = {})
{
    auto* tree = AForm->findChild<QTreeView*>(QStringLiteral("tvGroups"));
    // The group is located by its name in the FC_GRPNAME column of the editor's table, at any
    // depth of the tree.
    const QModelIndex index = CellOf(tree, AName, AForm->Table()->FieldIndex(QStringLiteral("FC_GRPNAME")));
    ASSERT_TRUE(index.isValid()) << AName.toStdString();
    // The tree takes focus and the current index before the key is sent, so the key acts on that
    // group and not on whatever had focus.
    tree->setFocus();
    tree->setCurrentIndex(index);
    QTest::keyClick(tree, AKey, AMods);
}

}  // namespace

TEST_F(UserFldTest, SettingsChangeTypesUnderTheRulesAndTellTheNodeEditor)
{
    // The probe is registered under the node editor's target name, so configuration notices reach
    // it instead.
    TNodeEditorProbe probe;
    RegisterMsgTarget(QStringLiteral("KenNodeEditor"), &probe);
    // A text field with a value list is shown as a combo box, which is checked before the type is
    // changed.
    Configure(2, uftText, QStringLiteral("a;b"));
    Configure(3, uftDate);
    FFrame->OpenContent(&NB(), FNode);
    ASSERT_TRUE(qobject_cast<QComboBox*>(FFrame->Editor(2)));

    // Drives the settings dialog that Operate opens further down. Each check runs inside that
    // dialog before it closes.
    OnNextDialog([&](TQuarnForm* AForm) {
        auto* form = static_cast<TUsrFldSettingForm*>(AForm);
        EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("User Field Setting [nb.tnb]")))
            << form->windowTitle().toStdString();
        auto* grid = form->findChild<QTableView*>(QStringLiteral("grdUFCfg"));
        TMemTableEh* table = form->Table();
        // The row of the field whose button opened the menu is current.
        const QModelIndex current = grid->currentIndex();
        EXPECT_EQ(grid->model()->index(current.row(), table->FieldIndex("FC_FLDNAME")).data().toString(),
                  QStringLiteral("FC_USERFIELD2"));
        EXPECT_EQ(grid->model()->headerData(table->FieldIndex("FN_DATATYPE"), Qt::Horizontal).toString(),
                  QStringLiteral("Data Type"));
        // Every column is wide enough for its caption.
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            if (!grid->isColumnHidden(c))
                EXPECT_GE(grid->columnWidth(c), grid->horizontalHeader()->sectionSizeHint(c)) << c;

        // Text to integer, through the type column's combo box.
        grid->setFocus();
        // F2 starts editing the type cell, which creates the cbbDataType combo box inside the
        // grid.
        grid->setCurrentIndex(grid->model()->index(current.row(), table->FieldIndex("FN_DATATYPE")));
        QTest::keyClick(grid, Qt::Key_F2);
        auto* types = grid->findChild<QComboBox*>(QStringLiteral("cbbDataType"));
        ASSERT_TRUE(types);
        QStringList offered;
        for (int i = 0; i < types->count(); ++i)
            offered << types->itemData(i).toString();
        // The offered types are compared as item data strings, so both the set and the order of
        // entries are fixed here.
        EXPECT_EQ(offered, (QStringList{"1", "2", "3", "12", "13", "9", "20", "21"}));
        types->setCurrentIndex(types->findData(int(uftInteger)));
        // Return commits the combo box choice to the table row.
        QTest::keyClick(types, Qt::Key_Return);

        // The calendar link is kept for a date field, not for a text field.
        for (int row : {3, 0}) {
            grid->setCurrentIndex(grid->model()->index(row, table->FieldIndex("FB_LINKTOCAL")));
            QTest::keyClick(grid, Qt::Key_Space);
        }
        Click(form->findChild<QPushButton*>(QStringLiteral("btnOk")));
    });
    // Opens the settings dialog from field 2's menu, which makes its row current when the dialog
    // opens.
    Operate(2, "actUFSetting");
    EXPECT_EQ(Value(QStringLiteral("select FN_DATATYPE from TB_UFCFG where FC_FLDNAME='FC_USERFIELD2'")).toInt(),
              int(uftInteger));
    // Changing the type to integer leaves no stored value list for the field.
    EXPECT_TRUE(SqlIsNull(Value(QStringLiteral("select FC_VL from TB_UFCFG where FC_FLDNAME='FC_USERFIELD2'"))));
    EXPECT_TRUE(SqlIsNull(Value(QStringLiteral("select FB_LINKTOCAL from TB_UFCFG where FC_FLDNAME='FC_USERFIELD0'"))));
    EXPECT_EQ(Value(QStringLiteral("select FB_LINKTOCAL from TB_UFCFG where FC_FLDNAME='FC_USERFIELD3'")).toInt(), 1);
    VB_TRY_COMPARE(probe.Notices, 1);
    // Unregistered before the page is reopened, so the probe does not outlive this test's use of
    // it.
    UnregisterMsgTarget(QStringLiteral("KenNodeEditor"));

    // The next open builds the page from the new configuration.
    FFrame->OpenContent(&NB(), FNode);
    // Integer with no value list now gives a line edit where the combo box was.
    EXPECT_TRUE(qobject_cast<QLineEdit*>(FFrame->Editor(2)));
}

TEST_F(UserFldTest, SettingsEditValueListsThroughTheGroupEditorAndNotWhenReadOnly)
{
    // A backslash places B one level under A.
    Configure(1, uftCustGroup, QStringLiteral("A\\B"));
    FFrame->OpenContent(&NB(), FNode);
    const auto vl = [this] { return Value(QStringLiteral("select FC_VL from TB_UFCFG where FC_FLDNAME='FC_USERFIELD1'")); };
    // One runner serves the settings dialog and the group editor it opens.
    std::function<void(TCustomGroupEditor*)> inGroupEditor;
    std::function<void(TUsrFldSettingForm*)> inSettings;
    OnNextDialog([&](TQuarnForm* AForm) {
        if (auto* editor = qobject_cast<TCustomGroupEditor*>(AForm))
            inGroupEditor(editor);
        else
            inSettings(qobject_cast<TUsrFldSettingForm*>(AForm));
    });

    inSettings = [](TUsrFldSettingForm* AForm) {
        Click(AForm->findChild<QPushButton*>(QStringLiteral("btnEditVL")));
        Click(AForm->findChild<QPushButton*>(QStringLiteral("btnOk")));
    };
    inGroupEditor = [](TCustomGroupEditor* AEditor) {
        // The two records are A and its child B.
        EXPECT_EQ(AEditor->Table()->RecordCount(), 2);
        // The tool button this time, for the same move.
        KeyOnGroup(AEditor, QStringLiteral("B"), Qt::Key_Home);
        KeyOnGroup(AEditor, QStringLiteral("B"), Qt::Key_End);
        // Moving B out one level makes it a sibling of A, which flattens to "A;B".
        AEditor->findChild<QToolButton*>(QStringLiteral("btnLeft"))->click();
        EXPECT_EQ(CombineGroupTree(*AEditor->Table()), QStringLiteral("A;B"));
        Click(AEditor->findChild<QPushButton*>(QStringLiteral("btnOk")));
    };
    Operate(1, "actUFSetting");
    EXPECT_EQ(vl().toString(), QStringLiteral("A;B"));

    // Read-only: the grid takes no edits and the group editor no changes.
    FFrame->SetReadOnly(true);
    int groupEditors = 0;
    // In read-only mode the group editor still opens, but it must not allow changes. Rejecting
    // both dialogs must leave the stored list as it was.
    inSettings = [](TUsrFldSettingForm* AForm) {
        EXPECT_FALSE(AForm->Table()->CanModify());
        Click(AForm->findChild<QPushButton*>(QStringLiteral("btnEditVL")));
        AForm->reject();
    };
    inGroupEditor = [&](TCustomGroupEditor* AEditor) {
        ++groupEditors;
        EXPECT_FALSE(AEditor->Action(QStringLiteral("actNewGroup"))->isEnabled());
        EXPECT_FALSE(AEditor->findChild<QPushButton*>(QStringLiteral("btnOk"))->isEnabled());
        AEditor->reject();
    };
    Operate(1, "actUFSetting");
    // Exactly one group editor was opened from the read-only settings dialog.
    EXPECT_EQ(groupEditors, 1);
    EXPECT_EQ(vl().toString(), QStringLiteral("A;B"));
}

TEST_F(UserFldTest, GroupEditorAppliesTemplatesInTheChosenLanguage)
{
    TCustomGroupEditorRec param;
    param.DataType = uftText;
    // Answers the confirmation box that Apply raises.
    Boxes.Queue(mrYes);
    const int result = RunGroupEditor(param, [](TCustomGroupEditor* AEditor) {
        auto* templates = AEditor->findChild<QComboBox*>(QStringLiteral("cbbTemplate"));
        auto* ok = AEditor->findChild<QPushButton*>(QStringLiteral("btnOk"));
        auto* apply = AEditor->findChild<QPushButton*>(QStringLiteral("btnApplyTemp"));
        // Both OK and Apply start disabled and become usable only once a template is chosen.
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_FALSE(apply->isEnabled());
        QStringList names;
        for (int i = 0; i < templates->count(); ++i)
            names << templates->itemText(i);
        EXPECT_EQ(names, (QStringList{"Task State", "Task Property", "Knowledge Type"}));
        templates->setCurrentIndex(0);
        // The first template previews three entries, which become the three names in GroupItems.
        EXPECT_EQ(AEditor->Preview()->RecordCount(), 3);
        Click(apply);
        Click(ok);
    });
    EXPECT_EQ(result, int(mrOk));
    EXPECT_EQ(param.GroupItems, QStringLiteral("TODO;FINISHED;CANCELED"));
    // The confirmation is the only message box shown during this run.
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_EQ(Boxes.Boxes().at(0).Text, QStringLiteral("Are you sure you will apply this template?"));

    // Another language lists its own names; a template of a custom-group
    // field is read as a tree.
    TCustomGroupEditorRec tree;
    tree.DataType = uftCustGroup;
    RunGroupEditor(tree, [](TCustomGroupEditor* AEditor) {
        auto* languages = AEditor->findChild<QComboBox*>(QStringLiteral("cbbLanguage"));
        auto* templates = AEditor->findChild<QComboBox*>(QStringLiteral("cbbTemplate"));
        // The language is picked by its item data, not by its position in the list.
        const int chinese = languages->findData(QStringLiteral("2052"));
        ASSERT_GE(chinese, 0);
        languages->setCurrentIndex(chinese);
        ASSERT_GE(templates->count(), 3);
        EXPECT_EQ(templates->itemText(0), QStringLiteral("任务状态"));
        templates->setCurrentIndex(0);
        EXPECT_EQ(AEditor->Preview()->RecordCount(), 3);
        // Rejecting keeps GroupItems untouched, so it stays empty.
        AEditor->reject();
    });
    EXPECT_TRUE(tree.GroupItems.isEmpty());
}

TEST_F(UserFldTest, GroupEditorKeepsTheTreeRules)
{
    // A flat list: no levels, and names stay unique among siblings.
    TCustomGroupEditorRec flat;
    flat.DataType = uftText;
    flat.GroupItems = QStringLiteral("A;B");
    // Default-constructed Boxes holds the refusal raised for the duplicate name below.
    RunGroupEditor(flat, [this](TCustomGroupEditor* AEditor) {
        for (const char* name : {"btnNewGroup", "btnDelete"})
            EXPECT_FALSE(AEditor->findChild<QToolButton*>(QLatin1String(name))->icon().isNull()) << name;
        // A flat list has no levels, so outdent is disabled and Ctrl+Right cannot indent B.
        EXPECT_FALSE(AEditor->Action(QStringLiteral("actLeft"))->isEnabled());
        KeyOnGroup(AEditor, QStringLiteral("B"), Qt::Key_Right, Qt::ControlModifier);
        EXPECT_FALSE(AEditor->Action(QStringLiteral("actRight"))->isEnabled());
        EXPECT_EQ(AEditor->Table()->RecordCount(), 2);
        // A new group named like a sibling is refused and dropped.
        AEditor->findChild<QToolButton*>(QStringLiteral("btnNewGroup"))->click();
        VB_TRY_VERIFY(qobject_cast<QLineEdit*>(AEditor->focusWidget()));
        // "a" matches the sibling "A" when case is ignored; the name is refused with one box and
        // the new row is dropped.
        QTest::keyClicks(AEditor->focusWidget(), QStringLiteral("a"));
        QTest::keyClick(AEditor->focusWidget(), Qt::Key_Return);
        VB_TRY_COMPARE(AEditor->Table()->RecordCount(), 2);
        ASSERT_EQ(Boxes.Count(), 1);
        // A new group with a fresh name lands after the current one.
        KeyOnGroup(AEditor, QStringLiteral("B"), Qt::Key_End);
        AEditor->findChild<QToolButton*>(QStringLiteral("btnNewGroup"))->click();
        VB_TRY_VERIFY(qobject_cast<QLineEdit*>(AEditor->focusWidget()));
        QTest::keyClicks(AEditor->focusWidget(), QStringLiteral("C"));
        QTest::keyClick(AEditor->focusWidget(), Qt::Key_Return);
        VB_TRY_COMPARE(AEditor->Table()->RecordCount(), 3);
        Click(AEditor->findChild<QPushButton*>(QStringLiteral("btnOk")));
    });
    EXPECT_EQ(flat.GroupItems, QStringLiteral("A;B;C"));

    // A tree: groups move between levels; only leaves can be deleted.
    TCustomGroupEditorRec tree;
    tree.DataType = uftCustGroup;
    // Starting tree: A with child B, then C and D at the top level.
    tree.GroupItems = QStringLiteral("A\\B;C;D");
    // Answers the confirmation for deleting the leaf D.
    Boxes.Queue(mrYes);
    RunGroupEditor(tree, [](TCustomGroupEditor* AEditor) {
        // The levels show: B is indented under A, C and D are not.
        auto* view = AEditor->findChild<QTreeView*>(QStringLiteral("tvGroups"));
        const int nameCol = AEditor->Table()->FieldIndex(QStringLiteral("FC_GRPNAME"));
        const auto left = [&](const char* AName) {
            return view->visualRect(CellOf(view, QString::fromLatin1(AName), nameCol)).left();
        };
        EXPECT_GT(left("B"), left("A"));
        EXPECT_EQ(left("C"), left("A"));
        // A has a child, so Delete leaves all four records in place.
        KeyOnGroup(AEditor, QStringLiteral("A"), Qt::Key_Delete);
        EXPECT_EQ(AEditor->Table()->RecordCount(), 4);
        // Indenting C makes it A's last child, which gives A\B;A\C;D.
        KeyOnGroup(AEditor, QStringLiteral("C"), Qt::Key_Right, Qt::ControlModifier);  // under A, after B
        // Outdenting B makes it follow its old parent A, which gives A\C;B;D.
        KeyOnGroup(AEditor, QStringLiteral("B"), Qt::Key_Left, Qt::ControlModifier);   // between A and D
        // D is a leaf, so deleting it asks for confirmation and the queued mrYes confirms it.
        KeyOnGroup(AEditor, QStringLiteral("D"), Qt::Key_Delete);
        Click(AEditor->findChild<QPushButton*>(QStringLiteral("btnOk")));
    });
    EXPECT_EQ(tree.GroupItems, QStringLiteral("A\\C;B"));
    EXPECT_EQ(Boxes.Count(), 2);  // the one delete asked
}
