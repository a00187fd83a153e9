/*
 * Fills the caller's TSaveDBFormRec, passed as P2, with the files the person chose: in smNewTKB
 * mode only a new kenbase file, otherwise the current tab decides between a package plus the new
 * kenbase to extract it into, or an existing kenbase file. Typed names go through the notebase's
 * NormBwFilename, which makes them absolute in a user folder with an extension, and the check
 * helpers write that normalised name back into the control before checking it. While linked, each
 * edit of the package name proposes a same-named .tkb in the user-data folder, and each change of
 * a kenbase name shows its .txs storage folder. A failed check keeps OKExecute from reaching
 * accept, so the record is only complete after an accepted dialog.
 */
#include "editor/tools/kbmanager/ui/tsSaveDBForm.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTabBar>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/ui/bwMsgBoxUi.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "store/notebase/tsNotebaseDM.h"
#include "ui_tsSaveDBForm.h"

namespace {

// Fails through Verify when no notebase instance exists; every name normalisation in this file
// depends on it.
TNotebaseDM& Notebase()
{
    TNotebaseDM* notebase = TNotebaseDM::Instance();
    Verify(notebase != nullptr, QStringLiteral("Verify Failed!"));
    return *notebase;
}

// The file kind's name: the filter's text before its "(".
QString FilterName(const QString& ACode)
{
    const QString filter = MlsText(ACode);
    // When the text has no "(", indexOf gives -1 and left(-1) keeps the whole trimmed text.
    return filter.left(filter.indexOf(QLatin1Char('('))).trimmed();
}

// Windows' reserved characters stay out of names too: kenbases travel to
// other systems inside packages.
bool ValidPathPart(const QString& AText, bool AFileName)
{
    // Control characters and these reserved ones are refused everywhere; "/", "\" and ":" are
    // refused only in a file name, so a folder part such as "C:/Data" still passes.
    static const QString reserved = QStringLiteral("*?\"<>|");
    for (const QChar c : AText)
        if (c.unicode() < 0x20 || reserved.contains(c) ||
            (AFileName && (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':'))))
            return false;
    return true;
}

// The external-storage folder shown for a kenbase file name: the folder the
// files will really go to, beside the real file the name gives.
void ShowTxs(const QString& AFileName, QLineEdit* AEdit)
{
    const QString name = AFileName.trimmed();
    if (name.isEmpty()) {
        AEdit->clear();
        return;
    }
    // Stays false when NormBwFilename throws, so a half-typed name just clears the storage field.
    bool folderFound = false;
    QString file;
    try {
        file = Notebase().NormBwFilename(name, QStringLiteral(".tkb"), udUserData, &folderFound);
    } catch (const std::exception&) {
        // While typing, a folder that is missing shows no storage folder.
    }
    if (!folderFound) {
        AEdit->clear();
        return;
    }
    const QFileInfo info(file);
    // For example, ".../Data/my.kb.tkb" has the complete base name "my.kb" and shows
    // ".../Data/my.kb.txs".
    AEdit->setText(QDir(info.path()).filePath(info.completeBaseName() + QStringLiteral(".txs")));
}

} // namespace

