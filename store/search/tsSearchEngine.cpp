/*
 * Runs searches of a notebase, and of the kenbases its anchor nodes point to, on a background
 * thread. The main thread posts a command through StartSearch under FComResCS; run waits for it,
 * and do_search takes it and dispatches by search type to a scan of titles, texts, dates,
 * attachments, anchors or node values. Each scan hands hits to PostSearchResult, which packs them
 * into batches that FlushHits sends as TSearchResultMsg, and FinishCommand then sends the done
 * message with any error. A newer command makes CommandStillCurrent false, which stops the running
 * scan and drops its unsent hits. Opened bases, title bags and text bags stay cached by upper-case
 * GUID text between commands.
 */
#include "tsSearchEngine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStringMatcher>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <sqlite3.h>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsNormalize.h"
#include "store/search/tsSearchEngineParts.h"
#include "store/search/tsTitleBag.h"

using namespace SearchEngineParts;

namespace {

// Rows of this node type name, in RefDbGuid, the kenbase they anchor; the title-base query in
// SearchTitles spells the same 23 as a literal, so the two must agree.
constexpr int NodeTypeKenbaseAnchor = 23;
// With SQLITE_OPEN_NOMUTEX, SQLite does no locking of its own on a connection, so one connection
// must not be used by two threads at once.
constexpr int OpenReadOnlyNoMutex = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

// A GUID read from a base, accepted only in its braced form.
QUuid guidFromBase(const QString& AText)
{
    // A braced GUID is 32 hex digits, 4 dashes and 2 braces, 38 characters in all; any other form,
    // such as the 36-character unbraced one, gives a null QUuid, which callers take as "no base".
    if (AText.size() != 38 || !AText.startsWith(QLatin1Char('{')))
        return QUuid();
    return QUuid::fromString(AText);
}

// One hook for all engines, kept in a function-local static; do_search calls it, when it is set,
// once per command right after taking the command.
std::function<void()>& commandHook()
{
    static std::function<void()> hook;
    return hook;
}

// 64 MiB expressed in KiB; the upper clamp for the page cache in TuneSearchConnection.
constexpr qint64 SearchCacheLimitKiB = 64 * 1024;

}  // namespace

namespace SearchEngineParts {

// The single engine pointer, null until SrchEng creates the engine.
TSearchEngine*& engineInstance()
{
    static TSearchEngine* engine = nullptr;
    return engine;
}

// Without a logger the exception is dropped with no output.
void logWarning(const std::exception& AExc)
{
    if (auto* log = logger())
        log->LogExc(AExc, "Search Engine Error!");
}

}  // namespace SearchEngineParts

// The page cache is sized to the whole base plus 1 MiB, clamped to 2 MiB..64 MiB; a negative
// cache_size is read by SQLite as KiB. Example: 5000 pages of 4096 bytes give 20000 + 1024 = 21024
// KiB; a 100 KiB base gives 1124, raised to 2048.
void TuneSearchConnection(TSQLDatabase& ADB)
{
    const qint64 pages = ADB.ExecuteInt64(QStringLiteral("PRAGMA page_count"));
    const qint64 pageSize = ADB.ExecuteInt64(QStringLiteral("PRAGMA page_size"));
    const qint64 cacheKiB = std::clamp<qint64>(pages * pageSize / 1024 + 1024, 2048, SearchCacheLimitKiB);
    ADB.Execute(QStringLiteral("PRAGMA temp_store=MEMORY; PRAGMA cache_size=-%1").arg(cacheKiB));
}

// Results ------------------------------------------------------------------------------

void THitBatch::Add(TSearchResult AResult, QStringView ATitle)
{
    // Titles are packed back to back in one string, and TitleEnds[i] holds the end offset of title
    // i, so no QString is made per hit until MakeTitles. Example: adding "ab" and then "cde" gives
    // Titles "abcde" and TitleEnds {2, 5}.
    Results.push_back(std::move(AResult));
    Titles.append(ATitle);
    TitleEnds.push_back(Titles.size());
}

TSearchResultMsg::TSearchResultMsg(THitBatch ABatch) : TbwMessage(AM_SearchResult, 0, 0), FBatch(std::move(ABatch))
{
    // WParam tells receivers how many results the message carries.
    WParam = qintptr(FBatch.Results.size());
}

// The start of title i is the end of title i-1, or 0 for the first. With TitleEnds {2, 5}, AFirst
// 1 and AEnd 2: start 2, end 5, and Results[1].Title becomes "cde". An empty TitleEnds means there
// are no packed titles to make.
void THitBatch::MakeTitles(size_t AFirst, size_t AEnd)
{
    if (TitleEnds.empty())
        return;
    const QStringView titles(Titles);
    qsizetype start = AFirst > 0 ? TitleEnds[AFirst - 1] : 0;
    for (size_t i = AFirst; i < AEnd; ++i) {
        const qsizetype end = TitleEnds[i];
        Results[i].Title = titles.sliced(start, end - start).toString();
        start = end;
    }
}

// The packed titles are cleared once made, so a later call returns at the first check and cannot
// overwrite the titles.
void TSearchResultMsg::MakeTitles()
{
    if (FBatch.TitleEnds.empty())
        return;
    FBatch.MakeTitles(0, FBatch.size());
    FBatch.Titles.clear();
    FBatch.TitleEnds.clear();
}

const std::vector<TSearchResult>& TSearchResultMsg::Results()
{
    MakeTitles();
    return FBatch.Results;
}

// WParam is zeroed because the results leave the message, which keeps the count in step with what
// stays behind.
std::vector<TSearchResult> TSearchResultMsg::TakeResults()
{
    MakeTitles();
    WParam = 0;
    return std::exchange(FBatch.Results, {});
}

