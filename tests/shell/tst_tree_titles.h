#pragma once
// Finding a node of a tree by its title and clicking its row, as the user
// selects it.

#include <gtest/gtest.h>

#include <QTest>
#include <QTreeView>

#include "common/ui/tree/bwVirtualTrees.h"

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
