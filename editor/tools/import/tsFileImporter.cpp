/*
 * Imports an ordered list of file and folder rows as nodes of a docbase and reports each outcome
 * through an optional log callback. Import visits the rows from PreOrder. Top-level rows get a
 * tree node through the import target, chained one after another when inserting after; child rows
 * go under their parent's node id. CreateNodeForEntry makes each node inside a TTxIfNone. It
 * stores the body as a blob from the converter or the raw file, or attaches the file when no blob
 * results. Reads are confined to the listed root folder, which FolderOfRow resolves once per root
 * and caches in FRootFolders for the run.
 */
#include "editor/tools/import/tsFileImporter.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/doc/bwMht.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwDirRead.h"
#include "common/util/bwSysStr.h"
#include "editor/convert/tsConverter.h"
#include "editor/richtext/tsRvDocument.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/docbase/tsTxIfNone.h"
#include "store/node/tsKenNode.h"
#include "store/notebase/tsNotebaseDM.h"

namespace {

// How a bare file is stored: AES only for types that do not shrink.
TPackMode FilePackMode(const QString& APath)
{
    TSQLDatabase* comRes = AppContext::ComResDB();
    // Without the common resource database, every file is deflated.
    return comRes ? TPackMode(TSQLDataBaseHelper::PackModeForFile(*comRes, APath)) : pkmDeflate;
}

// Raises why AFile, opened for APath, cannot be read; the reasons are the
// ones the list gives for entries it leaves out.
void CheckReadable(const TReadFile& AFile, const QString& APath)
{
    // Special files, links leading outside the folder and broken links raise their skip-reason
    // texts. Missing files go through VerifyMls, and any remaining case raises the file's own
    // error text.
    switch (AFile.State()) {
    case TReadFile::rfOpen:
        return;
    case TReadFile::rfMissing:
        VerifyMls(false, QStringLiteral("403\\FileNotExists"), {APath});
        break;
    case TReadFile::rfSpecial:
        throw EbwException(MlsText(SkipReasonCode(srSpecial)));
    case TReadFile::rfOutside:
        throw EbwException(MlsText(SkipReasonCode(srLinkOutside)));
    case TReadFile::rfBrokenLink:
        throw EbwException(MlsText(SkipReasonCode(srBrokenLink)));
    case TReadFile::rfUnreadable:
        break;
    }
    throw EbwException(AFile.ErrorText());
}

// Raises why the folder APath is no folder to make a node for any more: gone,
// replaced by something else, or (beneath AInsideFolder, a real path) now
// leading out of the chosen folder.
void CheckFolder(const QString& APath, const QString& AInsideFolder)
{
    const TDirReader dir(APath);
    // When the path cannot be opened as a folder, a missing path reports that it does not exist,
    // and an existing one that it is not a folder.
    if (!dir.IsOpen()) {
        const QFileInfo fi(APath);
        VerifyMls(fi.exists(), QStringLiteral("403\\FileNotExists"), {APath});
        throw EbwException(MlsText(QStringLiteral("432\\NotAFolder")));
    }
    // An empty AInsideFolder, given for top-level rows, skips the containment check.
    if (!AInsideFolder.isEmpty() && !IsInsideFolder(dir.RealPath(), AInsideFolder))
        throw EbwException(MlsText(SkipReasonCode(srLinkOutside)));
}

} // namespace

TFileImporter::TFileImporter(IImportTarget& ATarget, TConverterServices& AConverter, const TExtStyleTable& AExtStyles,
                             TLog ALog)
    : FTarget(ATarget), FConverter(AConverter), FExtStyles(AExtStyles), FLog(std::move(ALog))
{
}

void TFileImporter::Log(int AStyle, const QString& ACode, const QVariantList& AArgs)
{
    // With no log callback, nothing is formatted.
    if (FLog)
        FLog(AStyle, bwFormat(MlsText(ACode), AArgs));
}

void TFileImporter::LogFailure(const QString& AReason, const QString& ACode, const QVariantList& AArgs)
{
    // The line says why, so a file that vanished or cannot be read is told
    // apart from one the program could not take.
    if (FLog)
        FLog(ilsFailure, bwFormat(MlsText(ACode), AArgs) + QStringLiteral(" - ") + AReason);
}