// The batch leaves with its titles still packed; MakeTitles is not called, so the receiver must
// make them itself.
THitBatch TSearchResultMsg::TakeBatch()
{
    WParam = 0;
    return std::exchange(FBatch, {});
}

// MsgId is checked before the dynamic_cast; other messages, or an object of another type, give
// null.
TSearchResultMsg* TSearchResultMsg::Cast(TbwMessage& AMsg)
{
    return AMsg.MsgId == AM_SearchResult ? dynamic_cast<TSearchResultMsg*>(&AMsg) : nullptr;
}

// Empty when the message has no params or no "Error" value; FinishCommand sets "Error" only for a
// command that failed.
QString SearchDoneError(const TbwMessage& AMsg)
{
    return AMsg.Params() ? AMsg.Params()->Value(QStringLiteral("Error")).toString() : QString();
}

// Verify rejects the call when no application object exists or the caller runs on a thread other
// than the application's.
void CheckInMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    Verify(app && app->thread() == QThread::currentThread(), QStringLiteral("Must called in main thread"));
}

// Life -------------------------------------------------------------------------------------

TSearchEngine* TSearchEngine::SrchEng(bool AAutoCreate)
{
    // The engine is made lazily, and only from the main thread with a notebase open; its thread
    // starts at once. With AAutoCreate false this can return null.
    TSearchEngine*& engine = engineInstance();
    if (!engine && AAutoCreate) {
        CheckInMainThread();
        TSQLDatabase* main = AppContext::MainDB();
        Verify(main != nullptr, QStringLiteral("No notebase is open"));
        engine = new TSearchEngine(main->FileName());
        engine->start();
    }
    return engine;
}

void TSearchEngine::SetCommandHook(std::function<void()> AHook)
{
    commandHook() = std::move(AHook);
}

// The engine opens its own read-only connection to the notebase file and files it in FAllDocBase
// under the notebase's upper-case GUID text; FNotebase is a raw pointer to the connection the map
// owns.
TSearchEngine::TSearchEngine(const QString& ANotebaseFile)
{
    setObjectName(QStringLiteral("TSearchEngine"));
    auto notebase = std::make_unique<TSQLDatabase>(ANotebaseFile, OpenReadOnlyNoMutex, QString());
    FNotebase = notebase.get();
    TuneSearchConnection(*FNotebase);
    FNotebaseGuid = TSQLDataBaseHelper::DbGuidStr(*FNotebase).toUpper();
    FAllDocBase[FNotebaseGuid] = std::move(notebase);
}

// Only the latest command is kept: one not yet taken by do_search is overwritten. Raising
// FNewSrchCmdOK also makes CommandStillCurrent false for a scan that is running, which ends it
// early.
void TSearchEngine::StartSearch(const TSearchCommand& ASearchParam)
{
    CheckInMainThread();
    QMutexLocker lock(&FComResCS);
    FPendingCmd = ASearchParam;
    FNewSrchCmdOK = true;
    FNewSrchCmdCond.wakeAll();
}

// The loop waits for a command for at most one second, or for IdleSaveDelayMs while a save is due,
// so an interruption request is seen even when no command arrives. On timeout with a save due,
// SaveIdle runs, and saveDue stays set until SaveIdle returns true.
void TSearchEngine::run()
{
    // Set by every command: its scan may have changed the text bags.
    bool saveDue = false;
    while (!isInterruptionRequested()) {
        FEngineStatus = esReady;
        bool haveCmd = false;
        {
            QMutexLocker lock(&FComResCS);
            // The deadline is fixed once, so wakeups that bring no command do not prolong the
            // wait.
            QDeadlineTimer idle(saveDue ? IdleSaveDelayMs() : 1000);
            while (!FNewSrchCmdOK && !isInterruptionRequested() && !idle.hasExpired())
                FNewSrchCmdCond.wait(&FComResCS, idle);
            haveCmd = FNewSrchCmdOK;
        }
        if (isInterruptionRequested())
            break;
        if (haveCmd) {
            do_search();
            saveDue = true;
        } else if (saveDue) {
            // Reached only on timeout: an idle moment with bags still to save.
            saveDue = !SaveIdle();
        }
    }
    FEngineStatus = esReady;
}

// Commands ---------------------------------------------------------------------------------

bool TSearchEngine::CommandStillCurrent()
{
    // False once the thread has been asked to stop or a newer command is waiting.
    return !isInterruptionRequested() && !FNewSrchCmdOK;
}

bool TSearchEngine::StepDue(int AStep)
{
    return StepsDue(1, AStep);
}

// The command is checked only when the count crosses a multiple of AStep. Example with AStep 100:
// 250 + 30 = 280 stays in the same hundred and returns true without a check; 250 + 60 = 310
// crosses it and checks. A crossing also sends the pending batch once it is older than HitBatchMs.
// A false result ends the scan.
bool TSearchEngine::StepsDue(qint64 ACount, int AStep)
{
    const qint64 before = FStepCount;
    FStepCount += ACount;
    if (FStepCount / AStep == before / AStep)
        return true;
    if (!CommandStillCurrent())
        return false;
    if (!FPendingHits.empty() && FPendingSince.hasExpired(HitBatchMs))
        FlushHits();
    return true;
}

