// The kenbase manager frame driven as a user would: pick the owner kind,
// click rows, type into the detail and save.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/tools/kbmanager/ui/tsKenbaseMngrFrame.h"
#include "tst_kenbase_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

class KenbaseMngrFrameTest : public KenbaseFixture {
protected:
    void SetUp() override
    {
        KenbaseFixture::SetUp();
        auto* box = new QVBoxLayout(&FWindow);
        FFrame = new TKenbaseMngrFrame;
        box->addWidget(FFrame);
        FWindow.resize(700, 600);
        FWindow.show();
        FWindow.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow));
    }
    void TearDown() override
    {
        delete FFrame;
        KenbaseFixture::TearDown();
    }

    template <class T>
    T* Ctrl(const char* AName)
    {
        T* ctrl = FFrame->findChild<T*>(QString::fromLatin1(AName));
        EXPECT_NE(ctrl, nullptr) << AName;
        return ctrl;
    }
    void ClickRow(int ARow)
    {
        auto* grid = Ctrl<QTableView>("dbgDBNav");
        const QRect cell = grid->visualRect(grid->model()->index(ARow, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }
    void TypeName(const QString& AText)
    {
        auto* name = Ctrl<QLineEdit>("edtName");
        name->selectAll();
        QTest::keyClicks(name, AText);
    }

    QWidget FWindow;
    TKenbaseMngrFrame* FFrame = nullptr;
};

TEST_F(KenbaseMngrFrameTest, EditsAreSavedWhenMovingRowsAndOnlyIdentityChangesReachTheKenbase)
{
    // "Others" comes first and is empty: nothing is bound, nothing editable.
    EXPECT_EQ(FFrame->CurrentId(), 0);
    EXPECT_TRUE(Ctrl<QLineEdit>("edtName")->isReadOnly());
    EXPECT_FALSE(Ctrl<QComboBox>("cbbThreshod")->isEnabled());

    QTest::mouseClick(Ctrl<QRadioButton>("rdgDbOwner1"), Qt::LeftButton);
    ASSERT_EQ(Ctrl<QTableView>("dbgDBNav")->model()->rowCount(), 2);
    EXPECT_EQ(FFrame->CurrentId(), FIdA);
    EXPECT_EQ(Ctrl<QLineEdit>("edtVersion")->text(), "v1.00");
    EXPECT_EQ(Ctrl<QComboBox>("cbbThreshod")->currentText(), "1 MB");

    TypeName("Alpha two");
    ClickRow(1);
    EXPECT_EQ(FFrame->CurrentId(), FIdB);
    EXPECT_EQ(Reg(FIdA, "FC_NAME").toString(), "Alpha two");
    EXPECT_EQ(KenbaseOwn("alpha.tkb", "FC_NAME").toString(), "Alpha two");
    EXPECT_EQ(Ctrl<QTableView>("dbgDBNav")->model()->index(0, 0).data().toString(), "Alpha two");

    // Only the threshold: the registry changes, the kenbase's own record not.
    auto* threshold = Ctrl<QComboBox>("cbbThreshod");
    threshold->setFocus();
    QTest::keyClick(threshold, Qt::Key_Up);
    QTest::keyClick(threshold, Qt::Key_Up);
    EXPECT_EQ(threshold->currentText(), "256 KB");
    QTest::mouseClick(Ctrl<QPushButton>("btnSave"), Qt::LeftButton);
    EXPECT_EQ(Reg(FIdB, "FN_ESTHRESHOD").toLongLong(), 262144);
    EXPECT_EQ(KenbaseOwn("beta.tkb", "FN_ESTHRESHOD").toLongLong(), DefaultExtStgThreshold);
    EXPECT_FALSE(FFrame->Modified());

    // Switching the owner kind keeps the edits too; coming back shows them.
    TypeName("Beta two");
    QTest::mouseClick(Ctrl<QRadioButton>("rdgDbOwner3"), Qt::LeftButton);
    EXPECT_EQ(Reg(FIdB, "FC_NAME").toString(), "Beta two");
    EXPECT_EQ(Ctrl<QTableView>("dbgDBNav")->model()->rowCount(), 1);
    QTest::mouseClick(Ctrl<QRadioButton>("rdgDbOwner1"), Qt::LeftButton);
    ClickRow(1);
    EXPECT_EQ(Ctrl<QLineEdit>("edtName")->text(), "Beta two");
}

TEST_F(KenbaseMngrFrameTest, BuildNumberFollowsPublishedRecordsAndReadOnlyRowsRefuseEdits)
{
    Publish(FIdA, {3, 7});
    Exec("update TB_DBSMRY set FB_READONLY=1 where FN_DBSID=?", {FIdB});

    QTest::mouseClick(Ctrl<QRadioButton>("rdgDbOwner1"), Qt::LeftButton);
    QTest::mouseClick(Ctrl<QToolButton>("btnCalcBuildNo"), Qt::LeftButton);
    EXPECT_EQ(Ctrl<QLineEdit>("edtBuildNo")->text(), "8");
    QTest::mouseClick(Ctrl<QPushButton>("btnSave"), Qt::LeftButton);
    EXPECT_EQ(Reg(FIdA, "FN_BUILDNUM").toInt(), 8);

    // A kenbase registered read-only: the name refuses typing, the
    // threshold stays open, the build number is not calculated.
    ClickRow(1);
    EXPECT_TRUE(FFrame->TotalReadOnly());
    TypeName("changed");
    EXPECT_EQ(Ctrl<QLineEdit>("edtName")->text(), "beta");
    EXPECT_TRUE(Ctrl<QComboBox>("cbbThreshod")->isEnabled());
    // Beta has no published record, so a calculation would give 1.
    Exec("update TB_DBSMRY set FN_BUILDNUM=5 where FN_DBSID=?", {FIdB});
    QTest::mouseClick(Ctrl<QRadioButton>("rdgDbOwner3"), Qt::LeftButton);
    QTest::mouseClick(Ctrl<QRadioButton>("rdgDbOwner1"), Qt::LeftButton);
    ClickRow(1);
    QTest::mouseClick(Ctrl<QToolButton>("btnCalcBuildNo"), Qt::LeftButton);
    EXPECT_EQ(Ctrl<QLineEdit>("edtBuildNo")->text(), "5");
    EXPECT_FALSE(FFrame->Modified());
}

}  // namespace
