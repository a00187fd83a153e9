// The user-field page: editors built from a base's configuration, values
// typed, saved and shown again, recent values, the group drop-down, the
// operations menu, and bases whose configuration is refused.

#include "support/GuiTry.h"
#include "tst_userfld_fixture.h"

#include <QLabel>
#include <QMenu>
#include <QTreeView>

#include "common/ui/util/bwSysUi.h"
#include "common/base/bwMlsText.h"
#include "editor/userfld/ui/tsValueListForm.h"

namespace {

// Field type and the text a user types into it, with what the column holds
// afterwards and what a reopened page shows.
struct TTypedValue {
    int Type;
    const char* Typed;
    // Column text after SaveContent; floats are rounded to four decimals, so 3.14159 becomes
    // 3.1416.
    const char* Stored;
    const char* Shown;
};

// The array index is also the field number configured below, so fields 8 and 9 stay unconfigured.
const TTypedValue STypedValues[] = {
    {uftInteger, "-42", "-42", "-42"},
    {uftFloat, "3.14159", "3.1416", "3.1416"},
    {uftText, "plain; text", "plain; text", "plain; text"},
    {uftDate, "2016-04-24", "2016-04-24", "2016-04-24"},
    {uftTime, "13:05:09", "13:05:09", "13:05:09"},
    {uftDateTime, "2016-04-24 13:05:09", "2016-04-24 13:05:09", "2016-04-24 13:05:09"},
    {uftPath, "/home/u/a file.txt", "/home/u/a file.txt", "/home/u/a file.txt"},
    {uftCustGroup, "A\\C", "A\\C", "A\\C"},
};

}  // namespace

TEST_F(UserFldTest, EachTypeTakesTypedValuesAndShowsThemAgain)
{
    // Float text is shown and read in the default locale, so the C locale keeps the decimal point.
    QLocale::setDefault(QLocale::c());
    for (int i = 0; i < int(std::size(STypedValues)); ++i)
        Configure(i, STypedValues[i].Type, SqlNull(), i == 0 ? QStringLiteral("Count") : QString());
    FFrame->OpenContent(&NB(), FNode);
    EXPECT_EQ(FFrame->Label(0)->text(), QStringLiteral("Count"));
    EXPECT_EQ(FFrame->Label(3)->text(), QStringLiteral("User Field3"));
    // The label is the editor's buddy, so its mnemonic moves focus to the editor.
    EXPECT_EQ(FFrame->Label(3)->buddy(), FFrame->Editor(3));
    EXPECT_EQ(FFrame->FirstUFEditor(), FFrame->Editor(0));
    // Text and group fields get combo boxes for their recent list and group drop-down; Line()
    // reaches the line edit inside them.
    EXPECT_TRUE(qobject_cast<QComboBox*>(FFrame->Editor(2)));
    EXPECT_TRUE(qobject_cast<QComboBox*>(FFrame->Editor(7)));
    // Editor rows sit 23 pixels apart from y 5 at x 82, so row 4 is at (82, 97).
    EXPECT_EQ(FFrame->Editor(4)->geometry().topLeft(), QPoint(82, 5 + 23 * 4));

    for (int i = 0; i < int(std::size(STypedValues)); ++i)
        Type(i, QString::fromUtf8(STypedValues[i].Typed));
    // Typing alone marks the frame modified; a successful SaveContent returns true and clears the
    // flag.
    EXPECT_TRUE(FFrame->Modified());
    ASSERT_TRUE(FFrame->SaveContent());
    EXPECT_FALSE(FFrame->Modified());
    for (int i = 0; i < int(std::size(STypedValues)); ++i)
        EXPECT_EQ(Column(i), QString::fromUtf8(STypedValues[i].Stored)) << STypedValues[i].Type;
    // Field 8 was neither configured nor typed into, so its column stays NULL.
    EXPECT_EQ(Column(8), QStringLiteral("<null>"));

    // A second node shows nothing; back on the first, everything returns.
    const qint32 other = NB().NewKenNode(0, 200, QStringLiteral("other"), 1);
    // Opening another node straight after the save shows an empty editor for each of the
    // UserFieldCount fields.
    FFrame->OpenContent(&NB(), other);
    for (int i = 0; i < UserFieldCount; ++i)
        EXPECT_TRUE(Line(i)->text().isEmpty()) << i;
    FFrame->CloseContent(true);
    FFrame->OpenContent(&NB(), FNode);
    // Loading stored values does not count as an edit.
    EXPECT_FALSE(FFrame->Modified());
    for (int i = 0; i < int(std::size(STypedValues)); ++i)
        EXPECT_EQ(Line(i)->text(), QString::fromUtf8(STypedValues[i].Shown)) << STypedValues[i].Type;
}

