#pragma once
// The main window with its document navigator, shown as the program shows
// it; finding a node of a tree by its title and clicking its row, as the
// user selects it; a fixture of the window over a notebase with a kenbase.

#include <gtest/gtest.h>

#include <QTest>
#include <QTreeView>
#include <memory>

#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/notebase/tsNotebaseDM.h"
#include "tst_shell_fixture.h"
#include "tst_tab_doubles.h"

// Makes, shows and activates the main window (the navigator's frame maker
// registered first); its navigator and tree.
inline void ShowNavWindow(std::unique_ptr<TTesselForm>& AForm, TDocNavFrame*& ANav, QTreeView*& ATree)
{
    AForm = std::make_unique<TTesselForm>();
    AForm->resize(1200, 800);
    AForm->show();
    AForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(AForm.get(), WaitGuardMs));
    ANav = AForm->findChild<TDocNavFrame*>("DocNavFrame");
    ASSERT_TRUE(ANav);
    ATree = ANav->findChild<QTreeView*>("vstDocTree");
    ASSERT_TRUE(ATree);
}

// The first loaded node titled ATitle (column 0), invalid when none.
inline QModelIndex FindTitle(QTreeView* ATree, const QString& ATitle)
{
    return TVirtualTreeHelper::FindNode(ATree, QModelIndex(), false,
                                        [&](const QModelIndex& AIndex) { return AIndex.data().toString() == ATitle; });
}

inline void ClickTitle(QTreeView* ATree, const QString& ATitle)
{
    const QModelIndex index = FindTitle(ATree, ATitle);
    ASSERT_TRUE(index.isValid()) << ATitle.toStdString();
    ATree->scrollTo(index);
    QTest::mouseClick(ATree->viewport(), Qt::LeftButton, {}, ATree->visualRect(index).center());
    ASSERT_EQ(ATree->currentIndex().siblingAtColumn(0), index) << ATitle.toStdString();
}

// The main window over a new notebase whose root holds a link to a new
// kenbase ("Kenbase"), then "Notes" and "Last", with the content-tab doubles
// in place. Exceptions that guarded entry points let escape land in Errors
// instead of a report; a test that expects one takes it from there, and
// any left at the end fail the test.
class KenbaseNavTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        Doubles = std::make_unique<TTabDoubles>();
        OpenNewNotebase();
        Kb = NewKenbase("kb.tkb");
        NB()->NewLinkNode(0, 1000, "Kenbase", Kb, 0);
        Notes = NB()->NewKenNode(0, 2000, "Notes", 1);
        NB()->NewKenNode(0, 3000, "Last", 1);
        TDocNavFrame::RegisterFrameMaker();
        ASSERT_NO_FATAL_FAILURE(ShowNavWindow(Form, Nav, Tree));
        TAB_TRY(Find("Notes").isValid());
        FPrevHook = SetExceptionHook([this](std::exception_ptr AExc) {
            try {
                std::rethrow_exception(AExc);
            } catch (const EbwException& e) {
                Errors << e.Message();
            } catch (const std::exception& e) {
                Errors << QString::fromUtf8(e.what());
            }
        });
    }
    void TearDown() override
    {
        SetExceptionHook(FPrevHook);
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
        TQuarnForm::SetModalRunner(nullptr);
        Form.reset();
        TTesselForm::SetFrameMaker(TTesselForm::nfDocNav, nullptr);
        Doubles.reset();
        ShellTest::TearDown();
    }

    TNotebaseDM* NB() const { return TNotebaseDM::Instance(); }
    // A new kenbase registered in the notebase; its GUID.
    QUuid NewKenbase(const QString& AName)
    {
        const qint64 row = NB()->NewKenbase(Path(AName));
        return QUuid::fromString(TSQLDataBaseHelper::QueryValue(
                                     *NB()->Docbase(), "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {}, {row})
                                     .toString());
    }
    QModelIndex Find(const QString& ATitle) const { return FindTitle(Nav->DocTree(), ATitle); }

    std::unique_ptr<TTabDoubles> Doubles;
    std::unique_ptr<TTesselForm> Form;
    TDocNavFrame* Nav = nullptr;
    QTreeView* Tree = nullptr;
    QUuid Kb;
    qint32 Notes = 0;
    QStringList Errors;
    TExceptionHook FPrevHook;
};
