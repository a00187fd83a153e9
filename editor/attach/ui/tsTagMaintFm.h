#pragma once
// The tag dialog: the node's tags picked with check boxes from the
// notebase's tag list (TB_KENTAG), and that list maintained in a grid.

#include <QList>
#include <QPointer>
#include <QString>
#include <memory>

#include "common/ui/forms/bwForms.h"

class QAction;
class QCheckBox;
class TMemTableEh;
class TMemTableModel;
class TTagDriver;
namespace Ui {
class TTagMaintForm;
}

// The dialog's parameter record: tag names separated by ";" on the way in
// and out.
struct TTagMaintFormRec {
    QString TagList;
};

class TTagMaintForm : public TQuarnForm {
    Q_OBJECT
public:
    // P2 points to a TTagMaintFormRec (or is nil).
    explicit TTagMaintForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TTagMaintForm() override;

    // The checked tags in list order: as ids ";3;7;" or as names "a;b";
    // empty when none is checked.
    QString GetCheckedTags(bool AAsIds) const;
    QList<QCheckBox*> TagBoxes() const;
    TMemTableEh* Table() const { return FTable.get(); }
    QAction* Action(const QString& AName) const;
    const QString& OrigIds() const { return FOrigIds; }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void FillTagBoxes(const QString& AIds);
    void LayoutBoxes();
    void PageChanged(int AIndex);
    void UpdateActions();
    void AddTag();
    void DeleteTag();
    void PostPending();

    std::unique_ptr<Ui::TTagMaintForm> FUi;
    TTagMaintFormRec* FFormRec = nullptr;
    QString FOrigIds;
    QList<QPointer<QCheckBox>> FTagEdtrs;
    std::unique_ptr<TMemTableEh> FTable;
    std::unique_ptr<TTagDriver> FDriver;
    TMemTableModel* FModel = nullptr;
    QList<QAction*> FActions;
    qint64 FFocTagId = 0;
    int FPageIndex = 0;
    bool FSwitchingBack = false;
};

// Shows the tag dialog over AOwner with ATagList ("a;b", "；" and line
// breaks taken as ";"); on OK ATagList takes the checked names and true is
// returned. Names not in the tag list yet are added to it as the dialog opens.
bool EditTagList(QWidget* AOwner, QString& ATagList);
