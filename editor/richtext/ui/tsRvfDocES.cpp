#include "editor/richtext/ui/tsRvfDocES.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFont>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QStatusTipEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/base/bwExc.h"
#include "common/blob/bwBlobRW.h"
#include "common/codec/AbLZMAStream.h"
#include "common/codec/bwStreamDecorator.h"
#include "common/doc/bwRvContainer.h"
#include "common/msg/bwGenMsg.h"
#include "editor/richtext/tsRvDocCopy.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvLayoutPacer.h"
#include "store/docbase/tsDocbaseDM.h"

namespace {

QByteArray ReadAll(QIODevice& AStream)
{
    QByteArray data;
    char buffer[64 * 1024];
    for (qint64 n; (n = StreamRead(AStream, buffer, sizeof buffer)) > 0;)
        data.append(buffer, n);
    return data;
}

// A body as the base holds it, with only its AES layer removed (cheap):
// undoing its LZMA, most of a read, needs no base and may run on any thread.
struct TStoredBody {
    qint64 BlobId = 0;
    QByteArray Bytes;
    bool Packed = false;
    qint64 Size = 0;

    QByteArray Unpack() const
    {
        if (!Packed)
            return Bytes;
        Verify(Size <= std::numeric_limits<qint32>::max());
        auto* source = new QBuffer;
        source->setData(Bytes);
        source->open(QIODevice::ReadOnly);
        TAbLZMADecompressionStream lzma(source, true, qint32(Size));
        const QByteArray data = ReadAll(lzma);
        // A cut stream must not pass for a complete, shorter body.
        if (data.size() != Size)
            RaiseAppError(QStringLiteral("The blob %d ends after %d of its %d bytes"), {BlobId, data.size(), Size});
        return data;
    }
};

TStoredBody ReadStoredBody(TSQLDatabase& ADB, qint64 ABlobId)
{
    TbwBlobReader reader(&ADB, ABlobId, upmDecrypt);
    TStoredBody body;
    body.BlobId = ABlobId;
    body.Packed = reader.RstPM() & pkmDeflate;
    body.Size = reader.FN_ORIGSIZE();
    body.Bytes = ReadAll(reader);
    return body;
}

} // namespace

QByteArray ReadBodyBytes(TSQLDatabase& ADB, qint64 ABlobId)
{
    TbwBlobReader reader(&ADB, ABlobId);
    return ReadAll(reader);
}

void LoadRvfFromBlob(TSQLDatabase& ADB, qint64 ABlobId, TRvDocument& ADocument)
{
    ADocument.LoadContainer(ReadBodyBytes(ADB, ABlobId));
}

namespace {

void ShowSaveStatus(QWidget* AWindow, const QString& AText)
{
    // The main window shows status tips in its status bar.
    if (!AWindow)
        return;
    QStatusTipEvent tip(AText);
    QCoreApplication::sendEvent(AWindow, &tip);
}

// While a save packs, the person keeps typing in the document: input to
// AEditor goes through. Input elsewhere (a shortcut such as a second save or
// a close, a click on another control) is held and handed on once the save
// is done, so nothing the save depends on changes under it and no key is
// lost. So is the close of a window (its close button, Alt+F4, a retried
// exit): closing the main window closes the notebase, and with it the sheets
// and the tree nodes that the waiting code goes on with.
//
// The platform hands input to the top-level window first (its QWindow), and
// the window passes it on to the widget that takes it: there the gate asks
// which widget that will be, the focus widget for keys and the widget under
// the pointer for the mouse, so typing in the editor is not held there.
class TSaveInputGate : public QObject {
public:
    explicit TSaveInputGate(QWidget* AEditor) : FEditor(AEditor) { qApp->installEventFilter(this); }
    ~TSaveInputGate() override
    {
        qApp->removeEventFilter(this);
        for (auto& [receiver, event] : FHeld)
            if (receiver)
                QCoreApplication::postEvent(receiver, event.release());
        // A close event handed on is only told to the window; close() closes it.
        for (const QPointer<QWidget>& window : FClosing)
            if (window)
                QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    }
    TSaveInputGate(const TSaveInputGate&) = delete;
    TSaveInputGate& operator=(const TSaveInputGate&) = delete;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        switch (AEvent->type()) {
        case QEvent::MouseMove:
        case QEvent::HoverMove:
            return !forEditor(AWatched, AEvent);
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            if (forEditor(AWatched, AEvent))
                return false;
            break;
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
            break;
        // A drop cannot wait for the save: it is refused, so the drag shows
        // that it is not taken. Onto the editor it goes on as typing does;
        // elsewhere (a text dragged out of the editor onto the tree, a file
        // from another program) it would change the base under the save.
        // The window hands drags on to the widget under the pointer, and
        // is asked there.
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            if (qobject_cast<QWindow*>(AWatched) ? isWidgetWindow(static_cast<QWindow*>(AWatched))
                                                 : isEditor(qobject_cast<QWidget*>(AWatched)))
                return false;
            static_cast<QDropEvent*>(AEvent)->setDropAction(Qt::IgnoreAction);
            AEvent->ignore();
            return true;
        case QEvent::Close: {
            auto* window = qobject_cast<QWidget*>(AWatched);
            if (!window || !window->isWindow())
                return false;
            if (!FClosing.contains(window))
                FClosing.append(window);
            AEvent->ignore();
            return true;
        }
        default:
            return false;
        }
        FHeld.emplace_back(AWatched, std::unique_ptr<QEvent>(AEvent->clone()));
        return true;
    }

private:
    bool isEditor(const QWidget* AWidget) const
    {
        return FEditor && AWidget && (AWidget == FEditor || FEditor->isAncestorOf(AWidget));
    }

