// Kenbase packages: pack and unpack across split parts, the layout a package
// must have, damaged and hostile archives, cancel, and the ZIP reader's
// methods. Archives that the packer would never write are built here by a
// second, independent writer; a Python reader of our own checks the parts.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <wavpack/wavpack.h>
#include <zlib.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtEndian>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/base/bwExc.h"
#include "common/codec/AbLZMA.h"
#include "common/memtable/bwMemTable.h"
#include "common/util/bwSys.h"
#include "store/kbd/bwZipArchive.h"
#include "store/kbd/tsDBPacker.h"
#include "tst_kenbase_fixture.h"

namespace {

// The GUID that the test kenbases are made with and that their package properties carry; it is
// compared after unpacking.
const QString KbGuid = "{0D5C1F3E-7A2B-4C9D-8E6F-1A2B3C4D5E6F}";

// The English texts of the codes the packer raises.
class TKbdTexts {
public:
    // Installs a text provider that turns the packer's message codes into English templates, so
    // tests can match parts of the texts. Codes not in the table come back as the code itself.
    TKbdTexts()
    {
        static const QHash<QString, QString> texts{
            {"403\\FileNotExists", "The file or folder [%s]  does not exists"},
            {"403\\BadDBFile", "%s : File format is unknown or corrupt"},
            {"403\\ZipPartMissing", "A part of the package is missing or cannot be read: %s"},
            {"403\\ZipDamaged", "%s : the archive is damaged (%s)"},
            {"403\\KbdBadItem", "%s : this is not a kenbase package (item \"%s\")"},
            {"403\\KbdBadBase", "%s : the kenbase in this package is damaged"},
            {"403\\KbdTargetExists", "The file [%s] exists already; choose another name"},
            {"403\\KbdTxsNotOwn",
             "%s is in the way: the external files of the kenbase need a new or empty folder there"},
            {"403\\KbdTooLarge", "%s holds %s: a kenbase package takes only files below %s"},
        };
        // The table is a function-local static, so the lambda needs no capture; the provider in
        // place before is kept.
        FPrevious = SetMlsTextProvider([](const QString& ACode) { return texts.value(ACode, ACode); });
    }
    // The previous provider is restored when the fixture member goes, at the end of each test.
    ~TKbdTexts() { SetMlsTextProvider(FPrevious); }

private:
    TMlsTextProvider FPrevious;
};

// The same seed always gives the same bytes, so files can be compared by hash; random bytes barely
// compress.
QByteArray RandomBytes(int ASize, quint32 ASeed)
{
    QRandomGenerator gen(ASeed);
    QByteArray data(ASize, Qt::Uninitialized);
    for (char& c : data)
        c = char(gen.bounded(256));
    return data;
}

// The files below a folder, relative, sorted.
QStringList FilesBelow(const QString& AFolder)
{
    // Hidden files are included, so leftover journal or temporary files show up. Folders
    // themselves are not listed: an empty folder is invisible here.
    QStringList files;
    QDirIterator it(AFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(AFolder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// A one-row property table with the base's GUID and a title that has non-ASCII text, to check that
// the properties come back whole.
std::unique_ptr<TMemTableEh> MakeProps(const QString& AGuid)
{
    auto props = std::make_unique<TMemTableEh>();
    TMTFieldDef guid;
    guid.Name = "FG_OBJGUID";
    // The field's data type is set explicitly for the GUID column; the title keeps the default.
    guid.DataType = 10;
    props->AddField(guid);
    TMTFieldDef title;
    title.Name = "FC_TITLE";
    props->AddField(title);
    props->Open();
    props->Append();
    props->SetFieldValue("FG_OBJGUID", AGuid);
    props->SetFieldValue("FC_TITLE", "发布 package");
    props->Post();
    return props;
}

// The rows of TB_BLOB as one comparable text.
QString BlobRows(const QString& AFile)
{
    // Opened with the second argument true, as the read-only reader is opened elsewhere in this
    // file.
    TSQLDatabase db(AFile, true);
    TSQLRequest req;
    // Hex of the data makes every byte difference visible; externally stored rows have no data and
    // give an empty field.
    req.Prepare(db, "select FN_BLOBID, FG_BLOBGID, FN_SAVEMODE, hex(FL_DATA) from TB_BLOB order by FN_BLOBID");
    QStringList rows;
    while (req.Step() == SQLITE_ROW_RESULT)
        rows.append(QStringList{req.ColumnText(0), req.ColumnText(1), req.ColumnText(2), req.ColumnText(3)}.join('|'));
    return rows.join('\n');
}

// A kenbase with blobs inside the base and external ones in its .txs folder.
class KbdPacker : public ::testing::Test {
protected:
    // Builds a kenbase with two blobs stored inside it (save mode 1) and AExternal + AMissing rows
    // with save mode 2. Only the first AExternal rows get a .txf file in the base's .txs folder;
    // the AMissing rows have no file at all. FExternal collects the file names in the order they
    // were made.
    QString MakeKenbase(const QString& AName, int AExternal, int AMissing = 0)
    {
        const QString file = FFiles.Make(TBaseTemplate::Kenbase, AName, KbGuid);
        TSQLDatabase db(file);
        // For "src.tkb" this is the folder "src.txs" beside it.
        const QString ext = QFileInfo(file).absolutePath() + "/" + QFileInfo(file).completeBaseName() + ".txs";
        for (int i = 0; i < 2; ++i)
            TSQLDataBaseHelper::InsertRec(db, "TB_BLOB", "FG_BLOBGID;FN_SAVEMODE;FL_DATA",
                                          {QUuid::createUuid().toString().toUpper(), 1, RandomBytes(3000, 100 + i)});
        // The folder is made only when there is a file for it, so a base without external files
        // has no .txs folder.
        if (AExternal > 0)
            QDir().mkpath(ext);
        for (int i = 0; i < AExternal + AMissing; ++i) {
            const QString gid = QUuid::createUuid().toString().toUpper();
            TSQLDataBaseHelper::InsertRec(db, "TB_BLOB", "FG_BLOBGID;FN_SAVEMODE", {gid, 2});
            if (i < AExternal) {
                // Incompressible and larger than the span: the items run
                // across parts.
                WriteWholeFile(ext + "/" + gid + ".txf", RandomBytes(70000 + 1000 * i, 7 + i));
                // The files are 70000, 71000, 72000 ... bytes, each larger than the 65536-byte
                // span used below.
                FExternal.append(gid + ".txf");
            }
        }
        return file;
    }
    QString Path(const QString& AName) const { return FFiles.Path(AName); }
    // A fresh folder for unpacking.
    QString Target(const QString& AName)
    {
        // Every unpack goes below "out", so a test can list exactly what an unpack left behind.
        QDir(FFiles.Path("out")).mkpath(".");
        return FFiles.Path("out/" + AName);
    }
    // Runs the Python checker on the package with the given span (0 for a package of one part) and
    // returns its output, one item name per line. A run that does not finish within 60 seconds or
    // exits with an error fails the test.
    static QString RunChecker(const QString& AArchive, qint64 ASpan)
    {
        QProcess p;
        p.start("python3", {VB_SOURCE_DIR "/tests/store/helpers/zip_parts_check.py", AArchive,
                            QString::number(ASpan)});
        EXPECT_TRUE(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << p.readAllStandardError().toStdString();
        return out;
    }

    // Declared first, so the English texts are in place before the other members are built and
    // stay until after they are gone.
    TKbdTexts FTexts;
    TBaseFiles FFiles;
    QStringList FExternal;
};

// Runs AWork and returns the message of any std::exception it throws, or "(no failure)".
// Exceptions not derived from std::exception pass through.
template <class F>
QString FailureText(F AWork)
{
    try {
        AWork();
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
    return "(no failure)";
}

}  // namespace

// Packs a base with three external files and one missing file across 64 KiB parts, then unpacks it
// and compares every blob and file.
TEST_F(KbdPacker, PacksAcrossPartsAndUnpacksEveryBlob)
{
    const QString kb = MakeKenbase("src.tkb", 3, 1);
    const QString pkg = Path("pub.KBD");
    auto props = MakeProps(KbGuid);
    std::vector<TDBPackStep> steps;
    // The step callback records each step and returns true to let the pack go on.
    TtsDBPacker::Pack(kb, pkg, QString(), *props, 65536, [&](const TDBPackStep& AStep) {
        steps.push_back(AStep);
        return true;
    });

    // Numbered parts, the last under the package's own name, none above
    // the span; checked by a reader that shares no code with ours.
    QStringList parts;
    // Numbered parts are counted until the first missing number; the last part carries the
    // package's own name and is not counted here, so two numbered parts mean three files at least.
    for (int i = 1; QFile::exists(ZipPartFileName(pkg, i)); ++i)
        parts.append(ZipPartFileName(pkg, i));
    ASSERT_GE(parts.size(), 2);  // three parts at least
    EXPECT_TRUE(parts.first().endsWith("pub.z01"));
    const QStringList items = RunChecker(pkg, 65536).split('\n');
    // The database, the three existing external files and the properties: 5. The missing blob has
    // no file, so it has no item.
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items.first(), "pub.bwz");
    EXPECT_EQ(items.mid(1, 3), FExternal);
    EXPECT_EQ(items.last(), "KbdProps");
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().Item, "KbdProps");
    // The last step reports the properties and the item count of 5.
    EXPECT_EQ(steps.back().Count, 5);
    // Nothing of the work is left beside the package.
    EXPECT_EQ(FilesBelow(QFileInfo(pkg).absolutePath()).filter(".tmp").size(), 0);

    TMemTableEh only;
    // Reads only the properties, without unpacking the base.
    TtsDBPacker::ExtKbdProps(pkg, only);
    EXPECT_EQ(only.FieldValue("FG_OBJGUID").toString(), KbGuid);

    const QString target = Target("copy.tkb");
    TMemTableEh back;
    TtsDBPacker::Unpack(pkg, target, back);
    EXPECT_EQ(back.FieldValue("FG_OBJGUID").toString(), KbGuid);
    EXPECT_EQ(back.FieldValue("FC_TITLE").toString(), "发布 package");
    QStringList expected;
    // Each unpacked external file must have the same hash as its source file.
    for (const QString& f : FExternal) {
        expected.append("copy.txs/" + f);
        EXPECT_EQ(TBaseFiles::Hash(QFileInfo(target).absolutePath() + "/copy.txs/" + f),
                  TBaseFiles::Hash(QFileInfo(kb).absolutePath() + "/src.txs/" + f))
            << f.toStdString();
    }
    expected.append("copy.tkb");
    expected.sort();
    // Looked at first: a read-only look at a base in WAL mode leaves its own.
    EXPECT_EQ(FilesBelow(QFileInfo(target).absolutePath()), expected);
    // The unpacked base holds the same blob rows, ids and data included.
    EXPECT_EQ(BlobRows(target), BlobRows(kb));

    // A second pack of fewer bytes under the same name leaves no stale part.
    const QString small = MakeKenbase("small.tkb", 0);
    TtsDBPacker::Pack(small, pkg, QString(), *props, 65536);
    EXPECT_FALSE(QFile::exists(ZipPartFileName(pkg, 1)));
    EXPECT_EQ(RunChecker(pkg, 65536), "pub.bwz\nKbdProps");
}

TEST_F(KbdPacker, WithoutExternalBlobsTwoItemsAndNoTxsFolder)
{
    const QString kb = MakeKenbase("plain.tkb", 0);
    const QString pkg = Path("plain.KBD");
    // The default span; the package ends up in one part, which the checker reads with span 0.
    TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), TtsDBPacker::DefaultSpanSize);
    EXPECT_EQ(ReadWholeFile(pkg).left(4), QByteArray("PK00"));
    // Just the database and the properties.
    EXPECT_EQ(RunChecker(pkg, 0), "plain.bwz\nKbdProps");
    const QString target = Target("plain.tkb");
    TMemTableEh back;
    TtsDBPacker::Unpack(pkg, target, back);
    // Only the base is unpacked, and no .txs folder is made for it.
    EXPECT_EQ(FilesBelow(QFileInfo(target).absolutePath()), QStringList{"plain.tkb"});
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(target).absolutePath() + "/plain.txs"));
    EXPECT_EQ(BlobRows(target), BlobRows(kb));
}

