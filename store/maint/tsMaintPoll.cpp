#include "store/maint/tsMaintPoll.h"

#include <sqlite3.h>

#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "store/cloner/tsCloneProgress.h"

namespace {

// Machine steps between two looks at the clock: small enough that a step
// copying a large row keeps the gap short, large enough to cost nothing.
constexpr int StepsPerLook = 16;

int GPollMs = 100;

}  // namespace

int TMaintPoll::SetPollInterval(int AMs)
{
    const int previous = GPollMs;
    GPollMs = AMs;
    return previous;
}

TMaintPoll::TMaintPoll(TSQLDatabase& ADB, IStoreProgress& AProgress) : FHandle(ADB.Handle()), FProgress(AProgress)
{
    FSincePoll.start();
    sqlite3_progress_handler(FHandle, StepsPerLook, &TMaintPoll::OnProgress, this);
}

TMaintPoll::~TMaintPoll()
{
    sqlite3_progress_handler(FHandle, 0, nullptr, nullptr);
}

void TMaintPoll::AbortIfCancelled() const
{
    if (FProgress.Cancelled())
        Abort();
}

int TMaintPoll::OnProgress(void* AThis)
{
    auto* self = static_cast<TMaintPoll*>(AThis);
    if (self->FSincePoll.elapsed() >= GPollMs) {
        self->FSincePoll.restart();
        self->FProgress.Poll();
    }
    return self->FProgress.Cancelled() ? 1 : 0;
}