    static bool isWidgetWindow(const QWindow* AWindow)
    {
        const QWidgetList tops = QApplication::topLevelWidgets();
        return std::any_of(tops.cbegin(), tops.cend(), [AWindow](QWidget* ATop) { return ATop->windowHandle() == AWindow; });
    }

    bool forEditor(QObject* AWatched, QEvent* AEvent)
    {
        auto* window = qobject_cast<QWindow*>(AWatched);
        QWidget* widget = window ? receiverIn(window, AEvent) : qobject_cast<QWidget*>(AWatched);
        const bool editor = isEditor(widget);
        // A press in the editor has the mouse until its release, wherever
        // the pointer goes meanwhile, as the window hands it on.
        if (window && editor && AEvent->type() == QEvent::MouseButtonPress)
            FPressedIn = window;
        if (window && FPressedIn == window && !editor) {
            if (AEvent->type() == QEvent::MouseMove)
                return true;
            if (AEvent->type() == QEvent::MouseButtonRelease) {
                FPressedIn = nullptr;
                return true;
            }
        }
        if (window && editor && AEvent->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(AEvent)->buttons() == Qt::NoButton)
            FPressedIn = nullptr;
        return editor;
    }

    // The widget a window will hand AEvent to.
    static QWidget* receiverIn(QWindow* AWindow, QEvent* AEvent)
    {
        switch (AEvent->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
            if (QWidget* grabber = QWidget::keyboardGrabber())
                return grabber;
            return qobject_cast<QWidget*>(AWindow->focusObject());
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel: {
            if (QWidget* grabber = QWidget::mouseGrabber())
                return grabber;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowHandle() == AWindow) {
                    const QPoint at = static_cast<QSinglePointEvent*>(AEvent)->position().toPoint();
                    QWidget* child = top->childAt(at);
                    return child ? child : top;
                }
            return nullptr;
        }
        default:
            return nullptr;
        }
    }

    QPointer<QWidget> FEditor;
    QPointer<QWindow> FPressedIn;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> FHeld;
    QList<QPointer<QWidget>> FClosing;
};

// Runs AWork on a worker thread while the window keeps painting; only input
// for AEditor goes through meanwhile, the rest is held until AWork ends.
// AOnWait, when given, is told the time waited at each round. Answers
// AWork's failure, if any.
std::exception_ptr RunOnWorker(const std::function<void()>& AWork, QWidget* AEditor,
                               const std::function<void(qint64 AWaitedMs)>& AOnWait)
{
    std::atomic<bool> done{false};
    std::exception_ptr error;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            AWork();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    }));
    worker->start();
    QElapsedTimer clock;
    clock.start();
    {
        const TSaveInputGate gate(AEditor);
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (!done && AOnWait)
                AOnWait(clock.elapsed());
            if (!done)
                QThread::msleep(1);
        }
    }
    worker->wait();
    return error;
}

// Runs AStep on this thread until it answers true; between the steps the
// window is served as RunOnWorker serves it.
void RunInSlices(const std::function<bool()>& AStep, QWidget* AEditor)
{
    if (AStep())
        return;
    const TSaveInputGate gate(AEditor);
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    while (!AStep());
}

// Runs AWork (packing a body) on a worker thread while the window keeps
// painting and AEditor takes the person's typing. A save that takes longer
// than TRvfDocES::SaveStatusAfterMs shows its progress in AWindow's status
// bar, and that it ended. AWork's failure is raised here.
void RunWhilePainting(const std::function<void()>& AWork, const QPointer<QWidget>& AWindow, QWidget* AEditor)
{
    constexpr int SaveStatusStepMs = 250;
    qint64 shownAt = -1;
    const std::exception_ptr error = RunOnWorker(AWork, AEditor, [&](qint64 AElapsed) {
        if (AElapsed >= TRvfDocES::SaveStatusAfterMs && (shownAt < 0 || AElapsed - shownAt >= SaveStatusStepMs)) {
            shownAt = AElapsed;
            ShowSaveStatus(AWindow, bwFormat(MlsText(QStringLiteral("441\\SavingDoc")), {int(AElapsed / 1000)}));
        }
    });
    if (shownAt >= 0)
        ShowSaveStatus(AWindow, MlsText(error ? QStringLiteral("441\\DocNotSaved") : QStringLiteral("441\\DocSaved")));
    if (error)
        std::rethrow_exception(error);
}

} // namespace

