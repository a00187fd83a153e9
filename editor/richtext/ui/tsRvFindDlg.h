#pragma once
// TRvFindDlg: the modeless find and replace dialog of the rich-text editor.
// One dialog serves both: in find mode the replace row and buttons are
// hidden. It only collects what to look for; the frame that owns it does the
// searching on whichever editor is active when a button is pressed, so the
// dialog stays open while the user switches documents.

#include <QDialog>
#include <QTextDocument>
#include <memory>

namespace Ui {
class TRvFindDlg;
}

class TRvFindDlg : public QDialog {
    Q_OBJECT
public:
    explicit TRvFindDlg(QWidget* AParent);
    ~TRvFindDlg() override;

    // Shows the dialog (or brings it up) in find or replace mode with
    // AFindText, and the recent find texts as its list.
    void Present(bool AReplace, const QString& AFindText, const QStringList& AHistory);
    bool IsReplaceMode() const { return FReplace; }

    QString FindText() const;
    QString ReplaceText() const;
    // Match case, whole words and the direction as search flags.
    QTextDocument::FindFlags Flags() const;

signals:
    void FindNextClicked();
    void ReplaceClicked();
    void ReplaceAllClicked();

private:
    std::unique_ptr<Ui::TRvFindDlg> FUi;
    bool FReplace = false;
};