TEST_F(UserFldTest, OnlyEditedFieldsAreWrittenAndBadValuesAreRefused)
{
    Configure(0, uftInteger);
    Configure(1, uftDate);
    // Column 0 gets a text that is no integer and column 1 one that is no date, written directly
    // to the table.
    Exec(QStringLiteral("update TB_KENNODE set FC_USERFIELD0='3.5', FC_USERFIELD1='keep' where FN_NODEID=?"), {FNode});
    FFrame->OpenContent(&NB(), FNode);
    // Texts that are no value of their type show empty ...
    EXPECT_TRUE(Line(0)->text().isEmpty());
    EXPECT_TRUE(Line(1)->text().isEmpty());
    EXPECT_FALSE(FFrame->Modified());
    // ... and stay as they are while the user does not touch them.
    Type(2, QStringLiteral("other"));
    // Only field 2 was edited, so the save leaves the unreadable texts in columns 0 and 1
    // untouched.
    ASSERT_TRUE(FFrame->SaveContent());
    EXPECT_EQ(Column(0), QStringLiteral("3.5"));
    EXPECT_EQ(Column(1), QStringLiteral("keep"));
    EXPECT_EQ(Column(2), QStringLiteral("other"));

    // An incomplete date is shown to the user and nothing is written.
    Type(1, QStringLiteral("2016-04"));
    Type(2, QStringLiteral("changed"));
    // SaveContent refuses the whole save: one message box names the bad text, field 2's new value
    // is not written either, and the frame stays modified.
    EXPECT_FALSE(FFrame->SaveContent());
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_TRUE(Boxes.Boxes().at(0).Text.contains(QStringLiteral("2016-04")));
    EXPECT_EQ(Column(2), QStringLiteral("other"));
    EXPECT_TRUE(FFrame->Modified());

    // Emptied fields are written as NULL.
    Type(1, QString());
    // With the date emptied the save succeeds, writing NULL for field 1 together with the change
    // to field 2 held back before.
    ASSERT_TRUE(FFrame->SaveContent());
    EXPECT_EQ(Column(1), QStringLiteral("<null>"));
    EXPECT_EQ(Column(2), QStringLiteral("changed"));
}

TEST_F(UserFldTest, TypedTextValuesBecomeTheRecentList)
{
    // FC_VL of a text field holds its recent list, which fills the combo box items.
    Configure(0, uftText, QStringLiteral("Blue;Green"));
    FFrame->OpenContent(&NB(), FNode);
    auto* combo = qobject_cast<QComboBox*>(FFrame->Editor(0));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->count(), 2);
    const auto vl = [this] { return Value(QStringLiteral("select FC_VL from TB_UFCFG where FC_FLDNAME='FC_USERFIELD0'")); };

    // Leaving the editor pushes the value into FC_VL at once, without SaveContent, and the combo
    // lists it first.
    Type(0, QStringLiteral("Red"));
    EXPECT_EQ(vl().toString(), QStringLiteral("Red;Blue;Green"));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Red"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("Red"));

    // The value already first changes nothing in the base.
    const qint64 version = TSQLDataBaseHelper::LastAltVer(DB());
    Type(0, QStringLiteral("Red"));
    EXPECT_EQ(TSQLDataBaseHelper::LastAltVer(DB()), version);

    for (const char* colour : {"c1", "c2", "c3", "c4", "c5", "c6"})
        Type(0, QString::fromLatin1(colour));
    // Only eight entries are kept, so the six new values push out Green.
    EXPECT_EQ(vl().toString(), QStringLiteral("c6;c5;c4;c3;c2;c1;Red;Blue"));
    Type(0, QStringLiteral("blue"));
    // "blue" matches "Blue" without case, so Blue leaves the list instead of the oldest entry, and
    // Red stays.
    EXPECT_EQ(vl().toString(), QStringLiteral("blue;c6;c5;c4;c3;c2;c1;Red"));

    // Picking from the drop-down list counts as entering the value.
    QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier);
    VB_TRY_VERIFY(combo->view()->isVisible());
    // End moves to the last item, Red, and Return picks it, which pushes Red back to the front
    // like a typed value.
    QTest::keyClick(combo->view(), Qt::Key_End);
    QTest::keyClick(combo->view(), Qt::Key_Return);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Red"));
    EXPECT_EQ(vl().toString(), QStringLiteral("Red;blue;c6;c5;c4;c3;c2;c1"));
    ASSERT_TRUE(FFrame->SaveContent());
    EXPECT_EQ(Column(0), QStringLiteral("Red"));
}

