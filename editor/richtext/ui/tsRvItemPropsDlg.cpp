/*
 * Edits either a picture's shown size or a table's frame in one modal dialog. Two static entry
 * points share it, and each hides the group it does not use. Each fills the spin boxes from the
 * given format and runs the dialog. Only on confirmation does it write the values back into that
 * same format, so properties the dialog does not show are kept. The constructor only sets up the
 * form and hands the captions to TransCtrls.
 */
#include "editor/richtext/ui/tsRvItemPropsDlg.h"

#include <QTextImageFormat>
#include <QTextTableFormat>

#include "common/ui/mls/bwMlsCtrls.h"
#include "ui_tsRvItemPropsDlg.h"

TRvItemPropsDlg::TRvItemPropsDlg(QWidget* AParent) : QDialog(AParent), FUi(std::make_unique<Ui::TRvItemPropsDlg>())
{
    FUi->setupUi(this);
    QList<QObject*> captioned{this, FUi->grpPicture, FUi->grpTable, FUi->btnOK, FUi->btnCancel};
    for (QLabel* l : findChildren<QLabel*>())
        captioned << l;
    TransCtrls(captioned);
}

TRvItemPropsDlg::~TRvItemPropsDlg() = default;

bool TRvItemPropsDlg::EditPicture(QWidget* AParent, QTextImageFormat& AFormat)
{
    TRvItemPropsDlg dialog(AParent);
    dialog.FUi->grpTable->hide();
    // A side without a set size reads 0 and so shows 0. The values are rounded to whole pixels.
    dialog.FUi->spnPicWidth->setValue(qRound(AFormat.width()));
    dialog.FUi->spnPicHeight->setValue(qRound(AFormat.height()));
    // Selecting the width's text makes the first keystroke replace it.
    dialog.FUi->spnPicWidth->selectAll();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // 0 leaves the side to the picture itself.
    auto side = [&](int AValue, QTextFormat::Property AProperty) {
        // This also clears the property for a negative value. The property is stored as a qreal,
        // as Qt's image width and height are.
        if (AValue > 0)
            AFormat.setProperty(AProperty, qreal(AValue));
        else
            AFormat.clearProperty(AProperty);
    };
    side(dialog.FUi->spnPicWidth->value(), QTextFormat::ImageWidth);
    side(dialog.FUi->spnPicHeight->value(), QTextFormat::ImageHeight);
    return true;
}

bool TRvItemPropsDlg::EditTable(QWidget* AParent, QTextTableFormat& AFormat)
{
    TRvItemPropsDlg dialog(AParent);
    dialog.FUi->grpPicture->hide();
    dialog.FUi->spnBorder->setValue(qRound(AFormat.border()));
    dialog.FUi->spnPadding->setValue(qRound(AFormat.cellPadding()));
    dialog.FUi->spnSpacing->setValue(qRound(AFormat.cellSpacing()));
    const QTextLength width = AFormat.width();
    // Only a percentage width is shown. A fixed or variable width shows 0.
    dialog.FUi->spnTableWidth->setValue(width.type() == QTextLength::PercentageLength ? qRound(width.rawValue()) : 0);
    dialog.FUi->spnBorder->selectAll();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    AFormat.setBorder(dialog.FUi->spnBorder->value());
    // The border style follows the width: a width of 0 gets no style, and 1 or more gets a solid
    // line.
    AFormat.setBorderStyle(dialog.FUi->spnBorder->value() > 0 ? QTextFrameFormat::BorderStyle_Solid
                                                              : QTextFrameFormat::BorderStyle_None);
    AFormat.setCellPadding(dialog.FUi->spnPadding->value());
    AFormat.setCellSpacing(dialog.FUi->spnSpacing->value());
    const int percent = dialog.FUi->spnTableWidth->value();
    // A width of 0 removes the frame width property altogether, so the table falls back to its
    // default width.
    if (percent > 0)
        AFormat.setWidth(QTextLength(QTextLength::PercentageLength, percent));
    else
        AFormat.clearProperty(QTextFormat::FrameWidth);
    return true;
}