QString TFileImporter::StyleText(int AStyle) const
{
    IMultiLangSupportPtr mls = MlsInst();
    return mls ? mls->GetBizCodeText(ImportStyleCategory, AStyle) : QString::number(AStyle);
}

TDocbaseDM* TFileImporter::PrepareTarget(TVTNodeAttachMode AMode)
{
    // Only adding as a child needs the target to take document children.
    if (AMode == amAddChildLast)
        WarnAndAbortMls(FTarget.TargetTakesDocChildren(), QStringLiteral("423\\NoSuchChild"));
    if (FTarget.TargetInRecycleBin() || (AMode == amAddChildLast && FTarget.TargetNodeType() == ntRecycleBin))
        RaiseBeep();
    TNotebaseDM* notebase = TNotebaseDM::Instance();
    Verify(notebase != nullptr, QStringLiteral("No notebase is open"));
    // Children of a kenbase anchor go to the base it refers to; every other case uses the target's
    // own base.
    const bool toKenbase = FTarget.TargetNodeType() == ntKbAnch && AMode == amAddChildLast;
    TDocbaseDM* base = notebase->PrepDocbase(toKenbase ? FTarget.TargetRefBaseGuid() : FTarget.TargetBaseGuid());
    // Full control of the chosen base is required before anything is written.
    base->CheckPriv(kpFullCtrl, true);
    return base;
}

int TFileImporter::Import(TImportList& AList, TDocbaseDM* ABase, TVTNodeAttachMode AMode, const TProgress& AProgress,
                          bool* AStopped)
{
    FConverter.InitRvfCvt();
    FConverter.InitMhtCvt();
    // Placement state from an earlier run is reset, so the first new node goes next to the target.
    FPreNewNode = nullptr;
    FPreNodeId = 0;
    FRootFolders.clear();
    FTarget.BeginTreeUpdate();
    // EndTreeUpdate runs however the loop ends, including by an exception.
    const auto treeUpdate = qScopeGuard([this] { FTarget.EndTreeUpdate(); });
    const std::vector<TFileNodeData*> rows = AList.PreOrder();
    // Ids of an earlier run must not give this run's rows a place.
    for (TFileNodeData* row : rows)
        row->NodeId = 0;
    int errors = 0;
    int visited = 0;
    bool stopped = false;
    for (TFileNodeData* row : rows) {
        const bool top = row->Parent == nullptr;
        // A row under a folder whose node failed has no place to go.
        if (!top && row->Parent->NodeId == 0) {
            LogFailure(MlsText(QStringLiteral("432\\FolderNotImported")), QStringLiteral("432\\FileImportFail"),
                       {StyleText(row->ImportStyle), row->FullName});
            // Such rows count as errors but not as visited, so they do not advance the progress
            // count.
            ++errors;
            continue;
        }
        if (!ImportOneFile(row, ABase, AMode))
            ++errors;
        ++visited;
        // Progress is reported after every fifth visited row, i.e. after rows 5, 10, 15 and so on.
        // A true return stops the run, and the rows after it are neither imported nor counted as
        // errors.
        if (visited % 5 == 0 && AProgress && AProgress(visited)) {
            stopped = true;
            break;
        }
    }
    if (AStopped)
        *AStopped = stopped;
    return errors;
}