TEST_F(UserFldTest, GroupDropDownStartsAtTheFieldsPathAndReturnsTheChosenOne)
{
    Configure(5, uftCustGroup, QStringLiteral("A\\B;A\\C;D"));
    // Stored in lower case; the drop-down finds it without case and shows the table's spelling
    // A\C.
    Exec(QStringLiteral("update TB_KENNODE set FC_USERFIELD5='a\\c' where FN_NODEID=?"), {FNode});
    FFrame->OpenContent(&NB(), FNode);
    auto* combo = qobject_cast<QComboBox*>(FFrame->Editor(5));
    ASSERT_TRUE(combo);

    QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier);
    // A group field opens TValueListForm with its tree, not the combo box's own list.
    TValueListForm* form = FFrame->ValueListForm();
    ASSERT_TRUE(form);
    VB_TRY_VERIFY(form->isVisible());
    EXPECT_EQ(form->CurValue(), QStringLiteral("A\\C"));
    QTreeView* tree = form->Tree();
    // Row 1 at the top level is D, after A at row 0.
    const QModelIndex d = tree->model()->index(1, tree->currentIndex().column());
    ASSERT_EQ(d.data().toString(), QStringLiteral("D"));
    // C shows as A's child, indented.
    EXPECT_GT(tree->visualRect(tree->currentIndex()).left(), tree->visualRect(d).left());
    // A view reports a double click only on the item the press went to, as
    // a person's first click does.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(d).center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(d).center());
    // A double click picks the item, closes the form and puts the chosen path into the editor as
    // an edit.
    VB_TRY_VERIFY(!form->isVisible());
    EXPECT_EQ(combo->currentText(), QStringLiteral("D"));
    EXPECT_TRUE(FFrame->Modified());
    ASSERT_TRUE(FFrame->SaveContent());
    EXPECT_EQ(Column(5), QStringLiteral("D"));

    // Read-only: the choice is refused with a beep.
    FFrame->SetReadOnly(true);
    TBeepCounter beeps;
    QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier);
    // The form still opens when read-only; only the choice is refused, leaving the value and the
    // modified flag as they were.
    VB_TRY_VERIFY(form->isVisible());
    QTest::keyClick(form->Tree(), Qt::Key_Up);
    QTest::keyClick(form->Tree(), Qt::Key_Return);
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(combo->currentText(), QStringLiteral("D"));
    EXPECT_FALSE(FFrame->Modified());
}

