// The folder-anchor plan: masks, matching a folder against the stored
// shortcuts, re-linking, and writing the plan into a real notebase.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <climits>
#include <functional>
#include <sys/stat.h>

#include "common/base/bwLogger.h"

#include "common/sqlite/bwSQLite3.h"
#include "common/ui/progress/bwProgDlg.h"
#include "editor/tools/folderanchor/tsFldrAnchMapping.h"
#include "editor/tools/folderanchor/ui/tsFldrAnchCfgFm.h"
#include "editor/tools/folderanchor/ui/tsFileListFm.h"
#include <QListWidget>
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "support/GuiTry.h"
#include "support/TestSupport.h"
#include "tst_notebase_start.h"

using namespace FldrAnch;

// Drives TMaskFilter through one table: each row names an entry, says whether it is a folder, and
// gives the mode and newline-separated masks for that kind of entry only, so folder masks and file
// masks are tested apart.
TEST(FldrAnchMask, MasksAndModes)
{
    // Passes is the expected answer of PassesMask for Name under the given Mode and Masks; Mode
    // holds ExcludeList or IncludeList.
    struct Case {
        const char* Name;
        bool Folder;
        int Mode;
        const char* Masks;
        bool Passes;
    };
    // The rows pin these rules: an empty exclude list passes all and an empty include list passes
    // none, blank lines among masks are skipped, and brackets in prepared masks match only
    // themselves. Also, "." and ".." never pass, and file masks leave folders alone.
    const Case cases[] = {
        {"d.tmp", false, ExcludeList, "*.tmp", false},
        {"a.txt", false, ExcludeList, "*.tmp", true},
        {"A.TMP", false, ExcludeList, "*.tmp", false},  // masks ignore case
        {"a.txt", false, ExcludeList, "", true},        // empty exclude list passes everything
        {"a.txt", false, IncludeList, "", false},       // empty include list passes nothing
        {"a.txt", false, IncludeList, "\n*.doc\n\n*.txt", true},
        {"Ab", true, IncludeList, "A?", true},
        {"Abc", true, IncludeList, "A?", false},
        {"[x]", false, IncludeList, "[x]", true},  // brackets are literal
        {"x", false, IncludeList, "[x]", false},
        {"[a-z0-9]", false, IncludeList, "[a-z0-9]", true},
        {"..", true, ExcludeList, "", false},
        {".", true, ExcludeList, "", false},
        {"B", true, ExcludeList, "*.tmp", true},  // file masks do not touch folders
    };
    for (const Case& c : cases) {
        const QString masks = QString::fromUtf8(c.Masks);
        // The constructor takes folder mode and masks first and file mode and masks second, as
        // Masks() below shows. The slot not under test gets an empty exclude list, which passes
        // everything, so only the tested masks can reject the name.
        const TMaskFilter filter = c.Folder ? TMaskFilter(c.Mode, masks, ExcludeList, QString())
                                            : TMaskFilter(ExcludeList, QString(), c.Mode, masks);
        // The streamed text names the failing row, since the loop alone would not say which one
        // failed.
        EXPECT_EQ(filter.PassesMask(QString::fromUtf8(c.Name), c.Folder), c.Passes)
            << c.Name << " mode " << c.Mode << " masks " << c.Masks;
    }
    // The matcher itself still knows sets; only the prepared masks escape them.
    EXPECT_TRUE(MatchesMask(QStringLiteral("b"), QStringLiteral("[a-c]")));
    // With "!" the set is negated, so "b", which lies inside a-c, fails.
    EXPECT_FALSE(MatchesMask(QStringLiteral("b"), QStringLiteral("[!a-c]")));
    // "[[]" is a set holding only an opening bracket, so "[x" matches "[[]x".
    EXPECT_TRUE(MatchesMask(QStringLiteral("[x"), QStringLiteral("[[]x")));
    // Each line is trimmed and blank lines are dropped before joining with "|": "  *.tmp \n\n
    // *.bak\n  " gives "*.tmp|*.bak".
    EXPECT_EQ(JoinMaskLines(QStringLiteral("  *.tmp \n\n *.bak\n  ")), QStringLiteral("*.tmp|*.bak"));
}