TSaveDBForm::TSaveDBForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(std::make_unique<Ui::TSaveDBForm>()), FFormRec(static_cast<TSaveDBFormRec*>(P2))
{
    // The record behind P2 is both input (SaveMode) and output, so the dialog cannot run without
    // one.
    Verify(FFormRec != nullptr, QStringLiteral("Verify Failed!"));
    FUi->setupUi(this);
    setWindowTitle(MlsText(QStringLiteral("401\\SelFile")));
    TransCtrls({FUi->pgcSrc, FUi->gpbSrcFile, FUi->gpbNewFile, FUi->lblTxsFullName, FUi->lblTxsFullName2,
                FUi->cbxRegAsReadonly, FUi->cbxRegAsReadonly2});
    FUi->lblKbdFile->setText(FilterName(QStringLiteral("434\\FLT_KBD")));
    FUi->lblMainFile->setText(FilterName(QStringLiteral("434\\FLT_TKB")));
    FUi->lblMainFile2->setText(FUi->lblMainFile->text());
    FUi->lblKbdFile->setBuddy(FUi->edtKbdFile);
    FUi->lblMainFile->setBuddy(FUi->cbbMainFile);
    FUi->lblMainFile2->setBuddy(FUi->cbbMainFile2);

    AddButtonAction(this, "actOK", "401\\actOk", FUi->btnOK, [this] { OKExecute(); });
    AddButtonAction(this, "actCancel", "401\\actCancel", FUi->btnCancel, [this] { reject(); });
    // The pickers' buttons show "..."; their hints name them.
    const auto picker = [this](const char* AName, const char* AHint, QAbstractButton* AButton,
                               std::function<void()> AWork) {
        auto* action = new TbwAction(QString(), QString::fromLatin1(AHint), this);
        action->setObjectName(QString::fromLatin1(AName));
        // GuardCall wraps each picker's work, so what it throws does not escape the action's slot.
        connect(action, &QAction::triggered, this, [AWork = std::move(AWork)] { GuardCall(AWork); });
        connect(AButton, &QAbstractButton::clicked, action, &QAction::trigger);
        AButton->setToolTip(action->toolTip());
        NameButtonByAction(AButton, action);
    };
    picker("actSelKBD", "406\\actPickdFileName", FUi->btnSelKBD, [this] { SelectKbd(); });
    picker("actSelTKB", "406\\actPickdFileName", FUi->btnSelTKB, [this] { SelectNewTkb(); });
    picker("actSelTKB2", "401\\SelFile", FUi->btnSelTKB2, [this] { SelectTkb2(); });

    connect(FUi->edtKbdFile, &QLineEdit::textChanged, this, [this] { KbdFileChanged(); });
    connect(FUi->cbbMainFile, &QComboBox::currentTextChanged, this,
            [this](const QString& AText) { ShowTxs(AText, FUi->edtTxsFullName); });
    connect(FUi->cbbMainFile2, &QComboBox::currentTextChanged, this,
            [this](const QString& AText) { ShowTxs(AText, FUi->edtTxsFullName2); });

    // Starts the new kenbase name with the notebase's default and shows its storage folder at
    // once.
    FUi->cbbMainFile->addItem(Notebase().DefDocbaseName(false));
    ShowTxs(FUi->cbbMainFile->currentText(), FUi->edtTxsFullName);
    // A new kenbase needs no source, so the source group, read-only boxes and tab bar are hidden.
    if (FFormRec->SaveMode == smNewTKB) {
        FUi->gpbSrcFile->hide();
        FUi->cbxRegAsReadonly->hide();
        FUi->cbxRegAsReadonly2->hide();
        FUi->pgcSrc->tabBar()->hide();
    }
    FUi->pgcSrc->setCurrentWidget(FUi->shtKbd);
    // The height follows what the mode shows; the designed width stays, or
    // the file boxes would shrink to a few letters of a path.
    resize(qMax(width(), sizeHint().width()), sizeHint().height());
}

TSaveDBForm::~TSaveDBForm() = default;

void TSaveDBForm::showEvent(QShowEvent* AEvent)
{
    TQuarnForm::showEvent(AEvent);
    if (FFormRec->SaveMode == smNewTKB)
        FUi->cbbMainFile->setFocus();
    else
        FUi->edtKbdFile->setFocus();
}

// Order matters: the folder check runs on the normalised name, and the name is written back before
// the character and existence checks, so the message is shown on what the person now sees.
QString TSaveDBForm::CheckNewFile(QComboBox* ACombo)
{
    QLineEdit* edit = ACombo->lineEdit();
    // A blank name would become the bare extension in the user folder.
    CheckNotEmptyMls(edit, QStringLiteral("401\\NeedInputFileName"));
    const QString typed = ACombo->currentText().trimmed();
    bool folderFound = false;
    const QString name = Notebase().NormBwFilename(typed, QStringLiteral(".tkb"), udUserData, &folderFound);
    // A folder the kernel cannot reach is said to be missing, whatever a
    // lexical reading of the name finds there.
    CheckInputMls(edit, folderFound, QStringLiteral("403\\FileNotExists"),
                  {QFileInfo(QDir::isAbsolutePath(typed) ? typed : name).path()});
    ACombo->setEditText(name);
    const QFileInfo info(name);
    CheckInputMls(edit, ValidPathPart(info.path(), false) && ValidPathPart(info.fileName(), true),
                  QStringLiteral("401\\InvalidPath"));
    // isSymLink also refuses a dangling link, for which exists() is false.
    CheckInputMls(edit, !info.exists() && !info.isSymLink(), QStringLiteral("403\\FileReSel"));
    return name;
}