void TSearchEngine::do_search()
{
    {
        // The flag is cleared in the same locked step that copies the command, so a command that
        // arrives during the scan raises it again and stops that scan.
        QMutexLocker lock(&FComResCS);
        FLastSrchCmd = FPendingCmd;
        FNewSrchCmdOK = false;
    }
    if (commandHook())
        commandHook()();
    // The step counter and the batch size start fresh for each command.
    FStepCount = 0;
    FHitBatchSize = HitBatchFirst;
    QString error;
    try {
        switch (FLastSrchCmd.SearchType) {
        // A stop command scans nothing but still reaches FinishCommand, so the window receives a
        // done message.
        case stStop:
            break;
        case stTitle:
            FEngineStatus = esTitleSearching;
            // Title resources are prepared once per engine, before the first title search;
            // full-text resources below follow the same rule.
            if (!FTitleSrchReady) {
                FTitleSrchReady = true;
                Res4TitleSrch(FLastSrchCmd.SrchFrmHandle);
            }
            SearchTitles();
            break;
        default:
            FEngineStatus = esFullSearching;
            switch (FLastSrchCmd.SearchType) {
            case stFullText:
                if (!FFullSrchReady) {
                    FFullSrchReady = true;
                    Res4FullSrch(FNotebase, FLastSrchCmd.SrchFrmHandle);
                }
                // Fills the include, exclude and optional matcher lists that Matches reads;
                // FinishCommand clears them again.
                SplitPatternStr2(FLastSrchCmd.Pattern, FIncludeStr, FExcludeStr, FOptionalStr);
                _SearchInText(FLastSrchCmd.SubTreeDBID, FLastSrchCmd.SubTreeRootId);
                break;
            case stCreateDate:
            case stLastUpdate:
                SearchByDate(FLastSrchCmd.SubTreeDBID, FLastSrchCmd.SubTreeRootId);
                break;
            case stWithAtt:
                SearchWithAttachments(FLastSrchCmd.SubTreeDBID, FLastSrchCmd.SubTreeRootId);
                break;
            case stKenbaseAnch:
                SearchKenbaseAnchors();
                break;
            case stKenVal:
                SearchByNodeValue(FLastSrchCmd.SubTreeDBID, FLastSrchCmd.SubTreeRootId);
                break;
            // Any other type throws; the catch below turns it into the error text of the done
            // message.
            default:
                RaiseUnhandledBranch(QStringLiteral("do_search"));
            }
        }
    } catch (const std::exception& e) {
        // No exception leaves the thread: each is logged and reported through FinishCommand.
        logWarning(e);
        error = QString::fromUtf8(e.what());
    }
    FinishCommand(error);
    // While no command waits: the texts a scan made are laid out as a
    // decoded bag's, for the searches to come.
    for (auto& [guid, text] : FAllDBText) {
        try {
            // The predicate asks CompactRecords to stop once a new command waits; a false return
            // ends the loop over the remaining bases, and a failure in one base is logged and the
            // next base is tried.
            if (!text->CompactRecords([this] { return !CommandStillCurrent(); }))
                break;
        } catch (const std::exception& e) {
            logWarning(e);
        }
    }
}

void TSearchEngine::FinishCommand(const QString& AError)
{
    // Flushed first, so every hit reaches the window before the done message for the same command.
    FlushHits();
    // The done message carries the command's CmdId, so the window can match it to the command it
    // sent.
    auto msg = std::make_unique<TbwMessage>(AM_SearchDone, 0, FLastSrchCmd.CmdId);
    if (!AError.isEmpty()) {
        auto params = std::make_unique<TDynVars>();
        params->SetValue(QStringLiteral("Error"), AError);
        msg->SetParams(std::move(params));
    }
    DeliverToWindow(FLastSrchCmd.SrchFrmHandle, msg, true);
    FIncludeStr.clear();
    FExcludeStr.clear();
    FOptionalStr.clear();
    // Each text's request state is reset even after a failure, with each failure logged on its
    // own.
    for (auto& [guid, text] : FAllDBText) {
        try {
            text->ResetRequest();
        } catch (const std::exception& e) {
            logWarning(e);
        }
    }
}

// The first hit of a batch reserves room for the expected batch size, at a guess of 32 characters
// per title, and starts the age timer. A full batch is sent and the next one doubles, up to
// HitBatchMax, so the first hits show quickly and later ones take fewer messages.
void TSearchEngine::PostSearchResult(int AGroupId, const QUuid& ADBID, qint32 ANodeId, QStringView ATitle,
                                     int AIconIndex)
{
    if (FPendingHits.empty()) {
        FPendingHits.Results.reserve(FHitBatchSize);
        FPendingHits.TitleEnds.reserve(FHitBatchSize);
        FPendingHits.Titles.reserve(FHitBatchSize * 32);
        FPendingSince.start();
    }
    // Title stays empty here; its text is kept packed until the receiver makes it.
    FPendingHits.Add({FLastSrchCmd.CmdId, AGroupId, ADBID, ANodeId, QString(), AIconIndex}, ATitle);
    if (FPendingHits.size() >= size_t(FHitBatchSize)) {
        FlushHits();
        FHitBatchSize = std::min(2 * FHitBatchSize, int(HitBatchMax));
    }
}

void TSearchEngine::FlushHits()
{
    if (FPendingHits.empty())
        return;
    // The batch is taken out even when the command is stale, so stale hits are dropped and cannot
    // join the next command's results.
    THitBatch hits = std::exchange(FPendingHits, {});
    if (!CommandStillCurrent())
        return;
    std::unique_ptr<TbwMessage> msg = std::make_unique<TSearchResultMsg>(std::move(hits));
    DeliverToWindow(FLastSrchCmd.SrchFrmHandle, msg, true);
}

// Bases ------------------------------------------------------------------------------------

QString TSearchEngine::GuidKey(const QUuid& AGuid)
{
    // The key used for FAllDocBase, FAllDBText and FAllDbTitle: the braced upper-case form.
    return AGuid.toString(QUuid::WithBraces).toUpper();
}