// Checks MatchesMask on its own, outside any filter: runs of "*", single "?", sets, case, and the
// empty name and empty mask.
TEST(FldrAnchMask, MatcherElements)
{
    struct Case {
        const char* Name;
        const char* Mask;
        bool Matches;
    };
    const Case cases[] = {
        {"", "*", true},
        {"", "?", false},
        {"", "", true},
        {"a", "", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "???", true},
        {"abcd", "???", false},
        {"ReadMe.TXT", "*.txt", true},
        {"readme.txt.bak", "*.txt", false},
        {"x.tar.gz", "*.tar.gz", true},
        {"x.tar.gz.tar.gz", "*.tar.gz", true},
        {"x.tar.gzip", "*.tar.gz", false},
        {"a.b.c", "*.*", true},
        {"abc", "*.*", false},
        {"abbbc", "a*b*c", true},
        {"abxbcd", "a*b?d", true},
        {"abcbe", "a*b?d", false},
        {"aXaXaXb", "*a*a*a*b", true},
        {"aXaXaXc", "*a*a*a*b", false},
        {"abc", "*?*?*?*", true},
        {"ab", "*?*?*?*", false},
        {"Mississippi", "*SS*PP?", true},
        {"Mississippi", "m*i*s*i", true},
        {"b", "[a-c]", true},
        {"B", "[a-c]", true},
        {"d", "[a-c]", false},
        {"d", "[!a-c]", true},
        {"x1", "*[0-9]", true},
        {"x[1", "x[1", true},  // an open set is literal
        {"[x", "[[]x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(QString::fromUtf8(c.Name), QString::fromUtf8(c.Mask)), c.Matches)
            << c.Name << " against " << c.Mask;

    // A mask of many stars against a long name must answer at once instead
    // of trying every split of the name: these simply have to finish.
    const QString longName(4096, u'a');
    // Thirty stars match any name, even one of 4096 characters.
    EXPECT_TRUE(MatchesMask(longName, QString(30, u'*')));
    // Thirty "*a" groups then "b": the name has a's to spare but no b, so no split of it can match
    // and the answer is false.
    EXPECT_FALSE(MatchesMask(longName, QStringLiteral("*a").repeated(30) + u'b'));
    // Appending the b turns the same mask into a match, so the quick answer must still find true
    // cases.
    EXPECT_TRUE(MatchesMask(longName + u'b', QStringLiteral("*a").repeated(30) + u'b'));
}

// FilterFileList keeps items whose name contains the typed text, ignoring case, with every typed
// character taken as itself.
TEST(FldrAnchFileList, FilterTakesTypedCharactersLiterally)
{
    // Each name holds a character that a pattern syntax might read as special; axb.txt is there to
    // show that "_" does not stand for any single character.
    const std::vector<TFileListItem> items{{ntFolderShortCut, QStringLiteral("Docs")},
                                           {ntFileShortCut, QStringLiteral("it's.txt")},
                                           {ntFileShortCut, QStringLiteral("a_b.txt")},
                                           {ntFileShortCut, QStringLiteral("axb.txt")},
                                           {ntFileShortCut, QStringLiteral("100%.txt")}};
    // Returns the names of the items FilterFileList keeps for AText, in their order.
    const auto names = [&](const QString& AText) {
        QStringList out;
        for (const TFileListItem& item : FilterFileList(items, AText))
            out << item.FC_FILENAME;
        return out;
    };
    // An empty filter keeps all five items.
    EXPECT_EQ(names(QString()).size(), 5);
    EXPECT_EQ(names(QStringLiteral("'")), QStringList{"it's.txt"});
    EXPECT_EQ(names(QStringLiteral("_")), QStringList{"a_b.txt"});
    EXPECT_EQ(names(QStringLiteral("%")), QStringList{"100%.txt"});
    // "DOC" keeps "Docs", so the match ignores case.
    EXPECT_EQ(names(QStringLiteral("DOC")), QStringList{"Docs"});
}

// Fixture for the plan tests: each test gets a fresh notebase with one folder-anchor node and, on
// disk, a root folder holding a.txt, d.tmp and B/c.doc.
class FldrAnchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Home is handed to StartFreshNotebase; TearDown calls InitNoteDM(false) so the next test
        // starts from a reset note data module.
        StartFreshNotebase(Home);
        FAnchor = NB().NewKenNode(0, 100, QStringLiteral("anchor"), ntFolderAnch);
        FRoot = Dir.path() + QStringLiteral("/root");
        // mkpath makes root and root/B in one call; Touch needs both to exist before it creates
        // files in them.
        QDir().mkpath(FRoot + QStringLiteral("/B"));
        Touch(QStringLiteral("a.txt"));
        Touch(QStringLiteral("B/c.doc"));
        // d.tmp is there to be excluded by the "*.tmp" file mask of Config(), so it never shows in
        // a plan.
        Touch(QStringLiteral("d.tmp"));
    }
    void TearDown() override { TNotebaseDM::InitNoteDM(false); }

    static TNotebaseDM& NB() { return *TNotebaseDM::Instance(); }
    TSQLDatabase& DB() { return *NB().Docbase(); }
    // Creates an empty file under FRoot; a failed open ends only this helper, as ASSERT returns
    // from the function it is in, and the test records the failure.
    void Touch(const QString& ARel)
    {
        QFile f(FRoot + u'/' + ARel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Only title, folder and file masks are set; the folder mode keeps its default, which the
    // first test reads back as ExcludeList.
    TAnchorConfig Config()
    {
        TAnchorConfig cfg;
        cfg.Title = QStringLiteral("anchor");
        cfg.Folder = FRoot;
        cfg.FileMasks = QStringLiteral("*.tmp");
        return cfg;
    }
    // Builds the filter from a config in the argument order TMaskFilter takes: folder mode, folder
    // masks, file mode, file masks.
    static TMaskFilter Masks(const TAnchorConfig& ACfg)
    {
        return TMaskFilter(ACfg.FldrIncMode, ACfg.FldrMasks, ACfg.FileIncMode, ACfg.FileMasks);
    }
    // "title/type/icon" of the stored children in sibling order.
    QStringList Stored(qint32 AParent)
    {
        // Rows come back in FN_SIBORD order, so the lists compared in the tests also check the
        // order the save wrote.
        QStringList out;
        TSQLDataBaseHelper::IterData(
            DB(),
            QStringLiteral("select FC_TITLE, FN_NODETYPE, FN_ICONINDEX from TB_KENNODE where FN_PNODEID=? "
                           "order by FN_SIBORD"),
            [&](TSQLRequest& R, bool&) {
                using namespace TSQLRequestHelper;
                // Each entry reads title/node type/icon index, for example "B/18/71".
                out << QStringLiteral("%1/%2/%3")
                           .arg(FieldTextByName(R, QStringLiteral("FC_TITLE")))
                           .arg(FieldIntByName(R, QStringLiteral("FN_NODETYPE")))
                           .arg(FieldIntByName(R, QStringLiteral("FN_ICONINDEX")));
            },
            {AParent});
        return out;
    }
    qint32 StoredId(qint32 AParent, const QString& ATitle)
    {
        // Looks up a child's id by parent and exact title; used to reach the children of a stored
        // folder node.
        return qint32(TSQLDataBaseHelper::QueryValue(
                          DB(), QStringLiteral("select FN_NODEID from TB_KENNODE where FN_PNODEID=? and FC_TITLE=?"),
                          {}, {AParent, ATitle})
                          .toLongLong());
    }
    // "file:operation" of a row's children, in the tree's order.
    static QStringList Rows(const TMappingRow* ARow)
    {
        // Each child gives "file:operation:type". A row with no file name shows "-" and its node's
        // title instead, which is how unmatched nodes read, for example "-a.txt:0:19". Only direct
        // children are listed.
        QStringList out;
        for (const auto& c : ARow->Children)
            out << QStringLiteral("%1:%2:%3").arg(c->FC_FILENAME.isEmpty() ? u'-' + c->FC_NODETITLE : c->FC_FILENAME)
                       .arg(int(c->FN_RCONOPER))
                       .arg(c->FN_NODETYPE);
        return out;
    }
    // Walks the whole row tree depth first and lists every child's operation as a number, so one
    // loop can check that nothing at any depth is planned.
    static QStringList AllOps(const TMappingRow* ARow)
    {
        QStringList out;
        for (const auto& c : ARow->Children) {
            out << QString::number(int(c->FN_RCONOPER));
            out << AllOps(c.get());
        }
        return out;
    }

    // Dir holds FRoot and is removed with the fixture.
    TTempHome Home;
    QTemporaryDir Dir;
    QString FRoot;
    // Id of the anchor node made in SetUp; every plan and save in these tests works under it.
    qint32 FAnchor = 0;
};

// One anchor through its life: a first plan and save, a refresh with nothing to do, a rename taken
// up by relinking, and a file turned into a folder.
TEST_F(FldrAnchTest, FirstUseRefreshRenameRelinkAndTypeChange)
{
    const TAnchorConfig cfg = Config();
    TMappingTree plan(DB(), FAnchor);
    plan.RefreshAll(cfg.Title, cfg.Folder, Masks(cfg));
    ASSERT_FALSE(plan.IsEmpty());
    // On first use every entry is to be created (operation 1): folder B first with type 18, then
    // a.txt with type 19. d.tmp is held back by the mask.
    EXPECT_EQ(Rows(plan.Top()), (QStringList{"B:1:18", "a.txt:1:19"}));
    EXPECT_EQ(Rows(plan.Top()->Children[0].get()), QStringList{"c.doc:1:19"});
    // Writes the config and the plan under the anchor; the stored children carry an icon index by
    // kind, 71 for the folder and 35 for the files.
    SaveAnchor(NB(), FAnchor, cfg, true, true, &plan);

    EXPECT_EQ(Stored(FAnchor), (QStringList{"B/18/71", "a.txt/19/35"}));
    EXPECT_EQ(Stored(StoredId(FAnchor, QStringLiteral("B"))), QStringList{"c.doc/19/35"});
    // The config round-trips through the base: folder, file masks and the default folder mode come
    // back as saved.
    const TAnchorConfig back = LoadAnchorConfig(DB(), FAnchor);
    EXPECT_EQ(back.Folder, FRoot);
    EXPECT_EQ(back.FileMasks, QStringLiteral("*.tmp"));
    EXPECT_EQ(back.FldrIncMode, ExcludeList);

    // A second refresh finds everything in place.
    TMappingTree again(DB(), FAnchor);
    // The reloaded config is used from here on, so the checks also show that it filters as the
    // original did.
    again.RefreshAll(cfg.Title, cfg.Folder, Masks(back));
    // Operation 0 marks a node matched to its entry with nothing to do.
    EXPECT_EQ(Rows(again.Top()), (QStringList{"B:0:18", "a.txt:0:19"}));
    for (const QString& op : AllOps(again.Top()))
        EXPECT_EQ(op, QStringLiteral("0"));

    // Renamed on disk: the old node stays unmatched, the new name is planned.
    ASSERT_TRUE(QFile::rename(FRoot + QStringLiteral("/a.txt"), FRoot + QStringLiteral("/a2.txt")));
    TMappingTree renamed(DB(), FAnchor);
    renamed.RefreshAll(cfg.Title, cfg.Folder, Masks(back));
    // The node for a.txt no longer finds a file, so its row has no file name and no operation;
    // a2.txt is a new entry to create, listed after it.
    EXPECT_EQ(Rows(renamed.Top()), (QStringList{"B:0:18", "-a.txt:0:19", "a2.txt:1:19"}));
    TMappingRow* old = renamed.Top()->Children[1].get();
    // FileListFor gives the entries on disk the old row could be linked to, with folders before
    // files.
    std::vector<TFileListItem> list = renamed.FileListFor(old);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].FC_FILENAME, QStringLiteral("B"));  // folders first
    EXPECT_EQ(list[1].FC_FILENAME, QStringLiteral("a2.txt"));

    // Re-linking the old node takes the new name; the planned row goes.
    renamed.Relink(old, QStringLiteral("a2.txt"), ntFileShortCut, Masks(back));
    EXPECT_EQ(Rows(renamed.Top()), (QStringList{"B:0:18", "a2.txt:3:19"}));
    SaveAnchor(NB(), FAnchor, back, false, false, &renamed);
    // The stored node now has the new title and keeps its icon 35.
    EXPECT_EQ(Stored(FAnchor), (QStringList{"B/18/71", "a2.txt/19/35"}));

    // A file replaced by a folder of that name changes type, keeps its icon.
    ASSERT_TRUE(QFile::remove(FRoot + QStringLiteral("/a2.txt")));
    // The directory takes the removed file's name, so the node still matches by title but now
    // finds the other kind.
    ASSERT_TRUE(QDir().mkdir(FRoot + QStringLiteral("/a2.txt")));
    TMappingTree retyped(DB(), FAnchor);
    retyped.RefreshAll(cfg.Title, cfg.Folder, Masks(back));
    // The row keeps operation 3 and switches to type 18; the stored node then changes type but
    // keeps icon 35 instead of taking the folder icon 71.
    EXPECT_EQ(Rows(retyped.Top()), (QStringList{"B:0:18", "a2.txt:3:18"}));
    SaveAnchor(NB(), FAnchor, back, false, false, &retyped);
    EXPECT_EQ(Stored(FAnchor), (QStringList{"B/18/71", "a2.txt/18/35"}));
}