// The copy travels in rollback-journal mode; the unpacked kenbase is back on
// the write-ahead log, so a save goes on while a search reads it.
TEST_F(KbdPacker, AnUnpackedKenbaseTakesASaveWhileAReaderIsMidQuery)
{
    const QString kb = MakeKenbase("wal.tkb", 0);
    const QString pkg = Path("wal.KBD");
    TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), TtsDBPacker::DefaultSpanSize);
    const QString target = Target("wal.tkb");
    TMemTableEh back;
    TtsDBPacker::Unpack(pkg, target, back);

    // The second argument opens the base read-only for the reader.
    TSQLDatabase reader(target, true);
    // The unpacked base must be back on the write-ahead log.
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(reader, "PRAGMA journal_mode").toString(), "wal");
    TSQLRequest query;
    // Stepping to the first row leaves a read open. In rollback-journal mode that read would keep
    // the writer below from committing; with the write-ahead log the write goes through.
    ASSERT_EQ(query.Prepare(reader, "select FN_NODEID from TB_KENNODE"), 0);
    ASSERT_EQ(query.Step(), SQLITE_ROW_RESULT);

    TSQLDatabase writer(target);
    EXPECT_NO_THROW(TSQLDataBaseHelper::ExecSql(writer, "update TB_KENNODE set FC_TITLE='saved'"));
    // Closing the query ends the read, so the reader then sees the committed titles.
    query.Close();
    // Every node's title must now be 'saved'.
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(reader, "select count(*) from TB_KENNODE where FC_TITLE='saved'").toInt(),
              TSQLDataBaseHelper::QueryValue(reader, "select count(*) from TB_KENNODE").toInt());
}

TEST_F(KbdPacker, PackRefusesWhatIsNotAKenbaseBeforeWriting)
{
    const QString nb = FFiles.Make(TBaseTemplate::Notebase, "note.tnb");
    const QString pkg = Path("x.KBD");
    // A notebase is refused as an unknown format, and a missing file as not existing.
    EXPECT_TRUE(FailureText([&] { TtsDBPacker::Pack(nb, pkg, {}, *MakeProps(KbGuid), 0); })
                    .contains("File format is unknown"));
    EXPECT_TRUE(FailureText([&] { TtsDBPacker::Pack(Path("none.tkb"), pkg, {}, *MakeProps(KbGuid), 0); })
                    .contains("does not exists"));
    // Neither refusal may write a package or a part: the folder holds only the notebase.
    EXPECT_EQ(FilesBelow(QFileInfo(pkg).absolutePath()), QStringList{"note.tnb"});
}

