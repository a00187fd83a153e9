/*
 * Implements the external-file document. TExtDocES puts the document's file into a temporary copy,
 * either by writing the stored body out (LoadFromDB) or by copying a chosen file (LoadFrFile). Its
 * TExtEditor panel shows that copy's name, size, time, program and preview. The panel's last-save
 * name and time are set through RecordSaved after each load and save, and Modified compares the
 * copy against them, so a program that rewrites the copy makes the sheet modified.
 * TExtEditorFrame's actions act on the active sheet. Its file dialogs and the program starter can
 * be replaced through module-level functions kept in the unnamed namespace.
 */
#include "editor/extfile/ui/tsExtEditor.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwGuardUi.h"
#include "common/ui/util/bwSysUi.h"
#include "common/util/bwSys.h"
#include "editor/extfile/tsDesktopApps.h"
#include "editor/extfile/tsExtFileInfo.h"
#include "editor/extfile/ui/tsOpenWithDlg.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "store/docbase/tsDocbaseDM.h"

namespace {

// Replacement file dialogs installed by SetOpenFileAsker and SetSaveFileAsker; while one is empty,
// the frame's actions use the real dialog instead.
TExtEditorFrame::TFileAsker GOpenFileAsker;
TExtEditorFrame::TFileAsker GSaveFileAsker;

// A function-local static, so the default starter exists at first use; SetProgramStarter swaps
// this same object, so every later StartProgram call sees the replacement.
TProgramStarter& programStarter()
{
    // The default starts the program detached: the editor does not wait for it, and the program
    // keeps running after the editor's process ends.
    static TProgramStarter starter = [](const QString& AProgram, const QStringList& AArgs) {
        return QProcess::startDetached(AProgram, AArgs);
    };
    return starter;
}

void CopyOver(const QString& ASource, const QString& ATarget)
{
    // QFile::copy does not overwrite an existing target, so the target is removed first; a failed
    // copy is reported through Verify with both paths.
    if (QFileInfo::exists(ATarget))
        QFile::remove(ATarget);
    Verify(QFile::copy(ASource, ATarget), QStringLiteral("Copy %s to %s failed"), {ASource, ATarget});
}

// Makes the read-only line edits of the panel's information rows, drawn with the button background
// role.
QLineEdit* InfoEdit(const char* AName)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(AName));
    edit->setReadOnly(true);
    edit->setBackgroundRole(QPalette::Button);
    return edit;
}

// The dialog filter for AFileName's extension, then all files.
QString FilterFor(const QString& AFileName)
{
    // Example: for an extension with its own filter, the result is that filter, then "|", then the
    // all-files filter; without one it is only the all-files filter, and QtFileFilterOf converts
    // either to Qt's form.
    const QString own = FileFilterFor(AFileName);
    const QString all = MlsText(QStringLiteral("432\\FLT_ALL"));
    return QtFileFilterOf(own.isEmpty() ? all : own + u'|' + all);
}

} // namespace

TProgramStarter SetProgramStarter(TProgramStarter AStarter)
{
    // Returns the previous starter, so a caller can put it back afterwards.
    return std::exchange(programStarter(), std::move(AStarter));
}

// TExtEditor ------------------------------------------------------------------