// Relinking a node to an entry another node holds: the holder is pushed off, and the relinked
// node's former file is planned anew.
TEST_F(FldrAnchTest, RelinkToAHeldEntryMarksTheOtherNodeAndReplansTheOldFile)
{
    const TAnchorConfig cfg = Config();
    TMappingTree plan(DB(), FAnchor);
    plan.RefreshAll(cfg.Title, cfg.Folder, Masks(cfg));
    SaveAnchor(NB(), FAnchor, cfg, true, true, &plan);
    // e.txt appears after the save, so the next refresh plans it for creation.
    Touch(QStringLiteral("e.txt"));

    TMappingTree tree(DB(), FAnchor);
    tree.RefreshAll(cfg.Title, cfg.Folder, Masks(cfg));
    ASSERT_EQ(Rows(tree.Top()), (QStringList{"B:0:18", "a.txt:0:19", "e.txt:1:19"}));
    // The node of a.txt is pointed at B's entry: B's node gives it up.
    tree.Relink(tree.Top()->Children[1].get(), QStringLiteral("B"), ntFolderShortCut, Masks(cfg));
    // B's former node is now unmatched with operation 3. a.txt's node holds B with operation 3 and
    // type 18. a.txt, left without a node, is planned again at the end.
    EXPECT_EQ(Rows(tree.Top()), (QStringList{"-B:3:18", "B:3:18", "e.txt:1:19", "a.txt:1:19"}));
    // Its subtree was refreshed from the disk.
    EXPECT_EQ(Rows(tree.Top()->Children[1].get()), QStringList{"c.doc:1:19"});
    SaveAnchor(NB(), FAnchor, cfg, false, false, &tree);
    // The pushed-off node is stored with "?" before its title, so it no longer claims the name B;
    // the relinked node takes the folder type but keeps its icon 35.
    EXPECT_EQ(Stored(FAnchor), (QStringList{"?B/18/71", "B/18/35", "e.txt/19/35", "a.txt/19/35"}));

    // The "?" title finds its entry again once that entry is free.
    TMappingTree next(DB(), FAnchor);
    next.RefreshAll(cfg.Title, cfg.Folder, Masks(cfg));
    // B's entry is still held, so "?B" finds no entry and stays unmatched with no operation, at
    // the head of the list.
    EXPECT_EQ(Rows(next.Top()).first(), QStringLiteral("-?B:0:18"));
}