// Accepts a QLineEdit or a QComboBox; for a combo its line edit is checked and the combo's edit
// text is rewritten.
QString TSaveDBForm::CheckExistingFile(QWidget* AEdit, const QString& AExt, int AUserDir)
{
    auto* line = qobject_cast<QLineEdit*>(AEdit);
    auto* combo = qobject_cast<QComboBox*>(AEdit);
    if (combo)
        line = combo->lineEdit();
    CheckNotEmptyMls(line, QStringLiteral("401\\NeedInputFileName"));
    const QString name = Notebase().NormBwFilename(line->text().trimmed(), AExt, TUserDir(AUserDir));
    if (combo)
        combo->setEditText(name);
    else
        line->setText(name);
    // A true answer from CheckFileNameEdit stops OK here through Abort.
    if (CheckFileNameEdit(line, true, true, true))
        Abort();
    return name;
}

void TSaveDBForm::OKExecute()
{
    if (FFormRec->SaveMode == smNewTKB) {
        FFormRec->DBFileName = CheckNewFile(FUi->cbbMainFile);
        FFormRec->KbdFileName.clear();
    } else if (FUi->pgcSrc->currentWidget() == FUi->shtKbd) {
        // Normalising the package's name must not rewrite the kenbase's.
        FKbdLinked = false;
        // The guard relinks even when a check aborts, so later package edits keep proposing a
        // kenbase name.
        const auto relink = qScopeGuard([this] { FKbdLinked = true; });
        FFormRec->KbdFileName = CheckExistingFile(FUi->edtKbdFile, QStringLiteral(".kbd"), udKbRel);
        FFormRec->DBFileName = CheckNewFile(FUi->cbbMainFile);
        FFormRec->RegAsReadOnly = FUi->cbxRegAsReadonly->isChecked();
    } else {
        FFormRec->DBFileName = CheckExistingFile(FUi->cbbMainFile2, QStringLiteral(".tkb"), udUserData);
        FFormRec->KbdFileName.clear();
        FFormRec->RegAsReadOnly = FUi->cbxRegAsReadonly2->isChecked();
    }
    accept();
}

void TSaveDBForm::SelectKbd()
{
    QString name;
    // The edit shows native separators; CheckExistingFile normalises the name again on OK.
    if (SelectOpenFile(name, MlsText(QStringLiteral("434\\FLT_KBD")), Notebase().GetUserDir(udKbRel)))
        FUi->edtKbdFile->setText(QDir::toNativeSeparators(name));
}

void TSaveDBForm::SelectNewTkb()
{
    const QString name = AskSaveFileName(this, QString(), Notebase().GetUserDir(udUserData),
                                         QtFileFilterOf(MlsText(QStringLiteral("434\\FLT_TKB"))));
    if (!name.isEmpty())
        FUi->cbbMainFile->setEditText(Notebase().NormBwFilename(name, QStringLiteral(".tkb"), udUserData));
}

void TSaveDBForm::SelectTkb2()
{
    QString name;
    if (SelectOpenFile(name, MlsText(QStringLiteral("434\\FLT_TKB")), Notebase().GetUserDir(udUserData)))
        FUi->cbbMainFile2->setEditText(name);
}

void TSaveDBForm::KbdFileChanged()
{
    if (!FKbdLinked)
        return;
    // For example, "D:/pkg/Law.kbd" proposes "Law.tkb" in the user-data folder; an empty base name
    // clears the combo instead.
    const QString base = QFileInfo(FUi->edtKbdFile->text().trimmed()).completeBaseName();
    FUi->cbbMainFile->setEditText(
        base.isEmpty() ? QString() : QDir(Notebase().GetUserDir(udUserData)).filePath(base + QStringLiteral(".tkb")));
}