// Corrupts, shortens and removes a middle part of a split package. Each unpack must fail with a
// message that names the cause and leave nothing behind, and an existing target is never touched.
TEST_F(KbdPacker, DamagedPackagesFailAndLeaveNothing)
{
    const QString kb = MakeKenbase("src.tkb", 3);
    const QString pkg = Path("pub.KBD");
    TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), 65536);
    const QString part2 = ZipPartFileName(pkg, 2);
    // The intact bytes are kept to restore the part between the cases.
    const QByteArray saved = ReadWholeFile(part2);
    const QString target = Target("copy.tkb");
    const QString outDir = QFileInfo(target).absolutePath();
    TMemTableEh back;

    // A byte of an external item changed: its CRC fails.
    QByteArray flipped = saved;
    // One byte in the middle of the part is flipped; the message must mention the CRC.
    flipped[saved.size() / 2] = char(flipped[saved.size() / 2] ^ 0x5A);
    WriteWholeFile(part2, flipped);
    EXPECT_TRUE(FailureText([&] { TtsDBPacker::Unpack(pkg, target, back); }).contains("CRC"));
    // Neither a file nor the folder made for the external files may remain.
    EXPECT_TRUE(FilesBelow(outDir).isEmpty()) << FilesBelow(outDir).join(',').toStdString();
    // Nor the folder it made for them.
    EXPECT_EQ(QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // A part cut short, then missing: the error names it.
    WriteWholeFile(part2, saved.left(saved.size() - 100));
    EXPECT_TRUE(FailureText([&] { TtsDBPacker::Unpack(pkg, target, back); }).contains("pub.z02"));
    QFile::remove(part2);
    EXPECT_TRUE(FailureText([&] { TtsDBPacker::Unpack(pkg, target, back); }).contains("pub.z02"));
    // Even reading only the properties fails and names the missing part.
    EXPECT_TRUE(FailureText([&] { TtsDBPacker::ExtKbdProps(pkg, back); }).contains("pub.z02"));
    EXPECT_TRUE(FilesBelow(outDir).isEmpty());

    // An existing kenbase is never overwritten.
    WriteWholeFile(part2, saved);
    // The part is restored and a file already holds the target name; the unpack must refuse it and
    // leave its content as it was.
    WriteWholeFile(target, "mine");
    EXPECT_TRUE(FailureText([&] { TtsDBPacker::Unpack(pkg, target, back); }).contains("exists already"));
    EXPECT_EQ(ReadWholeFile(target), QByteArray("mine"));
}

// Cancels a pack at several steps and an unpack in the middle of an item; each must throw EAbort
// and leave nothing it made.
TEST_F(KbdPacker, CancelRemovesEverythingMade)
{
    const QString kb = MakeKenbase("src.tkb", 3);
    const QString pkg = Path("pub.KBD");
    const QString folder = QFileInfo(pkg).absolutePath();
    const QStringList before = FilesBelow(folder);
    // The callback returns false on its stopAt-th call: 1 stops at the very first step, 3 and 8
    // later in the pack.
    for (int stopAt : {1, 3, 8}) {
        int calls = 0;
        EXPECT_THROW(TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), 65536,
                                       [&](const TDBPackStep&) { return ++calls < stopAt; }),
                     EAbort)
            << stopAt;
        // No package, part or temporary file may be left next to the source.
        EXPECT_EQ(FilesBelow(folder), before) << stopAt;
    }
    TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), 65536);
    const QString target = Target("copy.tkb");
    TMemTableEh back;
    int calls = 0;
    // ++calls runs only for steps of item 2, so the first such step goes on and the second one
    // stops the unpack mid-item.
    EXPECT_THROW(TtsDBPacker::Unpack(pkg, target, back, [&](const TDBPackStep& AStep) {
        return !(AStep.Index == 2 && ++calls > 1);
    }),
                 EAbort);
    QStringList left = FilesBelow(QFileInfo(target).absolutePath());
    EXPECT_TRUE(left.isEmpty()) << left.join(',').toStdString();
}

// A process killed after the parts were complete, before or while they took
// their names, leaves the highest-numbered parts under unfinished names:
// they are put in place from what is left, or removed whatever their numbers.
TEST_F(KbdPacker, PartsLeftByAKilledPlacingArePutInPlaceOrRemoved)
{
    // Rebuilds what a killed pack leaves when its parts were complete but not all renamed, and
    // checks that the leftovers are placed or removed.
    const QString kb = MakeKenbase("src.tkb", 3);
    const QString pkg = Path("pub.KBD");
    QStringList temps;
    QList<QByteArray> bytes;
    // The extra hook runs while every part exists only under its unfinished name; it copies their
    // bytes so the test can replay any stage of the renaming.
    TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), 65536, {}, [&] {
        for (int i = 1; QFile::exists(ZipTempPartFileName(pkg, i)); ++i) {
            temps << ZipTempPartFileName(pkg, i);
            bytes << ReadWholeFile(temps.last());
        }
        EXPECT_FALSE(QFile::exists(pkg));
        EXPECT_FALSE(QFile::exists(ZipPartFileName(pkg, 1)));
    });
    ASSERT_GE(temps.size(), 3);
    const QString items = RunChecker(pkg, 65536);
    QStringList finals;
    // Unfinished part i becomes z01, z02, ... for all but the last, which becomes the package's
    // own name.
    for (int i = 1; i < temps.size(); ++i)
        finals << ZipPartFileName(pkg, i);
    finals << pkg;
    // placedBefore is how many parts had already taken their final names when the process stopped:
    // none, one, or all but the last.
    for (const int placedBefore : {0, 1, int(temps.size()) - 1}) {
        SCOPED_TRACE(placedBefore);
        for (const QString& file : finals)
            QFile::remove(file);
        for (int i = 0; i < temps.size(); ++i)
            WriteWholeFile(i < placedBefore ? finals[i] : temps[i], bytes[i]);
        // Placing returns the final names it gave, which are exactly the parts that were still
        // unfinished; the package must then read as before.
        EXPECT_EQ(PlaceZipTempParts(pkg), finals.mid(placedBefore));
        EXPECT_EQ(RunChecker(pkg, 65536), items);
        EXPECT_EQ(FilesBelow(QFileInfo(pkg).absolutePath()).filter(".tmp").size(), 0);
    }
    // With nothing unfinished left there is nothing to place.
    EXPECT_EQ(PlaceZipTempParts(pkg), QStringList());

    // Unfinished parts whose first ones are gone are found all the same.
    WriteWholeFile(temps[1], "x");
    WriteWholeFile(temps[2], "y");
    // Both are removed and named in the result, and the complete package is left readable.
    EXPECT_EQ(RemoveZipTempParts(pkg), (QStringList{temps[1], temps[2]}));
    EXPECT_EQ(FilesBelow(QFileInfo(pkg).absolutePath()).filter(".tmp").size(), 0);
    EXPECT_EQ(RunChecker(pkg, 65536), items);
}

// ---------------------------------------------------------------- hostile archives