// In include mode an empty mask list admits nothing, so the plan holds only the anchor's own row,
// whose file name is the root folder.
TEST_F(FldrAnchTest, IncludeModeWithoutMasksShowsOnlyTheAnchor)
{
    TMappingTree plan(DB(), FAnchor);
    plan.RefreshAll(QStringLiteral("anchor"), FRoot, TMaskFilter(IncludeList, QString(), IncludeList, QString()));
    ASSERT_FALSE(plan.IsEmpty());
    EXPECT_EQ(plan.Top()->FC_FILENAME, FRoot);
    EXPECT_TRUE(plan.Top()->Children.empty());
}

// Two stored nodes differ from the file "Readme" only in case. The one with the exact title takes
// the file, and README is left unmatched and listed first, ahead of the rows planned for creation.
TEST_F(FldrAnchTest, ExactNameIsMatchedBeforeOneDifferingInCase)
{
    NB().NewKenNode(FAnchor, 100, QStringLiteral("README"), ntFileShortCut);
    NB().NewKenNode(FAnchor, 200, QStringLiteral("Readme"), ntFileShortCut);
    Touch(QStringLiteral("Readme"));
    TMappingTree plan(DB(), FAnchor);
    plan.RefreshAll(QStringLiteral("anchor"), FRoot, Masks(Config()));
    EXPECT_EQ(Rows(plan.Top()), (QStringList{"-README:0:19", "Readme:0:19", "B:1:18", "a.txt:1:19"}));
}

// Links are taken as the import takes them: a link out of the folder, or
// back to a folder listed at its own place, gets no shortcut and a log line
// with the reason; a link to a file inside the folder is a shortcut.
TEST_F(FldrAnchTest, LinksOutOfTheFolderAndBackIntoItAreLeftOutWithTheirReason)
{
    // outside.txt lies beside the root, not under it, so links to it lead out of the folder.
    WriteWholeFile(Dir.path() + QStringLiteral("/outside.txt"), "elsewhere");
    // Each case is a link name under FRoot, its target, and the reason the log is to give for
    // leaving it out.
    const struct {
        const char* Link;
        QString Target;
        const char* Reason;
    } cases[] = {{"B/loop", FRoot, "a link to a folder listed already"},
                 {"again", FRoot + QStringLiteral("/B"), "a link to a folder listed already"},
                 {"out", Dir.path(), "a link leading out of the folder"},
                 {"out.txt", Dir.path() + QStringLiteral("/outside.txt"), "a link leading out of the folder"}};
    for (const auto& c : cases)
        ASSERT_TRUE(QFile::link(c.Target, FRoot + u'/' + QLatin1String(c.Link))) << c.Link;
    // alias.txt points at a file inside the folder, so it is taken as a shortcut like any file.
    ASSERT_TRUE(QFile::link(FRoot + QStringLiteral("/a.txt"), FRoot + QStringLiteral("/alias.txt")));
    const QString logFile = logger()->LogFileName();
    // Builds the log line a left-out link should produce, for example "left out <root>/B/loop, a
    // link to a folder listed already".
    const auto logLine = [&](const auto& ACase) {
        return QStringLiteral("left out %1/%2, %3").arg(FRoot, QLatin1String(ACase.Link), QLatin1String(ACase.Reason));
    };
    // The log file may already hold such lines from earlier runs, so each count is taken before
    // the refresh and the test expects exactly one more.
    QList<int> before;
    for (const auto& c : cases)
        before << QString::fromUtf8(ReadWholeFile(logFile)).count(logLine(c));

    TMappingTree plan(DB(), FAnchor);
    int steps = 0;
    // The callback answers true for steps 1 to 999 and false from the thousandth; the small tree
    // here needs far fewer, so the hook is exercised without cutting the walk short.
    plan.SetProgress([&](int) { return ++steps < 1000; });
    plan.RefreshAll(QStringLiteral("anchor"), FRoot, Masks(Config()));
    // B's row lists only c.doc: the link B/loop back to the root is not walked into.
    const TMappingRow* b = plan.Top()->Children[0].get();
    ASSERT_EQ(b->FC_FILENAME, QStringLiteral("B"));
    EXPECT_EQ(Rows(b), (QStringList{"c.doc:1:19"}));
    // The links out and "again" are absent from the top level; alias.txt is planned as a file.
    EXPECT_EQ(Rows(plan.Top()), (QStringList{"B:1:18", "a.txt:1:19", "alias.txt:1:19"}));
    const QString log = QString::fromUtf8(ReadWholeFile(logFile));
    // Each reason is logged once per refresh, neither missed nor repeated.
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(log.count(logLine(cases[i])), before[i] + 1) << cases[i].Link;
}

// The folder as typed, with a trailing slash, doubled slashes or "." steps,
// is the same folder: every path built on it reads clean, in the plan, in
// what it leaves out and in the log.
TEST_F(FldrAnchTest, ARootTypedWithExtraSlashesBuildsCleanPaths)
{
    // One link leading out is enough to check that the left-out path and the log line are built on
    // the cleaned root.
    ASSERT_TRUE(QFile::link(Dir.path(), FRoot + QStringLiteral("/out")));
    const QString logFile = logger()->LogFileName();
    const QString clean = QStringLiteral("left out %1/out, a link leading out of the folder").arg(FRoot);
    // The typed forms add a trailing slash, two slashes, a "./" step, surrounding spaces, or every
    // slash doubled; each must give the same FRoot.
    for (const QString& typed : {FRoot + u'/', FRoot + QStringLiteral("//"), FRoot + QStringLiteral("/./"),
                                 QStringLiteral(" %1/ ").arg(FRoot), QString(FRoot).replace(u'/', QStringLiteral("//"))}) {
        // Tags each failure with the typed form in use.
        SCOPED_TRACE(typed.toStdString());
        const int before = QString::fromUtf8(ReadWholeFile(logFile)).count(clean);
        TMappingTree plan(DB(), FAnchor);
        plan.RefreshAll(QStringLiteral("anchor"), typed, Masks(Config()));
        // The anchor row's file name is the cleaned root, not the text as typed.
        EXPECT_EQ(plan.Top()->FC_FILENAME, FRoot);
        ASSERT_EQ(Rows(plan.Top()), (QStringList{"B:1:18", "a.txt:1:19"}));
        // PathOf joins the names of the row and its ancestors onto the root: B, then c.doc.
        EXPECT_EQ(plan.PathOf(plan.Top()->Children[0]->Children[0].get()), FRoot + QStringLiteral("/B/c.doc"));
        ASSERT_EQ(plan.LeftOut().size(), 1);
        EXPECT_EQ(plan.LeftOut()[0].Path, FRoot + QStringLiteral("/out"));
        // LeftOut keeps a reason code beside the path; the log carries the readable reason.
        EXPECT_EQ(plan.LeftOut()[0].ReasonCode, QStringLiteral("432\\SkipLinkOut"));
        EXPECT_EQ(QString::fromUtf8(ReadWholeFile(logFile)).count(clean), before + 1);
    }
}

