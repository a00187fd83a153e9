#include "editor/richtext/ui/tsRvLayoutPacer.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimerEvent>
#include <algorithm>

namespace {

// Characters one request lays out at least (Qt goes on to the next point
// where its layout can stop, a screen or two further).
constexpr int StepChars = 4000;

bool HasLayout(const QTextBlock& ABlock)
{
    const QTextLayout* layout = ABlock.layout();
    return layout && layout->lineCount() > 0;
}

} // namespace

TRvLayoutPacer::TRvLayoutPacer(QTextEdit* AEdit)
    : QObject(AEdit), FEdit(AEdit), FDoc(AEdit->document()), FLayout(FDoc->documentLayout())
{
    FLayout->installEventFilter(this);
    FTimer.setInterval(0);
    connect(&FTimer, &QTimer::timeout, this, [this] { Slice(); });
    FTimer.start();
}

TRvLayoutPacer::~TRvLayoutPacer()
{
    if (FLayout)
        FLayout->removeEventFilter(this);
}

bool TRvLayoutPacer::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // The layout has two timers: the one of its growing steps, and one of no
    // interval that tells the editor the size laid out so far (its scroll
    // bars follow that one, so it goes through).
    if (AWatched != FLayout || AEvent->type() != QEvent::Timer)
        return false;
    const int id = static_cast<QTimerEvent*>(AEvent)->timerId();
    const QList<QAbstractEventDispatcher::TimerInfo> timers =
        QAbstractEventDispatcher::instance(FLayout->thread())->registeredTimers(FLayout);
    return std::any_of(timers.cbegin(), timers.cend(),
                       [id](const QAbstractEventDispatcher::TimerInfo& AInfo) {
                           return AInfo.timerId == id && AInfo.interval > 0;
                       });
}

void TRvLayoutPacer::Slice()
{
    if (!FEdit || !FDoc || !FLayout || FEdit->document() != FDoc || FDoc->documentLayout() != FLayout) {
        Stop();
        return;
    }
    // A new width (the editor resized) lays the document out anew from its
    // beginning: so does the pacer.
    if (FNext > 0 && !HasLayout(FDoc->findBlock(FNext - 1)))
        FNext = 0;
    QElapsedTimer clock;
    clock.start();
    do {
        const int end = FDoc->characterCount();
        const QTextBlock block = FDoc->findBlock(std::min(FNext + StepChars, end - 1));
        // Lays the document out up to the end of block, and no further.
        FLayout->blockBoundingRect(block);
        FNext = block.position() + block.length();
        if (FNext >= end) {
            Stop();
            return;
        }
    } while (clock.elapsed() < SliceMs);
}

void TRvLayoutPacer::Stop()
{
    FTimer.stop();
    if (FLayout)
        FLayout->removeEventFilter(this);
    deleteLater();
}
