#pragma once
// Keeps the progress window alive and its Cancel answered while a single
// long SQLite statement runs (a compact copy, a table an upgrade step
// rebuilds). SQLite calls back every few machine steps of any statement
// of the connection; at most every 100 ms the progress display
// may let pending events run, so its window repaints and a Cancel click
// lands. Once Cancel is confirmed the running statement is interrupted and
// fails, and every later one of the connection while the poll lives.
//
// The poll must end before its connection closes.

#include <QElapsedTimer>

struct sqlite3;
class IStoreProgress;
class TSQLDatabase;

class TMaintPoll {
public:
    // Milliseconds between two polls, 100 unless set; the previous value.
    // Tests set 0 to poll at every callback.
    static int SetPollInterval(int AMs);

    TMaintPoll(TSQLDatabase& ADB, IStoreProgress& AProgress);
    ~TMaintPoll();
    TMaintPoll(const TMaintPoll&) = delete;
    TMaintPoll& operator=(const TMaintPoll&) = delete;

    // Raises EAbort when Cancel is confirmed. For a failure caught while the
    // poll lives: a statement interrupted by the Cancel becomes the cancel.
    void AbortIfCancelled() const;

private:
    static int OnProgress(void* AThis);

    sqlite3* FHandle;
    IStoreProgress& FProgress;
    QElapsedTimer FSincePoll;
};