// A folder deeper than a path the system takes at once refreshes on its own
// as any other folder does.
TEST_F(FldrAnchTest, AFolderDeeperThanAWholePathRefreshesAsAnyOther)
{
    // The guard runs RemoveDeepTree when the test ends, also after a failed ASSERT returns early.
    const auto cleanup = qScopeGuard([&] { RemoveDeepTree(FRoot); });
    ASSERT_TRUE(QDir().mkpath(FRoot + QStringLiteral("/deep")));
    // MakeDeepFile builds nested folders under deep with end.txt at the bottom; an empty result
    // means it failed.
    ASSERT_FALSE(MakeDeepFile(FRoot + QStringLiteral("/deep"), 25, QStringLiteral("end.txt"), "x").isEmpty());
    TMappingTree plan(DB(), FAnchor);
    plan.RefreshAll(QStringLiteral("anchor"), FRoot, Masks(Config()));
    TMappingRow* row = plan.FindByFile(plan.Top(), QStringLiteral("deep"));
    ASSERT_NE(row, nullptr);
    // Follows the first child down while it is a folder, ending at the row that holds end.txt.
    while (!row->Children.empty() && row->Children[0]->IsFolder())
        row = row->Children[0].get();
    // The deepest folder's encoded path is longer than PATH_MAX bytes, so the refresh below really
    // works past that limit.
    ASSERT_GT(QFile::encodeName(plan.PathOf(row)).size(), PATH_MAX);
    ASSERT_EQ(Rows(row), QStringList{"end.txt:1:19"});
    // RefreshRow re-reads just this row from disk and must give the same single file as the whole
    // walk did.
    plan.RefreshRow(row, Masks(Config()));
    EXPECT_EQ(Rows(row), QStringList{"end.txt:1:19"});
}

TEST_F(FldrAnchTest, EntriesNoShortcutCanOpenAreLeftOutAndBadNamesLogged)
{
    // Opening the FIFO would block the walk; a name that is no UTF-8 could
    // never be found again by its node's title.
    ASSERT_EQ(::mkfifo(QFile::encodeName(FRoot + QStringLiteral("/pipe")).constData(), 0600), 0);
    // gone does not exist, so dangling is a link without a target.
    ASSERT_TRUE(QFile::link(FRoot + QStringLiteral("/gone"), FRoot + QStringLiteral("/dangling")));
    // The name is built from the encoded root plus raw bytes, so the file on disk really has a
    // name that is not UTF-8.
    FILE* bad = ::fopen((QFile::encodeName(FRoot) + "/bad\xff.txt").constData(), "w");
    ASSERT_NE(bad, nullptr);
    ::fclose(bad);
    const QString logFile = logger()->LogFileName();
    // The log shows the bad byte as the escaped text "\xff" after the path.
    const QString logged = QStringLiteral("left out %1/bad\\xff.txt").arg(FRoot);
    const int before = QString::fromUtf8(ReadWholeFile(logFile)).count(logged);
    TMappingTree plan(DB(), FAnchor);
    plan.RefreshAll(QStringLiteral("anchor"), FRoot, Masks(Config()));
    // Only B and a.txt are planned: the pipe, the dangling link, the badly named file and d.tmp
    // all stay out.
    EXPECT_EQ(Rows(plan.Top()), (QStringList{"B:1:18", "a.txt:1:19"}));
    EXPECT_EQ(QString::fromUtf8(ReadWholeFile(logFile)).count(logged), before + 1);
}

// The delete actions change only rows that have no stored node; the anchor row and nodes already
// saved are left alone.
TEST_F(FldrAnchTest, DeleteActionsTouchOnlyRowsWithoutNode)
{
    // E is an empty folder, the case DeleteEmptyFolders looks for.
    QDir().mkpath(FRoot + QStringLiteral("/E"));
    TMappingTree plan(DB(), FAnchor);
    plan.RefreshAll(QStringLiteral("anchor"), FRoot, Masks(Config()));
    ASSERT_EQ(Rows(plan.Top()), (QStringList{"B:1:18", "E:1:18", "a.txt:1:19"}));
    // Only E is empty (B holds c.doc), so one row is returned and E's operation becomes 2.
    EXPECT_EQ(plan.DeleteEmptyFolders().size(), 1);
    EXPECT_EQ(Rows(plan.Top()), (QStringList{"B:1:18", "E:2:18", "a.txt:1:19"}));
    // The anchor's own row cannot be dropped.
    EXPECT_FALSE(plan.DeleteMapping(plan.Top()));
    // Children[2] is a.txt's row, which has no node yet; DeleteMapping removes it from the plan.
    EXPECT_TRUE(plan.DeleteMapping(plan.Top()->Children[2].get()));
    SaveAnchor(NB(), FAnchor, Config(), false, false, &plan);
    // Only B is stored: neither E with operation 2 nor the dropped a.txt row produces a node.
    EXPECT_EQ(Stored(FAnchor), QStringList{"B/18/71"});

    TMappingTree next(DB(), FAnchor);
    next.RefreshAll(QStringLiteral("anchor"), FRoot, Masks(Config()));
    // On the next refresh E and a.txt exist on disk but have no node; DeleteOrphans marks those
    // two with operation 2 and leaves B, which has a node, at 0.
    EXPECT_EQ(next.DeleteOrphans().size(), 2);  // E and a.txt; B's node is kept
    EXPECT_EQ(Rows(next.Top()), (QStringList{"B:0:18", "E:2:18", "a.txt:2:19"}));
}

