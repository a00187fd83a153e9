/*
 * Implements the editor module. Frames are built lazily, one per kind, from process-wide factories
 * and placed on named pages of the editor site. They are tracked by QPointer, so a frame freed
 * with the main window is made again on its next use. Activating a sheet sets the site's current
 * page and the frame's page stack, closing or opening modeless dialogs on the way. The clipboard
 * monitor links the system clipboard to an AM_ClipboardChanged message that WndProc turns into a
 * snapshot. InitEditorDM creates the single instance and hands the notebase module a starter that
 * reaches it through EditorDM().
 */
#include "editor/framework/ui/tsEditorDM.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "editor/convert/tsConverter.h"
#include "editor/framework/ui/tsEditorFrame.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "editor/framework/ui/tsOltpEditorFrame.h"
#include "store/notebase/tsNotebaseDM.h"

namespace {

// Node types of the documents whose sheets keep modeless dialogs.
constexpr int DocTypeRichText = 1;
constexpr int DocTypeWebArchive = 2;

// This array is indexed by TEditorFrameKind, so its order must follow the enum.
const char* const SitePageNames[efkCount] = {"shtRVF", "shtMHT", "shtImage", "shtExt", "shtOltp"};

TEditorFrameFactory& Factory(TEditorFrameKind AKind)
{
    // The array is built on the first call. Only the tool modules' kind has a factory until
    // RegisterFrame adds others, so GetEditorFrame for types 1, 2, 3 and 10 raises before then.
    static TEditorFrameFactory factories[efkCount] = {
        {}, {}, {}, {}, [](QWidget* APage) -> TEditorFrame* { return new TOltpEditorFrame(APage); }};
    return factories[AKind];
}

// The pointer clears itself when the module is destroyed, for example with the application that
// owns it.
QPointer<TEditorDM> GEditorDM;

} // namespace

TEditorDM::TEditorDM(QObject* AOwner, void* P2, void* P3) : TQuarnModule(AOwner, P2, P3)
{
    setObjectName(QStringLiteral("EditorDM"));
}

TEditorDM::~TEditorDM()
{
    QObject::disconnect(FClipbrdMon);
}

void TEditorDM::InitClipboardMonitor()
{
    TSQLDatabase* notebase = AppContext::MainDB();
    if (!notebase)
        return;
    FClipBoardHistory.SetMaxSnapShot(TClipSnapHistory::ClampMaxSnapShot(
        TSQLDataBaseHelper::GetCfgItem(*notebase, QStringLiteral("USR.MaxCBSS"), TClipSnapHistory::DefaultMaxSnapShot)));
    const QString autoStart =
        TSQLDataBaseHelper::GetCfgItem(*notebase, QStringLiteral("USR.AutoCBMon"), false).toString().trimmed();
    // "1", or "true" in any case, turns the monitor on, so "TRUE" starts it and "yes" does not.
    // StartStopMonitor toggles, hence the check against a monitor that already runs.
    const bool on = autoStart == u"1" || autoStart.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (on && !FMonitorOn)
        StartStopMonitor(nullptr);
}

void TEditorDM::StartStopMonitor(QAction* ASender, bool AUpdateCapOnly)
{
    if (!AUpdateCapOnly) {
        FMonitorOn = !FMonitorOn;
        // Dropping the old connection first keeps at most one dataChanged connection, so each
        // change is captured once.
        QObject::disconnect(FClipbrdMon);
        if (FMonitorOn)
            FClipbrdMon = connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
                                  [this] { SendMsgToObject(this, AM_ClipboardChanged, 0, 0, true); });
        else
            FClipBoardHistory.Clear();
    }
    if (ASender)
        ASender->setText(MlsText(FMonitorOn ? QStringLiteral("425\\StopMon") : QStringLiteral("425\\StartMon")));
}