bool TFileImporter::ImportOneFile(TFileNodeData* ARow, TDocbaseDM* ABase, TVTNodeAttachMode AMode)
{
    // Child rows never get a tree node of their own. They are attached or created beneath the
    // parent's node id, always as the last child.
    if (ARow->Parent) {
        if (ARow->ImportStyle == isAsAtt)
            return NewKenNodeAtt(ABase, ARow->Parent->NodeId, ARow);
        return CreateNodeForEntry(ARow, ABase, amAddChildLast, ARow->Parent->NodeId) != 0;
    }
    // A top-level attachment goes on the target node in the target's own base, not in ABase, which
    // may be the referenced kenbase.
    if (ARow->ImportStyle == isAsAtt) {
        TNotebaseDM* notebase = TNotebaseDM::Instance();
        TDocbaseDM* own = notebase ? notebase->PrepDocbase(FTarget.TargetBaseGuid()) : nullptr;
        return own && NewKenNodeAtt(own, FTarget.TargetNodeId(), ARow);
    }
    qint32 refId = 0;
    // Saved so that a failed row can undo NewTreeNode's move of FPreNewNode onto its own tree
    // node, which is about to be deleted.
    void* const prevNode = FPreNewNode;
    void* treeNode = NewTreeNode(ARow, AMode, refId);
    qint32 nodeId = 0;
    // This catches whatever escapes CreateNodeForEntry's own handler, such as its style check, so
    // the tree node is still cleaned up.
    try {
        nodeId = CreateNodeForEntry(ARow, ABase, AMode, refId);
    } catch (const std::exception& e) {
        if (TbwLogger* log = logger())
            log->LogExc(e, "_ImportOneFile: %s", {ARow->FullName});
        nodeId = 0;
    }
    // Only when inserting after does the next row use this node as its reference.
    if (nodeId != 0 && AMode == amInsertAfter)
        FPreNodeId = nodeId;
    // After a failure the next row still goes after the last node made, not
    // back beside the target.
    if (nodeId == 0)
        FPreNewNode = prevNode;
    // The tree node is loaded from the new base node, or removed if no node was made.
    if (treeNode) {
        if (nodeId != 0)
            FTarget.LoadTreeNode(treeNode, ABase->DBGuid(), nodeId);
        else
            FTarget.DeleteTreeNode(treeNode);
    }
    return nodeId != 0;
}

void* TFileImporter::NewTreeNode(TFileNodeData* ARow, TVTNodeAttachMode AMode, qint32& ARefId)
{
    Verify(ARow->Parent == nullptr, QStringLiteral("Only top-level rows get a tree node of their own"));
    void* node = nullptr;
    switch (AMode) {
    case amInsertAfter:
        // Each new node goes after the one made before, keeping list order.
        node = FPreNewNode ? FTarget.InsertTreeNodeAfter(FPreNewNode) : FTarget.InsertTreeNode(amInsertAfter);
        // The reference id follows the same chain: the last node made, or the target for the first
        // row.
        ARefId = FPreNodeId ? FPreNodeId : FTarget.TargetNodeId();
        FPreNewNode = node;
        break;
    case amInsertBefore:
        node = FTarget.InsertTreeNode(amInsertBefore);
        // Each row references the target itself, and no chaining state is kept.
        ARefId = FTarget.TargetNodeId();
        break;
    default:
        node = FTarget.InsertTreeNode(amAddChildLast);
        // Under a kenbase anchor the reference id is 0 rather than the anchor's own id.
        ARefId = FTarget.TargetNodeType() == ntKbAnch ? 0 : FTarget.TargetNodeId();
        break;
    }
    // Folder rows get their children mark before any child is imported.
    if (node && ARow->IsDir)
        FTarget.MarkHasChildren(node);
    return node;
}