// An operation value that SaveAnchor does not accept makes the save throw; nothing, neither
// children nor config, may reach the base.
TEST_F(FldrAnchTest, FailedSaveLeavesTheBaseUntouched)
{
    const TAnchorConfig cfg = Config();
    TMappingTree plan(DB(), FAnchor);
    plan.RefreshAll(cfg.Title, cfg.Folder, Masks(cfg));
    // Children[1] is a.txt's row.
    plan.Top()->Children[1]->FN_RCONOPER = TReconOper(7);
    EXPECT_ANY_THROW(SaveAnchor(NB(), FAnchor, cfg, true, true, &plan));
    EXPECT_TRUE(Stored(FAnchor).isEmpty());
    // The folder setting was not written either, so config and plan are saved together or not at
    // all.
    EXPECT_EQ(LoadAnchorConfig(DB(), FAnchor).Folder, QString());
}

// The dialog as a user meets it: settings typed in, the plan refreshed and
// confirmed, then opened again on the plan alone.
class FldrAnchDialogTest : public FldrAnchTest {
protected:
    // The modal runner is a static hook whose lambda refers to Run's arguments; clearing it before
    // the base TearDown keeps a later form from calling into a finished test.
    void TearDown() override
    {
        TQuarnForm::SetModalRunner(nullptr);
        FldrAnchTest::TearDown();
    }
    // AList acts inside the file-list drop-down when the dialog opens it.
    int Run(bool ASettingsPage, const std::function<void(TFldrAnchCfgForm*)>& AWork,
            const std::function<void(TFileListForm*)>& AList = {})
    {
        // Every modal form shown while the dialog runs passes through here. The runner shows the
        // form, waits until it is active, then hands a file-list form to AList and any other form
        // to AWork as the anchor dialog.
        TQuarnForm::SetModalRunner([&](TQuarnForm* AForm) {
            AForm->show();
            AForm->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(AForm, WaitGuardMs));
            if (auto* list = qobject_cast<TFileListForm*>(AForm)) {
                if (AList)
                    AList(list);
            } else {
                AWork(static_cast<TFldrAnchCfgForm*>(AForm));
            }
            // A form closed without a result counts as mrCancel, so Run never returns 0.
            return AForm->result() ? AForm->result() : int(mrCancel);
        });
        // ASettingsPage chooses the opening page; with false the dialog opens on the plan and
        // refreshes at once, as the second Run in the first dialog test shows.
        TFldrAnchCfgFormRec rec{&NB(), FAnchor, ASettingsPage};
        return TQuarnForm::FormDoModal<TFldrAnchCfgForm>(nullptr, &rec);
    }
    template <class T>
    static T* Child(QWidget* AForm, const char* AName)
    {
        // A widget missing by that object name records a failure naming it, and null is returned.
        T* child = AForm->findChild<T*>(QString::fromLatin1(AName));
        EXPECT_NE(child, nullptr) << AName;
        return child;
    }
    // The anchor saved with its plan, then a.txt renamed on the disk.
    void SaveThenRenameA()
    {
        // The saved plan matches the disk until the rename, so reopening the dialog shows a.txt's
        // node unmatched and a2.txt new.
        const TAnchorConfig cfg = Config();
        TMappingTree plan(DB(), FAnchor);
        plan.RefreshAll(cfg.Title, cfg.Folder, Masks(cfg));
        SaveAnchor(NB(), FAnchor, cfg, true, true, &plan);
        ASSERT_TRUE(QFile::rename(FRoot + QStringLiteral("/a.txt"), FRoot + QStringLiteral("/a2.txt")));
    }
    static QStringList Shown(QTreeWidgetItem* AItem)
    {
        // Each child reads "file name:operation text", from columns 1 and 2 of the tree.
        QStringList out;
        for (int i = 0; i < AItem->childCount(); ++i)
            out << AItem->child(i)->text(1) + u':' + AItem->child(i)->text(2);
        return out;
    }
};

// Settings typed into an empty dialog, an OK refused for a blank title, a refresh on the plan
// page, then an OK that saves both config and plan.
TEST_F(FldrAnchDialogTest, SettingsRefreshAndOkWriteThePlan)
{
    // Answers message boxes and counts them; the blank-title OK must raise exactly one.
    TMsgBoxAnswerer boxes;
    const int result = Run(true, [&](TFldrAnchCfgForm* AForm) {
        auto* title = Child<QLineEdit>(AForm, "edtAnchTitle");
        // Selecting the title and pressing Delete leaves it blank, whatever the dialog put there.
        title->selectAll();
        QTest::keyClick(title, Qt::Key_Delete);
        QTest::keyClicks(Child<QLineEdit>(AForm, "edtFolder"), FRoot);
        QTest::keyClicks(Child<QPlainTextEdit>(AForm, "edtFileMask"), QStringLiteral("*.tmp"));
        // A blank title keeps the dialog open.
        QTest::mouseClick(Child<QPushButton>(AForm, "btnOK"), Qt::LeftButton);
        EXPECT_EQ(boxes.Count(), 1);
        EXPECT_TRUE(AForm->isVisible());
        QTest::keyClicks(title, QStringLiteral("Docs"));

        auto* pages = Child<QTabWidget>(AForm, "pgcMain");
        // Clicking the centre of tab 1 switches pages as a user would, so the Refresh button
        // becomes visible.
        QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
        auto* refresh = Child<QPushButton>(AForm, "btnRefresh");
        ASSERT_TRUE(refresh->isVisible());
        QTest::mouseClick(refresh, Qt::LeftButton);
        auto* tree = Child<QTreeWidget>(AForm, "vstMapping");
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(Shown(tree->topLevelItem(0)), (QStringList{"B:Create Node", "a.txt:Create Node"}));
        // Rows to be created are shown in bold in the file name column.
        EXPECT_TRUE(tree->topLevelItem(0)->child(0)->font(1).bold());
        QTest::mouseClick(Child<QPushButton>(AForm, "btnOK"), Qt::LeftButton);
    });
    // OK returns mrOk, and the plan and the new title are in the base afterwards.
    EXPECT_EQ(result, int(mrOk));
    EXPECT_EQ(Stored(FAnchor), (QStringList{"B/18/71", "a.txt/19/35"}));
    const TAnchorConfig cfg = LoadAnchorConfig(DB(), FAnchor);
    EXPECT_EQ(cfg.Title, QStringLiteral("Docs"));
    EXPECT_EQ(cfg.FileMasks, QStringLiteral("*.tmp"));

    // Opened on the plan, it refreshes at once and finds nothing to do.
    Run(false, [&](TFldrAnchCfgForm* AForm) {
        auto* tree = Child<QTreeWidget>(AForm, "vstMapping");
        // Waits for the refresh started on opening to fill the tree.
        VB_TRY_COMPARE(tree->topLevelItemCount(), 1);
        EXPECT_EQ(Shown(tree->topLevelItem(0)), (QStringList{"B:No Operation", "a.txt:No Operation"}));
        QTest::mouseClick(Child<QPushButton>(AForm, "btnCancel"), Qt::LeftButton);
    });
}