TExtEditor::TExtEditor(QWidget* AParent)
    : QWidget(AParent), FOrigFile(InfoEdit("edtOrigFile")), FTempFileEdit(InfoEdit("edtTempFile")),
      FSize(InfoEdit("edtSize")), FLastSave(InfoEdit("edtLastSave")), FOpenWith(InfoEdit("edtOpenWith")),
      FPreview(new QPlainTextEdit), FPreview2(new QPlainTextEdit), FAssoc(new QLabel)
{
    // The type picture sits left of the original name on one row; the fixed 20x20 label holds the
    // 16x16 pixmap set in ShowFileInfo.
    FAssoc->setObjectName(QStringLiteral("imgAssoc"));
    FAssoc->setFixedSize(20, 20);
    auto* origRow = new QHBoxLayout;
    origRow->addWidget(FAssoc);
    origRow->addWidget(FOrigFile, 1);
    auto* form = new QFormLayout;
    form->addRow(MlsText(QStringLiteral("14\\FC_ORIGNAME")), origRow);
    form->addRow(MlsText(QStringLiteral("431\\TempFile")), FTempFileEdit);
    form->addRow(MlsText(QStringLiteral("432\\FileSize")), FSize);
    form->addRow(MlsText(QStringLiteral("401\\FD_UPDATION")), FLastSave);
    form->addRow(MlsText(QStringLiteral("431\\AssocExe")), FOpenWith);
    // Both boxes are read-only, unwrapped and monospaced, so each 16-byte line of hex and its
    // character line keep the same row.
    for (QPlainTextEdit* box : {FPreview, FPreview2}) {
        box->setReadOnly(true);
        box->setLineWrapMode(QPlainTextEdit::NoWrap);
        box->setFont(QFont(QStringLiteral("monospace")));
    }
    FPreview->setObjectName(QStringLiteral("mmPreview"));
    FPreview2->setObjectName(QStringLiteral("mmPreview2"));
    auto* previews = new QHBoxLayout;
    // The stretch is 3 to 1 because a hex line ("00h  " plus 16 times "xx ") is about three times
    // as long as its 16 characters.
    previews->addWidget(FPreview, 3);
    previews->addWidget(FPreview2, 1);
    auto* box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addWidget(new QLabel(MlsText(QStringLiteral("301\\0521"))));
    box->addLayout(previews, 1);
}

QString TExtEditor::OrigName() const
{
    return FOrigFile->text();
}

QString TExtEditor::OpenWithExe() const
{
    return FChosenExe;
}

QString TExtEditor::PreviewHex() const
{
    return FPreview->toPlainText();
}

QString TExtEditor::PreviewChars() const
{
    return FPreview2->toPlainText();
}

// FTempFile is set first because ShowExe and ShowPreview both read it; a file that does not exist
// gives a size of 0 and empty size and time fields.
void TExtEditor::ShowFileInfo(const QString& AFile, const QString& AOrigName, const QString& AChosenExe)
{
    FTempFile = AFile;
    // Only the last part of AOrigName is shown, so a stored name that holds folders shows just the
    // file name.
    FOrigFile->setText(QFileInfo(AOrigName).fileName());
    FTempFileEdit->setText(AFile);
    const QFileInfo info(AFile);
    FFileSize = info.exists() ? info.size() : 0;
    FSize->setText(info.exists() ? SizeToText(FFileSize) : QString());
    FLastSave->setText(info.exists() ? info.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString());
    FChosenExe = AChosenExe;
    // The type's picture from the program's own table, its name from the
    // shared type database.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(AFile, QMimeDatabase::MatchExtension);
    // The picture comes from the program's table and the tooltip from the MIME database;
    // MatchExtension decides the type from the name alone, without reading the file.
    FAssoc->setPixmap(Pictures::FileType(AFile).pixmap(16, 16));
    FAssoc->setToolTip(type.comment());
    ShowExe();
    ShowPreview();
}

void TExtEditor::ShowExe()
{
    // The text switches between the disabled and the active text colour of the same palette: grey
    // for the desktop's default program, normal for a chosen one.
    QPalette palette = FOpenWith->palette();
    palette.setColor(QPalette::Text, FChosenExe.isEmpty() ? palette.color(QPalette::Disabled, QPalette::Text)
                                                          : palette.color(QPalette::Active, QPalette::Text));
    FOpenWith->setPalette(palette);
    // Without a chosen program the desktop's default one opens the file; its
    // name is shown in grey.
    if (FChosenExe.isEmpty() && !FTempFile.isEmpty()) {
        // The default program is looked up by the type's name each time ShowExe runs; with no
        // temporary file (as after Clear) the field shows the empty chosen program.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(FTempFile, QMimeDatabase::MatchExtension);
        FOpenWith->setText(DefaultDesktopApp(type.name(), TXdgDirs::Standard()).Name);
    } else {
        FOpenWith->setText(FChosenExe);
    }
}

