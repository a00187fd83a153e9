/*
 * Supplies the per-control translator that the text service calls for each control handed to
 * TransCtrls. It dispatches by widget type to tab, tree-header, radio-group or caption-and-hint
 * translation. TransCtrls installs it on first use, then passes the list to the current service.
 */
#include "bwMlsCtrls.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>

#include "common/mls/bwMls.h"

namespace {

template <typename TTabs>
void TranslateTabs(TTabs* ATabs, IMultiLangSupport& AMls)
{
    for (int i = 0; i < ATabs->count(); ++i) {
        ATabs->setTabText(i, AMls.Stdt(ATabs->tabText(i), false));
        ATabs->setTabToolTip(i, AMls.Smpt(ATabs->tabToolTip(i)));
    }
}

void TranslateTreeHeader(QTreeView* ATree, IMultiLangSupport& AMls)
{
    QAbstractItemModel* model = ATree->model();
    if (!model)
        return;
    // Only the display-role horizontal headers of the model's top-level columns are replaced.
    for (int col = 0; col < model->columnCount(); ++col) {
        const QString text = model->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
        model->setHeaderData(col, Qt::Horizontal, AMls.Smpt(text), Qt::DisplayRole);
    }
}

bool TranslateRadioGroup(QGroupBox* ABox, IMultiLangSupport& AMls)
{
    // Radio buttons anywhere below the box count, not only direct children. A box without any
    // returns false, so the caller treats it as an ordinary group box.
    const QList<QRadioButton*> items = ABox->findChildren<QRadioButton*>();
    if (items.isEmpty())
        return false;
    ABox->setTitle(AMls.Smpt(ABox->title()));
    for (QRadioButton* item : items)
        item->setText(AMls.Stdt(item->text(), false));
    return true;
}

void TranslateCaptionAndHint(QWidget* ACtrl, IMultiLangSupport& AMls)
{
    // Label is tested before button and group box. A widget matching none of these and not a
    // window or dock keeps its caption; only its hint is translated.
    if (auto* label = qobject_cast<QLabel*>(ACtrl))
        label->setText(AMls.Smpt(label->text()));
    else if (auto* button = qobject_cast<QAbstractButton*>(ACtrl))
        button->setText(AMls.Smpt(button->text()));
    else if (auto* box = qobject_cast<QGroupBox*>(ACtrl))
        box->setTitle(AMls.Smpt(box->title()));
    else if (ACtrl->isWindow() || qobject_cast<QDockWidget*>(ACtrl))
        // A title bar takes no accelerator, so the mark would show.
        ACtrl->setWindowTitle(StripAccel(AMls.Smpt(ACtrl->windowTitle())));
    if (!ACtrl->toolTip().isEmpty())
        ACtrl->setToolTip(AMls.Smpt(ACtrl->toolTip()));
}

}  // namespace

bool TranslateCtrl(QObject* ACtrl, IMultiLangSupport& AMls)
{
    auto* widget = qobject_cast<QWidget*>(ACtrl);
    if (!widget)
        return false;
    // For tab widgets and tab bars only the tabs are translated, not the widget's own hint.
    if (auto* tabs = qobject_cast<QTabWidget*>(widget))
        TranslateTabs(tabs, AMls);
    else if (auto* bar = qobject_cast<QTabBar*>(widget))
        TranslateTabs(bar, AMls);
    else if (auto* tree = qobject_cast<QTreeView*>(widget))
        TranslateTreeHeader(tree, AMls);
    else if (auto* box = qobject_cast<QGroupBox*>(widget); !box || !TranslateRadioGroup(box, AMls))
        TranslateCaptionAndHint(widget, AMls);
    // Every widget counts as handled, even one whose type has nothing to translate.
    return true;
}

void InstallMlsCtrlTranslator()
{
    SetMlsCtrlTranslator(TranslateCtrl);
}

void TransCtrls(const QList<QObject*>& ACtrls)
{
    // The translator is installed only when none is set, so one set elsewhere stays.
    if (!MlsCtrlTranslator())
        InstallMlsCtrlTranslator();
    // Without a current text service nothing is translated.
    if (const IMultiLangSupportPtr mls = MlsInst())
        mls->TransCtrls(ACtrls);
}