// A null GUID stands for the notebase itself. A kenbase is looked up in the cache under FComResCS;
// otherwise its file comes from VW_KENBASE, is resolved by SwitchDbFile and opened read-only. A
// missing row, a null or empty path, or a missing file gives null, which the scans take as nothing
// to search. Such failures are not cached and are tried again at the next lookup.
TSQLDatabase* TSearchEngine::PrepareDocbase(const QUuid& ADBGuid, bool AAutoInit)
{
    if (ADBGuid.isNull())
        return FNotebase;
    const QString key = GuidKey(ADBGuid);
    QMutexLocker lock(&FComResCS);
    auto it = FAllDocBase.find(key);
    if (it != FAllDocBase.end())
        return it->second.get();
    if (!AAutoInit)
        return nullptr;
    const QVariant file = TSQLDataBaseHelper::QueryValue(
        *FNotebase, QStringLiteral("select FC_DBFILE from VW_KENBASE where FG_DBGUID=?"), {}, {key});
    if (!file.isValid() || SqlIsNull(file) || file.toString().isEmpty())
        return nullptr;
    const QString path = TSQLDataBaseHelper::SwitchDbFile(*FNotebase, file.toString(), 1);
    if (!QFileInfo(path).isFile())
        return nullptr;
    auto db = std::make_unique<TSQLDatabase>(path, OpenReadOnlyNoMutex, QString());
    TuneSearchConnection(*db);
    TSQLDatabase* result = db.get();
    FAllDocBase[key] = std::move(db);
    return result;
}

// The text object of a base is made on first use; InitSearch runs with the current CmdId on every
// lookup, for new and cached objects alike.
TDocBaseText* TSearchEngine::DocbaseTextOf(const QUuid& ADBGuid)
{
    const QString key = ADBGuid.isNull() ? FNotebaseGuid : GuidKey(ADBGuid);
    auto it = FAllDBText.find(key);
    TDocBaseText* text = it != FAllDBText.end() ? it->second.get() : nullptr;
    if (!text) {
        TSQLDatabase* db = PrepareDocbase(ADBGuid, true);
        if (!db)
            return nullptr;
        auto made = std::make_unique<TDocBaseText>(db);
        text = made.get();
        FAllDBText[key] = std::move(made);
    }
    text->InitSearch(FLastSrchCmd.CmdId);
    return text;
}

// The bag is made on first use and refreshed from its base on every lookup; the callback lets the
// bag ask, for this key, whether its garbage may be posted.
TTitleBag* TSearchEngine::TitleBagOf(const QUuid& ADBGuid)
{
    const QString key = ADBGuid.isNull() ? FNotebaseGuid : GuidKey(ADBGuid);
    auto it = FAllDbTitle.find(key);
    TTitleBag* bag = it != FAllDbTitle.end() ? it->second.get() : nullptr;
    if (!bag) {
        TSQLDatabase* db = PrepareDocbase(ADBGuid, true);
        if (!db)
            return nullptr;
        auto made = std::make_unique<TTitleBag>(db, true);
        bag = made.get();
        FAllDbTitle[key] = std::move(made);
    }
    bag->RefreshText([this, key] { return MayPostTitleGarbage(key); });
    return bag;
}

// Scans ------------------------------------------------------------------------------------

bool TSearchEngine::StepAndDescend(const TTreeRow& ARow, int AStep, int ADepth,
                                   const std::function<bool(const QUuid&)>& ADescend)
{
    // False stops the scan: the step check found the command stale, or the descent into an
    // anchored kenbase was stopped.
    if (!StepDue(AStep))
        return false;
    QUuid anchored;
    return !ShouldDescendAnchor(ARow, ADepth, anchored) || ADescend(anchored);
}

// Only anchors at depth 0 are followed, so descent is at most one level deep, and only for scopes
// nsCurTree and nsAllNodes; the referenced GUID must be braced to count.
bool TSearchEngine::ShouldDescendAnchor(const TTreeRow& ARow, int ADepth, QUuid& AAnchored) const
{
    if (ADepth > 0 || ARow.NodeType != NodeTypeKenbaseAnchor)
        return false;
    if (FLastSrchCmd.NodeScope != nsCurTree && FLastSrchCmd.NodeScope != nsAllNodes)
        return false;
    AAnchored = guidFromBase(ARow.RefDbGuid);
    return !AAnchored.isNull();
}

