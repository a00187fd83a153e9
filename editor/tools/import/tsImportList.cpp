/*
 * Builds and edits the tree of rows the import dialog shows. AddRoots lists the chosen paths, and
 * ReadFolder, reached through LoadChildFiles or LoadAllFolders, opens folders through TDirReader.
 * Each read shares a TWalk, whose Visited set of folder ids keeps a folder from being read twice
 * and whose Root bounds where links may lead. Every row added, skipped or not, raises FFileCount,
 * which also paces the progress callback. The style actions then set row styles, ConsistAll
 * settles folders from their entries, and DeleteNoImport prunes rows of style 0 after telling the
 * skip note of each.
 */
#include "editor/tools/import/tsImportList.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <set>

#include "common/sqlite/bwSQLite3.h"

void TExtStyleTable::Load(TSQLDatabase& AComRes)
{
    // Cleared first, so a reload never keeps old styles; an answer with fewer than two columns
    // leaves the table empty.
    FStyles.clear();
    // The answer is read as one list per column: cols[0] the extensions and cols[1] their styles,
    // paired by index up to the shorter list, with keys lower-cased as ImportStyleOfExt expects.
    const QVariantList cols =
        TSQLDataBaseHelper::QueryVariant(AComRes, QStringLiteral("select FC_EXT,FN_IMPSTYLE from TB_FILEEXT order by FC_EXT"),
                                         {}, {}, qsAllRows)
            .toList();
    if (cols.size() < 2)
        return;
    const QVariantList exts = cols[0].toList();
    const QVariantList styles = cols[1].toList();
    for (int i = 0; i < exts.size() && i < styles.size(); ++i)
        FStyles.insert(exts[i].toString().toLower(), styles[i].toInt());
}

QString SkipReasonCode(TSkipReason AReason)
{
    switch (AReason) {
    case srSpecial:
        return QStringLiteral("432\\SkipSpecial");
    case srLinkOutside:
        return QStringLiteral("432\\SkipLinkOut");
    case srLinkRepeat:
        return QStringLiteral("432\\SkipLinkRepeat");
    case srBrokenLink:
        return QStringLiteral("432\\SkipBrokenLink");
    case srBadName:
        return QStringLiteral("432\\SkipBadName");
    case srNone:
        break;
    }
    // srNone has no code and gives the empty string.
    return QString();
}

namespace {

// The real path of the folder the user chose for ARow's tree.
QString RootFolderOf(const TFileNodeData* ARow)
{
    // Climbs to the top-level row, the one AddRoots listed; links found beneath it must stay
    // inside its real path.
    while (ARow->Parent)
        ARow = ARow->Parent;
    return TDirReader(ARow->FullName).RealPath();
}

} // namespace

// State of one read: Root bounds where links may lead, Visited holds the id of every folder read
// so far, and Stopped records that Progress asked to stop.
struct TImportList::TWalk {
    const TReadProgress& Progress;
    QString Root;
    std::set<TDirId> Visited;
    bool Stopped = false;
};

TFileNodeData* TImportList::AddEntry(TFileNodeData* AParent, const QString& APath, bool AIsDir, qint64 ASize,
                                     TDescendentImportScope AScope)
{
    const QFileInfo fi(APath);  // names only: the disk is not asked
    auto row = std::make_unique<TFileNodeData>();
    row->FullName = APath;
    row->Parent = AParent;
    row->DesScope = AScope;
    if (AIsDir) {
        row->IsDir = true;
        // A folder under a disNone parent is listed but not imported; any other folder gets style
        // 1 until ConsistAll settles it.
        row->ImportStyle = AScope == disNone ? isNoImport : isAsRvf;
        row->Title = fi.fileName();
    } else {
        // Under disNone a file keeps style 0 and an empty Ext, so CloneImpStyle and DelSameType
        // never match it.
        if (AScope != disNone) {
            row->Ext = fi.suffix().toLower();
            row->ImportStyle = FExtStyles.ImportStyleOfExt(row->Ext);
            // disAll imports unknown extensions too, as attachments: "x.qqq" with no table entry
            // gets 99 instead of 0.
            if (AScope == disAll && row->ImportStyle == isNoImport)
                row->ImportStyle = isAsAtt;
        }
        // completeBaseName drops only the last suffix: "a.tar.gz" gets the title "a.tar" and the
        // Ext "gz".
        row->Title = fi.completeBaseName();
        row->FileSize = ASize;
    }
    // Folders count as well; ReadFolder's progress test reads this running count.
    ++FFileCount;
    auto& list = AParent ? AParent->Children : FRoots;
    list.push_back(std::move(row));
    return list.back().get();
}