namespace {

// One item of a hand-built archive, with fields that let a test write wrong CRCs, offsets and
// sizes.
struct TRawItem {
    QByteArray Name;
    QByteArray Data;
    // 0 means stored: the bytes are written as they are.
    quint16 Method = 0;
    QByteArray Packed;     // the stored bytes (Data when empty and stored)
    qint64 CrcDelta = 0;   // added to the right CRC
    qint64 OffsetDelta = 0;  // added to the local header offset in the directory
    // When StatedSize is not negative, the stated size and StatedCrc go into the headers instead
    // of Data's own.
    qint64 StatedSize = -1;  // with StatedCrc, stands for Data when not negative
    quint32 StatedCrc = 0;
};

// Appends the low byte, then the high byte: ZIP fields are little-endian.
void Le16(QByteArray& AOut, quint16 AValue) { AOut.append(char(AValue & 0xFF)).append(char(AValue >> 8)); }
void Le32(QByteArray& AOut, quint32 AValue)
{
    Le16(AOut, quint16(AValue & 0xFFFF));
    Le16(AOut, quint16(AValue >> 16));
}

// A one-part archive written by hand, names and all as given.
QByteArray BuildZip(const std::vector<TRawItem>& AItems)
{
    // Writes each item as a local header followed by its bytes, repeats the same fields in a
    // central directory entry, and ends with the end-of-directory record pointing at that
    // directory; everything lies in one part.
    QByteArray out, dir;
    for (const TRawItem& it : AItems) {
        const QByteArray packed = it.Packed.isEmpty() ? it.Data : it.Packed;
        // The CRC is the stated one, or that of the unpacked Data, plus CrcDelta; a delta of 1,
        // for example, gives a CRC one above the right value.
        const quint32 crc = quint32(
            (it.StatedSize >= 0 ? it.StatedCrc
                                : crc32(0, reinterpret_cast<const Bytef*>(it.Data.constData()), uInt(it.Data.size()))) +
            it.CrcDelta);
        // The unpacked size; the packed size is taken from the bytes actually written.
        const quint32 size = quint32(it.StatedSize >= 0 ? it.StatedSize : it.Data.size());
        const quint32 offset = quint32(out.size());
        QByteArray common;
        // The fields shared by both headers: version needed 20, flags 0, the method, a zero time
        // and date, CRC, packed size, unpacked size, name length and no extra field.
        Le16(common, 20);
        Le16(common, 0);
        Le16(common, it.Method);
        Le32(common, 0);
        Le32(common, crc);
        Le32(common, quint32(packed.size()));
        Le32(common, size);
        Le16(common, quint16(it.Name.size()));
        Le16(common, 0);
        Le32(out, 0x04034b50);
        out.append(common).append(it.Name).append(packed);
        // The central entry adds version made by before the shared fields.
        Le32(dir, 0x02014b50);
        Le16(dir, 20);
        dir.append(common);
        // Comment length, disk number, internal and external attributes, all zero.
        Le16(dir, 0);
        Le16(dir, 0);
        Le16(dir, 0);
        Le32(dir, 0);
        // OffsetDelta moves the local header offset; 1 << 20 makes it point past the end of a
        // small archive.
        Le32(dir, quint32(offset + it.OffsetDelta));
        dir.append(it.Name);
    }
    const quint32 dirAt = quint32(out.size());
    out.append(dir);
    Le32(out, 0x06054b50);
    Le16(out, 0);
    Le16(out, 0);
    // Entries on this disk and in total are both the item count, so at most 65535 items fit.
    Le16(out, quint16(AItems.size()));
    Le16(out, quint16(AItems.size()));
    Le32(out, quint32(dir.size()));
    Le32(out, dirAt);
    Le16(out, 0);
    return out;
}

// Negative window bits give raw deflate without the zlib header and checksum, as the ZIP method 8
// stores it.
QByteArray RawDeflate(const QByteArray& AData)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Sized by deflateBound, so the single Z_FINISH call below finishes the whole stream.
    QByteArray out(int(deflateBound(&z, uLong(AData.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.constData()));
    z.avail_in = uInt(AData.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray BZip2(const QByteArray& AData)
{
    // One percent plus 700 bytes above the input, room enough for the one-shot bzip2 call.
    QByteArray out(AData.size() + AData.size() / 100 + 700, '\0');
    unsigned len = unsigned(out.size());
    // Block size 9, no verbosity and the default work factor.
    BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(AData.constData()), unsigned(AData.size()), 9, 0, 0);
    out.resize(int(len));
    return out;
}

// Output callback for the WavPack writer: AId is the QByteArray given when the writer was opened,
// and each block is appended to it; 1 tells the writer the write worked.
int AppendBlock(void* AId, void* AData, int32_t ACount)
{
    static_cast<QByteArray*>(AId)->append(static_cast<const char*>(AData), ACount);
    return 1;
}

// A sound file of AFrames frames with a trailing chunk, and its WavPack
// stream with header and trailer as the wrapper.
struct TSound {
    QByteArray File;
    QByteArray Packed;
};

// Builds a PCM sound file: RIFF header, a 16-byte fmt chunk of format 1, AChannels channels at
// 44100 Hz, the data chunk, then the samples and a small LIST chunk after them.
TSound MakeSound(int AChannels, int ABytes, int AFrames)
{
    QByteArray head = "RIFF....WAVEfmt ";
    Le32(head, 16);
    Le16(head, 1);
    Le16(head, quint16(AChannels));
    Le32(head, 44100);
    Le32(head, quint32(44100 * AChannels * ABytes));
    Le16(head, quint16(AChannels * ABytes));
    Le16(head, quint16(ABytes * 8));
    head.append("data");
    Le32(head, quint32(AFrames * AChannels * ABytes));
    // A LIST chunk of length 4, placed after the data as a trailing chunk.
    const QByteArray tail = QByteArray("LIST") + QByteArray("\x04\0\0\0abcd", 8);
    std::vector<int32_t> samples;
    QByteArray raw;
    // Seeded by the sample width, so calling MakeSound twice with the same arguments gives the
    // same file and stream.
    QRandomGenerator gen{quint32(ABytes)};
    // The largest positive sample: 127 for one byte, 32767 for two, 8388607 for three.
    const qint64 range = (qint64(1) << (ABytes * 8 - 1)) - 1;
    for (int i = 0; i < AFrames * AChannels; ++i) {
        // A slow wave with noise, inside the sample range.
        const qint64 wave = qint64(std::sin(i / 50.0) * double(range) * 0.8) + qint64(gen.bounded(64)) - 32;
        const qint32 v = qint32(qBound<qint64>(-range, wave, range));
        samples.push_back(v);
        // 8-bit WAVE samples are unsigned, so 128 is added; wider samples are written as the low
        // bytes of their two's complement.
        const quint32 stored = ABytes == 1 ? quint32(v + 128) : quint32(v);
        for (int b = 0; b < ABytes; ++b)
            raw.append(char((stored >> (8 * b)) & 0xFF));
    }
    TSound sound;
    sound.File = head + raw + tail;
    // Every block the writer produces is collected in sound.Packed through AppendBlock.
    WavpackContext* ctx = WavpackOpenFileOutput(AppendBlock, &sound.Packed, nullptr);
    WavpackConfig cfg{};
    cfg.bytes_per_sample = ABytes;
    cfg.bits_per_sample = ABytes * 8;
    cfg.num_channels = AChannels;
    // Mask 3 is front left and right for stereo, 4 is front center for mono.
    cfg.channel_mask = AChannels == 2 ? 3 : 4;
    cfg.sample_rate = 44100;
    EXPECT_TRUE(WavpackSetConfiguration64(ctx, &cfg, AFrames, nullptr));
    // The header goes in as the wrapper in front, and the tail as a wrapper after the samples, so
    // decoding can give back the file byte for byte.
    EXPECT_TRUE(WavpackAddWrapper(ctx, head.data(), uint32_t(head.size())));
    EXPECT_TRUE(WavpackPackInit(ctx));
    EXPECT_TRUE(WavpackPackSamples(ctx, samples.data(), uint32_t(AFrames)));
    EXPECT_TRUE(WavpackFlushSamples(ctx));
    // A copy, because WavpackAddWrapper takes a pointer to non-const data.
    QByteArray t = tail;
    EXPECT_TRUE(WavpackAddWrapper(ctx, t.data(), uint32_t(t.size())));
    EXPECT_TRUE(WavpackFlushSamples(ctx));
    WavpackCloseFile(ctx);
    return sound;
}

}  // namespace

// Takes the items of a real one-part package and writes them into hand-built archives with bad
// names, order, offsets, CRCs, methods or data. Every unpack must fail with the expected text and
// leave no file.
TEST_F(KbdPacker, HostileLayoutsAreRefusedBeforeAnythingIsWritten)
{
    // A real package's items, then wrong ones in their place.
    const QString kb = MakeKenbase("src.tkb", 1);
    const QString good = Path("good.KBD");
    TtsDBPacker::Pack(kb, good, QString(), *MakeProps(KbGuid), 0);
    // With one external file the package holds three items: the database, the file, and the
    // properties.
    TbwZipReader reader(good);
    const QByteArray bwz = reader.ExtractBytes(0, -1);
    const QByteArray txf = reader.ExtractBytes(1, -1);
    const QByteArray props = reader.ExtractBytes(2, -1);
    // The external item's name, the GUID file name as the packer writes it.
    const QByteArray gidName = reader.Item(1).Name.toUtf8();
    QByteArray damagedBwz = bwz;
    damagedBwz[LzmaHeaderSize] = 1;  // LZMA1 data starts with a zero byte

    // Names with "..", an absolute path, a folder or a backslash must be plain file names. A name
    // twice in different case, a non-GUID or lower-case GUID name, properties not last, or no
    // database make no kenbase package. The other cases damage offsets, CRCs, the method, or the
    // database's LZMA data.
    const struct {
        const char* Why;
        std::vector<TRawItem> Items;
        const char* Expect;
    } cases[] = {
        {"parent path", {{"good.bwz", bwz}, {"../" + gidName, txf}, {"KbdProps", props}}, "plain file name"},
        {"absolute path", {{"good.bwz", bwz}, {"/tmp/" + gidName, txf}, {"KbdProps", props}}, "plain file name"},
        {"sub-folder", {{"sub/good.bwz", bwz}, {"KbdProps", props}}, "plain file name"},
        {"backslash", {{"good.bwz", bwz}, {"..\\" + gidName, txf}, {"KbdProps", props}}, "plain file name"},
        {"duplicate", {{"good.bwz", bwz}, {gidName, txf}, {gidName.toLower(), txf}, {"KbdProps", props}}, "twice"},
        {"not a GUID", {{"good.bwz", bwz}, {"notes.txt", txf}, {"KbdProps", props}}, "not a kenbase package"},
        {"lower-case GUID", {{"good.bwz", bwz}, {gidName.toLower(), txf}, {"KbdProps", props}},
         "not a kenbase package"},
        {"props not last", {{"good.bwz", bwz}, {"KbdProps", props}, {gidName, txf}}, "not a kenbase package"},
        {"no database", {{"KbdProps", props}}, "not a kenbase package"},
        {"offset past its part", {{"good.bwz", bwz}, {gidName, txf, 0, {}, 0, 1 << 20}, {"KbdProps", props}},
         "does not fit"},
        {"bad CRC", {{"good.bwz", bwz}, {gidName, txf, 0, {}, 1}, {"KbdProps", props}}, "CRC"},
        {"method unknown", {{"good.bwz", bwz}, {gidName, txf, 99, txf}, {"KbdProps", props}}, "method 99"},
        // The database item's own CRC is right; its LZMA data is not.
        {"database cut short", {{"good.bwz", bwz.chopped(64)}, {"KbdProps", props}}, "kenbase in this package is damaged"},
        {"database data damaged", {{"good.bwz", damagedBwz}, {"KbdProps", props}}, "LZMA Data Error"},
        {"database item CRC", {{"good.bwz", bwz, 0, {}, 1}, {"KbdProps", props}}, "CRC"},
    };
    for (const auto& c : cases) {
        const QString pkg = Path("bad.KBD");
        // Each case overwrites the same package file with its own archive.
        WriteWholeFile(pkg, BuildZip(c.Items));
        const QString target = Target("copy.tkb");
        TMemTableEh back;
        const QString text = FailureText([&] { TtsDBPacker::Unpack(pkg, target, back); });
        EXPECT_TRUE(text.contains(c.Expect)) << c.Why << ": " << text.toStdString();
        const QStringList left = FilesBelow(QFileInfo(target).absolutePath());
        EXPECT_TRUE(left.isEmpty()) << c.Why << ": " << left.join(',').toStdString();
        // The absolute-path case must not have written into /tmp either.
        EXPECT_FALSE(QFile::exists("/tmp/" + gidName));
        // The target folder is removed so that each case starts from nothing.
        QDir(QFileInfo(target).absolutePath()).removeRecursively();
    }

    // The same items in a hand-built archive unpack: the refusals above are
    // the names and sizes, not the writer. The database item may come
    // deflated from other writers; it is decoded on its way out all the same.
    WriteWholeFile(Path("hand.KBD"), BuildZip({{"hand.bwz", bwz}, {gidName, txf}, {"KbdProps", props}}));
    // The same three items in a hand-built archive unpack, so the refusals come from the names and
    // data, not from the writer.
    TMemTableEh back;
    TtsDBPacker::Unpack(Path("hand.KBD"), Target("hand.tkb"), back);
    EXPECT_EQ(BlobRows(Target("hand.tkb")), BlobRows(kb));
    // The database item packed with method 8 is decoded and unpacks like the stored one.
    WriteWholeFile(Path("deflated.KBD"), BuildZip({{"deflated.bwz", bwz, 8, RawDeflate(bwz)}, {"KbdProps", props}}));
    TtsDBPacker::Unpack(Path("deflated.KBD"), Target("deflated.tkb"), back);
    EXPECT_EQ(BlobRows(Target("deflated.tkb")), BlobRows(kb));
}

// Builds one-item archives for each method the reader decodes and checks the output, the size
// limit, and damaged packed bytes.
TEST_F(KbdPacker, ReaderDecodesEveryMethodAndChecksIt)
{
    // Repeated text for the methods that compress, random bytes for stored data.
    const QByteArray text = QByteArray("a line of text that repeats\n").repeated(5000);
    const QByteArray noise = RandomBytes(20000, 3);
    // Stored, deflate (8), bzip2 (12), an empty stored item, and WavPack (97) for 16-bit stereo,
    // 8-bit mono and 24-bit mono. Each MakeSound call with the same arguments gives the same file
    // and stream, so File and Packed match.
    const struct {
        quint16 Method;
        QByteArray Data;
        QByteArray Packed;
    } cases[] = {
        {0, noise, noise},
        {8, text, RawDeflate(text)},
        {12, text, BZip2(text)},
        {0, QByteArray(), QByteArray()},
        {97, MakeSound(2, 2, 3000).File, MakeSound(2, 2, 3000).Packed},
        {97, MakeSound(1, 1, 2000).File, MakeSound(1, 1, 2000).Packed},
        {97, MakeSound(1, 3, 2000).File, MakeSound(1, 3, 2000).Packed},
    };
    for (const auto& c : cases) {
        WriteWholeFile(Path("m.zip"), BuildZip({{"item", c.Data, c.Method, c.Packed}}));
        TbwZipReader zip(Path("m.zip"));
        ASSERT_EQ(zip.Count(), 1);
        EXPECT_EQ(zip.ExtractBytes(0, -1), c.Data) << c.Method;
        // A size limit below the item refuses it.
        if (!c.Data.isEmpty())
            EXPECT_THROW(zip.ExtractBytes(0, c.Data.size() - 1), EbwException);
        // Packed bytes damaged in the middle: never silently accepted.
        if (!c.Packed.isEmpty()) {
            QByteArray damaged = c.Packed;
            // One byte in the middle of the packed data is flipped; the decoder or the CRC check
            // must raise.
            damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x10);
            WriteWholeFile(Path("m.zip"), BuildZip({{"item", c.Data, c.Method, damaged}}));
            TbwZipReader bad(Path("m.zip"));
            EXPECT_THROW(bad.ExtractBytes(0, -1), EbwException) << c.Method;
        }
    }
}

// ---------------------------------------------------------------- WavPack bombs

namespace {

// A WavPack stream of AFrames frames of 8-bit mono silence behind a sound
// file header: a few KB that decode to AFrames bytes and more.
struct TSilence {
    // The packed stream, and the size and CRC of the file it decodes to.
    QByteArray Packed;
    qint64 Size = 0;
    quint32 Crc = 0;
};

// Packs AFrames frames of 8-bit mono silence at 8000 Hz behind a sound file header; the stream
// stays small, but the decoded file is the header plus AFrames bytes.
TSilence MakeSilence(qint64 AFrames)
{
    QByteArray head = "RIFF....WAVEfmt ";
    Le32(head, 16);
    Le16(head, 1);
    Le16(head, 1);
    Le32(head, 8000);
    Le32(head, 8000);
    Le16(head, 1);
    Le16(head, 8);
    head.append("data");
    Le32(head, quint32(AFrames));
    TSilence s;
    WavpackContext* ctx = WavpackOpenFileOutput(AppendBlock, &s.Packed, nullptr);
    WavpackConfig cfg{};
    cfg.bytes_per_sample = 1;
    cfg.bits_per_sample = 8;
    cfg.num_channels = 1;
    cfg.channel_mask = 4;
    cfg.sample_rate = 8000;
    cfg.block_samples = 131072; // the most a block holds: the fewest blocks
    EXPECT_TRUE(WavpackSetConfiguration64(ctx, &cfg, AFrames, nullptr));
    EXPECT_TRUE(WavpackAddWrapper(ctx, head.data(), uint32_t(head.size())));
    EXPECT_TRUE(WavpackPackInit(ctx));
    // One MiB of zeros is packed again and again, so the full length never has to be held.
    std::vector<int32_t> zeros(1 << 20, 0);
    for (qint64 left = AFrames; left > 0; left -= qint64(zeros.size()))
        EXPECT_TRUE(WavpackPackSamples(ctx, zeros.data(), uint32_t(std::min<qint64>(left, qint64(zeros.size())))));
    EXPECT_TRUE(WavpackFlushSamples(ctx));
    WavpackCloseFile(ctx);
    // An 8-bit zero sample is stored as 0x80, so the CRC is taken over the header and then AFrames
    // bytes of 0x80, in pieces of at most 1 MiB.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.constData()), uInt(head.size()));
    const QByteArray silence(1 << 20, char(0x80));
    for (qint64 left = AFrames; left > 0; left -= silence.size())
        crc = crc32(crc, reinterpret_cast<const Bytef*>(silence.constData()),
                    uInt(std::min<qint64>(left, silence.size())));
    s.Size = head.size() + AFrames;
    s.Crc = quint32(crc);
    return s;
}

// Takes every byte and keeps none.
class TDiscard : public QIODevice {
public:
    // Opened for writing when made, so writes are accepted at once.
    TDiscard() { open(QIODevice::WriteOnly); }
    qint64 Written = 0;

protected:
    // Reading always fails; the device only counts what is written to it.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 ASize) override
    {
        Written += ASize;
        return ASize;
    }
};

// The growth of the peak memory, in MiB, while AWork runs in a child process
// of its own: ru_maxrss is a high-water mark of the whole process, and a
// fresh child starts it at the size it was forked with. -1 when AWork failed.
long PeakGrowthMiB(const std::function<void()>& AWork)
{
    // The child measures its own peak and sends it through the pipe. The parent returns -2 when
    // the pipe or fork fails or nothing arrives, and the child's -1 when AWork threw.
    int fds[2];
    if (::pipe(fds) != 0)
        return -2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // ru_maxrss is in KiB on Linux, so the difference is divided by 1024 to give MiB.
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        long growth = -1;
        try {
            AWork();
            ::getrusage(RUSAGE_SELF, &after);
            growth = (after.ru_maxrss - before.ru_maxrss) / 1024;
        } catch (...) {
        }
        // _exit ends the child at once, without running the parent's exit handlers a second time.
        const ssize_t n = ::write(fds[1], &growth, sizeof growth);
        ::_exit(n == sizeof growth ? 0 : 1);
    }
    ::close(fds[1]);
    long growth = -2;
    if (pid < 0 || ::read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = -2;
    ::close(fds[0]);
    // The child is reaped whether or not its value arrived.
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return growth;
}

} // namespace

// A package whose external item is a few KB of WavPack silence stated as 160 MiB must decode
// without holding it in memory, fail when the data exceeds the stated size, and stop on cancel
// mid-item.
TEST_F(KbdPacker, WavPackItemsDecodeInBoundedMemoryAndStopOnCancel)
{
    constexpr qint64 Frames = 160ll * 1024 * 1024;
    const TSilence silence = MakeSilence(Frames);
    ASSERT_LT(silence.Packed.size(), 100 * 1024);
    const QString kb = MakeKenbase("src.tkb", 1);
    TtsDBPacker::Pack(kb, Path("good.KBD"), QString(), *MakeProps(KbGuid), 0);
    TbwZipReader reader(Path("good.KBD"));
    const QByteArray bwz = reader.ExtractBytes(0, -1);
    const QByteArray props = reader.ExtractBytes(2, -1);
    // The real external item's name with method 97 and the silence stream; Data stays empty, and
    // the stated size and CRC stand for it.
    TRawItem bomb{reader.Item(1).Name.toUtf8(), {}, 97, silence.Packed};
    bomb.StatedSize = silence.Size;
    bomb.StatedCrc = silence.Crc;
    const QString pkg = Path("bomb.KBD");
    WriteWholeFile(pkg, BuildZip({{"bomb.bwz", bwz}, bomb, {"KbdProps", props}}));
    ASSERT_LT(QFileInfo(pkg).size(), 200 * 1024);

    // The whole item decodes, and the process never holds much of it.
    TbwZipReader zip(pkg);
    // The reader is inherited by the forked child, where the extraction runs and its peak is
    // measured.
    const long growth = PeakGrowthMiB([&] {
        TDiscard out;
        zip.Extract(1, out);
        // A short output throws, so the growth comes back as -1 and the check below fails.
        if (out.Written != silence.Size)
            throw std::runtime_error("short");
    });
    EXPECT_GE(growth, 0);
    // 160 MiB pass through while the peak grows by less than 48 MiB.
    EXPECT_LT(growth, 48) << "peak memory grew by " << growth << " MiB";

    // More data than the archive states fails as soon as it passes the size.
    bomb.StatedSize = 1024 * 1024;
    WriteWholeFile(Path("liar.zip"), BuildZip({bomb}));
    TbwZipReader liar(Path("liar.zip"));
    TDiscard out;
    EXPECT_TRUE(FailureText([&] { liar.Extract(0, out); }).contains("More data than the item's size"));
    // No more than the stated size may reach the output before the failure.
    EXPECT_LE(out.Written, 1024 * 1024);

    // Unpacking the package stops mid-item when cancelled, leaving nothing.
    const QString target = Target("bomb.tkb");
    TMemTableEh back;
    qint64 stoppedAt = 0;
    EXPECT_THROW(TtsDBPacker::Unpack(pkg, target, back,
                                     [&](const TDBPackStep& AStep) {
                                         stoppedAt = AStep.Done;
                                         // Cancels once item 1 has reported more than 8 MiB done.
                                         return !(AStep.Index == 1 && AStep.Done > 8 * 1024 * 1024);
                                     }),
                 EAbort);
    // The last reported progress is below a quarter of the item, so progress is reported within
    // the item and the stop takes effect soon after.
    EXPECT_LT(stoppedAt, silence.Size / 4);
    const QStringList left = FilesBelow(QFileInfo(target).absolutePath());
    EXPECT_TRUE(left.isEmpty()) << left.join(',').toStdString();
}

// A base of 2 GiB or an external file of 4 GiB, made as sparse files, must be refused before any
// package or temporary file is written.
TEST_F(KbdPacker, WhatDoesNotFitAPackageIsRefusedBeforeAnyWork)
{
    // Holes, not bytes: the sizes are what a package cannot carry.
    const struct {
        const char* Why;
        qint64 BaseSize;
        qint64 ExtSize;
        const char* Limit;
    } cases[] = {
        {"a base of 2 GiB", qint64(2) << 30, 0, "2 GiB"},
        {"an external file of 4 GiB", 0, qint64(4) << 30, "4 GiB"},
    };
    // A temporary folder of this test's own: nothing else adds to it.
    const QByteArray prevTmp = qgetenv("TMPDIR");
    ASSERT_TRUE(QDir().mkpath(Path("tmp")));
    qputenv("TMPDIR", QFile::encodeName(Path("tmp")));
    const auto restoreTmp = qScopeGuard([&] {
        if (prevTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", prevTmp);
    });
    for (const auto& c : cases) {
        // The name includes the base size, so each case has its own base.
        const QString kb = MakeKenbase(QString("big%1.tkb").arg(c.BaseSize), 1);
        if (c.BaseSize > 0)
            GrowBaseSparsely(kb, c.BaseSize);
        // The grown file is the base itself or its last external file.
        const QString grown = c.BaseSize > 0 ? kb
                                             : QFileInfo(kb).absolutePath() + "/" + QFileInfo(kb).completeBaseName() +
                                                   ".txs/" + FExternal.last();
        if (c.ExtSize > 0)
            ASSERT_TRUE(QFile(grown).resize(c.ExtSize));
        const QString pkg = Path("big.KBD");
        const QStringList before = FilesBelow(QFileInfo(pkg).absolutePath());
        const QStringList tempBefore = QDir(UserTempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QString text = FailureText([&] { TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), 0); });
        // The message must name the grown file and end with the limit, e.g. "... takes only files
        // below 2 GiB".
        EXPECT_TRUE(text.contains(QFileInfo(grown).fileName()) && text.endsWith("below " + QString(c.Limit)))
            << c.Why << ": " << text.toStdString();
        // Neither the package folder nor the temporary folder may have anything new.
        EXPECT_EQ(FilesBelow(QFileInfo(pkg).absolutePath()), before) << c.Why;
        EXPECT_EQ(QDir(UserTempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), tempBefore) << c.Why;
    }
}

// Prepares the target's .txs name in different ways before an unpack. Only a missing or empty
// owner-only-writable folder is accepted; anything else is refused and nothing goes where a link
// points.
TEST_F(KbdPacker, ExternalFilesGoOnlyIntoAFolderOfTheirOwn)
{
    const QString kb = MakeKenbase("src.tkb", 2);
    const QString pkg = Path("pub.KBD");
    TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), 0);
    const QString elsewhere = Path("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));

    const struct {
        const char* Why;
        std::function<void(const QString& ATxs)> Prepare;
        bool Refused;
    } cases[] = {
        {"no folder yet", [](const QString&) {}, false},
        {"an empty folder",
         [](const QString& ATxs) {
             QDir().mkpath(ATxs);
             // Owner read, write and search; group and others read and search only: an empty
             // folder that others cannot write into.
             QFile::setPermissions(ATxs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
         },
         false},
        {"a folder others can write",
         [](const QString& ATxs) {
             QDir().mkpath(ATxs);
             ::chmod(QFile::encodeName(ATxs).constData(), 0777);
         },
         true},
        {"a folder its group can write",
         [](const QString& ATxs) {
             QDir().mkpath(ATxs);
             ::chmod(QFile::encodeName(ATxs).constData(), 0770);
         },
         true},
        {"a link to a folder", [&](const QString& ATxs) { QFile::link(elsewhere, ATxs); }, true},
        {"a dangling link", [&](const QString& ATxs) { QFile::link(elsewhere + "/gone", ATxs); }, true},
        {"a folder with a file",
         [](const QString& ATxs) {
             QDir().mkpath(ATxs);
             WriteWholeFile(ATxs + "/other.txt", "x");
         },
         true},
        {"a file", [](const QString& ATxs) { WriteWholeFile(ATxs, "x"); }, true},
    };
    for (const auto& c : cases) {
        // The base and its .txs folder sit side by side under "out".
        const QString target = Target("copy.tkb");
        const QString txs = Target("copy.txs");
        c.Prepare(txs);
        const QStringList before = FilesBelow(QFileInfo(target).absolutePath());
        TMemTableEh back;
        const QString text = FailureText([&] { TtsDBPacker::Unpack(pkg, target, back); });
        // A refusal adds nothing below the target's folder; an accepted unpack leaves a real
        // folder, not a link, with the two external files.
        if (c.Refused) {
            EXPECT_TRUE(text.contains("is in the way")) << c.Why << ": " << text.toStdString();
            EXPECT_EQ(FilesBelow(QFileInfo(target).absolutePath()), before) << c.Why;
        } else {
            EXPECT_EQ(text, "(no failure)") << c.Why;
            EXPECT_TRUE(QFileInfo(txs).isDir() && !QFileInfo(txs).isSymLink()) << c.Why;
            EXPECT_EQ(QDir(txs).entryList(QDir::Files).size(), 2) << c.Why;
        }
        // Whatever the case, nothing may land in the folder the links point to.
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << c.Why;
        // The whole target folder is removed so that each case starts from nothing.
        QDir(QFileInfo(target).absolutePath()).removeRecursively();
    }
}

// What has the kenbase's name already, a link to nowhere too, is never
// written to: a write through the link would land where it points. It is
// refused before the package is read at all.
TEST_F(KbdPacker, ALinkAtTheTargetNameIsNeverFollowed)
{
    // A dangling link holds the target name; the unpack must refuse it before reading the package
    // and leave the link as it is.
    const QString kb = MakeKenbase("src.tkb", 1);
    const QString pkg = Path("pub.KBD");
    TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), 0);
    const QString elsewhere = Path("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString target = Target("copy.tkb");
    ASSERT_TRUE(QFile::link(elsewhere + "/pointed.tkb", target));
    TMemTableEh back;
    int steps = 0;
    // Counts every progress step; none may be reported.
    const auto count = [&steps](const TDBPackStep&) {
        ++steps;
        return true;
    };

    EXPECT_TRUE(FailureText([&] { TtsDBPacker::Unpack(pkg, target, back, count); }).contains("exists already"));

    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(QFileInfo(target).isSymLink());
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"copy.tkb"});
}

