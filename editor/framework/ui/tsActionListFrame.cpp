/*
 * Builds the common frame of the action-list editor kinds. The constructor puts the file tool bar
 * above the sheet stack and adds the Replace with, Save and Export actions. StartIdleUpdates then
 * runs UpdateActions every 200 ms. RunWaiting and AskExportName serve the kinds' own commands.
 */
#include "editor/framework/ui/tsActionListFrame.h"

#include <QFileInfo>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "common/base/bwExc.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwGuardUi.h"
#include "common/util/bwSys.h"

TActionListFrame::TActionListFrame(QWidget* AParent, const QString& ANewSheetTail)
    : TEditorFrame(AParent), FBar(new QToolBar), FActions(this, FBar), FNewSheetTail(ANewSheetTail),
      FIdle(new QTimer(this))
{
    FBar->setObjectName(QStringLiteral("barFile"));
    FrameLayout()->insertWidget(0, FBar);
    // Each action takes two text ids and a shortcut (Ctrl+R, Ctrl+S, Ctrl+E), and runs the kind's
    // matching Do method.
    FActions.Add("actReplaceWith", "301\\0102", "301\\0103", QKeySequence(Qt::CTRL | Qt::Key_R),
                 [this] { DoReplaceWith(); });
    FActions.Add("actSave", "301\\0065", "301\\0066", QKeySequence(Qt::CTRL | Qt::Key_S), [this] { DoSave(); });
    FActions.Add("actExport", "301\\0069", "301\\0070", QKeySequence(Qt::CTRL | Qt::Key_E), [this] { DoExport(); });
}

void TActionListFrame::StartIdleUpdates()
{
    // Called once the frame's actions are all made.
    Pictures::DecorateActions(this);
    FIdle->setInterval(200);
    connect(FIdle, &QTimer::timeout, this, [this] { UpdateActions(); });
    FIdle->start();
    UpdateActions();
}

QAction* TActionListFrame::Action(const QString& AName) const
{
    return FActions.Find(AName);
}

TEditorSheet* TActionListFrame::NewSheet(int ADocType)
{
    VerifySupports(ADocType, FNewSheetTail);
    return CreateSheet(PgcEdtrCont());
}

bool TActionListFrame::IsShortCut(QKeyEvent* AKey)
{
    if (TEditorFrame::IsShortCut(AKey))
        return true;
    // The action list takes a key only while a sheet of the frame's kind is on show.
    return Sheet() && FActions.TakeKey(AKey);
}

void TActionListFrame::RunWaiting(const std::function<void()>& AWork)
{
    {
        TbwGuard guard;
        GuardWaitCursor(guard);
        AWork();
    }
    // This runs after the guard's scope has closed, and an exception from AWork skips it.
    UpdateActions();
}

QString TActionListFrame::AskExportName(QString AProposed, const QString& ATempFile,
                                        const std::function<QString(const QString& AProposed)>& AAsk)
{
    if (AProposed.isEmpty())
        AProposed = QFileInfo(ATempFile).fileName();
    const QString ext = FileExtOf(AProposed);
    // For example, an empty proposal with the temp file "/tmp/a.mht" proposes "a.mht". A chosen
    // "page" then becomes "page.mht", and a cancel stays empty.
    QString file = AAsk(AProposed);
    if (!file.isEmpty() && !ext.isEmpty() && !HasFileExt(file, u'.' + ext))
        file += u'.' + ext;
    return file;
}