// What a refresh leaves out is told in the dialog, as the import tells it:
// a warning line with the path and the reason beneath the plan, shown only
// while there is something to tell.
TEST_F(FldrAnchDialogTest, LeftOutLinksAreListedWithTheirReasonBelowThePlan)
{
    // Two kinds of left-out link: one leading out of the root, one inside B back to the root.
    ASSERT_TRUE(QFile::link(Dir.path(), FRoot + QStringLiteral("/out")));
    ASSERT_TRUE(QFile::link(FRoot, FRoot + QStringLiteral("/B/loop")));
    Run(true, [&](TFldrAnchCfgForm* AForm) {
        // The folder is typed with a trailing slash, yet the log lines must show clean paths.
        QTest::keyClicks(Child<QLineEdit>(AForm, "edtFolder"), FRoot + u'/');
        auto* pages = Child<QTabWidget>(AForm, "pgcMain");
        QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
        auto* log = Child<QTextEdit>(AForm, "reLog");
        // The log stays hidden until a refresh has something to report.
        EXPECT_FALSE(log->isVisible());
        QTest::mouseClick(Child<QPushButton>(AForm, "btnRefresh"), Qt::LeftButton);
        ASSERT_TRUE(log->isVisible());
        // One line per left-out link: the root's entry first, then the one inside B.
        const QStringList lines = log->toPlainText().split(u'\n');
        EXPECT_EQ(lines, (QStringList{
                             QStringLiteral("Left out: %1/out (a link leading out of the folder)").arg(FRoot),
                             QStringLiteral("Left out: %1/B/loop (a link to a folder listed already)").arg(FRoot)}));
        // Every line starts in the same warning colour.
        for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next())
            EXPECT_EQ(b.begin().fragment().charFormat().foreground().color(), QColor(0xC0, 0x90, 0x00));

        // Gone from the disk, they are gone from the dialog at the next refresh.
        ASSERT_TRUE(QFile::remove(FRoot + QStringLiteral("/out")));
        ASSERT_TRUE(QFile::remove(FRoot + QStringLiteral("/B/loop")));
        QTest::mouseClick(Child<QPushButton>(AForm, "btnRefresh"), Qt::LeftButton);
        EXPECT_FALSE(log->isVisible());
        EXPECT_TRUE(log->toPlainText().isEmpty());
        QTest::mouseClick(Child<QPushButton>(AForm, "btnCancel"), Qt::LeftButton);
    });
}

