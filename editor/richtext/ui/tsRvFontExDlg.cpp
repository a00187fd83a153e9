/*
 * Shows a font format in a modal dialog and, once the user confirms, turns the controls back into
 * a new format. Edit creates the dialog on the stack, fills each control from AFormat, and runs
 * it. If the user cancels, it returns at once and AFormat is untouched. If the user confirms, a
 * fresh QTextCharFormat is built only from the controls and replaces AFormat. The position list is
 * filled in the constructor. Its row indexes must match the enum values that Edit reads and
 * writes.
 */
#include "editor/richtext/ui/tsRvFontExDlg.h"

#include <QTextCharFormat>

#include "common/base/bwMlsText.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "ui_tsRvFontExDlg.h"

TRvFontExDlg::TRvFontExDlg(QWidget* AParent) : QDialog(AParent), FUi(std::make_unique<Ui::TRvFontExDlg>())
{
    FUi->setupUi(this);
    // The dialog, its two buttons and every label and check box are gathered so that one
    // TransCtrls call covers them all.
    QList<QObject*> captioned{this, FUi->btnOK, FUi->btnCancel};
    for (QLabel* l : findChildren<QLabel*>())
        captioned << l;
    for (QCheckBox* c : findChildren<QCheckBox*>())
        captioned << c;
    TransCtrls(captioned);
    // In the order of QTextCharFormat::VerticalAlignment's first three.
    for (const char* code : {"301\\0184", "301\\0185", "301\\0186"})
        FUi->cmbPosition->addItem(MlsText(QString::fromLatin1(code)));
}

TRvFontExDlg::~TRvFontExDlg() = default;

bool TRvFontExDlg::Edit(QWidget* AParent, QTextCharFormat& AFormat)
{
    TRvFontExDlg dialog(AParent);
    Ui::TRvFontExDlg& ui = *dialog.FUi;
    const QFont font = AFormat.font();
    ui.cmbFont->setCurrentFont(font);
    // A font sized only in pixels reports a negative point size, so the shown size is at least 1.
    // A size of 10.6 points shows as 11.
    ui.spnSize->setValue(qMax(1, qRound(font.pointSizeF())));
    ui.chkBold->setChecked(font.weight() >= QFont::Bold);
    ui.chkItalic->setChecked(font.italic());
    ui.chkUnderline->setChecked(font.underline());
    ui.chkStrikeOut->setChecked(font.strikeOut());
    ui.chkOverline->setChecked(font.overline());
    const int position = AFormat.verticalAlignment();
    // Normal, superscript and subscript are enum values 0, 1 and 2, the same as the list rows. Any
    // later alignment, such as AlignTop, shows as row 0, normal.
    ui.cmbPosition->setCurrentIndex(position <= QTextCharFormat::AlignSubScript ? position : 0);
    const bool percent = !AFormat.hasProperty(QTextFormat::FontLetterSpacingType) ||
                         AFormat.fontLetterSpacingType() == QFont::PercentageSpacing;
    // Only a positive percentage is shown as it is: 120 shows 120. An absolute spacing, or a
    // format without spacing (which reads 0), shows 100.
    ui.spnSpacing->setValue(percent && AFormat.fontLetterSpacing() > 0 ? qRound(AFormat.fontLetterSpacing()) : 100);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QTextCharFormat result;
    result.setFontFamilies({ui.cmbFont->currentFont().family()});
    result.setFontPointSize(ui.spnSize->value());
    // The weight collapses to two values. A weight at or above Bold is saved as Bold, and any
    // lighter one as Normal.
    result.setFontWeight(ui.chkBold->isChecked() ? QFont::Bold : QFont::Normal);
    result.setFontItalic(ui.chkItalic->isChecked());
    result.setFontUnderline(ui.chkUnderline->isChecked());
    result.setFontStrikeOut(ui.chkStrikeOut->isChecked());
    result.setFontOverline(ui.chkOverline->isChecked());
    // The row index is cast straight back to the enum, which relies on the order of the
    // constructor's three items.
    result.setVerticalAlignment(static_cast<QTextCharFormat::VerticalAlignment>(ui.cmbPosition->currentIndex()));
    // Spacing is always written as a percentage, so an absolute spacing in the old format is
    // replaced.
    result.setFontLetterSpacingType(QFont::PercentageSpacing);
    result.setFontLetterSpacing(ui.spnSpacing->value());
    AFormat = result;
    return true;
}