void TExtEditor::ShowPreview()
{
    // Cleared first, so a failed open or an empty file leaves nothing of the previous file's
    // preview.
    FPreview->clear();
    FPreview2->clear();
    QFile file(FTempFile);
    // A copy that cannot be opened is logged when a logger exists and then thrown as EbwException
    // with Qt's error text, which ends ShowFileInfo there too.
    if (!file.open(QIODevice::ReadOnly)) {
        if (logger())
            logger()->Error(QStringLiteral("Try to open file for read error: %s"), {file.errorString()});
        throw EbwException(file.errorString());
    }
    // More than the preview shows, to tell whether and how the file is text.
    const QByteArray sample = file.read(CPreviewSampleSize);
    // The sample holds up to CPreviewSampleSize (64 KiB) bytes, while HexPreview shows only the
    // first CHexPreviewSize of them; an empty file keeps both boxes empty.
    if (sample.isEmpty())
        return;
    QString hex, chars;
    HexPreview(sample, hex, chars);
    // The boxes break lines themselves.
    hex.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    chars.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    FPreview->setPlainText(hex);
    FPreview2->setPlainText(chars);
}

// Records which copy and which modification time match the stored body. Example: when an external
// program saves the copy, its lastModified moves away from FLastSaveTime and Modified turns true.
void TExtEditor::RecordSaved(const QString& AFile)
{
    FLastSaveName = AFile;
    FLastSaveTime = QFileInfo(AFile).lastModified();
}

// Only the panel's field and display change here; TExtDocES::SetOpenWithExe is what stores the
// program with the body.
void TExtEditor::SetChosenExe(const QString& AExe)
{
    FChosenExe = AExe;
    ShowExe();
}

// Resets the last-save record and the temporary path too, so IsEmpty and Modified see no document
// afterwards.
void TExtEditor::Clear()
{
    for (QLineEdit* edit : {FOrigFile, FTempFileEdit, FSize, FLastSave, FOpenWith})
        edit->clear();
    FPreview->clear();
    FPreview2->clear();
    FAssoc->clear();
    FAssoc->setToolTip(QString());
    FTempFile.clear();
    FLastSaveName.clear();
    FLastSaveTime = QDateTime();
    FChosenExe.clear();
    FFileSize = 0;
}

// TExtDocES -------------------------------------------------------------------

TExtDocES::TExtDocES(QWidget* AOwner) : TEditorSheet(AOwner), FPanel(new TExtEditor)
{
    FPanel->setObjectName(QStringLiteral("ExtEditor"));
    SetEditor(FPanel);
}

bool TExtDocES::IsEmpty()
{
    // Reads the path from the panel's line edit (friend access) instead of FTempFile; ShowFileInfo
    // sets both together and Clear empties both.
    const QString file = FPanel->FTempFileEdit->text();
    return file.isEmpty() || !QFileInfo::exists(file);
}

bool TExtDocES::Modified()
{
    // A read-only sheet never reports a change.
    if (ReadOnly())
        return false;
    const QString file = FPanel->TempFile();
    if (file.isEmpty() || !QFileInfo::exists(file))
        return false;
    // The sheet is modified when the copy is not the last recorded one (LoadFrFile makes a copy
    // without RecordSaved) or when its time differs from the recorded time.
    return file != FPanel->LastSaveName() || QFileInfo(file).lastModified() != FPanel->LastSaveTime();
}

void TExtDocES::CloseContent()
{
    // The base class closes first; then the panel is cleared and the session flag reset, so the
    // next document's stored program does not count as chosen this session.
    TEditorSheet::CloseContent();
    FPanel->Clear();
    FExeChosenHere = false;
}

void TExtDocES::LoadFromDB()
{
    // A document with no body yet (blob id 0) loads nothing and leaves the panel as it is.
    if (BlobId() == 0)
        return;
    TbwBlobReader reader(DocbaseDM()->Docbase(), BlobId(), upmBoth);
    const QString origName = reader.OptField().FC_ORIGNAME.toString();
    // The stored original name names the copy; ExtTempFileName picks a free name, so two documents
    // with the same name get separate copies.
    const QString temp = ExtTempFileName(origName);
    QFile out(temp);
    // Truncate keeps no bytes of an earlier file with this name; a failed open is reported through
    // Verify before anything is read.
    Verify(out.open(QIODevice::WriteOnly | QIODevice::Truncate), QStringLiteral("Open %s failed"), {temp});
    reader.ReadToStream(&out, false);
    out.close();
    // Recorded after close() so the recorded time is that of the finished write, and a freshly
    // loaded copy does not count as modified.
    FPanel->RecordSaved(temp);
    // A program read from the base (FC_TXT1) is not one the user chose this session.
    FExeChosenHere = false;
    FPanel->ShowFileInfo(temp, origName, reader.OptField().FC_TXT1.toString());
    UpdateFrameActions();
}