void TSearchEngine::SearchTitles()
{
    // The pattern is normalised the same way as the bags' lower-case text it is matched against.
    const QString pattern = tsNormalize(FLastSrchCmd.Pattern, 1);
    // The anchors are found by a scan of every node: done again only when
    // the notebase has changed since.
    const qint64 notebaseVersion = TSQLDataBaseHelper::LastAltVer(*FNotebase);
    // The list of bases is rebuilt when it has never been made or the notebase's alteration
    // version has moved.
    if (!FTitleBasesValid || FTitleBasesAV != notebaseVersion) {
        FTitleBases.clear();
        TSQLDataBaseHelper::IterData(
            *FNotebase,
            QStringLiteral("select FG_DBGUID from TB_DBSMRY dbs  where dbs.FN_DBSID=1  union  select k.FG_REFDBGUID "
                           "FG_DBGUID from TB_KENNODE k  where k.FN_NODETYPE =  23"),
            [this](TSQLRequest& R, bool&) {
                const QUuid guid = guidFromBase(R.ColumnText(0));
                if (!guid.isNull())
                    FTitleBases.append(guid);
            });
        FTitleBasesValid = true;
        FTitleBasesAV = notebaseVersion;
    }
    const QList<QUuid> bases = FTitleBases;
    // One matcher for the whole run, over each bag's lowercase copy in one
    // pass: the titles between two hits cost no call of their own. The
    // full-text matcher takes terms up to its limit and picks its search by
    // the term's length (TSundayEx::UsesIndexOf: the Sunday search for short
    // terms, QStringView::indexOf for longer ones, which bench_search_engine
    // also measured on large pieces). A single character is found fastest
    // by Qt's vectorised character search.
    const QStringMatcher longMatcher(pattern, Qt::CaseSensitive);
    std::optional<TSundayEx> sunday;
    if (pattern.size() > 1 && pattern.size() <= TSundayEx::MaxPattLen)
        sunday.emplace(pattern);
    // Returns the absolute index of the next match, or -1. FindFirst answers 1-based with 0 for no
    // match: a match at offset 3 of the slice gives 4, and so AFrom + 3.
    auto indexIn = [&](const QString& AText, qsizetype AFrom) -> qsizetype {
        if (pattern.size() == 1)
            return QStringView(AText).indexOf(pattern.front(), AFrom);
        if (!sunday)
            return longMatcher.indexIn(AText, AFrom);
        const int at = sunday->FindFirst(QStringView(AText).sliced(AFrom));
        return at == 0 ? -1 : AFrom + at - 1;
    };
    for (const QUuid& guid : bases) {
        TTitleBag* bag = TitleBagOf(guid);
        if (!bag)
            continue;
        // A bag read in pieces is searched piece by piece: the first hits
        // leave before the rest of the bag is unpacked.
        qsizetype next = 0;  // the first record not yet visited
        // Offset in the bag's lower-case text where the next match search starts.
        qsizetype from = 0;
        for (;;) {
            const TLowerTitles& lower = bag->LowerTitles();
            const QByteArray& stream = bag->Stream();
            auto recAt = [&](qsizetype AIndex) {
                return reinterpret_cast<PTitleRec>(stream.constData() + lower.RecPos[AIndex]);
            };
            while (next < lower.Count()) {
                const qsizetype at = indexIn(lower.Text, from);
                // No further match in the text: every record left counts as visited in a single
                // step.
                if (at < 0) {
                    if (!StepsDue(lower.Count() - next, TitleStep))
                        return;
                    next = lower.Count();
                    from = lower.Text.size();
                    break;
                }
                // The record of the match, looked for from the first one
                // not yet visited in growing steps: with many hits it is
                // mostly that one or close after it.
                qsizetype low = next, high = next + 1;
                // Galloping search; it reads Starts up to index Count(), so Starts has an end
                // entry after the last title. Example: next 10, match inside record 17: high goes
                // 11, 12, 14, 18 and stops at 18 with low 14; upper_bound over Starts[14..18)
                // returns 18, minus one gives 17.
                for (qsizetype step = 1; lower.Starts[high] <= at; step *= 2) {
                    low = high;
                    high = std::min(high + step, lower.Count());
                }
                const qsizetype hit =
                    std::upper_bound(lower.Starts.begin() + low, lower.Starts.begin() + high, at) -
                    lower.Starts.begin() - 1;
                // Titles lie back to back, so a match can span two of them: in "ab" + "cd", the
                // pattern "bc" found at 1 ends at 3, past the first title's end at 2.
                if (at + pattern.size() > lower.Starts[hit] + lower.TitleLen(hit)) {
                    // Runs over the end of its title: not a hit.
                    from = at + 1;
                    continue;
                }
                // Counts every record from next up to the hit as visited.
                if (!StepsDue(hit - next + 1, TitleStep))
                    return;
                const PTitleRec rec = recAt(hit);
                // Matched in lower case, shown as written.
                PostSearchResult(0, guid, rec->NodeId, rec->TitleText(), rec->IconIndex);
                next = hit + 1;
                // The next search starts at the following title, so each title is posted at most
                // once.
                from = lower.Starts[next];
            }
            if (!bag->Loading())
                break;
            // What was found leaves before the next piece is unpacked.
            FlushHits();
            // The NodeId of the last visited record; with none visited, the minimum value lets the
            // skip below pass nothing.
            const qint64 lastVisited = next > 0 ? recAt(next - 1)->NodeId : std::numeric_limits<qint64>::min();
            if (!bag->LoadMore() && bag->SyncedMainAV() == 0) {
                // The rest of the stored bag was damaged: the bag is built
                // from the base, and the search goes on after the records
                // already visited.
                bag->RefreshText([this, guid] { return MayPostTitleGarbage(GuidKey(guid)); });
                // The skip below resumes by NodeId, which picks up where the walk stopped when the
                // rebuilt records are in ascending NodeId order.
                const TLowerTitles& rebuilt = bag->LowerTitles();
                next = 0;
                while (next < rebuilt.Count() &&
                       reinterpret_cast<PTitleRec>(bag->Stream().constData() + rebuilt.RecPos[next])->NodeId <=
                           lastVisited)
                    ++next;
                from = rebuilt.Starts[next];
            }
            if (!CommandStillCurrent())
                return;
        }
    }
}

