/*
 * Builds a folder anchor's plan and writes it: loads the anchor's settings, tests disk names
 * against its include or exclude masks, and pairs the stored shortcut nodes below the anchor with
 * the entries found on disk. RefreshAll or RefreshRow first loads the stored subtree from
 * TB_KENNODE, then RefreshFolder walks the disk, matching each passing entry to a stored row by
 * title (or by "?" + title) or adding a new row, and marks each row with the node operation it
 * needs. Relink and the Delete calls only change those marks in memory; writes happen in
 * ApplyMapping, which SaveAnchor runs inside one transaction. The walk state (visited real paths,
 * entry count, cancel flag, left-out list) belongs to one refresh and is reset at the start of
 * each.
 */
#include "editor/tools/folderanchor/tsFldrAnchMapping.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwDirRead.h"
#include "common/util/bwAttachMode.h"
#include "editor/tools/import/tsImportList.h"
#include "store/docbase/tsDocbaseDM.h"

namespace FldrAnch {

namespace {

// A damaged base may hold a parent cycle, a disk may hold absurdly deep
// trees: both walks stop here.
constexpr int MaxDepth = 256;

// Renames the node columns to the mapping row's field names; the rows come in stored sibling
// order, so the children of each row are loaded in the order the base shows them.
const QString SqlStoredRows = QStringLiteral(
    "SELECT FN_NODEID FN_MAPPINGID, FN_PNODEID FN_PMAPPINGID, FC_TITLE FC_NODETITLE,kn.FN_NODETYPE,kn.FN_SIBORD "
    "FROM TB_KENNODE kn where FN_PNODEID=? order by FN_PNODEID,FN_SIBORD");

// The anchor's folder as typed, with doubled and trailing slashes and "."
// steps gone, so every path built on it reads clean. A ".." stays: after a
// linked folder it leads where the disk says, not where the text suggests.
QString CleanRoot(const QString& AFolder)
{
    // Examples: " /home//me/./docs/ " gives "/home/me/docs", "./" gives "." and "/" gives "/"; an
    // empty or blank text stays empty.
    const QString folder = AFolder.trimmed();
    QStringList steps;
    for (const QString& step : folder.split(u'/', Qt::SkipEmptyParts))
        if (step != u".")
            steps << step;
    const QString joined = steps.join(u'/');
    if (folder.startsWith(u'/'))
        return u'/' + joined;
    return joined.isEmpty() && !folder.isEmpty() ? QStringLiteral(".") : joined;
}

bool SameText(const QString& A, const QString& B, Qt::CaseSensitivity ACase)
{
    return A.compare(B, ACase) == 0;
}

// The first child without a file whose title is ATitle, an exact match
// taken before one that differs in case only (Linux names are case-sensitive,
// so "Readme" and "README" are two entries).
TMappingRow* FindUnmatched(TMappingRow* AParent, const QString& ATitle)
{
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
        for (auto& child : AParent->Children)
            if (child->FC_FILENAME.isEmpty() && SameText(child->FC_NODETITLE, ATitle, cs))
                return child.get();
    return nullptr;
}

// Matches one character at APos of AMask against AChar when AMask holds a
// set there; ANext gets the position after the set. False when the "[" does
// not start a complete set.
bool MatchSet(const QString& AMask, int APos, QChar AChar, bool& AMatched, int& ANext)
{
    // A "]" right after "[" or "[!" is taken as a member of the set, not as its end, because of
    // the first flag.
    int i = APos + 1;
    bool negate = false;
    if (i < AMask.size() && AMask[i] == u'!') {
        negate = true;
        ++i;
    }
    const QChar c = AChar.toCaseFolded();
    bool hit = false;
    bool first = true;
    while (i < AMask.size() && (AMask[i] != u']' || first)) {
        first = false;
        QChar lo = AMask[i].toCaseFolded();
        QChar hi = lo;
        // A "-" is a range only with characters on both sides, so in "[a-]" the "-" is a plain
        // member. Example: "[!0-9]" against 'x' gives lo '0', hi '9', no hit, and AMatched = false
        // != true = true.
        if (i + 2 < AMask.size() && AMask[i + 1] == u'-' && AMask[i + 2] != u']') {
            hi = AMask[i + 2].toCaseFolded();
            i += 3;
        } else {
            ++i;
        }
        if (c >= lo && c <= hi)
            hit = true;
    }
    if (i >= AMask.size())
        return false;
    AMatched = hit != negate;
    ANext = i + 1;
    return true;
}

// Whether the mask element at APos takes AChar; ANext gets the position of
// the element after it. Every element but "*" takes exactly one character.
bool MatchOne(const QString& AMask, int APos, QChar AChar, int& ANext)
{
    // The caller guarantees APos < AMask.size().
    const QChar m = AMask[APos];
    if (m == u'?') {
        ANext = APos + 1;
        return true;
    }
    bool matched = false;
    // A "[" that opens no complete set falls through and is compared as a plain character.
    if (m == u'[' && MatchSet(AMask, APos, AChar, matched, ANext))
        return matched;
    ANext = APos + 1;
    return AChar.toCaseFolded() == m.toCaseFolded();
}

// Greedy with one step back to the last "*": since every other element
// takes one character, a later "*" can always cover what an earlier one
// would have, so the match never backtracks further and stays linear in
// the name for each mask position (a hand-made mask must not hang a window).
bool MatchFrom(const QString& AName, const QString& AMask)
{
    // Example: "abcbd" against "a*bd": 'a' matches, the "*" sets starMask 2 and starName 1, 'b'
    // matches, 'c' fails against 'd', so the name restarts at 2 and then at 3 with the mask back
    // at 2; 'b' and 'd' then match and the mask is used up, so the result is true.
    int name = 0;
    int mask = 0;
    int starMask = -1;  // the mask position after the last "*" met
    int starName = 0;   // where that "*"'s run currently ends in the name
    while (name < AName.size()) {
        if (mask < AMask.size() && AMask[mask] == u'*') {
            while (mask < AMask.size() && AMask[mask] == u'*')
                ++mask;
            starMask = mask;
            starName = name;
            continue;
        }
        int next = 0;
        if (mask < AMask.size() && MatchOne(AMask, mask, AName[name], next)) {
            mask = next;
            ++name;
            continue;
        }
        if (starMask < 0)
            return false;
        mask = starMask;
        name = ++starName;
    }
    // Trailing stars match the empty rest, so "abc" passes "abc**".
    while (mask < AMask.size() && AMask[mask] == u'*')
        ++mask;
    return mask == AMask.size();
}

}  // namespace

// Settings ----------------------------------------------------------------------------------------

TAnchorConfig LoadAnchorConfig(TSQLDatabase& ADB, qint32 AAnchorId)
{
    TAnchorConfig cfg;
    bool found = false;
    TSQLDataBaseHelper::IterData(
        ADB,
        QStringLiteral("select FN_NODEID,FC_TITLE, FC_SOURCE,FN_FLDRINCMODE,FC_FLDRPATT,FN_FILEINCMODE,FC_FILEPATT "
                       "from TB_KENNODE K left join TB_FOLDERANCHCFG c on k.FN_NODEID=c.FN_FLDRANCHID "
                       "where FN_NODEID=?"),
        [&](TSQLRequest& ARequest, bool& AStop) {
            using namespace TSQLRequestHelper;
            // The left join still yields the node's title and folder when the anchor has no
            // settings row yet; the config fields then read as NULL and take the defaults below.
            found = true;
            cfg.Title = FieldTextByName(ARequest, QStringLiteral("FC_TITLE"));
            cfg.Folder = FieldTextByName(ARequest, QStringLiteral("FC_SOURCE"));
            const QVariant fldrMode = FieldValueByName(ARequest, QStringLiteral("FN_FLDRINCMODE"));
            const QVariant fileMode = FieldValueByName(ARequest, QStringLiteral("FN_FILEINCMODE"));
            // A missing mode counts as an exclude list, and with no masks nothing is listed, so
            // every entry passes.
            cfg.FldrIncMode = SqlIsNull(fldrMode) || !fldrMode.isValid() ? ExcludeList : fldrMode.toInt();
            cfg.FileIncMode = SqlIsNull(fileMode) || !fileMode.isValid() ? ExcludeList : fileMode.toInt();
            // Masks are stored joined by "|" and edited one per line; JoinMaskLines does the
            // reverse when saving.
            cfg.FldrMasks = FieldTextByName(ARequest, QStringLiteral("FC_FLDRPATT")).replace(u'|', u'\n');
            cfg.FileMasks = FieldTextByName(ARequest, QStringLiteral("FC_FILEPATT")).replace(u'|', u'\n');
            // Only the first row is read.
            AStop = true;
        },
        {AAnchorId});
    Q_UNUSED(found);
    return cfg;
}

QString JoinMaskLines(const QString& AText)
{
    QStringList lines;
    // Example: " *.tmp \n\n.git" is stored as "*.tmp|.git".
    for (const QString& line : AText.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines.join(u'|');
}

bool MatchesMask(const QString& AName, const QString& AMask)
{
    return MatchFrom(AName, AMask);
}

TMaskFilter::TMaskFilter(int AFldrMode, const QString& AFldrMasks, int AFileMode, const QString& AFileMasks)
    : FFldrMode(AFldrMode), FFileMode(AFileMode), FFldrMasks(PrepareMasks(AFldrMasks)),
      FFileMasks(PrepareMasks(AFileMasks))
{
}

QStringList TMaskFilter::PrepareMasks(const QString& AText)
{
    QStringList masks;
    for (QString line : AText.split(u'\n')) {
        line.remove(u'\r');
        if (line.isEmpty())
            continue;
        // Each "[" becomes the one-element set "[[]", which matches only a "[" character, so
        // "a[1].txt" becomes "a[[]1].txt" and matches that name literally.
        masks.append(line.replace(QStringLiteral("["), QStringLiteral("[[]")));
    }
    return masks;
}

bool TMaskFilter::PassesMask(const QString& AName, bool AIsFolder) const
{
    if (AName == u"." || AName == u"..")
        return false;
    const QStringList& masks = AIsFolder ? FFldrMasks : FFileMasks;
    const int mode = AIsFolder ? FFldrMode : FFileMode;
    // Example: under an include list with "*.txt", "a.txt" passes and "a.doc" does not; under an
    // exclude list the two swap.
    const bool listed = std::any_of(masks.begin(), masks.end(), [&](const QString& m) { return MatchesMask(AName, m); });
    return listed ? mode == IncludeList : mode != IncludeList;
}

// The mapping tree --------------------------------------------------------------------------------

int TMappingRow::IndexInParent() const
{
    // The anchor row has no parent and counts as index 0; -1 means the row is not among its
    // parent's children.
    if (!Parent)
        return 0;
    for (size_t i = 0; i < Parent->Children.size(); ++i)
        if (Parent->Children[i].get() == this)
            return int(i);
    return -1;
}

TMappingTree::TMappingTree(TSQLDatabase& ADB, qint32 AAnchorId) : FDB(ADB), FAnchorId(AAnchorId) {}

void TMappingTree::Clear()
{
    FTop.reset();
    FMaxMappingId = 0;
}

TMappingRow* TMappingTree::AddRow(TMappingRow* AParent)
{
    auto row = std::make_unique<TMappingRow>();
    // Mapping ids only grow until Clear resets the counter, so after a Clear the anchor row gets
    // id 1 and rows added later get 2, 3 and so on.
    row->FN_MAPPINGID = ++FMaxMappingId;
    row->Parent = AParent;
    TMappingRow* raw = row.get();
    AParent->Children.push_back(std::move(row));
    return raw;
}

void TMappingTree::NoteLeftOut(const QString& APath, int AReason)
{
    // The list keeps the reason's code for the dialog, while the log line below uses fixed English
    // text.
    FLeftOut.append({APath, SkipReasonCode(TSkipReason(AReason))});
    // The log is read in English whatever language the dialog shows.
    const char* why = AReason == srBadName       ? "its name is not valid UTF-8"
                      : AReason == srLinkOutside ? "a link leading out of the folder"
                                                 : "a link to a folder listed already";
    if (auto* log = logger())
        log->Warning("Folder anchor: left out %s, %s", {APath, QString::fromLatin1(why)});
}

void TMappingTree::LoadStored(TMappingRow* ARow, int ADepth)
{
    // A row without a node has nothing stored beneath it.
    if (ADepth > MaxDepth || !ARow->HasNode())
        return;
    TSQLDataBaseHelper::IterData(
        FDB, SqlStoredRows,
        [&](TSQLRequest& ARequest, bool&) {
            using namespace TSQLRequestHelper;
            // Stored rows start with no file and no operation; RefreshFolder sets FC_FILENAME only
            // on those it finds on disk.
            TMappingRow* row = AddRow(ARow);
            row->FN_NODEID = qint32(FieldIntByName(ARequest, QStringLiteral("FN_MAPPINGID")));
            row->FC_NODETITLE = FieldTextByName(ARequest, QStringLiteral("FC_NODETITLE"));
            row->FN_NODETYPE = int(FieldIntByName(ARequest, QStringLiteral("FN_NODETYPE")));
            row->FN_SIBORD = FieldIntByName(ARequest, QStringLiteral("FN_SIBORD"));
        },
        {ARow->FN_NODEID});
    // Children are loaded before their own subtrees are queried, so the recursion goes down the
    // stored tree one level at a time.
    for (auto& child : ARow->Children)
        LoadStored(child.get(), ADepth + 1);
}

QString TMappingTree::PathOf(const TMappingRow* ARow) const
{
    QStringList parts;
    // The walk ends at the anchor row, whose file is the cleaned root, so the path is absolute
    // when the root is: root "/data", row "docs" under "a" gives "/data/a/docs".
    for (const TMappingRow* r = ARow; r; r = r->Parent) {
        if (r->FC_FILENAME.isEmpty())
            return QString();
        parts.prepend(r->FC_FILENAME);
    }
    return parts.join(u'/');
}

void TMappingTree::RefreshAll(const QString& ATitle, const QString& AFolder, const TMaskFilter& AMasks)
{
    // The stored subtree must be loaded before the disk walk so that disk entries can be paired
    // with existing nodes rather than added again.
    Clear();
    FTop = std::make_unique<TMappingRow>();
    FTop->FN_MAPPINGID = ++FMaxMappingId;
    FTop->FN_NODEID = FAnchorId;
    FTop->FC_NODETITLE = ATitle;
    FTop->FC_FILENAME = CleanRoot(AFolder);
    FTop->FN_NODETYPE = ntFolderAnch;
    LoadStored(FTop.get(), 0);
    FEntryCount = 0;
    FCancelled = false;
    FVisited.clear();
    FLeftOut.clear();
    // A root that does not exist gives an empty canonical path and fails the isDir test, leaving a
    // tree of stored rows none of which holds a file.
    FRootCanonical = QFileInfo(FTop->FC_FILENAME).canonicalFilePath();
    if (QFileInfo(FTop->FC_FILENAME).isDir())
        RefreshFolder(FTop.get(), FTop->FC_FILENAME, AMasks);
}

void TMappingTree::RefreshRow(TMappingRow* ARow, const TMaskFilter& AMasks)
{
    if (!FTop)
        return;
    if (!ARow || ARow == FTop.get()) {
        RefreshAll(FTop->FC_NODETITLE, FTop->FC_FILENAME, AMasks);
        return;
    }
    // Only this row's subtree is rebuilt; its siblings and the rest of the tree keep their rows
    // and marks.
    ARow->Children.clear();
    LoadStored(ARow, 0);
    FEntryCount = 0;
    FCancelled = false;
    FVisited.clear();
    // LeftOut afterwards reports only what this refresh left out.
    FLeftOut.clear();
    FRootCanonical = QFileInfo(FTop->FC_FILENAME).canonicalFilePath();
    // The folder is looked at only by opening it: a folder deeper than a
    // path the system takes at once is no less a folder.
    const QString path = PathOf(ARow);
    if (!path.isEmpty())
        RefreshFolder(ARow, path, AMasks);
}

void TMappingTree::RefreshFolder(TMappingRow* ARow, const QString& APath, const TMaskFilter& AMasks,
                                 const TDirReader* AParentDir)
{
    // The folder is opened once and read through that descriptor; where it
    // really is decides: a folder reached twice (a link loop, or two links
    // to one place) is walked once, and links never lead the walk out of
    // the anchor's folder, even when a folder is swapped for a link meanwhile.
    const TDirReader dir = AParentDir ? TDirReader(*AParentDir, ARow->FC_FILENAME) : TDirReader(APath);
    const QString real = dir.RealPath();
    // An empty real path means the folder could not be opened; more than 100000 visited folders
    // also ends the walk.
    if (real.isEmpty() || FVisited.contains(real) || FVisited.size() > 100000 || !IsInsideFolder(real, FRootCanonical))
        return;
    FVisited.insert(real);
    int depth = 0;
    // The depth is counted from the anchor row, so RefreshRow on a deep row is bounded the same
    // way as a whole refresh.
    for (const TMappingRow* r = ARow; r->Parent; r = r->Parent)
        ++depth;
    if (depth > MaxDepth)
        return;

    QList<TMappingRow*> folders;
    for (const TDirEntry& info : dir.Entries()) {
        if (FCancelled)
            break;
        // Hidden entries stay unseen, as do FIFOs, sockets, devices and
        // dangling links: no shortcut could open them.
        if (info.Kind == dekSpecial || info.Kind == dekBrokenLink)
            continue;
        if (!info.ValidName) {
            // No node title could name it and no shortcut find it again.
            NoteLeftOut(APath + u'/' + info.Name, srBadName);
            continue;
        }
        const QString& name = info.Name;
        const bool isDir = info.Kind == dekFolder;
        if (!AMasks.PassesMask(name, isDir))
            continue;
        // Links are taken as the import takes them: one leading out of the
        // folder, or back to a folder the walk lists at its own place, is
        // left out with its reason rather than made a shortcut that leads
        // astray or round in a loop.
        const bool leadsOut = info.IsLink && !IsInsideFolder(info.LinkTarget, FRootCanonical);
        if (leadsOut || (info.IsLink && isDir && ReachedInPlace(info.LinkTarget, FRootCanonical))) {
            NoteLeftOut(APath + u'/' + name, leadsOut ? srLinkOutside : srLinkRepeat);
            continue;
        }
        const int type = isDir ? ntFolderShortCut : ntFileShortCut;
        // An exact title match keeps the node; a type change (file turned folder or the reverse)
        // marks it for update.
        TMappingRow* row = FindUnmatched(ARow, name);
        if (row) {
            row->FC_FILENAME = name;
            if (row->FN_NODETYPE != type) {
                row->FN_NODETYPE = type;
                row->FN_RCONOPER = roUpdateNode;
            }
        } else if ((row = FindUnmatched(ARow, u'?' + name))) {
            row->FC_FILENAME = name;
            row->FN_NODETYPE = type;
            row->FN_RCONOPER = roUpdateNode;
        } else {
            row = AddRow(ARow);
            row->FC_FILENAME = name;
            row->FN_NODETYPE = type;
            row->FN_RCONOPER = roCreateNode;
        }
        if (isDir)
            folders.append(row);
        // The progress callback sees counts 10, 20, 30 and so on; returning false stops this loop
        // and every pending subfolder walk.
        if (++FEntryCount % 10 == 0 && FProgress && !FProgress(FEntryCount))
            FCancelled = true;
    }
    // Sorting happens after all entries of this folder are matched, so newly added rows land after
    // the stored ones.
    SortChildren(ARow);
    for (TMappingRow* folder : folders) {
        if (FCancelled)
            break;
        // Subfolders are opened through this folder's descriptor, which stays open until the loop
        // ends.
        RefreshFolder(folder, APath + u'/' + folder->FC_FILENAME, AMasks, &dir);
    }
}

void TMappingTree::SortChildren(TMappingRow* ARow)
{
    std::stable_sort(ARow->Children.begin(), ARow->Children.end(), [](const auto& A, const auto& B) {
        // Rows with a node come first in their stored order, then new rows with folders before
        // files and names compared ignoring case.
        if (A->HasNode() != B->HasNode())
            return A->HasNode();
        if (A->HasNode()) {
            if (A->FN_SIBORD != B->FN_SIBORD)
                return A->FN_SIBORD < B->FN_SIBORD;
            return A->FN_NODEID < B->FN_NODEID;
        }
        if (A->IsFolder() != B->IsFolder())
            return A->IsFolder();
        return A->FC_FILENAME.compare(B->FC_FILENAME, Qt::CaseInsensitive) < 0;
    });
}

TMappingRow* TMappingTree::FindByFile(const TMappingRow* AParent, const QString& AFile) const
{
    if (!AParent)
        return nullptr;
    // An exact name is preferred, then one that differs only in case.
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
        for (const auto& child : AParent->Children)
            if (SameText(child->FC_FILENAME, AFile, cs))
                return child.get();
    return nullptr;
}

std::vector<TFileListItem> TMappingTree::FileListFor(const TMappingRow* ARow) const
{
    std::vector<TFileListItem> items;
    if (!ARow || !ARow->Parent)
        return items;
    // ARow itself is among its parent's children, so its own file is in the list too.
    for (const auto& child : ARow->Parent->Children)
        if (!child->FC_FILENAME.isEmpty())
            items.push_back({child->FN_NODETYPE, child->FC_FILENAME});
    std::stable_sort(items.begin(), items.end(), [](const TFileListItem& A, const TFileListItem& B) {
        // Ordered by the numeric node type, then by name ignoring case.
        if (A.FN_NODETYPE != B.FN_NODETYPE)
            return A.FN_NODETYPE < B.FN_NODETYPE;
        return A.FC_FILENAME.compare(B.FC_FILENAME, Qt::CaseInsensitive) < 0;
    });
    return items;
}

std::vector<TFileListItem> FilterFileList(const std::vector<TFileListItem>& AItems, const QString& AText)
{
    std::vector<TFileListItem> kept;
    for (const TFileListItem& item : AItems)
        if (item.FC_FILENAME.contains(AText, Qt::CaseInsensitive))
            kept.push_back(item);
    return kept;
}

void TMappingTree::Relink(TMappingRow* ARow, const QString& AFile, int AType, const TMaskFilter& AMasks)
{
    if (!ARow || !ARow->Parent || ARow->FC_FILENAME == AFile)
        return;
    // Only an entry the parent's folder holds can be chosen: a name with a
    // path in it would lead outside the anchor.
    if (AFile.isEmpty() || AFile.contains(u'/') || AFile == u"." || AFile == u"..")
        return;
    TMappingRow* parent = ARow->Parent;
    // The old file and type are kept so the entry ARow leaves is not lost from the plan.
    const QString oldFile = ARow->FC_FILENAME;
    const int oldType = ARow->FN_NODETYPE;
    TMappingRow* holder = nullptr;
    // The holder is the sibling already paired with AFile; it has to give that file up.
    for (auto& child : parent->Children)
        if (child.get() != ARow && child->FC_FILENAME == AFile)
            holder = child.get();

    ARow->FC_FILENAME = AFile;
    ARow->FN_NODETYPE = AType;
    // A row with a node is updated to its new target; a row without one will be created with it.
    ARow->FN_RCONOPER = ARow->HasNode() ? roUpdateNode : roCreateNode;
    // ARow's stored children are reloaded and matched against the newly chosen folder.
    RefreshRow(ARow, AMasks);

    if (holder) {
        // A holder with a node keeps its node but loses its file, so it is written back with a "?"
        // title; a holder without a node is dropped from the plan.
        if (holder->HasNode()) {
            holder->FC_FILENAME.clear();
            if (holder->FN_RCONOPER != roDeleteNode)
                holder->FN_RCONOPER = roUpdateNode;
            RefreshRow(holder, AMasks);
        } else {
            // The index is looked up here, after ARow's refresh, because that refresh may have
            // changed the parent's children.
            parent->Children.erase(parent->Children.begin() + holder->IndexInParent());
        }
    }
    if (!oldFile.isEmpty()) {
        // The file ARow held gets a new row of its own, marked for creation.
        TMappingRow* row = AddRow(parent);
        row->FC_FILENAME = oldFile;
        row->FN_NODETYPE = oldType;
        row->FN_RCONOPER = roCreateNode;
        RefreshRow(row, AMasks);
    }
}

bool TMappingTree::DeleteMapping(TMappingRow* ARow)
{
    // The anchor row and rows that already have a node cannot be marked.
    if (!ARow || !ARow->Parent || ARow->HasNode())
        return false;
    ARow->FN_RCONOPER = roDeleteNode;
    return true;
}

QList<TMappingRow*> TMappingTree::DeleteOrphans()
{
    QList<TMappingRow*> marked;
    std::function<void(TMappingRow*)> walk = [&](TMappingRow* ARow) {
        for (auto& child : ARow->Children) {
            // A row without a node is marked whole; its subtree is not visited, since a deleted
            // row's subtree is skipped when writing.
            if (!child->HasNode()) {
                child->FN_RCONOPER = roDeleteNode;
                marked.append(child.get());
            } else {
                walk(child.get());
            }
        }
    };
    if (FTop)
        walk(FTop.get());
    return marked;
}

QList<TMappingRow*> TMappingTree::DeleteEmptyFolders()
{
    QList<TMappingRow*> marked;
    std::function<void(TMappingRow*)> walk = [&](TMappingRow* ARow) {
        for (auto& child : ARow->Children) {
            // Children are walked first, so nested folders are marked before the test reaches
            // their parent.
            walk(child.get());
            if (!child->HasNode() && child->IsFolder() && child->Children.empty()) {
                child->FN_RCONOPER = roDeleteNode;
                marked.append(child.get());
            }
        }
    };
    if (FTop)
        walk(FTop.get());
    return marked;
}

// Writing the plan --------------------------------------------------------------------------------

void TMappingTree::ApplyMapping(TDocbaseDM& ADocbase)
{
    if (!FTop)
        return;
    ApplySubTree(ADocbase, FTop.get(), 0);
}

void TMappingTree::ApplySubTree(TDocbaseDM& ADocbase, TMappingRow* ARow, int ADepth)
{
    if (ADepth > MaxDepth)
        return;
    TSQLDatabase& db = *ADocbase.Docbase();
    bool first = true;
    // Siblings get orders spaced by 100: if the base answers 500 for the first new child, the next
    // ones get 600 and 700.
    qint64 order = 0;
    for (auto& child : ARow->Children) {
        TMappingRow* row = child.get();
        switch (row->FN_RCONOPER) {
        case roNoOperation:
            break;
        case roCreateNode: {
            // A new row is created only under a parent with a node; a parent created just before
            // has its id by then, because its row is created before the recursion reaches its
            // children.
            if (!ARow->HasNode())
                continue;
            if (first) {
                qint32 parentId = 0;
                bool shifted = false;
                order = ADocbase.GetNodeSibOrd(ARow->FN_NODEID, amAddChildLast, parentId, shifted);
                first = false;
            } else {
                order += 100;
            }
            // The new node's id goes into the row, so the recursion below can create the row's own
            // children under it.
            row->FN_NODEID = TDocbaseDM::InsertNewNode(db, [&] {
                TSQLDataBaseHelper::ExecSql(db,
                                            QStringLiteral("insert into TB_KENNODE(FN_PNODEID,FN_SIBORD,FC_TITLE,"
                                                           "FN_NODETYPE,FN_ICONINDEX) values(?,?,?,?,?)"),
                                            {},
                                            {ARow->FN_NODEID, order, row->FC_FILENAME, row->FN_NODETYPE,
                                             row->FN_NODETYPE == ntFolderShortCut ? FolderIcon : FileIcon});
                return db.LastInsertRowID();
            });
            row->FN_SIBORD = order;
            break;
        }
        case roDeleteNode:
            // A row marked for deletion is skipped with its whole subtree; no node of it is
            // written.
            continue;
        case roUpdateNode:
            TSQLDataBaseHelper::ExecSql(
                db, QStringLiteral("update TB_KENNODE set FC_TITLE=?,FN_NODETYPE=? where FN_NODEID=?"), {},
                {row->FC_FILENAME.isEmpty() ? u'?' + row->FC_NODETITLE : row->FC_FILENAME, row->FN_NODETYPE,
                 row->FN_NODEID});
            break;
        default:
            RaiseUnhandledBranch(QStringLiteral("apply_sub_tree"));
        }
        // Rows left without an operation are still walked, since new rows may lie below them.
        ApplySubTree(ADocbase, row, ADepth + 1);
    }
}

void SaveAnchor(TDocbaseDM& ADocbase, qint32 AAnchorId, const TAnchorConfig& AConfig, bool AAnchChanged,
                bool ACfgChanged, TMappingTree* APlan)
{
    TSQLDatabase& db = *ADocbase.Docbase();
    // wasActive tells whether a transaction was already open; only a transaction begun here is
    // committed or rolled back here, so the caller's own transaction stays in charge.
    const bool wasActive = ADocbase.SafeStartTx();
    try {
        if (AAnchChanged)
            TSQLDataBaseHelper::UpdateRec(db, QStringLiteral("TB_KENNODE"), QStringLiteral("FC_TITLE;FC_SOURCE;FN_NODEID"),
                                          {AConfig.Title, AConfig.Folder.trimmed(), AAnchorId});
        if (ACfgChanged) {
            const QVariantList values{AConfig.FldrIncMode, JoinMaskLines(AConfig.FldrMasks), AConfig.FileIncMode,
                                      JoinMaskLines(AConfig.FileMasks), AAnchorId};
            const QString fields =
                QStringLiteral("FN_FLDRINCMODE;FC_FLDRPATT;FN_FILEINCMODE;FC_FILEPATT;FN_FLDRANCHID");
            // When no settings row was updated, the anchor has none yet and one is inserted with
            // the same values.
            if (TSQLDataBaseHelper::UpdateRec(db, QStringLiteral("TB_FOLDERANCHCFG"), fields, values) == 0)
                TSQLDataBaseHelper::InsertRec(db, QStringLiteral("TB_FOLDERANCHCFG"), fields, values);
        }
        if (APlan)
            APlan->ApplyMapping(ADocbase);
        if (!wasActive)
            ADocbase.SafeCommitTx();
    } catch (const std::exception& e) {
        if (!wasActive)
            ADocbase.SafeRollbackTx();
        if (auto* log = logger())
            log->LogExc(e, "TFldrAnchCfgForm.actOKExecute");
        // The error is logged and then raised again, after any rollback, for the caller to handle.
        throw;
    }
}

}  // namespace FldrAnch