TRvfDocES::TRvfDocES(QWidget* AOwner) : TEditorSheet(AOwner), FEdit(new TRichViewEdit)
{
    FEdit->setObjectName(QStringLiteral("RichViewEdit1"));
    SetEditor(FEdit);
}

TRvfDocES::~TRvfDocES()
{
    // The editor and its document go after this body.
    TakeCopyNow();
}

void TRvfDocES::TakeCopyNow()
{
    if (FTakeCopy)
        std::exchange(FTakeCopy, nullptr)();
}

TRvDocument* TRvfDocES::Document() const
{
    return FEdit->Doc();
}

bool TRvfDocES::IsEmpty()
{
    return FEdit->document()->isEmpty();
}

bool TRvfDocES::Modified()
{
    return !FEdit->isReadOnly() && FEdit->document()->isModified();
}

bool TRvfDocES::GetReadOnly()
{
    return FEdit->isReadOnly();
}

void TRvfDocES::DoSetReadOnly(bool AValue)
{
    FEdit->setReadOnly(AValue);
}

void TRvfDocES::CloseContent()
{
    TakeCopyNow();
    ++FLoadGen;
    FOrigFileName.clear();
    Document()->Reset();
    TEditorSheet::CloseContent();
}

void TRvfDocES::LoadFromDB()
{
    TakeCopyNow();
    const quint64 load = ++FLoadGen;
    FOrigFileName.clear();
    Document()->Reset();
    if (BlobId() == 0)
        return;
    // Everything read from the base is read here, before any wait lets other
    // work (a close of the base among it) run.
    const TStoredBody stored = ReadStoredBody(*DocbaseDM()->Docbase(), BlobId());
    const auto showForeign = [this](const QByteArray& ABytes) {
        // Another program's format: shown as far as it is text, never saved.
        if (!ABytes.contains('\0'))
            FEdit->setPlainText(QString::fromUtf8(ABytes));
        FEdit->document()->setModified(false);
        LockBody();
        ShowInfoMls(QStringLiteral("301\\1151"));
    };
    // While the body is read in, the editor holds an empty stand-in: its
    // cursor in the document would ride to the end of what is read, and a
    // cursor there (the frame's tool states ask where it stands, the editor
    // repaints where it stood) lays the whole document out at once, instead
    // of Qt laying it out in steps while the window paints. Given back, the
    // document shows its beginning.
    QTextDocument standIn;
    if (stored.Size < WorkerLoadBytes) {
        const QByteArray bytes = stored.Unpack();
        if (!HasRvContainerMagic(bytes)) {
            showForeign(bytes);
            return;
        }
        FEdit->setDocument(&standIn);
        try {
            Document()->LoadContainer(bytes);
        } catch (...) {
            FEdit->setDocument(Document());
            throw;
        }
        FEdit->setDocument(Document());
        // The editor hands the stand-in's typing format to its new cursor: a
        // fresh one types in the format of the text it stands at.
        FEdit->setTextCursor(QTextCursor(FEdit->document()));
        return;
    }
    // Unpacking a large body and reading its HTML are most of an open: the
    // body goes into a document of its own on a worker while the window
    // paints, and that document then takes the old one's place. Input
    // meanwhile waits and is handed on after (the editor shows only the
    // stand-in).
    FEdit->setDocument(&standIn);
    const QPointer<TRvfDocES> self(this);
    const QFont font = Document()->defaultFont();
    QThread* const home = thread();
    std::unique_ptr<TRvDocument> loaded;
    std::optional<QByteArray> foreign;
    const std::exception_ptr error = RunOnWorker(
        [&] {
            const QByteArray bytes = stored.Unpack();
            if (!HasRvContainerMagic(bytes)) {
                foreign = bytes;
                return;
            }
            auto doc = std::make_unique<TRvDocument>();
            doc->setDefaultFont(font);
            doc->LoadContainer(bytes);
            doc->moveToThread(home);
            loaded = std::move(doc);
        },
        nullptr, {});
    if (!self)
        return;
    // Closed or opened anew meanwhile: that content stays.
    if (load != FLoadGen) {
        if (FEdit->document() == &standIn)
            FEdit->setDocument(Document());
        return;
    }
    if (error || foreign) {
        FEdit->setDocument(Document());
        if (error)
            std::rethrow_exception(error);
        showForeign(*foreign);
        return;
    }
    FEdit->AdoptDocument(loaded.release());
    FEdit->setTextCursor(QTextCursor(FEdit->document()));
    // Qt's own late layout steps of a document this large stall the window.
    new TRvLayoutPacer(FEdit);
}