// The file-list drop-down opened from the keyboard: typing narrows the list after a pause, and a
// click relinks the unmatched node to the renamed file.
TEST_F(FldrAnchDialogTest, DropDownRelinksARenamedFile)
{
    SaveThenRenameA();

    int opened = 0;
    const int result = Run(
        false,
        [&](TFldrAnchCfgForm* AForm) {
            auto* tree = Child<QTreeWidget>(AForm, "vstMapping");
            VB_TRY_COMPARE(tree->topLevelItemCount(), 1);
            QTreeWidgetItem* top = tree->topLevelItem(0);
            // The unmatched node of a.txt shows an empty file name and no operation; a2.txt is
            // planned for creation.
            ASSERT_EQ(Shown(top), (QStringList{"B:No Operation", ":No Operation", "a2.txt:Create Node"}));
            tree->setCurrentItem(top->child(1));
            tree->setFocus();
            // Alt+Down on the current row opens the file list as a modal form, which Run hands to
            // the second lambda; the pick there closes it before keyClick returns.
            QTest::keyClick(tree, Qt::Key_Down, Qt::AltModifier);  // opens the drop-down
            EXPECT_EQ(opened, 1);
            // After the pick, the node's row holds a2.txt as Update Node and the separate creation
            // row is gone.
            EXPECT_EQ(Shown(tree->topLevelItem(0)), (QStringList{"B:No Operation", "a2.txt:Update Node"}));
            QTest::mouseClick(Child<QPushButton>(AForm, "btnOK"), Qt::LeftButton);
        },
        [&](TFileListForm* AList) {
            ++opened;
            auto* list = Child<QListWidget>(AList, "grdFiles");
            // The list offers B and a2.txt, with the folder first and in bold.
            EXPECT_EQ(list->count(), 2);  // B and a2.txt
            EXPECT_TRUE(list->item(0)->font().bold());
            // The filter waits for the typing to rest: the first wake-up
            // comes 330 ms after a key, and the list narrows once 300 ms of
            // quiet follow it; a key in between starts the quiet anew.
            TMockClock clock;
            auto* filter = Child<QLineEdit>(AList, "edtFilter");
            QTest::keyClicks(filter, QStringLiteral("A"));
            // 300 ms after "A" the first wake-up at 330 ms has not come yet, so the list is
            // unchanged.
            PassDelayedMsgTime(clock, 300);
            EXPECT_EQ(list->count(), 2);
            PassDelayedMsgTime(clock, 50);
            // At 350 ms the wake-up has passed and the quiet has begun; typing "2" now starts the
            // wait over.
            QTest::keyClicks(filter, QStringLiteral("2"));
            // 350 ms after "2" the wake-up came at 330, but 300 ms of quiet need until 630, so
            // both items remain.
            PassDelayedMsgTime(clock, 350);
            EXPECT_EQ(list->count(), 2);
            // 750 ms after "2" the quiet is over, and "A2" leaves only a2.txt.
            PassDelayedMsgTime(clock, 400);
            ASSERT_EQ(list->count(), 1);
            EXPECT_EQ(list->item(0)->text(), QStringLiteral("a2.txt"));
            // Clicking the item chooses it and closes the list.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        });
    EXPECT_EQ(result, int(mrOk));
    EXPECT_EQ(Stored(FAnchor), (QStringList{"B/18/71", "a2.txt/19/35"}));
}

// The same relink, reached through the button that appears in the file name cell of the current
// row instead of through the keyboard.
TEST_F(FldrAnchDialogTest, FileNameCellOffersItsDropDownByAButton)
{
    SaveThenRenameA();

    QString caption;
    const int result = Run(
        false,
        [&](TFldrAnchCfgForm* AForm) {
            auto* tree = Child<QTreeWidget>(AForm, "vstMapping");
            VB_TRY_COMPARE(tree->topLevelItemCount(), 1);
            QTreeWidgetItem* top = tree->topLevelItem(0);
            ASSERT_EQ(Shown(top), (QStringList{"B:No Operation", ":No Operation", "a2.txt:Create Node"}));
            const auto clickCell = [&](QTreeWidgetItem* AItem) {
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                                  tree->visualItemRect(AItem).topLeft() + QPoint(5, 5));
            };
            // Returns the drop-down button only while it is shown, so a hidden button counts as
            // absent.
            const auto dropButton = [&]() -> QToolButton* {
                QToolButton* button = tree->findChild<QToolButton*>(QStringLiteral("btnFileDropDown"));
                return button && button->isVisible() ? button : nullptr;
            };
            // The anchor's own row has no drop-down; the rows below it do.
            clickCell(top);
            // Waits for the click to make the row current before checking the button.
            VB_TRY_VERIFY(tree->currentItem() == top);
            EXPECT_EQ(dropButton(), nullptr);
            clickCell(top->child(1));
            VB_TRY_VERIFY(dropButton() != nullptr);
            // Row 1, column 1 under the top item is the file name cell of the unmatched row, in
            // viewport coordinates.
            const QRect cell = tree->visualRect(tree->model()->index(1, 1, tree->model()->index(0, 0)));
            // The button's geometry is relative to its parent; adding the parent's position moves
            // its centre into the coordinates the cell uses.
            EXPECT_TRUE(cell.contains(dropButton()->geometry().center() + dropButton()->parentWidget()->pos()));
            QTest::mouseClick(dropButton(), Qt::LeftButton);
            EXPECT_EQ(Shown(tree->topLevelItem(0)), (QStringList{"B:No Operation", "a2.txt:Update Node"}));
            QTest::mouseClick(Child<QPushButton>(AForm, "btnOK"), Qt::LeftButton);
        },
        [&](TFileListForm* AList) {
            // The caption is read only if the label exists and is shown; the test expects "File
            // Name".
            auto* label = Child<QLabel>(AList, "lblFileName");
            if (label && label->isVisible())
                caption = label->text();
            auto* list = Child<QListWidget>(AList, "grdFiles");
            ASSERT_EQ(list->count(), 2);
            // Item 1 is a2.txt, since folders come first.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        });
    EXPECT_EQ(result, int(mrOk));
    EXPECT_EQ(caption, QStringLiteral("File Name"));
    EXPECT_EQ(Stored(FAnchor), (QStringList{"B/18/71", "a2.txt/19/35"}));
}

// A refresh long enough to show progress: the dialog is locked while it runs, a cancel keeps what
// was found, a second refresh finds everything, and Cancel saves nothing.
TEST_F(FldrAnchDialogTest, RefreshShowsProgressAndItsCancelKeepsTheRowsFoundSoFar)
{
    // Thirty files, f00 to f29, give the walk enough entries for the progress to show before it
    // ends.
    for (int i = 0; i < 30; ++i)
        Touch(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
    // A null plan saves the config alone, so the dialog has a folder to refresh but no stored
    // children.
    SaveAnchor(NB(), FAnchor, Config(), true, true, nullptr);
    // Every step is past the threshold, so the progress dialog shows.
    const auto prevTicks = TbwProgressDialog::SetTickSource([] {
        static qint64 now = 0;
        return now += 100000;
    });
    TMsgBoxAnswerer boxes;
    QString caption;
    bool lockedWhileRunning = false;
    const int result = Run(true, [&](TFldrAnchCfgForm* AForm) {
        auto* pages = Child<QTabWidget>(AForm, "pgcMain");
        QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
        auto* tree = Child<QTreeWidget>(AForm, "vstMapping");
        auto* refresh = Child<QPushButton>(AForm, "btnRefresh");

        // Once the progress shows, the user tries to close the dialog, then
        // cancels the refresh in the progress dialog and confirms.
        QTimer canceller;
        // The timer fires while the refresh handles events. It acts once the progress dialog is
        // visible and not yet cancelled, and does nothing on later ticks.
        QObject::connect(&canceller, &QTimer::timeout, [&] {
            TbwProgressDialog* dlg = TbwProgressDialog::Dialog();
            if (!dlg || !dlg->isVisible() || TbwProgressDialog::Cancelled())
                return;
            caption = dlg->windowTitle();
            // While the walk runs, OK and the page control must both be disabled.
            lockedWhileRunning = !Child<QPushButton>(AForm, "btnOK")->isEnabled() && !pages->isEnabled();
            // Escape tries to close the anchor dialog, which must stay open without raising a
            // message box.
            QTest::keyClick(AForm, Qt::Key_Escape);
            QTest::mouseClick(dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
            // The first Cancel asks for confirmation, and btnConfCancel gives it.
            QTest::mouseClick(dlg->findChild<QPushButton*>("btnConfCancel"), Qt::LeftButton);
        });
        // Interval 0 makes the timer fire on every pass of the event loop.
        canceller.start(0);
        // The click returns only when the refresh has ended, so the timer is stopped right after.
        QTest::mouseClick(refresh, Qt::LeftButton);
        canceller.stop();
        // After the cancel the progress dialog is gone, the anchor dialog is still open and
        // Refresh can be used again.
        EXPECT_EQ(TbwProgressDialog::Dialog(), nullptr);
        EXPECT_TRUE(AForm->isVisible());
        EXPECT_TRUE(refresh->isEnabled());
        // The dialog shows at the second step (its threshold counts from
        // the first); the walk stopped there, after twenty entries.
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(tree->topLevelItem(0)->childCount(), 20);

        // Refreshed again without a cancel, the plan is whole.
        QTest::mouseClick(refresh, Qt::LeftButton);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_EQ(tree->topLevelItem(0)->childCount(), 32);  // B, a.txt and the 30 files
        QTest::mouseClick(Child<QPushButton>(AForm, "btnCancel"), Qt::LeftButton);
    });
    // Restores the tick source for later tests.
    TbwProgressDialog::SetTickSource(prevTicks);
    EXPECT_EQ(result, int(mrCancel));
    EXPECT_EQ(caption, QStringLiteral("File Import"));
    EXPECT_TRUE(lockedWhileRunning);
    // Neither the Escape nor the cancel raised a message box.
    EXPECT_EQ(boxes.Count(), 0);
    // Nothing of either plan reached the base.
    EXPECT_TRUE(Stored(FAnchor).isEmpty());
}