TFileNodeData* TImportList::AddSkipped(TFileNodeData* AParent, const QString& APath, TSkipReason AReason)
{
    auto row = std::make_unique<TFileNodeData>();
    row->FullName = APath;
    row->Parent = AParent;
    row->Title = QFileInfo(APath).fileName();
    row->Skipped = AReason;
    // Marked Loaded so LoadAllFolders never reads it; IsDir stays false and its style 0, so
    // ConsistAll and DeleteNoImport treat it as not importable.
    row->Loaded = true;
    ++FFileCount;
    auto& list = AParent ? AParent->Children : FRoots;
    list.push_back(std::move(row));
    return list.back().get();
}

std::vector<TFileNodeData*> TImportList::AddRoots(const QStringList& APaths)
{
    std::vector<TFileNodeData*> folders;
    for (const QString& path : APaths) {
        const QFileInfo fi(path);
        const QString full = QDir::cleanPath(fi.absoluteFilePath());
        // A name that was no valid UTF-8 reaches us with its bad bytes
        // replaced, so it names nothing on the disk: listed with the reason,
        // as such an entry of a folder is.
        if (!fi.exists() && full.contains(QChar(QChar::ReplacementCharacter))) {
            AddSkipped(nullptr, full, srBadName);
            continue;
        }
        // Hidden entries are not found, as in a folder's listing.
        if (!fi.exists() || fi.isHidden())
            continue;
        if (!fi.isDir() && !fi.isFile()) {
            AddSkipped(nullptr, full, srSpecial);
            continue;
        }
        // Top-level rows start with the default scope, so entries read beneath them take their
        // extension's style.
        TFileNodeData* row = AddEntry(nullptr, full, fi.isDir(), fi.isDir() ? 0 : fi.size(), disDefault);
        if (row->IsDir)
            folders.push_back(row);
    }
    return folders;
}

int TImportList::ReadFolder(TFileNodeData* AFolder, const TDirReader* AParentDir, bool ARecur, TWalk& AWalk)
{
    // Cleared and marked read before the open, so a folder that cannot be opened ends as a read
    // folder without rows.
    AFolder->Children.clear();
    AFolder->Loaded = true;
    // The folder is opened once; what is read below comes through this
    // descriptor, so a folder swapped for a link meanwhile is caught here.
    const TDirReader dir = AParentDir ? TDirReader(*AParentDir, QFileInfo(AFolder->FullName).fileName())
                                      : TDirReader(AFolder->FullName);
    if (!dir.IsOpen())
        return 0;
    // Turns the folder row into a skipped non-folder of style 0; its rows were cleared above, so
    // nothing beneath it is imported.
    const auto skip = [AFolder](TSkipReason AReason) {
        AFolder->IsDir = false;
        AFolder->ImportStyle = isNoImport;
        AFolder->Skipped = AReason;
        return 0;
    };
    // The real path, not the listed one, decides, so a folder that resolves outside Root is
    // skipped.
    if (!IsInsideFolder(dir.RealPath(), AWalk.Root))
        return skip(srLinkOutside);
    AFolder->FolderId = dir.Id();
    // The insert fails for an id already in Visited: the same folder reached a second time.
    if (!AWalk.Visited.insert(AFolder->FolderId).second)
        return skip(srLinkRepeat);
    int added = 0;
    for (const TDirEntry& entry : dir.Entries()) {
        const QString path = AFolder->FullName + QLatin1Char('/') + entry.Name;
        TFileNodeData* row = nullptr;
        // Tested in this order, so a bad name wins over every other reason; only entries with none
        // of them are added, with the folder's scope.
        if (!entry.ValidName)
            row = AddSkipped(AFolder, path, srBadName);
        else if (entry.Kind == dekSpecial)
            row = AddSkipped(AFolder, path, srSpecial);
        else if (entry.Kind == dekBrokenLink)
            row = AddSkipped(AFolder, path, srBrokenLink);
        else if (entry.IsLink && !IsInsideFolder(entry.LinkTarget, AWalk.Root))
            row = AddSkipped(AFolder, path, srLinkOutside);
        else if (entry.IsLink && entry.Kind == dekFolder && ReachedInPlace(entry.LinkTarget, AWalk.Root))
            row = AddSkipped(AFolder, path, srLinkRepeat);
        else
            row = AddEntry(AFolder, path, entry.Kind == dekFolder, entry.Size, AFolder->DesScope);
        ++added;
        // FFileCount counts every row of any call, so the callback runs at counts 10, 20, 30
        // overall, not per folder; a stop leaves this folder partly read yet Loaded.
        if (FFileCount % 10 == 0 && AWalk.Progress && AWalk.Progress(FFileCount)) {
            AWalk.Stopped = true;
            break;
        }
        if (ARecur && row->IsDir) {
            // The child is opened relative to this folder's descriptor; its rows add to this
            // count, so the caller gets the whole tree's total.
            added += ReadFolder(row, &dir, true, AWalk);
            if (AWalk.Stopped)
                break;
        }
    }
    return added;
}