TEST_F(UserFldTest, OperationsMenuFollowsTypeAndReadOnly)
{
    Configure(0, uftText);
    Configure(1, uftPath);
    Configure(2, uftInteger);
    FFrame->OpenContent(&NB(), FNode);
    // Lists the visible menu actions for an editor by object name, adding "-" to disabled ones,
    // then hides the menu again.
    const auto visible = [this](int AIndex) {
        FFrame->EditButton(AIndex)->trigger();
        QStringList names;
        for (QAction* action : FFrame->OperationsMenu()->actions())
            if (action->isVisible())
                names << action->objectName() + (action->isEnabled() ? "" : "-");
        FFrame->OperationsMenu()->hide();
        return names;
    };
    // The operations button tells what it is, unlike the drop-down arrow.
    EXPECT_EQ(FFrame->EditButton(0)->toolTip(), MlsText("406\\UFOperations"));
    EXPECT_NE(FFrame->EditButton(0)->toolTip(), "406\\UFOperations");
    // A text field offers web and mail actions; the path field below offers file info and folder
    // browsing instead.
    EXPECT_EQ(visible(0), (QStringList{"actPickdFileName", "actPickFolderName", "actBrowseURL", "actSendMail",
                                       "actClear", "actUFSetting"}));
    EXPECT_EQ(visible(1), (QStringList{"actPickdFileName", "actFileInfo", "actPickFolderName", "actBrowseFolder",
                                       "actClear", "actUFSetting"}));
    FFrame->SetReadOnly(true);
    // Read-only leaves only the setting action usable: clear stays visible but disabled, and the
    // editor itself turns read-only.
    EXPECT_EQ(visible(2), (QStringList{"actClear-", "actUFSetting"}));
    EXPECT_TRUE(Line(2)->isReadOnly());

    FFrame->SetReadOnly(false);
    // SetNameAsker replaces the file and folder dialogs and returns the asker it replaced, which
    // is put back further down.
    const auto previous = TUserFldFrame::SetNameAsker([](bool AFolder, const QString&) {
        return AFolder ? QStringLiteral("/picked/folder") : QStringLiteral("/picked/file.txt");
    });
    Operate(1, "actPickdFileName");
    EXPECT_EQ(Line(1)->text(), QStringLiteral("/picked/file.txt"));
    Operate(0, "actPickFolderName");
    EXPECT_EQ(Line(0)->text(), QStringLiteral("/picked/folder"));
    // A name picked into a text field counts as entered, so it also becomes the first recent
    // value.
    EXPECT_EQ(Value(QStringLiteral("select FC_VL from TB_UFCFG where FC_FLDNAME='FC_USERFIELD0'")).toString(),
              QStringLiteral("/picked/folder"));
    Operate(0, "actClear");
    EXPECT_TRUE(Line(0)->text().isEmpty());
    TUserFldFrame::SetNameAsker(previous);
    // Clearing emptied field 0, so the save writes NULL there while field 1 keeps the picked file
    // name.
    ASSERT_TRUE(FFrame->SaveContent());
    EXPECT_EQ(Column(0), QStringLiteral("<null>"));
    EXPECT_EQ(Column(1), QStringLiteral("/picked/file.txt"));
}

TEST_F(UserFldTest, BrowsingOpensWebAddressesOnly)
{
    QList<QUrl> opened;
    // The shell runner hook records each address instead of opening it; the one it replaced is
    // restored at the end.
    const auto previous = SetShellRunner([&](const TShellRequest& ARequest) {
        opened << ARequest.Url;
        return true;
    });
    FFrame->OpenContent(&NB(), FNode);
    const struct {
        const char* Text;
        bool Opens;
    } cases[] = {{"https://example.org/a?b=1", true}, {"http://example.org", true},  {"file:///etc/passwd", false},
                 {"/usr/bin/xterm", false},            {"ftp://example.org/x", false}, {"javascript:alert(1)", false},
                 {"mailto:a@b.c", false},              {"", false}};
    // Only http and https addresses reach the shell; any other scheme, a bare path or empty text
    // produces one beep and no request.
    for (const auto& c : cases) {
        opened.clear();
        TBeepCounter beeps;
        // setText fills the editor directly, without typing.
        Line(0)->setText(QString::fromLatin1(c.Text));
        Operate(0, "actBrowseURL");
        EXPECT_EQ(opened.size(), c.Opens ? 1 : 0) << c.Text;
        EXPECT_EQ(beeps.Count(), c.Opens ? 0 : 1) << c.Text;
    }
    SetShellRunner(previous);
}

