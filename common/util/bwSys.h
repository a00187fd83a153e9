#pragma once
// Paths, file names, temporary files, file sizes and a few system questions.

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// AFolder and APath combined: a relative path is resolved against the
// folder, an absolute one stands alone; "." and ".." are collapsed.
QString CombinePath(const QString& AFolder, const QString& APath);
// CombinePath of the executable's folder and APath, no trailing separator.
QString ExeRelativePath(const QString& APath);
// Each of \ / * ? < > | " replaced by "_" (the colon stays).
QString ToValidFileName(const QString& AName);

// The program's private temporary folder: "vellumbook-<uid>" in the system
// temporary folder, mode 0700, owned by the user. Made on first use; raises
// EbwException when it cannot be made or is not safe (someone else's, a link).
QString UserTempFolder();
// A folder of one piece of long work in the private temporary folder,
// APrefix + random characters, removed with its contents when the object
// goes. It holds a lock while it lives, so that RemoveStaleWorkFolders tells
// the folders of work that was killed from those in use, in this process or
// another one.
class TWorkFolder {
public:
    explicit TWorkFolder(const QString& APrefix);
    ~TWorkFolder();
    TWorkFolder(const TWorkFolder&) = delete;
    TWorkFolder& operator=(const TWorkFolder&) = delete;
    const QString& Path() const { return FPath; }
    QString FilePath(const QString& AName) const { return FPath + QLatin1Char('/') + AName; }

private:
    QString FPath;
    int FLock = -1;
};
// Removes the folders APrefix* of the private temporary folder that no live
// TWorkFolder holds; returns the paths removed.
QStringList RemoveStaleWorkFolders(const QString& APrefix);
// Creates an empty new file "tmp_ts" + random number + the extension of
// AFileName (".tmp" when none) in the private temporary folder, exclusively,
// and returns its path.
QString UniqueTempFile(const QString& AFileName = QString());
// Creates an empty new file in the private temporary folder named after
// AFileName: its base name made valid, "_ts", then nothing, 1, 2, ... and its
// extension ("tmp_ts<n>.tmp" without a name); returns its path.
QString TempCopyName(const QString& AFileName);
// APattern with its "%s" filled with nothing, then 1, 2, 3, ...: the first
// whose file does not exist. Nothing else in the pattern is interpreted.
QString UniqueNumberedName(const QString& APattern);

// The extension without its dot (lower-cased with ALowerCase).
QString FileExtOf(const QString& AFileName, bool ALowerCase = false);
// Case-insensitive comparison of the name's extension with AExt (dot
// included); false for an empty AExt.
bool HasFileExt(const QString& AFileName, const QString& AExt);
// "EXT File(*.ext)|*.ext", empty when the name has no extension.
QString FileFilterFor(const QString& AFileName);
// The size of a file; a missing file is an assertion failure, a file that
// cannot be opened a verify failure.
qint64 FileSizeOf(const QString& AFileName);
// "1,024.00KB", "1.00MB", ... with the user's thousands separator.
QString SizeToText(qint64 ASize);
// True when the file exists and cannot be opened for reading and writing or
// another process holds an exclusive lock on it.
bool IsFileInUse(const QString& AFileName);
bool IsDirectoryRec(const QFileInfo& AInfo);
// Deletes a file or a folder with its content, into the trash with
// AToRecycleBin; with AConfirm the user is asked first. An empty path or the
// root folder is refused. Returns success.
bool ShellDeleteFile(const QString& APath, bool AToRecycleBin, bool AConfirm);

// Percent-decodes a file URL: "%" and two hexadecimal digits (either case)
// become that byte; everything else, also a "%" without two digits, is copied.
QByteArray URLDecode(const QByteArray& AText);
// The value of a hexadecimal digit (either case), -1 for any other character.
inline int HexDigitValue(char AChar)
{
    if (AChar >= '0' && AChar <= '9')
        return AChar - '0';
    if (AChar >= 'A' && AChar <= 'F')
        return AChar - 'A' + 10;
    if (AChar >= 'a' && AChar <= 'f')
        return AChar - 'a' + 10;
    return -1;
}
// True when the system locale is Chinese (PRC), locale id 2052.
bool IsChineseLocale();
// Asks the system to back the block with huge pages where it offers them on
// request (the 2 MiB-aligned part of it); call before the block is first
// written. Faulting in gigabytes of decoded text page by page cost more than
// decoding it.
void AdviseHugePages(void* AData, size_t ASize);