bool TSearchEngine::_SearchInText(const QUuid& ADBGuid, qint32 ARootId, int ADepth)
{
    // Returns false only when stopped; a base that cannot be opened counts as done and returns
    // true.
    TDocBaseText* text = DocbaseTextOf(ADBGuid);
    if (!text)
        return true;
    const QUuid base = QUuid::fromString(text->DocbaseId());
    if (FLastSrchCmd.FieldScope != fsSummary && FLastSrchCmd.FieldScope != fsBody &&
        FLastSrchCmd.FieldScope != fsAll)
        RaiseUnhandledBranch(QStringLiteral("_SearchInText.find_txt"));
    // A walk of the whole base whose stored records are current takes the stored-order path; the
    // maximum alteration version is raised only after a complete scan of all fields.
    if (ARootId == 0 && text->RecordsCurrent()) {
        const bool complete = SearchInStoredOrder(*text, base, ADepth);
        if (complete && FLastSrchCmd.FieldScope == fsAll)
            text->UpgradeMaxAltVer();
        return complete;
    }
    // Nodes whose texts come out of the cache are gathered and matched side
    // by side; their hits and the descents into anchored kenbases follow in
    // tree order. A node whose text had to be read ends its chunk, so that
    // the hits of a scan that reads keep coming as they are found, and so
    // does one whose bag's decoder has not read it yet.
    std::vector<TTreeRow> rows;
    std::vector<const TNodeText*> recs;
    std::vector<char> hits;
    // A walk of the whole base knows its nodes beforehand: their bodies are
    // read on worker threads ahead of it.
    const std::unique_ptr<TDocBaseText, void (*)(TDocBaseText*)> endReadAhead(
        text, [](TDocBaseText* AText) { AText->EndReadAhead(); });
    // The unique_ptr with a custom deleter deletes nothing: it calls EndReadAhead on every way out
    // of this method, exceptions included.
    if (ARootId == 0 && text->ReadsAhead()) {
        const TTreeRows tree = WholeTree(*text->DbForText());
        std::vector<qint32> nodes;
        nodes.reserve(tree->size());
        for (const TTreeRow& row : *tree)
            nodes.push_back(row.NodeId);
        text->ReadAhead(nodes, FLastSrchCmd.FieldScope);
    }
    // Matches the gathered chunk in parallel, then posts its hits and descends in tree order; it
    // returns false once the scan is stopped.
    auto handOver = [&] {
        MatchAll(recs, hits);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (hits[i])
                PostSearchResult(0, base, rows[i].NodeId, rows[i].Title, rows[i].IconIndex);
            if (!StepAndDescend(rows[i], RowStep, ADepth,
                                [&](const QUuid& AAnchored) { return _SearchInText(AAnchored, 0, ADepth + 1); }))
                return false;
        }
        rows.clear();
        recs.clear();
        return true;
    };
    // The awaited-record probe passes a predicate that always answers "give up", so it never
    // waits; when the record is not there, the gathered chunk is handed over first, so its hits
    // show before a possible wait in NodeTextOf. Rows left over after the walk are handed over by
    // the final call.
    const bool complete = ScanTree(*text->DbForText(), tqPlain, ARootId, [&](const TTreeRow& R, TSQLRequest*) {
        // A record its bag's decoder has already read needs no wait.
        if (!text->BagReadyFor(R.NodeId) && !text->AwaitStoredRecord(R.NodeId, [] { return true; }) && !handOver())
            return false;
        const qint64 read = text->TextsRead();
        rows.push_back(R);
        recs.push_back(NodeTextOf(*text, R.NodeId));
        // A chunk ends at MatchChunkRows rows, or as soon as TextsRead shows that this node's text
        // had to be read from the base.
        return (rows.size() < size_t(MatchChunkRows) && text->TextsRead() == read) || handOver();
    }, handOver) && handOver();
    if (complete && ARootId == 0 && FLastSrchCmd.FieldScope == fsAll)
        text->UpgradeMaxAltVer();
    return complete;
}

// With a dense table the state is looked up by offset from DenseFrom. Otherwise the id's bag is
// ANodeId & Mask and the id is binary-searched in that bag's slice of Ids, which must be sorted.
// Ids outside either give shUnknown.
TSearchEngine::TStoredHits::TState TSearchEngine::TStoredHits::StateOf(qint32 ANodeId) const
{
    if (!Dense.empty()) {
        const qint64 at = qint64(ANodeId) - DenseFrom;
        return at >= 0 && at < qint64(Dense.size()) ? TState(Dense[size_t(at)]) : shUnknown;
    }
    const size_t bag = size_t(ANodeId & Mask);
    const auto from = Ids.begin() + qsizetype(BagStart[bag]);
    const auto to = Ids.begin() + qsizetype(BagStart[bag + 1]);
    const auto it = std::lower_bound(from, to, ANodeId);
    return it != to && *it == ANodeId ? TState(State[size_t(it - Ids.begin())]) : shUnknown;
}

void TSearchEngine::TStoredHits::IndexDensely()
{
    if (Ids.empty())
        return;
    const auto [low, high] = std::minmax_element(Ids.begin(), Ids.end());
    // Ids are handed out in turn, so a base's lie close together; a byte a
    // node, at most a few for each one stored.
    const qint64 span = qint64(*high) - *low + 1;
    // Example: 1000 ids spread over 1..5000 give a span of 5000, within 4·1000 + 4096 = 8096, so a
    // 5000-byte table is built; a span of 10000 leaves the sparse lookup in place.
    if (span > 4 * qint64(Ids.size()) + 4096)
        return;
    DenseFrom = *low;
    Dense.assign(size_t(span), shUnknown);
    for (size_t i = 0; i < Ids.size(); ++i)
        Dense[size_t(Ids[i] - DenseFrom)] = State[i];
}

bool TSearchEngine::MatchInStoredOrder(TDocBaseText& AText, TStoredHits& AHits)
{
    // The mask equals BagCount − 1, so StateOf's & finds the right bag only when BagCount is a
    // power of two.
    AHits.Mask = AText.BagCount() - 1;
    std::vector<const TNodeText*> recs;
    for (int i = 0; i < AText.BagCount(); ++i) {
        TTextBag& bag = AText.Bag(i);
        bag.Settle();
        AHits.BagStart.push_back(AHits.Ids.size());
        AHits.Ids.insert(AHits.Ids.end(), bag.Ids().begin(), bag.Ids().end());
        // A record of a node changed since is left unknown: made on the walk.
        for (const auto& rec : bag.Records())
            recs.push_back(rec->FVerArr[ntpBasic] > 0 && AText.StoredRecordCurrent(*rec) ? rec.get() : nullptr);
    }
    // An end entry, so that StateOf can read BagStart[bag + 1] for the last bag as well.
    AHits.BagStart.push_back(AHits.Ids.size());
    // recs[i] pairs with Ids[i], so each bag's Records must line up with its Ids; records with no
    // basic version or no longer current are null and stay shUnknown.
    AHits.State.assign(recs.size(), TStoredHits::shUnknown);
    std::vector<char> hits;
    // Matched in chunks so that a newer command is noticed between chunks; a stop leaves the
    // states half-filled and returns false.
    for (size_t from = 0; from < recs.size(); from += MatchChunkRows) {
        if (!CommandStillCurrent())
            return false;
        const auto chunk = std::span(recs).subspan(from, std::min<size_t>(MatchChunkRows, recs.size() - from));
        MatchAll(chunk, hits);
        for (size_t i = 0; i < chunk.size(); ++i)
            if (chunk[i])
                AHits.State[from + i] = hits[i] ? TStoredHits::shHit : TStoredHits::shMiss;
    }
    AHits.IndexDensely();
    return true;
}