void TExtDocES::UpdateFrameActions()
{
    if (auto* frame = qobject_cast<TExtEditorFrame*>(EditorFrame()))
        frame->UpdateActions();
}

void TExtDocES::SaveToDB()
{
    const QString file = FPanel->TempFile();
    // When the copy is in use the user is asked: yes returns without saving, any other answer
    // calls Abort().
    if (IsFileInUse(file)) {
        if (AskYesNoMls(QStringLiteral("431\\AbortSave"), {file}))
            return;
        Abort();
    }
    TSQLDatabase* comRes = AppContext::ComResDB();
    // The pack mode for this file comes from the common-resource database when there is one;
    // without it the body is deflated.
    const TPackMode packMode = comRes ? TPackMode(TSQLDataBaseHelper::PackModeForFile(*comRes, file)) : pkmDeflate;
    // The original name is written only when the copy differs from the last recorded one, that is,
    // after LoadFrFile replaced the document.
    const bool newName = FPanel->LastSaveName() != file;
    SaveBodyBlob(packMode, [&](TbwBlobWriter& AWriter) {
        if (newName)
            AWriter.OptField().FC_ORIGNAME = QFileInfo(FPanel->OrigName()).fileName();
        AWriter.WriteFromFile(file);
    });
    // Recorded and shown again after the write, so Modified turns false and the size and time
    // fields describe the saved copy.
    FPanel->RecordSaved(file);
    FPanel->ShowFileInfo(file, FPanel->OrigName(), FPanel->FChosenExe);
}

void TExtDocES::LoadFrFile(const QString& AFileName)
{
    if (!QFileInfo(AFileName).isFile())
        RaiseBeep();
    // The copy is named after the source's own file name; RecordSaved is not called, so the sheet
    // counts as modified until it is saved.
    const QString temp = ExtTempFileName(QFileInfo(AFileName).fileName());
    CopyOver(AFileName, temp);
    // A replacing file starts with the desktop's default program and no choice made this session.
    FExeChosenHere = false;
    FPanel->ShowFileInfo(temp, QFileInfo(AFileName).fileName(), QString());
    UpdateFrameActions();
}

void TExtDocES::SaveToFile(const QString& AFileName)
{
    const QString file = FPanel->TempFile();
    // The temporary copy is preferred because it may hold unsaved changes; only without one is the
    // stored body written straight from the base, replacing any existing target.
    if (!file.isEmpty() && QFileInfo::exists(file)) {
        CopyOver(file, AFileName);
        return;
    }
    Verify(BlobId() != 0 && DocbaseDM(), QStringLiteral("Nothing to export"));
    if (QFileInfo::exists(AFileName))
        QFile::remove(AFileName);
    TbwBlobReader::BlobToFile(AFileName, DocbaseDM()->Docbase(), BlobId(), upmBoth);
}

void TExtDocES::SetOpenWithExe(const QString& AExe)
{
    if (ReadOnly())
        RaiseBeep();
    FPanel->SetChosenExe(AExe);
    // Only a non-empty program counts as chosen here; resetting to the default clears the flag.
    FExeChosenHere = !AExe.isEmpty();
    // The choice goes into the stored body's FC_TXT1 at once, without a save, and only when there
    // is a base and the document has a body; the program and id are bound as parameters.
    if (DocbaseDM() && BlobId() != 0)
        TSQLDataBaseHelper::ExecSql(*DocbaseDM()->Docbase(),
                                    QStringLiteral("update TB_BLOB set FC_TXT1 = ? where FN_BLOBID = ?"), {},
                                    {AExe, BlobId()});
}

