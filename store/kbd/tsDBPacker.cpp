#include "store/kbd/tsDBPacker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtEndian>

#include "common/base/bwExc.h"
#include "common/codec/AbLZMA.h"
#include "common/codec/AbLZMAStream.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableStream.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/util/bwDirRead.h"
#include "common/util/bwSys.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/kbd/bwZipArchive.h"
#include "store/kenbase/tsDBUtilBM.h"

namespace {

const QString SPropsItem = QStringLiteral("KbdProps");
const QString SStepCode = QStringLiteral("403\\KbdStepItem");

// Forwards steps to the caller's callback or to the store's progress display,
// and turns a refusal into EAbort at the next check.
class TPackProgress {
public:
    explicit TPackProgress(const TDBPackProgress& ACallback) : FCallback(ACallback) {}

    void Item(const QString& AItem, int AIndex, qint64 ATotal)
    {
        FStep.Item = AItem;
        FStep.Index = AIndex;
        FStep.Done = 0;
        FStep.Total = ATotal;
        if (!FCallback)
            StoreProgress().StepProgressMls(SStepCode, {AItem}, 1);
        Check(0);
    }
    void SetCount(int ACount) { FStep.Count = ACount; }
    // False once the work is to stop; never raises (it runs below Qt's
    // device calls).
    bool Continue(qint64 ADone) noexcept
    {
        FStep.Done = ADone;
        if (FStopped)
            return false;
        try {
            FStopped = FCallback ? !FCallback(FStep) : StoreProgress().Cancelled();
        } catch (...) {
            FStopped = true;
        }
        return !FStopped;
    }
    void Check(qint64 ADone)
    {
        if (!Continue(ADone))
            throw EAbort();
    }
    bool Stopped() const { return FStopped; }
    TZipPoll Poll()
    {
        return [this](qint64 ADone) { Check(ADone); };
    }

private:
    const TDBPackProgress& FCallback;
    TDBPackStep FStep;
    bool FStopped = false;
};

// A file read through the progress check, so a long encoding can be stopped.
class TPolledFile : public QIODevice {
public:
    TPolledFile(QFile& AFile, TPackProgress& AProgress) : FFile(AFile), FProgress(AProgress)
    {
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return FFile.size(); }
    bool isSequential() const override { return false; }

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override
    {
        if (!FProgress.Continue(FFile.pos()))
            return -1;
        return FFile.read(AData, AMaxSize);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile& FFile;
    TPackProgress& FProgress;
};

// Files that are removed unless the work that made them completes.
class TMadeFiles {
public:
    ~TMadeFiles()
    {
        if (!FKept)
            for (const QString& f : FFiles)
                QFile::remove(f);
    }
    void Add(const QString& AFile) { FFiles.append(AFile); }
    void Keep() { FKept = true; }

private:
    QStringList FFiles;
    bool FKept = false;
};

// An online-backup copy of ASource in ATarget, as one file (no write-ahead
// log), stopping between batches of pages when asked.
void BackupBase(TSQLDatabase& ASource, const QString& ATarget, TPackProgress& AProgress)
{
    TSQLDatabase target(ATarget);
    sqlite3_backup* backup = sqlite3_backup_init(target.Handle(), "main", ASource.Handle(), "main");
    if (!backup)
        target.Check(sqlite3_errcode(target.Handle()), QStringLiteral("backup"));
    int rc;
    do {
        rc = sqlite3_backup_step(backup, 1024);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(20);
        if (!AProgress.Continue(sqlite3_backup_pagecount(backup) - sqlite3_backup_remaining(backup)))
            break;
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    const int finish = sqlite3_backup_finish(backup);
    if (AProgress.Stopped())
        throw EAbort();
    if (rc != SQLITE_DONE)
        throw ESQLite3Exception(QStringLiteral("backup: ") + QString::fromUtf8(sqlite3_errstr(rc)), rc);
    target.Check(finish, QStringLiteral("backup"));
    target.Execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
    target.Close();
}

void EncodeFile(const QString& ASource, const QString& ATarget, TPackProgress& AProgress)
{
    QFile source(ASource);
    if (!source.open(QIODevice::ReadOnly))
        RaiseAppError(QStringLiteral("%s: %s"), {ASource, source.errorString()});
    TPolledFile polled(source, AProgress);
    QSaveFile target(ATarget);
    if (!target.open(QIODevice::WriteOnly))
        RaiseAppError(QStringLiteral("%s: %s"), {ATarget, target.errorString()});
    try {
        LzmaEncodeStream(polled, target, source.size());
    } catch (...) {
        if (AProgress.Stopped())
            throw EAbort();
        throw;
    }
    if (!target.commit())
        RaiseAppError(QStringLiteral("%s: %s"), {ATarget, target.errorString()});
}

QStringList ExternalGids(TSQLDatabase& ADB)
{
    QStringList gids;
    TSQLRequest req;
    ADB.Check(req.Prepare(ADB, QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_SAVEMODE=2 order by FN_BLOBID")));
    while (req.Step() == SQLITE_ROW_RESULT)
        gids.append(req.ColumnText(0));
    return gids;
}

// The external files of the base that go into its package, in package order.
QStringList ExternalFiles(TSQLDatabase& ADB, const QString& AExtDir)
{
    QStringList files;
    for (const QString& gid : ExternalGids(ADB)) {
        // A damaged row cannot name a file; a missing file is left out.
        if (!TSQLDataBaseHelper::IsBracedGuid(gid))
            continue;
        const QString file = QDir(AExtDir).filePath(gid + QStringLiteral(".txf"));
        if (QFileInfo(file).isFile())
            files.append(file);
    }
    return files;
}

qint64 PragmaValue(TSQLDatabase& ADB, const QString& APragma)
{
    TSQLRequest req;
    ADB.Check(req.Prepare(ADB, QStringLiteral("PRAGMA ") + APragma));
    return req.Step() == SQLITE_ROW_RESULT ? req.ColumnInt64(0) : 0;
}

// ALimit: the first size refused.
void RefuseTooLarge(const QString& AFile, qint64 ASize, qint64 ALimit)
{
    const QLocale c = QLocale::c();
    VerifyMls(false, QStringLiteral("403\\KbdTooLarge"),
              {QDir::toNativeSeparators(AFile), c.formattedDataSize(ASize, 2, QLocale::DataSizeIecFormat),
               c.formattedDataSize(ALimit, 0, QLocale::DataSizeIecFormat)});
}

QByteArray PackProps(const TMemTableEh& AProps)
{
    const QByteArray plain = SaveMemTableToBytes(AProps);
    Verify(plain.size() <= TtsDBPacker::MaxPropsSize, QStringLiteral("Package properties too large"));
    QByteArray packed;
    QBuffer out(&packed);
    out.open(QIODevice::WriteOnly);
    TAbLZMACompressionStream lzma(&out, 5, int(LzmaStreamDictSize), false, qint32(plain.size()));
    Verify(lzma.write(plain) == plain.size(), QStringLiteral("LZMA write failed"));
    lzma.Finish();
    return packed;
}

// The package layout, checked before anything is extracted: the database
// item, then external files named by braced upper-case GUIDs, the
// properties last.
void CheckLayout(const TbwZipReader& AZip, const QString& APackedFile)
{
    const auto bad = [&](const QString& AItem) {
        VerifyMls(false, QStringLiteral("403\\KbdBadItem"), {QDir::toNativeSeparators(APackedFile), AItem});
    };
    const int n = AZip.Count();
    if (n < 2)
        bad(n == 0 ? QString() : AZip.Item(0).Name);
    const QString first = AZip.Item(0).Name;
    if (!first.endsWith(QLatin1String(".bwz"), Qt::CaseInsensitive) || first.size() <= 4)
        bad(first);
    for (int i = 1; i < n - 1; ++i) {
        const QString name = AZip.Item(i).Name;
        if (!name.endsWith(QLatin1String(".txf")) || !TSQLDataBaseHelper::IsBracedGuid(name.chopped(4)))
            bad(name);
    }
    if (AZip.Item(n - 1).Name != SPropsItem)
        bad(AZip.Item(n - 1).Name);
}

void ReadProps(TbwZipReader& AZip, TMemTableEh& AProps)
{
    // LZMA header (9 bytes) plus the data can hardly exceed the plain size by
    // much; anything bigger is not ours.
    const QByteArray packed = AZip.ExtractBytes(AZip.Count() - 1, TtsDBPacker::MaxPropsSize + 65536);
    Verify(packed.size() >= LzmaHeaderSize, QStringLiteral("Package properties damaged"));
    const qint32 size = qFromLittleEndian<qint32>(packed.constData() + LzmaPropsSize);
    Verify(size >= 0 && size <= TtsDBPacker::MaxPropsSize, QStringLiteral("Package properties damaged"));
    QBuffer in;
    in.setData(packed);
    in.open(QIODevice::ReadOnly);
    QByteArray plain;
    QBuffer out(&plain);
    out.open(QIODevice::WriteOnly);
    LzmaDecodeStream(in, out);
    LoadMemTableFromBytes(AProps, plain);
}

// Decodes the database item straight out of the archive into ATarget:
// exactly the size its header announces (to the end of the data for packages
// that announce none). The archive still checks the item's size and CRC-32.
void DecodeBase(TbwZipReader& AZip, const QString& ATarget, const QString& APackedFile)
{
    QFile target(ATarget);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        RaiseAppError(QStringLiteral("%s: %s"), {ATarget, target.errorString()});
    TAbLZMADecompressionSink sink(&target, false);
    AZip.Extract(0, sink);
    bool whole = true;
    try {
        sink.Finish();
    } catch (const EAbLZMAException&) {
        whole = false;
    }
    // Without a size the item must be the data and nothing else.
    whole = whole && (sink.AnnouncedSize() >= 0 || sink.UnusedSize() == 0);
    VerifyMls(whole, QStringLiteral("403\\KbdBadBase"), {QDir::toNativeSeparators(APackedFile)});
    if (!target.flush())
        RaiseAppError(QStringLiteral("%s: %s"), {ATarget, target.errorString()});
}

// A decoded base must be sound and a kenbase this program can open (an
// older schema is upgraded by the caller).
void CheckBase(const QString& AFile, const QString& APackedFile)
{
    auto db = TDBUtilBM::OpenExisting(AFile, false);
    TSQLRequest req;
    db->Check(req.Prepare(*db, QStringLiteral("PRAGMA quick_check")));
    const bool ok = req.Step() == SQLITE_ROW_RESULT && req.ColumnText(0) == QLatin1String("ok");
    req.Close();
    VerifyMls(ok, QStringLiteral("403\\KbdBadBase"), {QDir::toNativeSeparators(APackedFile)});
    const TDBSchemaInfo info = TDBUtilBM::CheckDBSchemaEx(*db, {dbtKenbase}, true, false);
    if (info.Result != scrNoError && info.Result != scrLowVer)
        TDBUtilBM::CheckDBSchema(*db, {dbtKenbase}, true);
}

// True when something, a link to nowhere included, has the name APath.
bool NameTaken(const QString& APath)
{
    struct stat st;
    return ::lstat(QFile::encodeName(APath).constData(), &st) == 0 || errno != ENOENT;
}

// Moves AFrom to ATo (both in AFromDir and AToDir, or paths with AT_FDCWD)
// without ever replacing what has that name, a link to nowhere included,
// and without copying: a copy would open the target name and follow a link
// there.
bool MoveNoReplace(int AFromDir, const QByteArray& AFrom, int AToDir, const QByteArray& ATo)
{
    if (::renameat2(AFromDir, AFrom.constData(), AToDir, ATo.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that rename: a hard link refuses any existing name.
    if (::linkat(AFromDir, AFrom.constData(), AToDir, ATo.constData(), 0) != 0)
        return false;
    ::unlinkat(AFromDir, AFrom.constData(), 0);
    return true;
}

// A real folder of this user that no one else may write to.
bool IsOwnPrivateFolder(const struct stat& AStat)
{
    return S_ISDIR(AStat.st_mode) && AStat.st_uid == ::getuid() && (AStat.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// False when APath does not exist; true when it is a real, empty folder of
// this user that others cannot write to; refuses anything else.
bool CheckOwnEmptyFolder(const QString& APath)
{
    struct stat st;
    if (::lstat(QFile::encodeName(APath).constData(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        st.st_mode = 0;
    }
    const bool own = IsOwnPrivateFolder(st) &&
                     QDir(APath).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    VerifyMls(own, QStringLiteral("403\\KbdTxsNotOwn"), {QDir::toNativeSeparators(APath)});
    return true;
}

// A new file in AFolder for AName, not yet under its final name.
QString NewTempFile(const QString& AFolder, const QString& AName)
{
    QTemporaryFile file(AFolder + QLatin1Char('/') + AName + QStringLiteral(".XXXXXX.tmp"));
    file.setAutoRemove(false);
    if (!file.open())
        RaiseAppError(QStringLiteral("%s: %s"), {QDir::toNativeSeparators(AFolder), file.errorString()});
    return file.fileName();
}

void ExtractToDevice(TbwZipReader& AZip, int AIndex, QFile& AOut, const QString& AFile)
{
    AZip.Extract(AIndex, AOut);
    if (!AOut.flush())
        RaiseAppError(QStringLiteral("%s: %s"), {AFile, AOut.errorString()});
}

// The ".txs" folder of an unpacked kenbase, opened once: every file goes in
// through that descriptor, so a folder swapped for a link meanwhile never
// receives one. What it made goes again unless Keep is called.
class TExtFolder {
public:
    // AMake: the folder is made here; otherwise it exists already.
    TExtFolder(const QString& APath, bool AMake) : FPath(APath)
    {
        const QByteArray native = QFile::encodeName(APath);
        if (AMake) {
            VerifyMls(::mkdir(native.constData(), 0700) == 0, QStringLiteral("403\\KbdTxsNotOwn"),
                      {QDir::toNativeSeparators(APath)});
            FMade = true;
        }
        FFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        const bool own = FFd >= 0 && ::fstat(FFd, &st) == 0 && IsOwnPrivateFolder(st);
        if (!own) {
            Discard();
            VerifyMls(false, QStringLiteral("403\\KbdTxsNotOwn"), {QDir::toNativeSeparators(APath)});
        }
    }
    ~TExtFolder()
    {
        if (!FKept)
            Discard();
    }
    TExtFolder(const TExtFolder&) = delete;
    TExtFolder& operator=(const TExtFolder&) = delete;

    // Extracts item AIndex into a new file under a temporary name; returns
    // that name.
    QByteArray Extract(TbwZipReader& AZip, int AIndex, const QString& AName)
    {
        QByteArray temp;
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            temp = QFile::encodeName(AName) + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36) +
                   ".tmp";
            fd = ::openat(FFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        const QString shown = QDir::toNativeSeparators(FPath + QLatin1Char('/') + AName);
        if (fd < 0)
            RaiseAppError(QStringLiteral("%s: %s"), {shown, QString::fromLocal8Bit(::strerror(errno))});
        FMadeNames.append(temp);
        QFile out;
        if (!out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            RaiseAppError(QStringLiteral("%s: %s"), {shown, out.errorString()});
        }
        ExtractToDevice(AZip, AIndex, out, shown);
        return temp;
    }
    // Refuses a folder that no longer stands at its path (swapped for a link
    // or moved meanwhile): the kenbase would not find its files there.
    void CheckInPlace()
    {
        struct stat atPath;
        struct stat opened;
        const bool same = ::lstat(QFile::encodeName(FPath).constData(), &atPath) == 0 && ::fstat(FFd, &opened) == 0 &&
                          atPath.st_dev == opened.st_dev && atPath.st_ino == opened.st_ino;
        VerifyMls(same, QStringLiteral("403\\KbdTxsNotOwn"), {QDir::toNativeSeparators(FPath)});
    }
    // Gives ATemp its final name AName, never over an existing one.
    void Place(const QByteArray& ATemp, const QString& AName)
    {
        const QByteArray final = QFile::encodeName(AName);
        VerifyMls(MoveNoReplace(FFd, ATemp, FFd, final), QStringLiteral("403\\KbdTargetExists"),
                  {QDir::toNativeSeparators(FPath + QLatin1Char('/') + AName)});
        FMadeNames.removeOne(ATemp);
        FMadeNames.append(final);
    }
    void Keep()
    {
        FKept = true;
        ::close(FFd);
        FFd = -1;
    }

private:
    void Discard() noexcept
    {
        if (FFd >= 0) {
            for (const QByteArray& name : FMadeNames)
                ::unlinkat(FFd, name.constData(), 0);
            ::close(FFd);
            FFd = -1;
        }
        FMadeNames.clear();
        // Only an empty real folder goes: a link in its place is left alone.
        if (FMade)
            ::rmdir(QFile::encodeName(FPath).constData());
        FMade = false;
    }

    QString FPath;
    int FFd = -1;
    bool FMade = false;
    bool FKept = false;
    QList<QByteArray> FMadeNames;
};

}  // namespace

QString TtsDBPacker::WorkFolderPrefix()
{
    return QStringLiteral("kbdwork-");
}

void TtsDBPacker::RemovePackage(const QString& APackedFile) noexcept
{
    QFile::remove(APackedFile);
    for (int part = 1; QFileInfo::exists(ZipPartFileName(APackedFile, part)); ++part)
        QFile::remove(ZipPartFileName(APackedFile, part));
}

void TtsDBPacker::CheckPackable(TSQLDatabase& ADocbase, const QString& AExtDir)
{
    const qint64 size =
        PragmaValue(ADocbase, QStringLiteral("page_count")) * PragmaValue(ADocbase, QStringLiteral("page_size"));
    if (size > MaxBaseSize)
        RefuseTooLarge(ADocbase.FileName(), size, MaxBaseSize + 1);
    for (const QString& file : ExternalFiles(ADocbase, AExtDir)) {
        const qint64 fileSize = QFileInfo(file).size();
        if (fileSize > MaxExtFileSize)
            RefuseTooLarge(file, fileSize, qint64(4) << 30);
    }
}

void TtsDBPacker::Pack(const QString& ADocbaseFile, const QString& APackedFile, const QString& AExtDir,
                       const TMemTableEh& AKbdProps, qint64 ASpanSize, const TDBPackProgress& AProgress,
                       const std::function<void()>& ABeforePlacing)
{
    VerifyMls(QFileInfo::exists(ADocbaseFile), QStringLiteral("403\\FileNotExists"), {ADocbaseFile});
    TPackProgress progress(AProgress);
    // The base's pages pass through here unpacked: the program's private
    // temporary folder, not the shared one.
    TWorkFolder work(WorkFolderPrefix());
    const QString copy = work.FilePath(QStringLiteral("tmpbase"));
    QString extDir = AExtDir;
    {
        // Read-write, so that the last connection to a base in write-ahead-log
        // mode removes the log files it made when it closes.
        auto source = TDBUtilBM::OpenExisting(ADocbaseFile, false);
        TDBUtilBM::CheckDBSchema(*source, {dbtKenbase}, true);
        if (extDir.isEmpty())
            extDir = TSQLDataBaseHelper::ExtStgDir(*source);
        CheckPackable(*source, extDir);
        const QString baseName = QFileInfo(APackedFile).completeBaseName() + QStringLiteral(".bwz");
        progress.Item(baseName, 0, QFileInfo(ADocbaseFile).size());
        BackupBase(*source, copy, progress);
    }
    const QString dbItem = QFileInfo(APackedFile).completeBaseName() + QStringLiteral(".bwz");
    const QString bwz = work.FilePath(dbItem);
    EncodeFile(copy, bwz, progress);

    QStringList extFiles;
    {
        TSQLDatabase db(copy, TDBUtilBM::OpenReadOnly, QString());
        extFiles = ExternalFiles(db, extDir);
    }
    progress.SetCount(int(extFiles.size()) + 2);

    TbwZipWriter zip(APackedFile, ASpanSize);
    zip.SetPoll(progress.Poll());
    progress.Item(dbItem, 0, QFileInfo(bwz).size());
    zip.AddFile(dbItem, bwz);
    for (int i = 0; i < extFiles.size(); ++i) {
        const QFileInfo fi(extFiles[i]);
        progress.Item(fi.fileName(), i + 1, fi.size());
        zip.AddFile(fi.fileName(), extFiles[i]);
    }
    const QByteArray props = PackProps(AKbdProps);
    progress.Item(SPropsItem, int(extFiles.size()) + 1, props.size());
    zip.AddBytes(SPropsItem, props);
    zip.Finish(ABeforePlacing);
}

void TtsDBPacker::Unpack(const QString& APackedFile, const QString& ADocbaseFile, TMemTableEh& AKbdProps,
                         const TDBPackProgress& AProgress)
{
    TPackProgress progress(AProgress);
    // The base, its temporary copy and its ".txs" folder all go where the
    // kernel puts the name: a ".." after a link leaves the folder a lexical
    // reading gives.
    bool folderFound = false;
    const QString file = RealFileName(ADocbaseFile, &folderFound);
    VerifyMls(folderFound, QStringLiteral("403\\FileNotExists"),
              {QDir::toNativeSeparators(QFileInfo(ADocbaseFile).path())});
    const QFileInfo target(file);
    // A link to nowhere counts as taken: writing there would follow it.
    VerifyMls(!NameTaken(file), QStringLiteral("403\\KbdTargetExists"), {QDir::toNativeSeparators(file)});

    TbwZipReader zip(APackedFile);
    zip.SetPoll(progress.Poll());
    CheckLayout(zip, APackedFile);
    progress.SetCount(zip.Count());
    TMemTableEh props;
    ReadProps(zip, props);

    const QString folder = target.absolutePath();
    const QString extDir = folder + QLatin1Char('/') + target.completeBaseName() + QStringLiteral(".txs");
    const int extCount = zip.Count() - 2;
    // The external files go into a folder of this kenbase's own: an existing
    // one must be a plain, empty folder of this user, never a link that
    // would carry them elsewhere.
    const bool makeExtDir = extCount > 0 && !CheckOwnEmptyFolder(extDir);

    TMadeFiles made;
    progress.Item(zip.Item(0).Name, 0, zip.Item(0).Size);
    const QString base = NewTempFile(folder, target.fileName());
    made.Add(base);
    for (const char* side : {"-wal", "-shm", "-journal"})
        made.Add(base + QLatin1String(side));
    DecodeBase(zip, base, APackedFile);
    CheckBase(base, APackedFile);
    {
        // The copy travels in rollback-journal mode; on the write-ahead log,
        // as every base of ours, a save does not wait for a reader.
        TSQLDatabase db(base, TDBUtilBM::OpenReadWrite, QString());
        db.Execute(QStringLiteral("PRAGMA journal_mode=WAL"));
    }

    std::unique_ptr<TExtFolder> ext;
    QList<QByteArray> extTemps;
    if (extCount > 0) {
        ext = std::make_unique<TExtFolder>(extDir, makeExtDir);
        for (int i = 1; i <= extCount; ++i) {
            progress.Item(zip.Item(i).Name, i, zip.Item(i).Size);
            extTemps.append(ext->Extract(zip, i, zip.Item(i).Name));
        }
    }
    progress.Item(SPropsItem, zip.Count() - 1, zip.Item(zip.Count() - 1).Size);

    // Everything is read and checked: only renames are left. A rename never
    // replaces a file that has appeared meanwhile.
    if (ext)
        ext->CheckInPlace();
    for (int i = 1; i <= extCount; ++i)
        ext->Place(extTemps[i - 1], zip.Item(i).Name);
    VerifyMls(MoveNoReplace(AT_FDCWD, QFile::encodeName(base), AT_FDCWD, QFile::encodeName(file)),
              QStringLiteral("403\\KbdTargetExists"), {QDir::toNativeSeparators(file)});
    made.Keep();
    if (ext)
        ext->Keep();
    LoadMemTableFromBytes(AKbdProps, SaveMemTableToBytes(props));
}

void TtsDBPacker::ExtKbdProps(const QString& APackedFile, TMemTableEh& AKbdProps)
{
    TbwZipReader zip(APackedFile);
    CheckLayout(zip, APackedFile);
    ReadProps(zip, AKbdProps);
}
