#pragma once
// Checks that a grid or tree shows every column at least as wide as its
// header caption, and that the captions are texts a user reads.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>
#include <QTreeView>

inline void ExpectColumnsFitCaptions(QAbstractItemView* AView, const char* AName, int AMinShown = 2)
{
    ASSERT_NE(AView, nullptr) << AName;
    auto* table = qobject_cast<QTableView*>(AView);
    auto* tree = qobject_cast<QTreeView*>(AView);
    ASSERT_TRUE(table || tree) << AName;
    QHeaderView* header = table ? table->horizontalHeader() : tree->header();
    int shown = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        ++shown;
        const QString caption = AView->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_FALSE(caption.isEmpty() || caption.contains(u'\\')) << AName << " " << caption.toStdString();
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << AName << " " << caption.toStdString();
    }
    EXPECT_GE(shown, AMinShown) << AName;
}