void TExtDocES::OpenTempFile()
{
    const QString file = FPanel->TempFile();
    if (file.isEmpty() || !QFileInfo::exists(file))
        RaiseBeep();
    // Empty means no program was chosen or stored, so the shell opens the file by its type.
    const QString exe = GetOpenWithExe();
    if (exe.isEmpty()) {
        // The desktop's default program for the file's type.
        OpenFileInShell(window(), file);
        return;
    }
    // The program must exist before the user is asked anything.
    VerifyMls(QFileInfo::exists(exe), QStringLiteral("403\\FileNotExists"), {exe});
    // A program named in a shared base could be anything its author put
    // there: the user confirms it before it runs.
    const bool trusted = MayRunStoredProgram(DocbaseDM() && DocbaseDM()->IsNotebase(), FExeChosenHere);
    // Example: a program read from a kenbase while FExeChosenHere is false is asked about first;
    // in a notebase, or once chosen this session, it starts at once. Refusing calls Abort().
    if (!trusted && !AskYesNoMls(QStringLiteral("431\\RunStoredExe"), {exe, file}))
        Abort();
    // After one start the program counts as chosen, so this document does not ask again until it
    // is reloaded, replaced or closed.
    FExeChosenHere = true;
    StartProgram(exe, {file});
}

void TExtDocES::OpenTempFileWith(const std::function<QString()>& AChooseProgram)
{
    const QString file = FPanel->TempFile();
    if (file.isEmpty() || !QFileInfo::exists(file))
        RaiseBeep();
    // The type comes from the extension only; it gives both the dialog's type text and the desktop
    // programs offered.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    const QStringList command =
        TOpenWithDlg::Ask(window(), file, type.comment(), DesktopAppsFor(type.name(), TXdgDirs::Standard()),
                          AChooseProgram);
    // An empty answer means cancelled; otherwise the first item is the program and the rest are
    // its arguments. This one-time start leaves the document's stored program unchanged.
    if (command.isEmpty())
        return;
    StartProgram(command.first(), command.mid(1));
}

void TExtDocES::StartProgram(const QString& AProgram, const QStringList& AArgs)
{
    // A successful start ends here; on failure the message holds the program and says "not
    // executable" when the file is not executable.
    if (programStarter()(AProgram, AArgs))
        return;
    const QString error = QStringLiteral("%1: %2").arg(
        AProgram, QFileInfo(AProgram).isExecutable() ? QString() : QStringLiteral("not executable"));
    if (logger())
        logger()->Warning(QStringLiteral("ShellExec open file fail!,origin error message: %s"), {error});
    // The %s in the localized text is replaced by the error before it is shown.
    ShowInfo(QStringLiteral("Open file fail!,origin error message: %s"),
             {MlsText(QStringLiteral("431\\OpenFail")).replace(QStringLiteral("%s"), error)});
}

// TExtEditorFrame -------------------------------------------------------------

TExtEditorFrame::TFileAsker TExtEditorFrame::SetOpenFileAsker(TFileAsker AAsker)
{
    return std::exchange(GOpenFileAsker, std::move(AAsker));
}

TExtEditorFrame::TFileAsker TExtEditorFrame::SetSaveFileAsker(TFileAsker AAsker)
{
    return std::exchange(GSaveFileAsker, std::move(AAsker));
}

