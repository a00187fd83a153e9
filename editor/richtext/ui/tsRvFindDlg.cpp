/*
 * A non-modal find and replace dialog. Present sets it up for finding or replacing, reloads the
 * history and shows it. FindText, ReplaceText and Flags read the user's choices in the form
 * QTextDocument searching takes. The buttons are wired to FindNextClicked, ReplaceClicked and
 * ReplaceAllClicked; Cancel rejects the dialog.
 */
#include "editor/richtext/ui/tsRvFindDlg.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "common/base/bwMlsText.h"
#include "common/mls/bwMls.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "ui_tsRvFindDlg.h"

TRvFindDlg::TRvFindDlg(QWidget* AParent) : QDialog(AParent), FUi(std::make_unique<Ui::TRvFindDlg>())
{
    FUi->setupUi(this);
    setModal(false);
    setObjectName(QStringLiteral("RvFindDlg"));
    // Captions are translated for the labels, the direction group and every button except the
    // radio buttons.
    QList<QObject*> captioned{FUi->grpDirection};
    for (QLabel* l : findChildren<QLabel*>())
        captioned << l;
    for (QAbstractButton* b : findChildren<QAbstractButton*>())
        if (!qobject_cast<QRadioButton*>(b))
            captioned << b;
    TransCtrls(captioned);
    FUi->cbbFindText->setProperty("NoEnterToTab", true);
    FUi->edtReplaceText->setProperty("NoEnterToTab", true);
    // The three action buttons are enabled only while the find text is non-empty. The check also
    // runs once at the end of the constructor, so the starting state matches.
    auto emptyFind = [this] {
        const bool empty = FUi->cbbFindText->currentText().isEmpty();
        FUi->btnFindNext->setEnabled(!empty);
        FUi->btnReplace->setEnabled(!empty);
        FUi->btnReplaceAll->setEnabled(!empty);
    };
    connect(FUi->cbbFindText, &QComboBox::editTextChanged, this, emptyFind);
    connect(FUi->btnFindNext, &QPushButton::clicked, this, &TRvFindDlg::FindNextClicked);
    connect(FUi->btnReplace, &QPushButton::clicked, this, &TRvFindDlg::ReplaceClicked);
    connect(FUi->btnReplaceAll, &QPushButton::clicked, this, &TRvFindDlg::ReplaceAllClicked);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    emptyFind();
}

TRvFindDlg::~TRvFindDlg() = default;

void TRvFindDlg::Present(bool AReplace, const QString& AFindText, const QStringList& AHistory)
{
    FReplace = AReplace;
    // The title is the message text with its accelerator mark removed. The replace-only widgets
    // are hidden for a plain find.
    setWindowTitle(StripAccel(MlsText(QString::fromLatin1(AReplace ? "301\\1172" : "301\\1171"))));
    for (QWidget* w : {static_cast<QWidget*>(FUi->lblReplaceText), static_cast<QWidget*>(FUi->edtReplaceText),
                       static_cast<QWidget*>(FUi->btnReplace), static_cast<QWidget*>(FUi->btnReplaceAll)})
        w->setVisible(AReplace);
    // The history is reloaded on each call. The given text is then put in the edit and selected,
    // so typing replaces it.
    FUi->cbbFindText->clear();
    FUi->cbbFindText->addItems(AHistory);
    FUi->cbbFindText->setEditText(AFindText);
    adjustSize();
    show();
    raise();
    activateWindow();
    FUi->cbbFindText->setFocus(Qt::OtherFocusReason);
    FUi->cbbFindText->lineEdit()->selectAll();
}

QString TRvFindDlg::FindText() const
{
    return FUi->cbbFindText->currentText();
}

QString TRvFindDlg::ReplaceText() const
{
    return FUi->edtReplaceText->text();
}

QTextDocument::FindFlags TRvFindDlg::Flags() const
{
    // Up adds FindBackward; the other direction adds nothing, since searching forward is
    // QTextDocument's default.
    QTextDocument::FindFlags flags;
    if (FUi->chkMatchCase->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    if (FUi->chkWholeWord->isChecked())
        flags |= QTextDocument::FindWholeWords;
    if (FUi->rbUp->isChecked())
        flags |= QTextDocument::FindBackward;
    return flags;
}