void TRvfDocES::SaveToDB()
{
    const QPointer<TRvfDocES> self(this);
    const QPointer<QWidget> statusWindow(window());
    // The sheet may go while the save runs (its close is served meanwhile).
    const QPointer<QWidget> editor(FEdit);
    const QPointer<TRvDocument> document(Document());
    const quint64 load = FLoadGen;
    const auto holdsDocument = [&] { return self && FLoadGen == load && document == Document(); };
    // Where the packed bytes go is read from the base here; the worker then
    // writes a large body's external file too, which otherwise held the
    // window at the end of the save.
    const TBlobPlacing placing = TBlobPlacing::Of(*DocbaseDM()->Docbase());
    // Whether the copy was taken, and the document changed after it.
    bool taken = false;
    auto changed = std::make_shared<bool>(false);
    const QMetaObject::Connection watch =
        connect(Document(), &QTextDocument::contentsChanged, this, [changed] { *changed = true; });
    const auto unwatch = qScopeGuard([&] {
        if (self)
            disconnect(watch);
    });
    bool same = false;
    try {
        same = SaveBodyBlob(
            pkmDeflate,
            [&](TbwBlobWriter& AWriter) {
                if (!FOrigFileName.isEmpty())
                    AWriter.OptField().FC_ORIGNAME = FOrigFileName;
            },
            [&](TbwBlobWriter& AWriter) {
                // Only copying the document happens on this thread, a slice
                // at a time while the window is served and typing reaches
                // the document (what it changes is copied again): the save
                // stores the document as it stands when the copy is done.
                // Building it again, writing its HTML, making it bytes and
                // packing them, nearly all of a large save, runs on a worker.
                std::optional<TRvSnapshot> snapshot;
                const auto take = [&](TRvDocCopier* ACopier) {
                    snapshot = document->Snapshot(ACopier);
                    taken = true;
                    *changed = false;
                    // The state copied is the one stored: whatever comes
                    // after, an undo back past it included, leaves the sheet
                    // modified.
                    document->setModified(false);
                };
                if (document->SnapshotCopies()) {
                    TRvDocCopier copier(*document);
                    // A sheet closed or given other content meanwhile takes
                    // the rest of the copy first.
                    FTakeCopy = [&] { take(&copier); };
                    {
                        const auto unhook = qScopeGuard([&] {
                            if (self)
                                FTakeCopy = nullptr;
                        });
                        RunInSlices([&] { return snapshot || copier.Step(CopySliceMs); }, editor);
                    }
                    if (!snapshot && !holdsDocument())
                        throw EbwException(MlsText(QStringLiteral("441\\DocNotSaved")));
                    if (!snapshot)
                        take(&copier);
                } else {
                    take(nullptr);
                }
                const auto write = [&AWriter, &placing](const TRvContainer& AContainer) {
                    const QByteArray bytes = RvContainerToBytes(AContainer);
                    AWriter.Write(bytes.constData(), bytes.size());
                    AWriter.PrepareStore(placing);
                };
                std::optional<TRvContainer> container;
                RunWhilePainting(
                    [&] {
                        container = TRvDocument::ContainerOf(*snapshot);
                        if (container)
                            write(*container);
                    },
                    statusWindow, editor);
                if (container)
                    return;
                if (TbwLogger* log = logger())
                    log->Warning("A document's copy did not build again as it was");
                // The document itself, while it still stands as copied, gives
                // the exact container; otherwise (changed, closed or given
                // another node's body meanwhile) the copy built unchecked is
                // the closest to what was copied.
                if (holdsDocument() && !*changed) {
                    container = document->ToContainer();
                    RunWhilePainting([&] { write(*container); }, statusWindow, editor);
                    return;
                }
                RunWhilePainting(
                    [&] {
                        container = TRvDocument::ContainerOf(*snapshot, false);
                        if (container)
                            write(*container);
                    },
                    statusWindow, editor);
                if (!container)
                    throw EbwException(MlsText(QStringLiteral("441\\DocNotSaved")));
            });
    } catch (...) {
        // The state taken as stored is not: no state of the undo history may
        // count as saved now (setting the flag alone, when a change since
        // has set it already, would keep the taken state as the clean one).
        if (taken && holdsDocument()) {
            document->setModified(false);
            document->setModified(true);
        }
        throw;
    }
    if (!self || !same)
        return;
    FOrigFileName.clear();
}