TExtEditorFrame::TExtEditorFrame(QWidget* AParent)
    : TActionListFrame(AParent, QStringLiteral(": 目前只支持Ext"))
{
    // F3 opens the copy with its program; Ctrl+F3 lets the user choose the program for this one
    // opening.
    FActions.Add("actOpen", "401\\actShowContent", "401\\actShowContent", QKeySequence(Qt::Key_F3), [this] {
        if (TExtDocES* sheet = Sheet())
            sheet->OpenTempFile();
    });
    FActions.Add("actOpenWith", "431\\OpenWith", "431\\OpenWith", QKeySequence(Qt::CTRL | Qt::Key_F3), [this] {
        if (TExtDocES* sheet = Sheet())
            sheet->OpenTempFileWith([this] {
                // When set, the open-file asker also answers the program choice, called with an
                // empty proposal.
                return GOpenFileAsker ? GOpenFileAsker(window(), QString())
                                      : AskOpenFileName(window(), MlsText(QStringLiteral("431\\SelectApp")));
            });
    });
    // The program is changed and reset from the frame's tool bar, as the
    // information panel shows it read-only.
    FActions.Add("actSelAppForOpen", "431\\SelectApp", "431\\SelectApp", QKeySequence(), [this] {
        // The sheet is looked up when the action runs, so the action works on whichever sheet is
        // active then.
        TExtDocES* sheet = Sheet();
        if (!sheet || sheet->ReadOnly())
            RaiseBeep();
        const QString exe = GOpenFileAsker
                                ? GOpenFileAsker(window(), QString())
                                : AskOpenFileName(window(), MlsText(QStringLiteral("431\\SelectApp")));
        // A cancelled dialog leaves the program as it was.
        if (!exe.isEmpty())
            sheet->SetOpenWithExe(exe);
    });
    FActions.Add("actResetToDef", "431\\actResetDef", "431\\actResetDef", QKeySequence(), [this] {
        TExtDocES* sheet = Sheet();
        if (!sheet || sheet->ReadOnly())
            RaiseBeep();
        // Stores an empty program, so OpenTempFile falls back to the desktop's default through the
        // shell.
        sheet->SetOpenWithExe(QString());
    });
    FActions.Add("actLocate", "431\\LocateFile", "431\\LocateFile", QKeySequence(),
                 [this] { SelectInExplorer(window(), Sheet() ? Sheet()->TempFile() : QString()); });
    FActions.Add("actFileProp", "431\\FileInfo", "431\\FileInfo", QKeySequence(),
                 [this] { ShowFileProperties(window(), Sheet() ? Sheet()->TempFile() : QString()); });
    // Idle updates keep the actions current, besides the immediate calls from
    // TExtDocES::UpdateFrameActions.
    StartIdleUpdates();
}

void TExtEditorFrame::UpdateActions()
{
    TExtDocES* sheet = Sheet();
    // Save follows Modified; export and both open actions need a copy that exists on disk.
    const bool full = sheet && !sheet->IsEmpty();
    Action(QStringLiteral("actSave"))->setEnabled(sheet && sheet->Modified());
    Action(QStringLiteral("actExport"))->setEnabled(full);
    Action(QStringLiteral("actOpen"))->setEnabled(full);
    Action(QStringLiteral("actOpenWith"))->setEnabled(full);
}

void TExtEditorFrame::DoReplaceWith()
{
    TExtDocES* sheet = Sheet();
    // With no sheet, or a document that may not be replaced, the user only hears a beep.
    if (!sheet || !sheet->CanReplaceCurDoc()) {
        Beep();
        return;
    }
    const QString file =
        GOpenFileAsker ? GOpenFileAsker(window(), QString())
                       : AskOpenFileName(window(), QString(), QString(), FilterFor(sheet->TempFile()));
    // The dialog's filter starts with the current copy's extension; an empty answer means
    // cancelled and loads nothing.
    if (!file.isEmpty())
        RunWaiting([sheet, &file] { sheet->LoadFrFile(file); });
}

void TExtEditorFrame::DoSave()
{
    TExtDocES* sheet = Sheet();
    if (!sheet)
        return;
    // A copy that is in use is refused with its path in the message before anything is saved;
    // SaveToDB also checks and asks.
    VerifyMls(!IsFileInUse(sheet->TempFile()), QStringLiteral("431\\FileInUsed"), {sheet->TempFile()});
    RunWaiting([sheet] { sheet->SaveContent(); });
}

void TExtEditorFrame::DoExport()
{
    TExtDocES* sheet = Sheet();
    if (!sheet || !QFileInfo::exists(sheet->TempFile()))
        RaiseBeep();
    // AskExportName gets the original name and the copy's path and asks through the callback; the
    // save dialog's filter follows the proposed name's extension.
    const QString file = AskExportName(sheet->GetOrigName(), sheet->TempFile(), [this](const QString& AProposed) {
        return GSaveFileAsker ? GSaveFileAsker(window(), AProposed)
                              : AskSaveFileName(window(), QString(), AProposed, FilterFor(AProposed));
    });
    if (!file.isEmpty())
        sheet->SaveToFile(file);
}

void RegisterExtEditorFrame()
{
    // Registers this frame as the one the editor creates for external-file pages.
    TEditorDM::RegisterFrame(efkExtFile, [](QWidget* APage) { return new TExtEditorFrame(APage); });
}