void TEditorDM::WndProc(TbwMessage& AMsg)
{
    if (AMsg.MsgId != AM_ClipboardChanged) {
        TQuarnModule::WndProc(AMsg);
        return;
    }
    // A change that was queued before the monitor stopped is not kept.
    if (!FMonitorOn)
        return;
    FClipBoardHistory.Capture(QGuiApplication::clipboard()->mimeData());
    QObject* dialog = nullptr;
    // Only an open super-paste dialog is passed the message, through the object that FindMsgTarget
    // fills in.
    if (FindMsgTarget(QStringLiteral("SuperPasteFm"), &dialog))
        SendMsgToObject(dialog, AM_ClipboardChanged, 0, 0, true);
}

TConverterServices* TEditorDM::Converter()
{
    // The converter is made on first use and parented to the module, so it goes with the module.
    if (!FConverter)
        FConverter = new TConverterServices(this);
    return FConverter;
}

bool TEditorDM::FrameKindOf(int ADocType, TEditorFrameKind& AKind)
{
    switch (ADocType) {
    case 1:
        AKind = efkRichText;
        return true;
    case 2:
        AKind = efkWebArchive;
        return true;
    case 3:
        AKind = efkImage;
        return true;
    case 10:
        AKind = efkExtFile;
        return true;
    case 40:
    case 41:
    case 43:
    case 44:
        AKind = efkToolModule;
        return true;
    default:
        return false;
    }
}

TEditorFrameFactory TEditorDM::RegisterFrame(TEditorFrameKind AKind, TEditorFrameFactory AFactory)
{
    Q_ASSERT(AKind >= 0 && AKind < efkCount);
    // The old factory is moved out before the new one goes in, so the caller gets it back to
    // restore or chain. Q_ASSERT checks the kind only in debug builds.
    TEditorFrameFactory previous = std::move(Factory(AKind));
    Factory(AKind) = std::move(AFactory);
    return previous;
}

void TEditorDM::SetEditorSite(QStackedWidget* ASite)
{
    FSite = ASite;
}

QStackedWidget* TEditorDM::EditorSite() const
{
    return FSite.data();
}

TEditorFrame* TEditorDM::Frame(TEditorFrameKind AKind) const
{
    return FFrames[AKind].data();
}

QWidget* TEditorDM::SitePage(TEditorFrameKind AKind)
{
    Verify(!FSite.isNull(), QStringLiteral("The editor site is not set"));
    const QString name = QLatin1String(SitePageNames[AKind]);
    for (int i = 0; i < FSite->count(); ++i)
        if (FSite->widget(i)->objectName() == name)
            return FSite->widget(i);
    // An empty site gets the background page first. That keeps it at index 0, the page
    // SetActiveSheet(nullptr) returns to.
    if (FSite->count() == 0) {
        auto* background = new QWidget(FSite);
        background->setObjectName(QStringLiteral("shtBackPic"));
        FSite->addWidget(background);
    }
    auto* page = new QWidget(FSite);
    page->setObjectName(name);
    FSite->addWidget(page);
    return page;
}

TEditorFrame* TEditorDM::GetEditorFrame(int ADocType)
{
    TEditorFrameKind kind;
    if (!FrameKindOf(ADocType, kind) || !Factory(kind))
        RaiseUnhandledBranch(QString::fromLatin1(metaObject()->className()) + QStringLiteral(".GetEditorFrame"));
    // A frame freed with the main window leaves a null QPointer, and it is made again below.
    if (FFrames[kind])
        return FFrames[kind];
    QWidget* page = SitePage(kind);
    TEditorFrame* frame = Factory(kind)(page);
    Verify(frame != nullptr, QStringLiteral("No frame made for document type %d"), {ADocType});
    // A page that already has a vertical layout keeps it. A new layout gets no margins, so the
    // frame fills the page.
    auto* box = qobject_cast<QVBoxLayout*>(page->layout());
    if (!box) {
        box = new QVBoxLayout(page);
        box->setContentsMargins(0, 0, 0, 0);
    }
    box->addWidget(frame);
    frame->setVisible(true);
    FFrames[kind] = frame;
    return frame;
}