int TImportList::LoadChildFiles(TFileNodeData* AFolder, bool ARecur, const TReadProgress& AProgress, bool* AStopped)
{
    // Progress is held by reference, so AProgress must outlive the walk.
    TWalk walk{AProgress, RootFolderOf(AFolder), {}, false};
    // Folders listed elsewhere are not read again through a link; what this
    // folder held is read anew.
    std::set<const TFileNodeData*> replaced;
    // AFolder and the rows beneath it are about to be replaced, so their ids stay out of Visited;
    // otherwise rereading a folder would meet its own id and skip it as srLinkRepeat.
    ForSubtree(AFolder, [&](TFileNodeData* ARow) { replaced.insert(ARow); });
    for (const TFileNodeData* row : PreOrder())
        if (row->IsDir && row->Loaded && !replaced.count(row))
            walk.Visited.insert(row->FolderId);
    const int added = ReadFolder(AFolder, nullptr, ARecur, walk);
    if (AStopped)
        *AStopped = walk.Stopped;
    return added;
}

bool TImportList::LoadAllFolders(const TReadProgress& AProgress)
{
    // The count is of every entry listed, read now or before, so a list read
    // when it was added is not reported as nothing read: the files added by
    // themselves and everything the folders hold. An added folder is the
    // place its entries were read from, as in the count of its first read.
    FFileCount = 0;
    // A top-level folder holding three read entries plus a top-level file counts 4: the folder
    // itself is left out, its entries and the file are counted.
    for (const TFileNodeData* row : PreOrder())
        if (row->Parent || !row->IsDir)
            ++FFileCount;
    // One walk for all: a folder read already, here or before, is not read
    // again through another link.
    TWalk walk{AProgress, {}, {}, false};
    for (const TFileNodeData* row : PreOrder())
        if (row->IsDir && row->Loaded)
            walk.Visited.insert(row->FolderId);
    // Read folders are descended into, since a folder beneath may still be unread; an unread
    // folder is read with its whole tree, Root set to its own top-level folder. A stop ends the
    // whole walk with false.
    std::function<bool(TFileNodeData*)> visit = [&](TFileNodeData* ARow) {
        if (!ARow->IsDir)
            return true;
        if (!ARow->Loaded) {
            walk.Root = RootFolderOf(ARow);
            ReadFolder(ARow, nullptr, true, walk);
            return !walk.Stopped;
        }
        for (auto& child : ARow->Children)
            if (!visit(child.get()))
                return false;
        return true;
    };
    for (auto& root : FRoots)
        if (!visit(root.get()))
            return false;
    return true;
}

void TImportList::ConsistAll()
{
    std::function<bool(TFileNodeData*)> visit = [&](TFileNodeData* ARow) {
        if (!ARow->IsDir)
            return ARow->ImportStyle != isNoImport;
        // The call comes before the OR so every child is visited and settled, not only those up to
        // the first importable one.
        bool any = false;
        for (auto& child : ARow->Children)
            any = visit(child.get()) || any;
        // A folder whose subtree imports nothing, an empty one too, gets 0; one that does but had
        // 0 or 99 becomes 1; styles 2, 3 and 10 are kept.
        if (!any)
            ARow->ImportStyle = isNoImport;
        else if (ARow->ImportStyle == isNoImport || ARow->ImportStyle == isAsAtt)
            ARow->ImportStyle = isAsRvf;
        return any;
    };
    for (auto& root : FRoots)
        visit(root.get());
}

void TImportList::RemoveIf(const std::function<bool(const TFileNodeData*)>& APred)
{
    std::function<void(std::vector<std::unique_ptr<TFileNodeData>>&)> prune = [&](auto& AList) {
        // Matching rows go with their whole subtree, and only the survivors are searched further.
        // Pointers to removed rows dangle afterwards.
        std::erase_if(AList, [&](const std::unique_ptr<TFileNodeData>& ARow) { return APred(ARow.get()); });
        for (auto& row : AList)
            prune(row->Children);
    };
    prune(FRoots);
}

