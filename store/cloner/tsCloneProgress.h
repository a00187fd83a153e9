#pragma once
// The progress display a long store operation reports to: a status line, a
// bar, and a Cancel the operation polls between its steps. The progress
// dialog of the user interface installs itself here at start-up; until then
// (and in tests that install nothing) progress goes nowhere and nothing is
// ever cancelled.

#include <QString>
#include <QVariantList>

// Cancelled and CloseDialog must not throw: they also run while a failure
// unwinds the operation.
class IStoreProgress {
public:
    virtual ~IStoreProgress() = default;
    // Starts a display with the texts of two text codes; it becomes visible
    // only when the work lasts longer than AThreshold ms (0: at once).
    virtual void ShowDialogMls(const QString& ACaptionCode, const QString& ATextCode, int AThreshold) = 0;
    // One step: the text of the code formatted with AArgs, the bar moved by
    // AStep. May let pending events run, so a Cancel click takes effect.
    virtual void StepProgressMls(const QString& ATextCode, const QVariantList& AArgs, int AStep) = 0;
    // Between steps, during one long piece of work: lets pending events run
    // (the window repaints, a Cancel click lands) without moving the bar.
    virtual void Poll() {}
    // Whether the user has confirmed Cancel since ShowDialogMls.
    virtual bool Cancelled() const = 0;
    virtual void CloseDialog() = 0;
};

// The installed display, or one that shows nothing and never cancels.
IStoreProgress& StoreProgress();
// Installs a display (nullptr: none); returns the previous one. Main thread only.
IStoreProgress* SetStoreProgress(IStoreProgress* AProgress);
