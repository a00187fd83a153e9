// The search caches stored while the engine is idle, a bag at a time, the
// window's thread holding the common-resources connection only to write a
// row.

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>
#include <atomic>
#include <chrono>
#include <exception>

#include "common/app/bwAppContext.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsSearchEngineParts.h"
#include "store/search/tsTitleBag.h"

using namespace SearchEngineParts;

namespace {

// Long enough that a person typing or paging through hits is not made to
// wait for a bag being packed, short enough that the bags are saved well
// before the program is closed.
std::atomic<int> idleSaveDelayMs{2000};

// Longer than the packing of a bag usually takes, so that the log is not
// copied between the rows of one idle saving.
constexpr std::chrono::milliseconds IdleCopyDeferral{5000};

}  // namespace

int TSearchEngine::IdleSaveDelayMs()
{
    return idleSaveDelayMs.load();
}

void TSearchEngine::SetIdleSaveDelayMs(int AMs)
{
    idleSaveDelayMs = AMs;
}

bool TSearchEngine::SaveIdle()
{
    const auto stop = [this] { return !CommandStillCurrent(); };
    try {
        for (auto& [guid, title] : FAllDbTitle)
            if (!SaveTitleBagIdle(*title, stop))
                return !stop();
        for (auto& [guid, text] : FAllDBText) {
            if (!text->AwaitAllBags(stop))
                return false;
            while (text->HasModifiedBags()) {
                if (stop())
                    return false;
                if (!text->SaveNextBag([this](const auto& AWork) { return OnMainWithComRes(AWork, this); }, stop))
                    break;
            }
        }
    } catch (const std::exception& e) {
        // What is left is saved when the engine is freed.
        logWarning(e);
    }
    return !stop();
}

bool TSearchEngine::SaveTitleBagIdle(TTitleBag& ABag, const std::function<bool()>& AStop)
{
    // Stored unpacked first when modified, as the text bags are, then packed.
    for (TPackMode mode : {pkmNone, pkmDeflate}) {
        if (!ABag.SaveDue(mode) || (mode == pkmNone && !ABag.Modified()))
            continue;
        if (AStop())
            return false;
        TSQLDatabase* comres = nullptr;
        TBlobPlacing placing;
        if (!OnMainWithComRes(
                [&](TSQLDatabase& AComRes) {
                    comres = &AComRes;
                    placing = TBlobPlacing::Of(AComRes);
                },
                this))
            return false;
        // Made ready up to the row here: the main thread only writes it.
        const std::unique_ptr<TbwBlobWriter> writer =
            PackAtLowPriority([&] { return ABag.PackBag(*comres, mode, AStop); }, placing, AStop);
        if (!writer)
            return false;
        bool stored = false;
        TReplacedFiles replaced;
        const auto onMain = [this](const std::function<void(TSQLDatabase&)>& AWork) {
            return OnMainWithComRes(AWork, this);
        };
        const auto collect = qScopeGuard([&] { RemoveReplacedFiles(replaced, onMain); });
        OnMainWithComRes(
            [&](TSQLDatabase& AComRes) {
                // Another connection now: the bag stays as it is for the close.
                if (&AComRes != comres)
                    return;
                try {
                    ABag.StoreBag(*writer);
                } catch (...) {
                    writer->Discard();
                    throw;
                }
                stored = true;
                replaced = ReplacedFiles(AComRes);
                if (!ABag.Modified()) {
                    QMutexLocker lock(&FComResCS);
                    FTitleGarbageUnstored.erase(ABag.DocbaseId());
                }
            },
            this);
        if (!stored) {
            writer->Discard();
            return false;
        }
    }
    return true;
}

bool TSearchEngine::OnMainWithComRes(const std::function<void(TSQLDatabase&)>& AWork, const TSearchEngine* AEngine)
{
    bool ran = false;
    std::exception_ptr error;
    // No exception may cross the event dispatch: it is carried back here.
    auto call = [&] {
        try {
            // Left behind by the exit: a later session may have other rows.
            if (AEngine && AEngine->FAbandoned)
                return;
            if (TSQLDatabase* comres = AppContext::ComResDB()) {
                ran = true;
                // Copied whole between two hand-overs, the log would be begun
                // again by the next one, flushing its new header to disk on
                // the window's thread; until the saving pauses it is only
                // flushed, off this thread.
                comres->DeferBackgroundCopies(IdleCopyDeferral);
                AWork(*comres);
            }
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread())
        call();
    else
        QMetaObject::invokeMethod(app, call, Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
    return ran;
}
