#pragma once
// Reading a folder the user chose without being led astray by what changes
// on the disk meanwhile. A folder is opened once and its entries are looked
// at through that descriptor, so a folder swapped for a link between two
// looks cannot send the reader elsewhere. Entries are only looked at, never
// opened: FIFOs, sockets and devices are reported as such and cannot block.

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

enum TDirEntryKind : int {
    dekFile = 0,
    dekFolder = 1,
    // FIFOs, sockets and devices: nothing to import, and opening one may block.
    dekSpecial = 2,
    // A link whose target is missing or a loop of links.
    dekBrokenLink = 3,
};

struct TDirEntry {
    // The name; a name that is no valid UTF-8 shows its bytes escaped and
    // names nothing on the disk any more (ValidName false).
    QString Name;
    bool ValidName = true;
    // The kind of the entry, for a link the kind of its target.
    TDirEntryKind Kind = dekFile;
    bool IsLink = false;
    // A link's target, its real path (no links in it); empty otherwise.
    QString LinkTarget;
    qint64 Size = 0;
};

// The identity of a folder on the disk (device, inode): the same for every
// path that leads to it.
using TDirId = std::pair<quint64, quint64>;

class TDirReader {
public:
    // Opens the folder APath (a link to a folder is followed), however deep:
    // a path longer than the system takes at once is opened in parts.
    explicit TDirReader(const QString& APath);
    // Opens the folder AName of AParent through AParent's descriptor (a
    // link is followed; the caller checks where it led by RealPath).
    TDirReader(const TDirReader& AParent, const QString& AName);
    ~TDirReader();
    TDirReader(const TDirReader&) = delete;
    TDirReader& operator=(const TDirReader&) = delete;

    bool IsOpen() const { return FFd >= 0; }
    // Where the open folder really is, whatever path led to it.
    QString RealPath() const;
    TDirId Id() const;
    // The entries without hidden (dot) ones: folders first, then by name.
    std::vector<TDirEntry> Entries() const;

private:
    int FFd = -1;
};

// A file opened once for reading by a name that may change meanwhile, so
// what is read is what was checked. The name is first opened without
// opening the file itself, so a FIFO, socket or device is never opened for
// reading (it may block, or act on being opened); a link is followed, but
// with AInsideFolder given (a real path) only to a file inside that folder.
// A path longer than the system takes at once is opened in parts.
class TReadFile {
public:
    enum TState : int { rfOpen, rfMissing, rfSpecial, rfBrokenLink, rfOutside, rfUnreadable };
    explicit TReadFile(const QString& APath, const QString& AInsideFolder = QString());
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    TState State() const { return FState; }
    bool IsOpen() const { return FState == rfOpen; }
    // The system's reason when the file could not be opened (rfUnreadable).
    QString ErrorText() const { return FErrorText; }
    // A name for exactly the open file: a reader that opens it gets this
    // file, whatever the name it was opened by leads to now.
    QString ReadPath() const;

private:
    int FFd = -1;
    TState FState = rfMissing;
    QString FErrorText;
};

// The one name of a base file, as the kernel finds it: relative to the
// current folder, links followed before any "..", so that the base, its
// ".txs" folder and its work copies all land where the file really is. A
// file that does not exist yet keeps its name in its folder's real path.
// When that folder cannot be reached, *AFolderFound (when given) is false
// and the name comes back as given (made absolute), for the kernel to
// refuse as it would.
QString RealFileName(const QString& APath, bool* AFolderFound = nullptr);
// True when ARealPath is ARealFolder or lies beneath it (both real paths).
bool IsInsideFolder(const QString& ARealPath, const QString& ARealFolder);
// Whether a walk of ARealFolder that skips hidden entries reaches
// ARealPath (inside it) through real folders alone: then a link to it would
// list that folder a second time, or lead the walk round in a loop.
bool ReachedInPlace(const QString& ARealPath, const QString& ARealFolder);
// A file name's bytes as text: valid UTF-8 decoded, every other byte shown
// as "\xNN" (and a backslash as "\\", so the shown name is unambiguous).
QString EscapedFileName(const QByteArray& AName);
