#include "common/ui/util/bwEnterAsTab.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace {

const char* const SNoEnterToTab = "NoEnterToTab";

bool MarkedNoEnterToTab(const QWidget* AControl)
{
    return AControl->property(SNoEnterToTab).toBool();
}

}  // namespace

void SetNoEnterToTab(QWidget* AControl, bool ANoEnterToTab)
{
    AControl->setProperty(SNoEnterToTab, ANoEnterToTab);
}

TbwEnterAsTab::TbwEnterAsTab(QObject* AParent) : QObject(AParent) {}

bool TbwEnterAsTab::KeepsEnter(const QWidget* AControl)
{
    const QWidget* window = AControl->window();
    if (MarkedNoEnterToTab(AControl) || MarkedNoEnterToTab(window))
        return true;
    // Qt's own dialogs take Enter as their answer: a typed file name is
    // chosen with it, not passed over.
    if (qobject_cast<const QFileDialog*>(window) || qobject_cast<const QInputDialog*>(window) ||
        qobject_cast<const QColorDialog*>(window) || qobject_cast<const QFontDialog*>(window))
        return true;
    if (qobject_cast<const QAbstractButton*>(AControl) || qobject_cast<const QAbstractItemView*>(AControl))
        return true;
    // An open menu takes the focus while it shows: Enter picks its item.
    if (qobject_cast<const QMenu*>(AControl))
        return true;
    // The viewport of a view or multi-line edit gets the key for its owner;
    // a part of a window (a docked panel) can opt out for all it holds.
    for (const QWidget* w = AControl; w && !w->isWindow(); w = w->parentWidget()) {
        if (MarkedNoEnterToTab(w))
            return true;
        if (qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
            return true;
        if (w != AControl && qobject_cast<const QAbstractItemView*>(w))
            return true;
    }
    return false;
}

bool TbwEnterAsTab::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AEvent->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(AEvent);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    if (key->modifiers() & ~(Qt::KeypadModifier))
        return false;
    auto* control = qobject_cast<QWidget*>(AWatched);
    // Only the focused control's own key counts (a combo box's edit stands
    // for its combo), not the copies its parents see.
    if (!control || !control->hasFocus())
        return false;
    if (KeepsEnter(control))
        return false;
    // A Tab key moves the focus the way the window orders its controls.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(control, &tab);
    return true;
}
