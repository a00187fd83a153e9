#pragma once
// Test support shared by every test executable.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <optional>

#include "common/base/bwExc.h"
#include "common/util/bwCu.h"

// The limit of every wait for a condition: a guard against a hang, ample for
// a slow and busy machine, never a measure of speed.
inline constexpr int WaitGuardMs = 3 * 60 * 1000;

// Points VELLUMBOOK_HOME at a fresh temporary folder for the lifetime of the
// object and restores the previous value afterwards.
class TTempHome {
public:
    TTempHome();
    ~TTempHome();
    QString Path() const { return FDir.path(); }
    QString FilePath(const QString& AName) const { return FDir.filePath(AName); }

private:
    QTemporaryDir FDir;
    std::optional<QByteArray> FPrevious;
};

// Lets the work that a step left queued run to its end: the events it
// posted and the delayed messages it queued, with whatever they queue in
// turn. Waits only while the delayed-message queue holds something, so it
// returns as soon as nothing more is on its way.
void SettleQueuedWork();

// Answers message boxes while alive: each box takes the next queued answer
// (or the default answer when the queue is empty) and is recorded.
class TMsgBoxAnswerer {
public:
    explicit TMsgBoxAnswerer(int ADefaultAnswer = mrOk);
    ~TMsgBoxAnswerer();
    void Queue(int AAnswer) { FAnswers.append(AAnswer); }
    const QList<TMsgBoxRequest>& Boxes() const { return FBoxes; }
    int Count() const { return static_cast<int>(FBoxes.size()); }
    // Whether more than ABefore boxes came once the step that should show
    // one has settled (SettleQueuedWork): a box that does not come fails the
    // test at once instead of being waited for.
    bool CameAfter(int ABefore);

private:
    int FDefault;
    QList<int> FAnswers;
    QList<TMsgBoxRequest> FBoxes;
    TMsgBoxHandler FPrevious;
};

// Counts warning beeps while alive.
class TBeepCounter {
public:
    TBeepCounter();
    ~TBeepCounter();
    int Count() const { return FCount; }

private:
    int FCount = 0;
    TBeepHandler FPrevious;
};

// A hand-set clock for DebounceElapsed while alive.
class TMockClock {
public:
    explicit TMockClock(qint64 AStart = 0);
    ~TMockClock();
    void Advance(qint64 AMs) { FNow += AMs; }
    // How often the clock was looked at: shows a debounce has run its check.
    int Reads() const { return FReads; }

private:
    qint64 FNow;
    int FReads = 0;
    TTickSource FPrevious;
};

// Lets AMs pass on AClock for the shared delayed-message manager: one tick
// per timer interval, each followed by the delivery of what it posted. No
// real time passes.
void PassDelayedMsgTime(TMockClock& AClock, int AMs);

// Reads a whole file ("" when missing).
QByteArray ReadWholeFile(const QString& AFileName);
void WriteWholeFile(const QString& AFileName, const QByteArray& AData);

// A tree deeper than a path the system takes at once (PATH_MAX): ADepth
// nested folders of 200-character names under ARoot, the last holding
// AFileName with AData. Answers the file's path. Made and removed through
// folder descriptors, as no whole path reaches that deep.
QString MakeDeepFile(const QString& ARoot, int ADepth, const QString& AFileName, const QByteArray& AData);
// Removes the tree below ARoot that MakeDeepFile made, ARoot kept.
void RemoveDeepTree(const QString& ARoot);

// Grows the closed SQLite base AFileName past AMinSize with a hole (no disk
// space used) and makes its header count the new pages, so that SQLite
// reports that many pages. Reads of the schema still work.
void GrowBaseSparsely(const QString& AFileName, qint64 AMinSize);