qint32 TFileImporter::CreateNodeForEntry(TFileNodeData* ARow, TDocbaseDM* ABase, TVTNodeAttachMode AMode,
                                         qint32 ARefId)
{
    // The import style must lie between isAsRvf and isAsExt; this check sits outside the try, so a
    // failure raises to the caller.
    Verify(ARow->ImportStyle >= isAsRvf && ARow->ImportStyle <= isAsExt,
           QStringLiteral("The import style must lie between AsRvf and AsExt"));
    qint32 nodeId = 0;
    bool hasBody = false;
    try {
        // A folder is looked at as a file is: one gone since the listing, or
        // no folder any more, fails its row rather than leaving an empty node.
        if (ARow->IsDir)
            CheckFolder(ARow->FullName, FolderOfRow(ARow));
        TTxIfNone tx(*ABase->Docbase());
        qint32 parentId = 0;
        bool shifted = false;
        const qint64 sibOrd = ABase->GetNodeSibOrd(ARefId, AMode, parentId, shifted);
        // Folders become rich-text nodes; files take their import style as their node type.
        nodeId = ABase->NewKenNode(parentId, sibOrd, ARow->Title, ARow->IsDir ? ntDocRVF : ARow->ImportStyle);
        if (!ARow->IsDir) {
            // Opened once: what the name leads to by now is checked and
            // read, never looked up again.
            const TReadFile file(ARow->FullName, FolderOfRow(ARow));
            CheckReadable(file, ARow->FullName);
            THtmlText meta;
            const qint64 blobId =
                WriteBodyBlob(ABase, ARow->ImportStyle, ARow->FullName, file.ReadPath(), nodeId, meta);
            // A zero blob id means the style could not convert the file. The file is then attached
            // to the node instead, and the outcome is logged as a warning below.
            hasBody = blobId != 0;
            if (hasBody)
                ABase->UpdateNodeInfo(nodeId, QStringLiteral("FN_NODEDATA"), blobId);
            else
                ABase->NewKenNodeAtt(nodeId, ARow->FullName, file.ReadPath());
            // Only the MHT style fills the meta, and empty fields write nothing.
            ApplyHtmlMeta(ABase, nodeId, meta);
        }
        // Commit is reached only when every step above succeeded.
        tx.Commit();
    } catch (const std::exception& e) {
        LogFailure(ExceptionMessage(e), QStringLiteral("432\\FileImportFail"),
                   {StyleText(ARow->ImportStyle), ARow->FullName});
        if (TbwLogger* log = logger())
            log->LogExc(e, "CreateNodeForEntry: %s", {ARow->FullName});
        return 0;
    }
    // Set only on success, so Import skips the child rows of a failed folder.
    ARow->NodeId = nodeId;
    if (ARow->IsDir || hasBody) {
        Log(ilsSuccess, QStringLiteral("432\\FileImportOK"), {StyleText(ARow->ImportStyle), ARow->FullName});
    } else {
        Log(ilsWarning, QStringLiteral("432\\ImpChgToAtt"), {StyleText(ARow->ImportStyle), ARow->FullName});
        if (TbwLogger* log = logger())
            log->Warning("File content could not be imported, attached instead: %s", {ARow->FullName});
    }
    return nodeId;
}

qint64 TFileImporter::WriteBodyBlob(TDocbaseDM* ABase, int AStyle, const QString& APath, const QString& AReadFrom,
                                    qint32 ANodeId, THtmlText& AMeta)
{
    QByteArray bytes;
    bool fromFile = false;
    TPackMode packMode = pkmDeflate;
    switch (AStyle) {
    case isAsRvf: {
        // Style failures return 0 rather than raising, which turns the row into an attachment.
        if (!FConverter.LoadIntoRichView(APath, AReadFrom))
            return 0;
        auto* doc = qobject_cast<TRvDocument*>(FConverter.RvfConvert());
        if (!doc)
            return 0;
        bytes = doc->ToBytes();
        break;
    }
    case isAsMht:
        if (!FConverter.LoadIntoBrowsor(APath, 120000, AMeta, AReadFrom))
            return 0;
        // .mht files are stored as they are; other pages are rebuilt as MHT from the HTML file.
        if (APath.endsWith(QLatin1String(".mht"), Qt::CaseInsensitive)) {
            fromFile = true;
        } else {
            // The page takes along only what lies in its own folder tree.
            TbwMhtWriteLimits limits;
            limits.RootDir = QFileInfo(APath).absolutePath();
            bytes = BuildMhtFromHtmlFile(APath, limits, AReadFrom);
        }
        break;
    case isAsImg:
        // An image row whose extension maps to another style yields 0 and so becomes an
        // attachment.
        if (FExtStyles.ImportStyleOfExt(QFileInfo(APath).suffix()) != isAsImg)
            return 0;
        fromFile = true;
        packMode = FilePackMode(APath);
        break;
    case isAsExt:
        fromFile = true;
        packMode = FilePackMode(APath);
        break;
    default:
        return 0;
    }
    TbwBlobWriter writer(ABase->Docbase(), 0, packMode);
    writer.OptField().FC_ORIGNAME = QFileInfo(APath).fileName();
    writer.OptField().FC_OWNER = MakeOwnerStr(QStringLiteral("TB_KENNODE"), ANodeId, QStringLiteral("FN_NODEDATA"));
    writer.OptField().FN_BDT = int(bdtKenNode);
    // Raw files are read from AReadFrom, the path already checked by TReadFile, not from APath
    // again.
    if (fromFile)
        writer.WriteFromFile(AReadFrom);
    else
        writer.Write(bytes.constData(), bytes.size());
    writer.CloseBlob();
    return writer.BlobId();
}

