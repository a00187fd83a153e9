#pragma once
// What the units of the search text cache share among themselves alone.

#include <QString>
#include <QThread>
#include <QVariantList>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/base/bwLogger.h"
#include "store/search/tsDocBaseText.h"

namespace DocBaseTextParts {

// A base never gets more bags than this, however large one node's text is.
inline constexpr int MaxBagCount = 1024;

// What Res4FullSrch sets.
struct TFullSrchRes {
    TSQLDatabase* Notebase = nullptr;
    std::shared_ptr<ISearchTextRequester> Requester;
};

TFullSrchRes& fullSrchRes();

void logWarning(const std::exception& AExc, TLogText ACaller, const QVariantList& AArgs = {});

// A node's basic fields, as the walk and the read-ahead read them.
extern const QString BasicTextSql;

// The normalised plain text of a rich-text body with content; raises when
// the row cannot be read (or AStop answers true while it is) or holds no
// container.
QString richBodyText(TbwBlobReader& AReader, const std::function<bool()>& AStop = {});

}  // namespace DocBaseTextParts

struct TDocBaseText::TVerRow {
    qint32 NodeId;
    qint64 BasicVer;
    qint64 Keyword;
    qint64 KeywordVer;
    qint64 Digest;
    qint64 DigestVer;
    // The newest attachment version with the number of attachments in the
    // low 20 bits, so that removing an attachment changes it too.
    qint64 AttVer;
    qint64 NodeData;
    int NodeType;
    qint64 BodyVer;
};

struct TDocBaseText::TUsageRow {
    qint32 NodeId;
    qint64 TagVer;
    QString KenTag;
    qint64 Postil;
    qint64 PostilVer;
};

struct TDocBaseText::TBagLoad {
    QString ComResFile;
    std::mutex Lock;
    std::condition_variable Cond;
    // Per bag at the load: decoded, or without a stored row.
    std::unique_ptr<std::atomic<bool>[]> Ready;
    // Stored bags not yet decoded.
    std::atomic<size_t> Left{0};
    // Under Lock, per bag while it decodes: the records read so far, while
    // they come in ascending id order (then Ordered; afterwards nothing more
    // is added), and their ids.
    struct TDecoded {
        bool Ordered = true;
        std::vector<qint32> Ids;
        std::vector<const TNodeText*> Recs;
    };
    std::vector<TDecoded> Decoded;
    // Under Lock, per bag while it decodes: records the journals name as
    // changed, made by the scan from their nodes without waiting for the bag,
    // and how many texts were made for them. The decoder puts
    // them into the bag before it marks it decoded.
    struct TRebuilt {
        std::map<qint32, TNodeTextPtr> Recs;
        size_t Scattered = 0;
    };
    std::vector<TRebuilt> Rebuilt;
    // Per bag: records handed on by a read that failed afterwards, kept while
    // a scan may hold them.
    std::vector<TTextBag::TRecords> Kept;
    // The stored bags; decoder i takes every one whose place here is i
    // modulo the number of decoders.
    std::vector<int> Queue;
    // The bag a scan waits for now, -1 for none: its decoder reads it next.
    std::atomic<int> Wanted{-1};
    std::atomic<bool> Stop{false};
    std::atomic<bool> Failed{false};
    // Search thread: whether the decoders were started.
    bool Started = false;
    std::vector<std::unique_ptr<QThread>> Threads;
};

struct TDocBaseText::TReadAheadRun {
    // A job is waiting, taken by a worker, done, or left to the walk (the
    // walk came to it first or would have waited too long for its worker,
    // or the worker failed or was stopped: the walk reads it itself, and
    // reports what fails).
    enum TState : int { jsWaiting, jsTaken, jsDone, jsLeft };
    struct TJob {
        qint32 NodeId = 0;
        // The rich-text body to read, 0 for none.
        qint64 BlobId = 0;
        // Whether the basic fields are to be read.
        bool Basic = false;
        std::atomic<int> State{jsWaiting};
        TReadAheadTexts Texts;
    };
    // Workers stay at most this many jobs ahead of the walk, so that a walk
    // held up (by a web archive the main thread reads) does not gather the
    // texts of the whole base beside the cache.
    static constexpr size_t Window = 4096;

    QString BaseFile;
    std::unique_ptr<TJob[]> Jobs;
    size_t JobCount = 0;
    // Per row of the versions: its job, -1 for none.
    std::vector<qint32> JobOf;
    std::atomic<size_t> Next{0};
    // The jobs before this one the walk has come past.
    std::atomic<size_t> Reached{0};
    std::atomic<int> Sleeping{0};
    std::atomic<bool> Stop{false};
    std::mutex Lock;
    std::condition_variable Cond;
    std::vector<std::unique_ptr<QThread>> Threads;

    bool Stopped() const { return Stop.load(std::memory_order_relaxed); }
    void Work();
};