TEST_F(UserFldTest, ForeignBaseWithHostileOrIncompleteConfigurationIsRefused)
{
    // NewKenbase registers and opens a second base whose TB_UFCFG is configured separately.
    TDocbaseDM* kenbase = NewKenbase();
    ASSERT_TRUE(kenbase);
    const qint32 node = kenbase->NewKenNode(0, 100, QStringLiteral("kn"), 1);
    Configure(0, uftText, SqlNull(), QStringLiteral("Mine"), kenbase);
    FFrame->OpenContent(kenbase, node);
    EXPECT_EQ(FFrame->Label(0)->text(), QStringLiteral("Mine"));
    FFrame->CloseContent(true);

    // Each case damages the kenbase configuration: a field name carrying SQL text, a column that
    // is no user field, a duplicate field name, or a missing row.
    const struct {
        const char* Sql;
    } cases[] = {
        {"update TB_UFCFG set FC_FLDNAME='FC_TITLE=''x'',FC_USERFIELD0' where FC_FLDNAME='FC_USERFIELD0'"},
        {"update TB_UFCFG set FC_FLDNAME='FC_TITLE' where FC_FLDNAME='FC_USERFIELD0'"},
        {"update TB_UFCFG set FC_FLDNAME='FC_USERFIELD1' where FC_FLDNAME='FC_USERFIELD0'"},
        {"delete from TB_UFCFG where FC_FLDNAME='FC_USERFIELD9'"},
    };
    for (const auto& c : cases) {
        // Each case is rolled back afterwards, so every case starts from the sound configuration.
        DB(kenbase).TransactionBegin();
        Exec(QString::fromLatin1(c.Sql), {}, kenbase);
        try {
            // OpenContent must throw EVerifyException; reaching the next line means the damaged
            // configuration was accepted.
            FFrame->OpenContent(kenbase, node);
            ADD_FAILURE() << "accepted: " << c.Sql;
        } catch (const EVerifyException& e) {
            if (QByteArray(c.Sql).startsWith("delete"))
                EXPECT_EQ(e.Message(), QStringLiteral("user field count is Invalid!"));
        }
        // After the refusal the frame holds no base, and SaveContent succeeds with nothing to
        // write.
        EXPECT_EQ(FFrame->Docbase(), nullptr) << c.Sql;
        EXPECT_TRUE(FFrame->SaveContent());
        DB(kenbase).RollBack();
    }
    // The node title is unchanged, so no refused field name was used for a write.
    EXPECT_EQ(Value(QStringLiteral("select FC_TITLE from TB_KENNODE where FN_NODEID=?"), {node}, kenbase).toString(),
              QStringLiteral("kn"));
    // The base is refused until it is sound again; then it opens.
    FFrame->OpenContent(kenbase, node);
    EXPECT_EQ(FFrame->Docbase(), kenbase);
    Type(0, QStringLiteral("kv"));
    ASSERT_TRUE(FFrame->SaveContent());
    EXPECT_EQ(Column(0, node, kenbase), QStringLiteral("kv"));
}

TEST_F(UserFldTest, EachBaseShowsItsOwnConfiguration)
{
    TDocbaseDM* kenbase = NewKenbase();
    const qint32 node = kenbase->NewKenNode(0, 100, QStringLiteral("kn"), 1);
    Configure(0, uftInteger, SqlNull(), QStringLiteral("InNotebase"));
    Configure(0, uftCustGroup, SqlNull(), QStringLiteral("InKenbase"), kenbase);
    FFrame->OpenContent(&NB(), FNode);
    EXPECT_EQ(FFrame->Label(0)->text(), QStringLiteral("InNotebase"));
    EXPECT_TRUE(qobject_cast<QLineEdit*>(FFrame->Editor(0)));
    FFrame->OpenContent(kenbase, node);
    EXPECT_EQ(FFrame->Label(0)->text(), QStringLiteral("InKenbase"));
    EXPECT_TRUE(qobject_cast<QComboBox*>(FFrame->Editor(0)));

    // A moved node is only re-pointed: the next save goes to the new place.
    Type(0, QStringLiteral("G"));
    const qint32 moved = NB().NewKenNode(0, 300, QStringLiteral("moved"), 1);
    // SetUserFieldOwner only changes where the pending edit goes: the save writes the typed G to
    // the notebase node and leaves the kenbase node NULL.
    FFrame->SetUserFieldOwner(&NB(), moved);
    ASSERT_TRUE(FFrame->SaveContent());
    EXPECT_EQ(Column(0, moved), QStringLiteral("G"));
    EXPECT_EQ(Column(0, node, kenbase), QStringLiteral("<null>"));
}