// A ".." after a linked folder is read as the kernel reads it: the base
// and its ".txs" folder land together in the folder the link leads out of,
// and a target whose folder the kernel cannot reach is said to be missing
// before anything is written where a lexical reading points.
TEST_F(KbdPacker, ATargetBehindALinkedFolderKeepsTheBaseAndItsFilesTogether)
{
    // Unpacks to a path that goes through a linked folder and then "..", and checks that the
    // kernel's reading of the path decides where the base and its files go.
    const QString kb = MakeKenbase("src.tkb", 1);
    const QString pkg = Path("pub.KBD");
    TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), 0);
    // out/ln leads to out/other/sub.
    const QString out = QFileInfo(Target("x")).absolutePath();
    ASSERT_TRUE(QDir(out).mkpath("other/sub"));
    ASSERT_TRUE(QFile::link(out + "/other/sub", out + "/ln"));
    TMemTableEh back;

    // The kernel follows ln to other/sub and .. to other, so the base lands in out/other; a
    // lexical reading would give out/delta.tkb.
    TtsDBPacker::Unpack(pkg, out + "/ln/../delta.tkb", back);

    EXPECT_EQ(FilesBelow(out + "/other"), QStringList({"delta.tkb", "delta.txs/" + FExternal.first()}));
    // No part of the unpack may land where the lexical reading points.
    EXPECT_FALSE(QFileInfo::exists(out + "/delta.txs"));

    // The kernel reads this as out/other, then out, then a folder named like out inside out, which
    // does not exist; a lexical reading would give out/other/epsilon.tkb, which does exist.
    const QString unreachable = out + "/ln/../../" + QFileInfo(out).fileName() + "/other/epsilon.tkb";
    // The message names the folder part of the path as missing.
    EXPECT_EQ(FailureText([&] { TtsDBPacker::Unpack(pkg, unreachable, back); }),
              QString("The file or folder [%1]  does not exists").arg(QFileInfo(unreachable).path()));
    // The earlier unpack is unchanged and no epsilon base was written.
    EXPECT_EQ(FilesBelow(out + "/other"), QStringList({"delta.tkb", "delta.txs/" + FExternal.first()}));
}

