#pragma once
// Published kenbase packages (".KBD"): a stored ZIP archive, split into parts
// of the caller's span size, holding in this order
//   "<package name without extension>.bwz"  the kenbase, an online-backup
//                                          copy packed as one LZMA stream
//                                          that carries its real size;
//   "{GUID}.txf" ...                       the external blob files, byte
//                                          for byte (a missing file is left
//                                          out);
//   "KbdProps"                             the package properties: a stored
//                                          memory table (at least
//                                          FG_OBJGUID, the kenbase's GUID),
//                                          LZMA-packed.
//
// Packages come from other people, so reading one trusts nothing: the item
// names must be exactly that layout (no path, no duplicate), the database
// must decode to exactly its announced size and pass SQLite's quick_check and
// the kenbase schema check before it takes its place, and nothing is written
// under a final name until every item has been read and checked. An existing
// kenbase or external file is never overwritten.

#include <QString>
#include <functional>
#include <memory>

class TMemTableEh;
class TSQLDatabase;

// One step of a long pack or unpack.
struct TDBPackStep {
    QString Item;      // the item being worked on
    int Index = 0;     // its position in the package
    int Count = 0;     // the number of items (0 while not yet known)
    qint64 Done = 0;   // bytes of the item handled so far
    qint64 Total = 0;  // the item's size when known, else 0
};

// Reports progress and asks for cancellation: returning false stops the work,
// which then removes everything it made and raises EAbort. Without a callback
// the store's progress display (StoreProgress) is stepped once per item and
// its Cancel polled; the caller shows and closes that display.
using TDBPackProgress = std::function<bool(const TDBPackStep& AStep)>;

class TtsDBPacker {
public:
    // The span size the kenbase manager uses (50 MiB).
    static constexpr qint64 DefaultSpanSize = 52428800;
    // The properties item, decoded, is never larger than this.
    static constexpr qint64 MaxPropsSize = 16 * 1024 * 1024;
    // The database copy's LZMA header holds its size as a signed 32-bit
    // number, and ZIP items carry 32-bit sizes: a kenbase of 2 GiB or more,
    // or an external file of 4 GiB or more, does not fit a package.
    static constexpr qint64 MaxBaseSize = 0x7FFFFFFF;
    static constexpr qint64 MaxExtFileSize = 0xFFFFFFFE;

    // The name prefix of the work folders of packing (TWorkFolder): what a
    // killed process left behind goes with RemoveStaleWorkFolders.
    static QString WorkFolderPrefix();
    // Removes the package APackedFile with its numbered parts.
    static void RemovePackage(const QString& APackedFile) noexcept;

    // Refuses ("403\KbdTooLarge", naming the limit) a kenbase that does not
    // fit a package, before anything is copied: its pages (the write-ahead
    // log's included) and its external files in AExtDir.
    static void CheckPackable(TSQLDatabase& ADocbase, const QString& AExtDir);

    // Writes the package APackedFile from the kenbase ADocbaseFile (which must
    // be a kenbase of the current schema), taking the external files from
    // AExtDir, or from the base's own ".txs" folder when AExtDir is empty.
    // ASpanSize 0 writes one part. Files of an earlier package of that name
    // are replaced only when the new one is complete; ABeforePlacing runs
    // when it is complete on the disk, before its parts take their names
    // (TbwZipWriter::Finish).
    static void Pack(const QString& ADocbaseFile, const QString& APackedFile, const QString& AExtDir,
                     const TMemTableEh& AKbdProps, qint64 ASpanSize, const TDBPackProgress& AProgress = {},
                     const std::function<void()>& ABeforePlacing = {});
    // Restores the kenbase ADocbaseFile (which must not exist) and, when the
    // package holds external files, its ".txs" folder, which it makes; one
    // that exists must be a real, empty folder of this user ("403\KbdTxsNotOwn").
    // Returns the package properties in AKbdProps. A failure leaves no
    // kenbase or external file.
    static void Unpack(const QString& APackedFile, const QString& ADocbaseFile, TMemTableEh& AKbdProps,
                       const TDBPackProgress& AProgress = {});
    // Reads only the properties item.
    static void ExtKbdProps(const QString& APackedFile, TMemTableEh& AKbdProps);
};