TEditorSheet* TEditorDM::NewSheet(int ADocType)
{
    return GetEditorFrame(ADocType)->NewSheet(ADocType);
}

TEditorFrame* TEditorDM::ActiveEditorFrame() const
{
    QWidget* page = FSite ? FSite->currentWidget() : nullptr;
    if (!page)
        return nullptr;
    // The page's children include its layout, so only the first widget child counts. The result is
    // nil when that widget is not a frame.
    for (QObject* child : page->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            return qobject_cast<TEditorFrame*>(w);
    return nullptr;
}

bool TEditorDM::IsActive(TEditorFrame* AEditorFrame) const
{
    return AEditorFrame && FSite && FSite->currentWidget() && AEditorFrame->parentWidget() == FSite->currentWidget();
}

TEditorSheet* TEditorDM::ActiveSheet() const
{
    TEditorFrame* frame = ActiveEditorFrame();
    return frame ? frame->ActiveSheet() : nullptr;
}

void TEditorDM::SetActiveSheet(TEditorSheet* AValue)
{
    if (TEditorSheet* current = ActiveSheet()) {
        const int type = current->GetDocType();
        // For example, moving from rich text to rich text keeps the dialogs, while rich text to an
        // image or to nil closes them. A web archive always closes its own dialogs, and opens them
        // again when it is entered.
        if (type == DocTypeWebArchive ||
            (type == DocTypeRichText && (!AValue || AValue->GetDocType() != DocTypeRichText)))
            current->HandleModelessDlg(false);
    }
    if (AValue) {
        TEditorFrame* frame = AValue->EditorFrame();
        Verify(frame != nullptr, QStringLiteral("The sheet has no editor frame"));
        frame->SetActiveSheet(AValue);
        // The site page is switched only when the frame's page is not already current.
        if (!IsActive(frame) && FSite)
            FSite->setCurrentWidget(frame->parentWidget());
        if (AValue->GetDocType() == DocTypeWebArchive)
            AValue->HandleModelessDlg(true);
    } else if (FSite && FSite->count() > 0) {
        FSite->setCurrentIndex(0);
    }
}

bool TEditorDM::CloseEdtrSheet(TEditorSheet* AEdtrSht)
{
    // Reached from the events its own work lets run: freed now, the sheet
    // would be used by that work once the events return.
    if (AEdtrSht->Busy()) {
        AEdtrSht->StopWork();
        return false;
    }
    AEdtrSht->SaveContent();
    AEdtrSht->CloseContent();
    delete AEdtrSht;
    return true;
}

void TEditorDM::SaveAllEdtrSheet()
{
    for (const QPointer<TEditorFrame>& frame : FFrames)
        if (frame)
            frame->SaveAllEdtrSheet();
}

bool TEditorDM::StopBusySheets()
{
    bool busy = false;
    // Every frame is asked, not only up to the first busy one, so all busy sheets get StopWork.
    for (const QPointer<TEditorFrame>& frame : FFrames)
        if (frame && frame->StopBusySheets())
            busy = true;
    return busy;
}

void TEditorDM::CloseAllEdtrSheet()
{
    for (const QPointer<TEditorFrame>& frame : FFrames)
        if (frame)
            frame->CloseAllEdtrSheet();
}

void InitEditorDM(bool AToInit)
{
    if (AToInit) {
        if (!GEditorDM)
            GEditorDM = new TEditorDM(QCoreApplication::instance());
        // The starter looks the module up when it is called, so it does nothing once the module is
        // freed.
        TNotebaseDM::SetClipboardMonitorStarter([] {
            if (TEditorDM* module = EditorDM())
                module->InitClipboardMonitor();
        });
    } else {
        // The starter is unhooked before the delete, so the notebase module cannot reach a freed
        // module.
        TNotebaseDM::SetClipboardMonitorStarter(nullptr);
        delete GEditorDM.data();
        GEditorDM = nullptr;
    }
}

TEditorDM* EditorDM()
{
    return GEditorDM.data();
}