void TFileImporter::ApplyHtmlMeta(TDocbaseDM* ABase, qint32 ANodeId, const THtmlText& AMeta)
{
    if (!AMeta.Author.isEmpty())
        ABase->UpdateNodeInfo(ANodeId, QStringLiteral("FC_AUTHOR"), AMeta.Author);
    const struct {
        // A reference into AMeta, which outlives the loop.
        const QString& Text;
        QString Column;
    } parts[] = {{AMeta.Keywords, QStringLiteral("FN_KEYWORD")}, {AMeta.Desc, QStringLiteral("FN_DIGEST")}};
    for (const auto& part : parts) {
        if (part.Text.isEmpty())
            continue;
        // Keywords and description are each stored as their own rich-text blob and linked by
        // column.
        const qint64 blobId =
            TextToAidBlob(ABase, part.Text, MakeOwnerStr(QStringLiteral("TB_KENNODE"), ANodeId, part.Column));
        ABase->UpdateNodeInfo(ANodeId, part.Column, blobId);
    }
}

qint64 TFileImporter::TextToAidBlob(TDocbaseDM* ABase, const QString& AText, const QString& AOwner)
{
    // This reuses the converter's shared document, so it is reset first and any earlier content is
    // dropped.
    auto* doc = qobject_cast<TRvDocument*>(FConverter.RvfConvert());
    Verify(doc != nullptr, QStringLiteral("The rich-text converter is missing"));
    doc->Reset();
    // simplified() collapses runs of whitespace and newlines into single spaces.
    doc->setPlainText(AText.simplified());
    const QByteArray bytes = doc->ToBytes();
    TbwBlobWriter writer(ABase->Docbase(), 0, pkmDeflate);
    writer.OptField().FC_OWNER = AOwner;
    writer.OptField().FN_BDT = int(bdtAidRVF);
    writer.Write(bytes.constData(), bytes.size());
    writer.CloseBlob();
    return writer.BlobId();
}

QString TFileImporter::FolderOfRow(const TFileNodeData* ARow)
{
    // Top-level rows are not confined to any folder.
    if (!ARow->Parent)
        return QString();
    const TFileNodeData* root = ARow->Parent;
    // Walks up to the top-level row, which is the folder the user chose.
    while (root->Parent)
        root = root->Parent;
    auto it = FRootFolders.find(root);
    if (it == FRootFolders.end()) {
        const TDirReader dir(root->FullName);
        const QString real = dir.RealPath();
        // A chosen folder that is no longer the one listed is not followed
        // to where it leads now: its files must lie under its listed name.
        it = FRootFolders.insert(root, dir.Id() == root->FolderId && !real.isEmpty() ? real : root->FullName);
    }
    return it.value();
}

bool TFileImporter::NewKenNodeAtt(TDocbaseDM* ABase, qint32 ANodeId, const TFileNodeData* ARow)
{
    const QString& path = ARow->FullName;
    try {
        const TReadFile file(path, FolderOfRow(ARow));
        // Failures are logged and return false; nothing is raised to the caller.
        CheckReadable(file, path);
        ABase->NewKenNodeAtt(ANodeId, path, file.ReadPath());
        Log(ilsSuccess, QStringLiteral("432\\FilsAsAttOK"), {path});
        return true;
    } catch (const std::exception& e) {
        LogFailure(ExceptionMessage(e), QStringLiteral("432\\FilsAsAttFail"), {path});
        if (TbwLogger* log = logger())
            log->LogExc(e, "new_ken_node_att: %s", {path});
        return false;
    }
}