// Matching runs in stored order first; the walk then posts hits in tree order, and only unknown
// nodes are matched along the way.
bool TSearchEngine::SearchInStoredOrder(TDocBaseText& AText, const QUuid& ABase, int ADepth)
{
    TStoredHits stored;
    if (!MatchInStoredOrder(AText, stored))
        return false;
    return ScanTree(*AText.DbForText(), tqPlain, 0, [&](const TTreeRow& R, TSQLRequest*) {
        bool hit = false;
        switch (stored.StateOf(R.NodeId)) {
        case TStoredHits::shHit:
            hit = true;
            break;
        case TStoredHits::shMiss:
            break;
        case TStoredHits::shUnknown:
            // Not in the cache yet (or never usable): made now.
            if (const TNodeText* rec = NodeTextOf(AText, R.NodeId))
                hit = Matches(*rec);
            break;
        }
        if (hit)
            PostSearchResult(0, ABase, R.NodeId, R.Title, R.IconIndex);
        return StepAndDescend(R, RowStep, ADepth,
                              [&](const QUuid& AAnchored) { return _SearchInText(AAnchored, 0, ADepth + 1); });
    });
}

// Steps tried in order: rebuild a changed node alone; take the stored record once the decoder is
// past it; wait for the whole bag. Null means the command was stopped and counts as no match in
// the callers.
const TNodeText* TSearchEngine::NodeTextOf(TDocBaseText& AText, qint32 ANodeId)
{
    if (!AText.BagReadyFor(ANodeId)) {
        // A node changed since the records were claimed current needs
        // nothing of its bag: waiting for it held every later hit for a
        // whole bag's decoding.
        if (const auto rebuilt = AText.RebuildChanged(ANodeId, FLastSrchCmd.FieldScope))
            return *rebuilt;
        // The first search of a session: a record as stored answers as soon
        // as its bag's decoder is past it. Hits wait a while at most.
        const TNodeText* stored = AText.AwaitStoredRecord(ANodeId, [this] {
            // Called repeatedly while waiting: a batch older than HitBatchMs is sent meanwhile,
            // and true ends the wait once the command is stale.
            if (!FPendingHits.empty() && FPendingSince.hasExpired(HitBatchMs))
                FlushHits();
            return !CommandStillCurrent();
        });
        if (stored)
            return stored;
        // What was found so far shows while the whole bag decodes.
        FlushHits();
        if (!AText.AwaitBagOf(ANodeId, [this] { return !CommandStillCurrent(); }))
            return nullptr;
    }
    return AText.GetNodeText(ANodeId, FLastSrchCmd.FieldScope);
}

// Every include term must occur, no exclude term may occur, and at least one optional term must
// occur when any are given. Example: include {a}, exclude {b}, optional {c, d}: "a c" matches, "a
// b c" and "a" do not. FindFirst > 0 means found. MatchAll calls this from several threads at
// once.
bool TSearchEngine::Matches(const TNodeText& ARec) const
{
    auto contains = [&](const TSundayEx& AMatcher) {
        switch (FLastSrchCmd.FieldScope) {
        case fsSummary:
            return AMatcher.FindFirst(ARec.FSmryText) > 0;
        case fsBody:
            return AMatcher.FindFirst(ARec.FBodyText) > 0;
        case fsAll:
            return AMatcher.FindFirst(ARec.FSmryText) > 0 || AMatcher.FindFirst(ARec.FBodyText) > 0;
        }
        return false;
    };
    for (const auto& m : FIncludeStr)
        if (!contains(*m))
            return false;
    for (const auto& m : FExcludeStr)
        if (contains(*m))
            return false;
    if (FOptionalStr.empty())
        return true;
    for (const auto& m : FOptionalStr)
        if (contains(*m))
            return true;
    return false;
}

// Each slot of AHits is written by exactly one worker, so the vector needs no lock.
void TSearchEngine::MatchAll(std::span<const TNodeText* const> ARecs, std::vector<char>& AHits)
{
    AHits.assign(ARecs.size(), 0);
    // Pieces of node-sized texts: large enough that handing one out costs
    // little beside matching it.
    constexpr size_t Piece = 128;
    auto matchFrom = [&](size_t AFrom) {
        for (size_t i = AFrom, end = std::min(AFrom + Piece, ARecs.size()); i < end; ++i)
            AHits[i] = ARecs[i] && Matches(*ARecs[i]);
    };
    // Up to one piece is matched inline, with no pool and no waiting.
    if (ARecs.size() <= Piece) {
        matchFrom(0);
        return;
    }
    // The pool is made once, with one thread fewer than the ideal count, because the calling
    // thread works too.
    if (!FMatchPool) {
        FMatchPool = std::make_unique<QThreadPool>();
        FMatchPool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t from = next.fetch_add(Piece); from < ARecs.size(); from = next.fetch_add(Piece))
            matchFrom(from);
    };
    // One helper fewer than the number of whole pieces. Example: 600 records make 600 / 128 = 4,
    // so 3 helpers join the caller over the 5 pieces starting at 0, 128, 256, 384 and 512.
    const int helpers = int(std::min<size_t>(size_t(FMatchPool->maxThreadCount()), ARecs.size() / Piece - 1));
    std::mutex lock;
    std::condition_variable cond;
    int running = helpers;
    for (int i = 0; i < helpers; ++i) {
        FMatchPool->start([&] {
            work();
            // Notified under the lock: the waiter cannot leave (and free
            // these) before the helper is done with them.
            const std::lock_guard guard(lock);
            --running;
            cond.notify_one();
        });
    }
    work();
    std::unique_lock guard(lock);
    // The helpers capture locals by reference, so this waits until every helper has finished
    // before the method returns.
    cond.wait(guard, [&] { return running == 0; });
}