// The ".txs" folder swapped for a link while the items decode: the files go
// only into the folder first opened, and the unpack is refused as that folder
// is no longer where the kenbase looks.
TEST_F(KbdPacker, AFolderSwappedForALinkWhileDecodingReceivesNothingThere)
{
    // Swaps the .txs folder for a link during the unpack and checks that the files go only into
    // the folder first opened and that the unpack is refused.
    const QString kb = MakeKenbase("src.tkb", 3);
    const QString pkg = Path("pub.KBD");
    TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), 0);
    const QString elsewhere = Path("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString target = Target("copy.tkb");
    const QString txs = Target("copy.txs");
    bool swapped = false;
    // At the first step of item 2, if the folder exists, it is renamed aside and a link to
    // elsewhere takes its name.
    const auto swapAtSecondFile = [&](const TDBPackStep& AStep) {
        if (AStep.Index == 2 && !swapped && QFileInfo(txs).isDir()) {
            swapped = QFile::rename(txs, txs + ".moved") && QFile::link(elsewhere, txs);
        }
        return true;
    };
    TMemTableEh back;

    const QString text = FailureText([&] { TtsDBPacker::Unpack(pkg, target, back, swapAtSecondFile); });

    // The swap must actually have happened, or the test shows nothing.
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(text.contains("is in the way")) << text.toStdString();
    // Nothing may be written through the link.
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << QDir(elsewhere).entryList().join(',').toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    // The moved-aside folder ends empty: the files written before the swap are removed again.
    EXPECT_TRUE(QDir(txs + ".moved").isEmpty());
}

