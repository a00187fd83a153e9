// The import list's rules without a window: styles from the extension and the
// folder scope, folder consistency before an import, and the style actions.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "editor/tools/import/tsImportList.h"

namespace {

class ImportListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Styles.Set("txt", isAsRvf);
        Styles.Set("png", isAsImg);
        for (const char* name : {"top/a.txt", "top/b.zzq", "top/sub/c.png", "top/none/d.zzq"}) {
            const QString path = Dir.filePath(QString::fromLatin1(name));
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    // "name=style" of every row in list order.
    QStringList Rows(const TImportList& AList) const
    {
        QStringList out;
        for (const TFileNodeData* row : AList.PreOrder())
            out << QStringLiteral("%1=%2").arg(row->Title).arg(row->ImportStyle);
        return out;
    }

    QTemporaryDir Dir;
    TExtStyleTable Styles;
};

TEST_F(ImportListTest, ConsistencyKeepsFoldersWithImportableEntriesOnly)
{
    TImportList list(Styles);
    const auto folders = list.AddRoots({Dir.filePath("top")});
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_TRUE(list.LoadAllFolders({}));
    EXPECT_EQ(Rows(list), QStringList({"top=1", "none=1", "d=0", "sub=1", "c=3", "a=1", "b=0"}));
    // A folder set to "no import" comes back when something below it imports.
    folders[0]->ImportStyle = isNoImport;
    list.ConsistAll();
    list.DeleteNoImport();
    EXPECT_EQ(Rows(list), QStringList({"top=1", "sub=1", "c=3", "a=1"}));
}

TEST_F(ImportListTest, StyleActionsOverSubtreesAndTheWholeList)
{
    TImportList list(Styles);
    TFileNodeData* top = list.AddRoots({Dir.filePath("top")})[0];
    ASSERT_TRUE(list.LoadAllFolders({}));
    list.SetImpAll(top);
    EXPECT_EQ(Rows(list), QStringList({"top=1", "none=1", "d=99", "sub=1", "c=3", "a=1", "b=99"}));
    list.SetImpNone(top->Children[0].get());
    list.SetImpDefault(top->Children[1].get());
    EXPECT_EQ(Rows(list), QStringList({"top=1", "none=0", "d=0", "sub=1", "c=3", "a=1", "b=99"}));
    // Entries read later below a folder follow the scope it hands on.
    EXPECT_EQ(top->Children[0]->DesScope, disNone);
    EXPECT_EQ(top->DesScope, disAll);
    TFileNodeData* b = top->Children.back().get();
    b->ImportStyle = isAsExt;
    list.CloneImpStyle(b);
    EXPECT_EQ(Rows(list).last(), "b=10");
    list.DelSameType(top->Children[1]->Children[0].get());
    EXPECT_EQ(Rows(list), QStringList({"top=1", "none=0", "d=10", "sub=1", "a=1", "b=10"}));
}

} // namespace
