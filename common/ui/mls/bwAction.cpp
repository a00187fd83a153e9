/*
 * Implements the program's action and its button helpers. Caption and hint go through the text
 * service when an action is built. The icon is rebuilt from the image list whenever the list, the
 * index or the disabled-picture switch changes: UpdateIcon first asks CopyActionImage2 for a
 * two-look icon and otherwise falls back to the single picture. LinkButtonToAction and
 * AddButtonAction wire push buttons to actions; the latter creates the action owned by AOwner and
 * runs its work through GuardCall.
 */
#include "bwAction.h"

#include <QAbstractButton>

#include "common/base/bwExc.h"
#include "common/mls/bwMls.h"

TbwAction::TbwAction(QObject* AParent)
    : QAction(AParent)
{
}

TbwAction::TbwAction(const QString& ACaption, const QString& AHint, QObject* AParent, bool AClearAccel)
    : QAction(ACaption, AParent), FClearAccel(AClearAccel), FHint(AHint)
{
    // Translating at once means a caption and hint given as codes show as text from construction
    // on.
    Loaded();
}

void TbwAction::SetUseDisabledIcon(bool AValue)
{
    // An unchanged flag skips rebuilding the icon.
    if (FUseDisabledIcon == AValue)
        return;
    FUseDisabledIcon = AValue;
    UpdateIcon();
}

void TbwAction::SetHint(const QString& AHint)
{
    FHint = AHint;
    setToolTip(AHint);
}

void TbwAction::Loaded()
{
    const IMultiLangSupportPtr mls = MlsInst();
    // With no text service, caption and hint keep the text given, and the tool tip is not set here
    // at all.
    if (!mls)
        return;
    const QString caption = text();
    if (!caption.isEmpty())
        setText(FClearAccel ? mls->Smpt(caption) : mls->Stdt(caption, false));
    if (!FHint.isEmpty())
        setToolTip(mls->Smpt(FHint));
}

void TbwAction::SetImages(const QList<QPixmap>& AImages, int AImageIndex)
{
    FImages = AImages;
    FImageIndex = AImageIndex;
    UpdateIcon();
}

void TbwAction::UpdateIcon()
{
    QIcon icon;
    // A return of 2 means icon already holds the normal and disabled pictures. On 1 it is still
    // null, so the single picture is used when the index is in range; an index of -1 ends with no
    // icon.
    if (CopyActionImage2(this, icon) == 1 && FImageIndex >= 0 && FImageIndex < FImages.size())
        icon = QIcon(FImages.at(FImageIndex));
    setIcon(icon);
}

int CopyActionImage2(const QAction* AAction, QIcon& AGlyph)
{
    const auto* action = qobject_cast<const TbwAction*>(AAction);
    if (!action || !action->UseDisabledIcon())
        return 1;
    const QList<QPixmap>& images = action->Images();
    const int index = action->ImageIndex();
    // The picture after this one must exist: with 3 images, index 1 gives pictures 1 and 2, while
    // index 2 returns 1.
    if (index < 0 || index + 1 >= images.size())
        return 1;
    QIcon glyph;
    glyph.addPixmap(images.at(index), QIcon::Normal);
    glyph.addPixmap(images.at(index + 1), QIcon::Disabled);
    AGlyph = glyph;
    return 2;
}

void LinkButtonToAction(QAbstractButton* AButton, QAction* AAction)
{
    AButton->setText(AAction->text());
    AButton->setEnabled(AAction->isEnabled());
    QObject::connect(AButton, &QAbstractButton::clicked, AAction, &QAction::trigger);
    // QAction::changed fires for every enable, check and tip as well: the
    // caption is copied only when the action's own caption changed, so a
    // caption the form gave the button itself (a ">" glyph) stays.
    QObject::connect(AAction, &QAction::changed, AButton, [AAction, AButton, shown = AAction->text()]() mutable {
        AButton->setEnabled(AAction->isEnabled());
        if (AAction->text() == shown)
            return;
        shown = AAction->text();
        AButton->setText(shown);
    });
}

TbwAction* AddButtonAction(QObject* AOwner, const char* AName, const char* ACaption, QAbstractButton* AButton,
                           std::function<void()> AWork)
{
    auto* action = new TbwAction(QString::fromLatin1(ACaption), QString(), AOwner);
    action->setObjectName(QString::fromLatin1(AName));
    // Connected in AOwner's context, so the work no longer runs once the owner is destroyed; the
    // action itself is owned by AOwner too.
    if (AWork)
        QObject::connect(action, &QAction::triggered, AOwner, [AWork = std::move(AWork)] { GuardCall(AWork); });
    if (AButton)
        LinkButtonToAction(AButton, action);
    return action;
}
