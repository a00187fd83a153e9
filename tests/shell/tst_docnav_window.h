#pragma once
// The main window with its document navigator, shown as the program shows
// it; finding a node of a tree by its title and clicking its row, as the
// user selects it.

#include <gtest/gtest.h>

#include <QTest>
#include <QTreeView>
#include <memory>

#include "common/ui/tree/bwVirtualTrees.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/main/ui/tsTesselFm.h"

// Makes, shows and activates the main window (the navigator's frame maker
// registered first); its navigator and tree.
inline void ShowNavWindow(std::unique_ptr<TTesselForm>& AForm, TDocNavFrame*& ANav, QTreeView*& ATree)
{
    AForm = std::make_unique<TTesselForm>();
    AForm->resize(1200, 800);
    AForm->show();
    AForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(AForm.get()));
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
