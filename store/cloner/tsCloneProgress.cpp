/*
 * Holds the installed progress display and falls back to a silent one, whose calls do nothing and
 * whose Cancelled always answers false.
 */
#include "store/cloner/tsCloneProgress.h"

namespace {

class TSilentProgress : public IStoreProgress {
public:
    void ShowDialogMls(const QString&, const QString&, int) override {}
    void StepProgressMls(const QString&, const QVariantList&, int) override {}
    bool Cancelled() const override { return false; }
    void CloseDialog() override {}
};

TSilentProgress GSilent;
IStoreProgress* GInstalled = nullptr;

}  // namespace

IStoreProgress& StoreProgress()
{
    return GInstalled ? *GInstalled : static_cast<IStoreProgress&>(GSilent);
}

IStoreProgress* SetStoreProgress(IStoreProgress* AProgress)
{
    // The display being replaced is handed back to the caller.
    IStoreProgress* previous = GInstalled;
    GInstalled = AProgress;
    return previous;
}
