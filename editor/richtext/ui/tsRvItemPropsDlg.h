#pragma once
// TRvItemPropsDlg: the properties of the item at the cursor of a rich-text
// editor: a picture's shown size, or a table's borders, padding, spacing
// and width. The dialog shows only the part for the item it edits.

#include <QDialog>
#include <memory>

class QTextImageFormat;
class QTextTableFormat;

namespace Ui {
class TRvItemPropsDlg;
}

class TRvItemPropsDlg : public QDialog {
    Q_OBJECT
public:
    // Each asks with a modal dialog and changes AFormat only when the user
    // confirms; the answer says whether it did.
    static bool EditPicture(QWidget* AParent, QTextImageFormat& AFormat);
    static bool EditTable(QWidget* AParent, QTextTableFormat& AFormat);

    ~TRvItemPropsDlg() override;

private:
    explicit TRvItemPropsDlg(QWidget* AParent);

    std::unique_ptr<Ui::TRvItemPropsDlg> FUi;
};
