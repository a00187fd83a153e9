// The open dialog's maintenance commands: Upgrade and Vacuum in the drop-down
// of the OK button, on the file the dialog names.

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include "common/sqlite/bwSQLite3.h"
#include "store/tst_old_layout.h"
#include "support/GuiTry.h"
#include "tst_shell_fixture.h"

namespace {

class PrepTnbMaintTest : public PrepTnbTest {
protected:
    QAction* Action(const char* AName) const { return Dialog->findChild<QAction*>(AName); }

    // Opens the OK button's drop-down with a click on its arrow and clicks
    // the entry inside the menu's own event loop. A disabled entry closes the
    // menu instead. Whether the entry was enabled.
    bool Pick(const char* AAction)
    {
        QAction* action = Action(AAction);
        bool enabled = false;
        QTimer::singleShot(0, Dialog.get(), [action, &enabled] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            enabled = action->isEnabled();
            if (enabled)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            else
                menu->close();
        });
        QTest::mouseClick(Dialog->findChild<QToolButton*>("btnGoArrow"), Qt::LeftButton);
        return enabled;
    }
    static QString Version(const QString& AFile)
    {
        TSQLDatabase db(AFile, true);
        return TSQLDataBaseHelper::GetCfgItem(db, "SV.NBT").toString();
    }
};

TEST_F(PrepTnbMaintTest, AnOldNotebaseIsUpgradedAndThenVacuumedFromTheDropDown)
{
    const QString file = Path("old.tnb");
    {
        TSQLDatabase db(file);
        db.Execute(QString::fromUtf8(kOldNotebase));
    }
    Ctl->TypeFileName(file);

    ASSERT_TRUE(Pick("actUpgrade"));
    EXPECT_TRUE(LastBoxText().startsWith("Upgrade Successfully: " + file)) << LastBoxText().toStdString();
    EXPECT_EQ(Version(file), "20160220");
    EXPECT_EQ(Version(file + ".bak"), "20150727");
    EXPECT_FALSE(QFileInfo::exists(file + ".tmp"));

    ASSERT_TRUE(Pick("actVacuum"));
    EXPECT_TRUE(LastBoxText().startsWith("Vacuum finished")) << LastBoxText().toStdString();
    EXPECT_EQ(Version(file), "20160220");
    // The backup is now the upgraded file the vacuum started from.
    EXPECT_EQ(Version(file + ".bak"), "20160220");
    EXPECT_EQ(Boxes.Count(), 2);
}

TEST_F(PrepTnbMaintTest, AFileThatIsNotThereIsNamedAndNothingIsDone)
{
    Ctl->TypeFileName("nothing.tnb");
    ASSERT_TRUE(Pick("actUpgrade"));
    ASSERT_EQ(Boxes.Count(), 1);
    // A relative name lies in the user-data folder, here the program folder.
    const QString expected = QFileInfo(Path("nothing.tnb")).absoluteFilePath();
    EXPECT_EQ(LastBoxText(), "The file or folder [" + expected + "]  does not exists");
    EXPECT_EQ(Ctl->FileName->currentText(), expected);
    EXPECT_FALSE(QFileInfo::exists(expected));
    EXPECT_FALSE(QFileInfo::exists(expected + ".tmp"));

    ASSERT_TRUE(Pick("actVacuum"));
    EXPECT_EQ(Boxes.Count(), 2);
    EXPECT_TRUE(LastBoxText().startsWith("The file or folder [")) << LastBoxText().toStdString();
}

TEST_F(PrepTnbMaintTest, TheCommandsAreOfferedInOpenModeOnly)
{
    const QString file = Path("nb.tnb");
    CreateBaseFromTemplate(TBaseTemplate::Notebase, file);
    Ctl->SelectTab(1);
    EXPECT_FALSE(Pick("actUpgrade"));
    EXPECT_FALSE(Pick("actVacuum"));
    Ctl->SelectTab(0);
    EXPECT_TRUE(Action("actUpgrade")->isEnabled());
    EXPECT_TRUE(Action("actVacuum")->isEnabled());
    EXPECT_EQ(Boxes.Count(), 0);
}

}  // namespace