QString LeftOutReasonCode(const TFileNodeData& ARow)
{
    if (ARow.Skipped != srNone)
        return SkipReasonCode(ARow.Skipped);
    return ARow.IsDir ? QStringLiteral("432\\LeftOutFolder") : QStringLiteral("432\\LeftOutStyle");
}

void TImportList::DeleteNoImport()
{
    // Every row that goes is told, with the rows beneath it: nothing the
    // user listed leaves the import without a word.
    if (FSkipNote)
        for (const TFileNodeData* row : PreOrder()) {
            // Walks up through the parents: a row is told when it or any row above it has style 0,
            // that is, when the removal below takes it.
            const TFileNodeData* at = row;
            while (at && at->ImportStyle != isNoImport)
                at = at->Parent;
            if (at)
                FSkipNote(*row);
        }
    RemoveIf([](const TFileNodeData* ARow) { return ARow->ImportStyle == isNoImport; });
}

std::vector<std::unique_ptr<TFileNodeData>>& TImportList::Siblings(TFileNodeData* ARow)
{
    return ARow->Parent ? ARow->Parent->Children : FRoots;
}

void TImportList::Remove(TFileNodeData* ARow)
{
    // Destroys ARow and its subtree; ARow must not be used afterwards.
    std::erase_if(Siblings(ARow), [&](const std::unique_ptr<TFileNodeData>& ARowPtr) { return ARowPtr.get() == ARow; });
}

void TImportList::ForSubtree(TFileNodeData* ARow, const std::function<void(TFileNodeData*)>& AWork)
{
    if (ARow->Skipped != srNone)
        return;  // stays style 0 whatever the action
    AWork(ARow);
    for (auto& child : ARow->Children)
        ForSubtree(child.get(), AWork);
}

void TImportList::SetImpAll(TFileNodeData* ARow)
{
    ForSubtree(ARow, [this](TFileNodeData* ARow) {
        if (ARow->IsDir) {
            // disAll makes entries read later beneath this folder take their extension's style or
            // 99.
            ARow->DesScope = disAll;
            ARow->ImportStyle = isAsRvf;
        } else if (ARow->ImportStyle == isNoImport) {
            ARow->Ext = QFileInfo(ARow->FullName).suffix().toLower();
            const int style = FExtStyles.ImportStyleOfExt(ARow->Ext);
            ARow->ImportStyle = style == isNoImport ? isAsAtt : style;
        }
    });
}

void TImportList::SetImpNone(TFileNodeData* ARow)
{
    ForSubtree(ARow, [](TFileNodeData* ARow) {
        if (ARow->IsDir)
            ARow->DesScope = disNone;
        ARow->ImportStyle = isNoImport;
    });
}

void TImportList::SetImpDefault(TFileNodeData* ARow)
{
    ForSubtree(ARow, [this](TFileNodeData* ARow) {
        if (ARow->IsDir) {
            // Entries read later beneath it take their extension's style.
            ARow->DesScope = disDefault;
            ARow->ImportStyle = isAsRvf;
        } else {
            // Unlike SetImpAll, resets a file even where the user had chosen its style.
            ARow->Ext = QFileInfo(ARow->FullName).suffix().toLower();
            ARow->ImportStyle = FExtStyles.ImportStyleOfExt(ARow->Ext);
        }
    });
}

void TImportList::CloneImpStyle(const TFileNodeData* ARow)
{
    // Folders and files without an extension have no type to match.
    if (ARow->IsDir || ARow->Ext.isEmpty())
        return;
    const QString ext = ARow->Ext;
    const int style = ARow->ImportStyle;
    for (TFileNodeData* row : PreOrder())
        if (!row->IsDir && row->Ext == ext)
            row->ImportStyle = style;
}

void TImportList::DelSameType(const TFileNodeData* ARow)
{
    if (ARow->IsDir || ARow->Ext.isEmpty())
        return;
    // Copied because the removal below destroys ARow itself along with every match; ARow dangles
    // afterwards.
    const QString ext = ARow->Ext;
    RemoveIf([&](const TFileNodeData* ARow) { return !ARow->IsDir && ARow->Ext == ext; });
}

std::vector<TFileNodeData*> TImportList::PreOrder() const
{
    std::vector<TFileNodeData*> rows;
    // A snapshot of raw pointers: valid until rows are removed or a folder is read again, and
    // blind to rows added later.
    std::function<void(TFileNodeData*)> walk = [&](TFileNodeData* ARow) {
        rows.push_back(ARow);
        for (auto& child : ARow->Children)
            walk(child.get());
    };
    for (auto& root : FRoots)
        walk(root.get());
    return rows;
}
