// Scope guard.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "support/TestSupport.h"
#include "common/base/bwExc.h"
#include "common/util/bwGuard.h"

namespace {
// Records its destruction in a shared log.
struct TTracked {
    // FLog is a reference, so each log must outlive every TTracked that writes to it.
    TTracked(QStringList& ALog, QString AName) : FLog(ALog), FName(std::move(AName)) {}
    ~TTracked() { FLog.append(FName); }
    QStringList& FLog;
    QString FName;
};
}  // namespace

TEST(UtilGuard, ReleasesInReverseOrderAlsoWhenAnExceptionPasses)
{
    QStringList log;
    auto routine = [&log] {
        TbwGuard g;
        g.GuardObj(new TTracked(log, "a"));
        g.GuardObj(new TTracked(log, "b"));
        TTracked* c = nullptr;
        // GuardObj2 stores the new object in c as well as guarding it, so c can be used right
        // away.
        g.GuardObj2(c, new TTracked(log, "c"));
        EXPECT_EQ(c->FName, "c");
        EXPECT_EQ(g.Count(), 3);
        // The exception leaves the lambda while three items are held. The guard's destructor frees
        // them last in, first out, giving c, b, a.
        RaiseAppError("boom");
    };
    EXPECT_THROW(routine(), EbwException);
    EXPECT_EQ(log, QStringList({"c", "b", "a"}));
}

TEST(UtilGuard, ReleaseObjAndReleasePtr)
{
    QStringList log;
    auto* kept = new TTracked(log, "kept");
    {
        TbwGuard g;
        EXPECT_EQ(g.Count(), 0);
        g.GuardObj(kept);
        g.GuardObj(new TTracked(log, "x"));
        g.GuardObj(new TTracked(log, "y"));
        // The zero-filled block is held in the same guard as the objects; its last byte reads 0.
        void* block = g.GetMem(64, true);
        EXPECT_EQ(static_cast<unsigned char*>(block)[63], 0);
        // Passing false removes kept from the guard without deleting it; the test deletes it at
        // the end. A second release returns false because it is gone.
        EXPECT_TRUE(g.ReleaseObj(kept, false));
        EXPECT_FALSE(g.ReleaseObj(kept, false));
        // The block is found behind the objects and freed now (ASan checks it).
        EXPECT_TRUE(g.ReleasePtr(block, true));
        EXPECT_FALSE(g.ReleasePtr(block, true));
        EXPECT_EQ(g.Count(), 2);
        void* mine = std::malloc(8);
        g.GuardMem(mine);
        // Passing false hands the block back without freeing it, so the caller must free it.
        EXPECT_TRUE(g.ReleasePtr(mine, false));  // handed back, not freed
        std::free(mine);
        auto* gone = g.GuardObj(new TTracked(log, "now"));
        EXPECT_TRUE(g.ReleaseObj(gone, true));
        EXPECT_EQ(log, QStringList({"now"}));
    }
    // Only x and y were still held when the scope ended, and they are freed in reverse: y, then x.
    EXPECT_EQ(log, QStringList({"now", "y", "x"}));
    delete kept;
}

TEST(UtilGuard, FinallyClosuresAndReuse)
{
    QStringList log;
    TbwGuard g;
    // GuardFinally runs the first closure at once and keeps the second until the items are freed.
    g.GuardFinally([&log] { log << "begin"; }, [&log] { log << "end"; });
    int a = 1, b = 2;
    g.Hold(std::make_unique<TGenFinally>(
        TGenProc2([&log](void* p1, void* p2) { log << QString::number(*static_cast<int*>(p1) + *static_cast<int*>(p2)); }),
        &a, &b));
    // Held as a plain object, the closure still runs when it is freed.
    g.GuardObj(new TGenFinally(TGenProc([&log] { log << "obj"; })));
    EXPECT_EQ(log, QStringList({"begin"}));
    g.FreeAllItem();
    // FreeAllItem frees in reverse order: the plain object, then the held closure with 1 + 2 = 3,
    // then the end closure. The count drops to 0 and the guard stays usable.
    EXPECT_EQ(log, QStringList({"begin", "obj", "3", "end"}));
    EXPECT_EQ(g.Count(), 0);

    // A failing end closure does not stop the others; FreeAllItem reports it.
    g.GuardFinally({}, [&log] { log << "first"; });
    g.GuardFinally({}, [] { RaiseAppError("closing failed"); });
    g.GuardFinally({}, [&log] { log << "last"; });
    // The throwing end closure does not stop the others. All three run in reverse, and the error
    // is raised afterwards.
    EXPECT_THROW(g.FreeAllItem(), EbwException);
    // mid(4) skips the four entries from the first round.
    EXPECT_EQ(log.mid(4), QStringList({"last", "first"}));
}

TEST(UtilGuard, DestructorSwallowsAFailingClosure)
{
    bool ran = false;
    {
        // The throwing closure runs first. The destructor swallows its error and still runs the
        // earlier one.
        TbwGuard g;
        g.GuardFinally({}, [&ran] { ran = true; });
        g.GuardFinally({}, [] { RaiseAppError("closing failed"); });
    }
    EXPECT_TRUE(ran);
}

TEST(UtilGuard, Streams)
{
    TTempHome home;
    const QString name = home.FilePath("lines.txt");
    // 18 bytes in all: a 3-byte byte order mark, "one\r\n" (5), "two\n" (4), "\n" (1) and "four\n"
    // (5). NewStrList drops the mark and both kinds of line end but keeps the blank line.
    WriteWholeFile(name, "\xEF\xBB\xBFone\r\ntwo\n\nfour\n");
    QString tempName;
    {
        TbwGuard g;
        EXPECT_EQ(*g.NewStrList(name), QStringList({"one", "two", "", "four"}));
        EXPECT_TRUE(g.NewStrList()->isEmpty());
        // The memory stream holds the whole file, mark included, and can be written.
        QBuffer* mem = g.NewMemStream(name);
        EXPECT_EQ(mem->size(), 18);
        EXPECT_TRUE(mem->isWritable());
        QFile* in = g.NewFileStream(name, true);
        EXPECT_EQ(in->readAll().size(), 18);
        // Opening for writing empties the file. An empty name opens a new temporary file, and
        // opening a missing file for reading raises.
        QFile* out = g.NewFileStream(name, false);
        EXPECT_EQ(out->size(), 0);  // emptied
        out->write("new");
        QFile* temp = g.NewFileStream(QString(), false);
        tempName = temp->fileName();
        EXPECT_TRUE(QFileInfo(tempName).fileName().startsWith("tmp_ts"));
        EXPECT_THROW(g.NewFileStream(home.FilePath("missing"), true), EbwException);
        EXPECT_THROW(g.NewStrList(home.FilePath("missing")), EbwException);
    }
    // "new" reaches the disk once the guard frees the output stream at the end of the scope.
    EXPECT_EQ(ReadWholeFile(name), "new");
    QFile::remove(tempName);
}
