#include "editor/tools/import/tsImportList.h"

#include <QDir>
#include <QFileInfo>

#include "common/sqlite/bwSQLite3.h"

void TExtStyleTable::Load(TSQLDatabase& AComRes)
{
    FStyles.clear();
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

namespace {

// The canonical path of a folder, so a link back into the walk is known.
QString FolderKey(const QString& APath)
{
    const QString canon = QFileInfo(APath).canonicalFilePath();
    return canon.isEmpty() ? QFileInfo(APath).absoluteFilePath() : canon;
}

} // namespace

TFileNodeData* TImportList::AddEntry(TFileNodeData* AParent, const QString& APath, TDescendentImportScope AScope)
{
    const QFileInfo fi(APath);
    auto row = std::make_unique<TFileNodeData>();
    row->FullName = APath;
    row->Parent = AParent;
    row->DesScope = AScope;
    if (fi.isDir()) {
        row->IsDir = true;
        row->ImportStyle = AScope == disNone ? isNoImport : isAsRvf;
        row->Title = fi.fileName();
    } else {
        if (AScope != disNone) {
            row->Ext = fi.suffix().toLower();
            row->ImportStyle = FExtStyles.ImportStyleOfExt(row->Ext);
            if (AScope == disAll && row->ImportStyle == isNoImport)
                row->ImportStyle = isAsAtt;
        }
        row->Title = fi.completeBaseName();
        row->FileSize = fi.size();
    }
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
        // Hidden and system entries are not found, as in a folder's listing.
        if (!fi.exists() || fi.isHidden() || (!fi.isDir() && !fi.isFile()))
            continue;
        TFileNodeData* row = AddEntry(nullptr, QDir::cleanPath(fi.absoluteFilePath()), disDefault);
        if (row->IsDir)
            folders.push_back(row);
    }
    return folders;
}

int TImportList::ReadFolder(TFileNodeData* AFolder, bool ARecur, const TReadProgress& AProgress,
                            QSet<QString>& AOnPath, bool& AStopped)
{
    AFolder->Children.clear();
    AFolder->Loaded = true;
    const QString key = FolderKey(AFolder->FullName);
    if (AOnPath.contains(key))
        return 0;  // a link back to a folder of this walk
    AOnPath.insert(key);
    int added = 0;
    const QFileInfoList entries =
        QDir(AFolder->FullName)
            .entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Readable, QDir::Name | QDir::DirsFirst);
    for (const QFileInfo& fi : entries) {
        if (!fi.isDir() && !fi.isFile())
            continue;  // sockets, FIFOs and devices: never read
        TFileNodeData* row = AddEntry(AFolder, AFolder->FullName + QLatin1Char('/') + fi.fileName(), AFolder->DesScope);
        ++added;
        if (FFileCount % 10 == 0 && AProgress && AProgress(FFileCount)) {
            AStopped = true;
            break;
        }
        if (ARecur && row->IsDir) {
            added += ReadFolder(row, true, AProgress, AOnPath, AStopped);
            if (AStopped)
                break;
        }
    }
    AOnPath.remove(key);
    return added;
}

int TImportList::LoadChildFiles(TFileNodeData* AFolder, bool ARecur, const TReadProgress& AProgress, bool* AStopped)
{
    bool stopped = false;
    QSet<QString> onPath;
    for (const TFileNodeData* up = AFolder->Parent; up; up = up->Parent)
        onPath.insert(FolderKey(up->FullName));
    const int added = ReadFolder(AFolder, ARecur, AProgress, onPath, stopped);
    if (AStopped)
        *AStopped = stopped;
    return added;
}

bool TImportList::LoadAllFolders(const TReadProgress& AProgress)
{
    FFileCount = 0;
    std::function<bool(TFileNodeData*)> walk = [&](TFileNodeData* ARow) {
        if (!ARow->IsDir)
            return true;
        if (!ARow->Loaded) {
            bool stopped = false;
            LoadChildFiles(ARow, true, AProgress, &stopped);
            return !stopped;
        }
        for (auto& child : ARow->Children)
            if (!walk(child.get()))
                return false;
        return true;
    };
    for (auto& root : FRoots)
        if (!walk(root.get()))
            return false;
    return true;
}

void TImportList::ConsistAll()
{
    std::function<bool(TFileNodeData*)> visit = [&](TFileNodeData* ARow) {
        if (!ARow->IsDir)
            return ARow->ImportStyle != isNoImport;
        bool any = false;
        for (auto& child : ARow->Children)
            any = visit(child.get()) || any;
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
        std::erase_if(AList, [&](const std::unique_ptr<TFileNodeData>& ARow) { return APred(ARow.get()); });
        for (auto& row : AList)
            prune(row->Children);
    };
    prune(FRoots);
}

void TImportList::DeleteNoImport()
{
    RemoveIf([](const TFileNodeData* ARow) { return ARow->ImportStyle == isNoImport; });
}

std::vector<std::unique_ptr<TFileNodeData>>& TImportList::Siblings(TFileNodeData* ARow)
{
    return ARow->Parent ? ARow->Parent->Children : FRoots;
}

void TImportList::Remove(TFileNodeData* ARow)
{
    std::erase_if(Siblings(ARow), [&](const std::unique_ptr<TFileNodeData>& ARowPtr) { return ARowPtr.get() == ARow; });
}

void TImportList::ForSubtree(TFileNodeData* ARow, const std::function<void(TFileNodeData*)>& AWork)
{
    AWork(ARow);
    for (auto& child : ARow->Children)
        ForSubtree(child.get(), AWork);
}

void TImportList::SetImpAll(TFileNodeData* ARow)
{
    ForSubtree(ARow, [this](TFileNodeData* ARow) {
        if (ARow->IsDir) {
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
            ARow->Ext = QFileInfo(ARow->FullName).suffix().toLower();
            ARow->ImportStyle = FExtStyles.ImportStyleOfExt(ARow->Ext);
        }
    });
}

void TImportList::CloneImpStyle(const TFileNodeData* ARow)
{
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
    const QString ext = ARow->Ext;
    RemoveIf([&](const TFileNodeData* ARow) { return !ARow->IsDir && ARow->Ext == ext; });
}

std::vector<TFileNodeData*> TImportList::PreOrder() const
{
    std::vector<TFileNodeData*> rows;
    std::function<void(TFileNodeData*)> walk = [&](TFileNodeData* ARow) {
        rows.push_back(ARow);
        for (auto& child : ARow->Children)
            walk(child.get());
    };
    for (auto& root : FRoots)
        walk(root.get());
    return rows;
}
