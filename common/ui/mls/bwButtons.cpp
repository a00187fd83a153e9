/*
 * Implements the action-driven buttons. The tool buttons leave the action handling to
 * QToolButton's default action and only set their style. TbwButton copies the action's state
 * itself in ActionChanged, which runs when the action is set, when GlyphOnly changes and on each
 * QAction::changed.
 */
#include "bwButtons.h"

#include <QAction>

#include "common/ui/mls/bwAction.h"

TbwActionToolButton::TbwActionToolButton(QWidget* AParent)
    : QToolButton(AParent)
{
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void TbwActionToolButton::SetGlyphOnly(bool AValue)
{
    FGlyphOnly = AValue;
    // Switching back restores text beside the icon.
    setToolButtonStyle(AValue ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

TbwSpeedButton::TbwSpeedButton(QWidget* AParent)
    : TbwActionToolButton(AParent)
{
    setAutoRaise(true);
}

TbwArrowButton::TbwArrowButton(QWidget* AParent)
    : TbwActionToolButton(AParent)
{
    setPopupMode(QToolButton::MenuButtonPopup);
}

TbwButton::TbwButton(QWidget* AParent)
    : QPushButton(AParent)
{
    connect(this, &QPushButton::clicked, this, [this] {
        // FAction is a QPointer, so after the action is destroyed a click does nothing.
        if (FAction)
            FAction->trigger();
    });
}

void TbwButton::SetAction(QAction* AAction)
{
    if (FAction)
        disconnect(FAction, nullptr, this, nullptr);
    FAction = AAction;
    if (FAction)
        connect(FAction, &QAction::changed, this, &TbwButton::ActionChanged);
    ActionChanged();
}

void TbwButton::SetGlyphOnly(bool AValue)
{
    FGlyphOnly = AValue;
    ActionChanged();
}

void TbwButton::ActionChanged()
{
    if (!FAction)
        return;
    setText(FGlyphOnly ? QString() : FAction->text());
    setToolTip(FAction->toolTip());
    setEnabled(FAction->isEnabled());
    // Shows the button again only when the action had hidden it, so a button
    // not yet placed in a shown form is not turned into a window.
    if (!FAction->isVisible()) {
        FHiddenByAction = true;
        hide();
    } else if (FHiddenByAction) {
        FHiddenByAction = false;
        show();
    }
    setCheckable(FAction->isCheckable());
    setChecked(FAction->isChecked());
    QIcon icon = FAction->icon();
    if (const auto* action = qobject_cast<const TbwAction*>(FAction.data())) {
        const int index = action->ImageIndex();
        // With index 0 and two images, picture 0 is the normal look and picture 1 the disabled
        // one; with a single image the action's own icon is kept.
        if (index >= 0 && index + 1 < action->Images().size()) {
            icon = QIcon(action->Images().at(index));
            icon.addPixmap(action->Images().at(index + 1), QIcon::Disabled);
        }
    }
    setIcon(icon);
}
