/*
 * A window that shows statistics of one base as plain text and can save that text to a file or
 * copy it to the clipboard. The constructor takes its parameter record from P2, builds the UI and
 * two actions whose buttons trigger them, and then fills the text right away through _StatDBInfo.
 * Both actions read back the displayed text, so what is saved or copied is exactly what is shown.
 * The actions run their handlers through GuardCall.
 */
#include "store/ui/maint/tsDBStatInfoFm.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/util/bwSysUi.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/maint/tsDBStatInfo.h"
#include "store/notebase/tsNotebaseDM.h"
#include "ui_tsDBStatInfoFm.h"

TDBStatInfoForm::TDBStatInfoForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(std::make_unique<Ui::TDBStatInfoForm>()),
      FFormRec(static_cast<TDBStatInfoFormRec*>(P2))
{
    // P2 is only checked for null; its type is taken as given.
    Verify(FFormRec != nullptr, "TDBStatInfoForm: no parameter record");
    FUi->setupUi(this);
    setWindowTitle(MlsText(QStringLiteral("0\\tsDBStatInfoFm")));

    actSaveStatInfo = new TbwAction(QStringLiteral("401\\actSaveToFile2"), QString(), this);
    actSaveStatInfo->setObjectName(QStringLiteral("actSaveStatInfo"));
    actCopyAll = new TbwAction(QStringLiteral("415\\actCopyRstToCP"), QString(), this);
    actCopyAll->setObjectName(QStringLiteral("actCopyAll"));
    // The buttons take their captions from the actions, and a click triggers the action.
    FUi->btnSaveStatInfo->setText(actSaveStatInfo->text());
    FUi->btnCopyAll->setText(actCopyAll->text());
    connect(FUi->btnSaveStatInfo, &QPushButton::clicked, actSaveStatInfo, &QAction::trigger);
    connect(FUi->btnCopyAll, &QPushButton::clicked, actCopyAll, &QAction::trigger);
    connect(actSaveStatInfo, &QAction::triggered, this, [this] { GuardCall([this] { actSaveStatInfoExecute(); }); });
    connect(actCopyAll, &QAction::triggered, this, [this] { GuardCall([this] { actCopyAllExecute(); }); });

    _StatDBInfo();
}

TDBStatInfoForm::~TDBStatInfoForm() = default;

void TDBStatInfoForm::_StatDBInfo()
{
    auto* noteDM = qobject_cast<TNotebaseDM*>(AppContext::NotebaseDM());
    Verify(noteDM != nullptr, "The notebase module is missing");
    // The base is chosen by parsing FFormRec->DBID. FDocbase is kept because the save action uses
    // its file name.
    TDocbaseDM* module = noteDM->PrepDocbase(QUuid::fromString(FFormRec->DBID));
    FDocbase = module->Docbase();
    Verify(FDocbase != nullptr, "TDBStatInfoForm: the base is not open");
    // One paragraph a line, as plain text: nothing in a base is markup.
    FUi->rvStatInfo->setPlainText(StatDBInfoLines(*FDocbase).join(QLatin1Char('\n')));
}

QString TDBStatInfoForm::ReportText() const
{
    return FUi->rvStatInfo->toPlainText();
}

void TDBStatInfoForm::actSaveStatInfoExecute()
{
    const QFileInfo base(FDocbase->FileName());
    // Proposes the base's file name without its extension, followed by "_DbStat_", a timestamp
    // down to milliseconds and ".txt", placed in the base's own folder.
    const QString proposed = QStringLiteral("%1_DbStat_%2.txt")
                                 .arg(base.completeBaseName(),
                                      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmsszzz")));
    const QString file = AskSaveFileName(this, QString(), base.absoluteDir().filePath(proposed),
                                         QtFileFilterOf(MlsText(QStringLiteral("301\\0344"))));
    // An empty name means the user cancelled.
    if (file.isEmpty())
        return;
    // Text files on this platform are UTF-8.
    QSaveFile out(file);
    const QByteArray data = ReportText().toUtf8();
    // A failure to open, a short write or a failed commit each raises an error naming the file and
    // the reason.
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
        RaiseAppError(QStringLiteral("Cannot write the file \"%s\". %s"), {file, out.errorString()});
}

void TDBStatInfoForm::actCopyAllExecute()
{
    // The selection only shows what is copied; the clipboard gets the full text either way.
    FUi->rvStatInfo->selectAll();
    QApplication::clipboard()->setText(ReportText());
}