namespace {

// Runs AWork on a thread of its own under a guard of minutes. An open of
// AFifo that waits for a writer is released at the guard by opening the
// other end, so a hang fails the test instead of stopping it.
QString FailureWithinGuard(const QString& AFifo, const std::function<void()>& AWork, bool& AInTime)
{
    // Runs AWork on its own thread and waits up to two minutes. After that, the FIFO's write end
    // is opened every 100 ms so that an open waiting for a writer returns; if the work finishes in
    // time the loop does not run at all.
    auto result = std::async(std::launch::async, [&] { return FailureText(AWork); });
    AInTime = result.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // Non-blocking, so the open fails at once while nobody has the FIFO open for reading.
        const int fd = ::open(QFile::encodeName(AFifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    return result.get();
}

} // namespace

// A FIFO in place of a package, or of one of its parts, must be refused with the missing-part
// message instead of waiting for a writer.
TEST_F(KbdPacker, FifosInPlaceOfPackagesOrPartsAreRefusedWithoutWaiting)
{
    const QString kb = MakeKenbase("src.tkb", 2);
    const QString pkg = Path("pub.KBD");
    // The span splits the package into several parts, so part 2 exists and is replaced below.
    TtsDBPacker::Pack(kb, pkg, QString(), *MakeProps(KbGuid), 65536);
    ASSERT_TRUE(QFile::exists(ZipPartFileName(pkg, 2)));
    const QString fifoPkg = Path("fifo.KBD");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoPkg).constData(), 0600), 0);
    // A part in the middle of a real package turned into a FIFO.
    const QString part = ZipPartFileName(pkg, 2);
    ASSERT_TRUE(QFile::remove(part));
    ASSERT_EQ(::mkfifo(QFile::encodeName(part).constData(), 0600), 0);

    // Reading properties from a FIFO package, unpacking it, and unpacking a real package whose
    // second part is a FIFO.
    const struct {
        const char* Why;
        QString Fifo;
        std::function<void()> Work;
    } cases[] = {
        {"properties of a FIFO", fifoPkg,
         [&] {
             TMemTableEh props;
             TtsDBPacker::ExtKbdProps(fifoPkg, props);
         }},
        {"unpacking a FIFO", fifoPkg,
         [&] {
             TMemTableEh props;
             TtsDBPacker::Unpack(fifoPkg, Target("a.tkb"), props);
         }},
        {"unpacking with a FIFO part", part,
         [&] {
             TMemTableEh props;
             TtsDBPacker::Unpack(pkg, Target("b.tkb"), props);
         }},
    };
    for (const auto& c : cases) {
        bool inTime = false;
        // Each case must finish within the guard and report the file as missing or unreadable.
        const QString text = FailureWithinGuard(c.Fifo, c.Work, inTime);
        EXPECT_TRUE(inTime) << c.Why;
        EXPECT_TRUE(text.contains("missing or cannot be read")) << c.Why << ": " << text.toStdString();
    }
    // None of the refused unpacks may leave anything below "out".
    EXPECT_TRUE(FilesBelow(Path("out")).isEmpty());
}