// Every node is posted, grouped by age: 1 within a week, 2 within a month, 3 within a year, 4
// older. Example: a date ten days back misses lastWeek but meets lastMonth, so it lands in group
// 2.
bool TSearchEngine::SearchByDate(const QUuid& ADBGuid, qint32 ARootId, int ADepth)
{
    TSQLDatabase* db = PrepareDocbase(ADBGuid, true);
    if (!db)
        return true;
    const QString guidText = TSQLDataBaseHelper::DbGuidStr(*db).toUpper();
    const QUuid base = QUuid::fromString(guidText);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime lastYear = now.addMonths(-12), lastMonth = now.addMonths(-1), lastWeek = now.addDays(-7);
    const bool byUpdate = FLastSrchCmd.SearchType == stLastUpdate;
    TSQLRequest usage;
    // Prepared once per call and reset after each row, so the same statement is executed again for
    // every node.
    if (byUpdate)
        FNotebase->Check(usage.Prepare(*FNotebase, QStringLiteral("select FG_DBGUID,FN_NODEID,FD_CREATION,FD_UPDATION,"
                                                                  "FD_UPDATION_PT from VW_USAGEDATA where "
                                                                  "FG_DBGUID=? and FN_NODEID=? ")));
    return ScanTree(*db, tqDates, ARootId, [&](const TTreeRow& R, TSQLRequest* AExtra) {
        const qint32 node = R.NodeId;
        QDateTime date;
        if (!byUpdate) {
            date = TSQLRequestHelper::FieldDateTime(*AExtra, 6);
        } else {
            // Last update is the latest of the four date columns of the tree row and the two usage
            // columns below.
            for (int col : {7, 8, 9, 10})
                date = std::max(date, TSQLRequestHelper::FieldDateTime(*AExtra, col));
            if (TSQLRequestHelper::ReExec(usage, {guidText, node}) == SQLITE_ROW_RESULT) {
                date = std::max(date, TSQLRequestHelper::FieldDateTime(usage, 3));
                date = std::max(date, TSQLRequestHelper::FieldDateTime(usage, 4));
            }
            usage.Reset();
        }
        const int group = date >= lastWeek ? 1 : date >= lastMonth ? 2 : date >= lastYear ? 3 : 4;
        PostSearchResult(group, base, node, R.Title, R.IconIndex);
        return StepAndDescend(R, RowStep, ADepth,
                              [&](const QUuid& AAnchored) { return SearchByDate(AAnchored, 0, ADepth + 1); });
    });
}

bool TSearchEngine::SearchWithAttachments(const QUuid& ADBGuid, qint32 ARootId, int ADepth)
{
    TSQLDatabase* db = PrepareDocbase(ADBGuid, true);
    if (!db)
        return true;
    const QUuid base = QUuid::fromString(TSQLDataBaseHelper::DbGuidStr(*db));
    return ScanTree(*db, tqAttach, ARootId, [&](const TTreeRow& R, TSQLRequest* AExtra) {
        // Column 6 of the attachment query must be positive for the node to be posted.
        if (AExtra->ColumnInt64(6) > 0)
            PostSearchResult(0, base, R.NodeId, R.Title, R.IconIndex);
        return StepAndDescend(R, TitleStep, ADepth,
                              [&](const QUuid& AAnchored) { return SearchWithAttachments(AAnchored, 0, ADepth + 1); });
    });
}

bool TSearchEngine::SearchKenbaseAnchors()
{
    const QUuid base = QUuid::fromString(FNotebaseGuid);
    return ScanTree(*FNotebase, tqPlain, 0, [&](const TTreeRow& R, TSQLRequest*) {
        // Only the notebase is scanned, and anchors are posted without descending into them.
        if (R.NodeType == NodeTypeKenbaseAnchor)
            PostSearchResult(0, base, R.NodeId, R.Title, R.IconIndex);
        return StepDue(RowStep);
    });
}

bool TSearchEngine::SearchByNodeValue(const QUuid& ADBGuid, qint32 ARootId, int ADepth)
{
    TSQLDatabase* db = PrepareDocbase(ADBGuid, true);
    if (!db)
        return true;
    const QString guidText = TSQLDataBaseHelper::DbGuidStr(*db).toUpper();
    const QUuid base = QUuid::fromString(guidText);
    TSQLRequest value;
    FNotebase->Check(value.Prepare(*FNotebase, QStringLiteral("select FN_VALUE from TB_KENUSAGE where FG_DBGUID=? "
                                                              "and FN_NODEID=? and FN_VALUE is not null")));
    return ScanTree(*db, tqPlain, ARootId, [&](const TTreeRow& R, TSQLRequest*) {
        const qint32 node = R.NodeId;
        // A node's non-null value becomes the group id of its hit; nodes without one are not
        // posted.
        if (TSQLRequestHelper::ReExec(value, {guidText, node}) == SQLITE_ROW_RESULT)
            PostSearchResult(static_cast<int>(value.ColumnInt64(0)), base, node, R.Title, R.IconIndex);
        value.Reset();
        return StepAndDescend(R, RowStep, ADepth,
                              [&](const QUuid& AAnchored) { return SearchByNodeValue(AAnchored, 0, ADepth + 1); });
    });
}
