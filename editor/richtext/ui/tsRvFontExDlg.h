#pragma once
// TRvFontExDlg: the advanced font dialog of the rich-text editor: font name
// and size, the effects (bold, italic, underline, strike-out, overline), the
// position (normal, superscript, subscript) and the character spacing.

#include <QDialog>
#include <memory>

class QTextCharFormat;

namespace Ui {
class TRvFontExDlg;
}

class TRvFontExDlg : public QDialog {
    Q_OBJECT
public:
    // Shows AFormat in a modal dialog. On confirmation AFormat becomes the
    // properties the dialog sets (to merge into the text) and the answer is
    // true; on cancel it is left alone and the answer is false.
    static bool Edit(QWidget* AParent, QTextCharFormat& AFormat);

    ~TRvFontExDlg() override;

private:
    explicit TRvFontExDlg(QWidget* AParent);

    std::unique_ptr<Ui::TRvFontExDlg> FUi;
};
