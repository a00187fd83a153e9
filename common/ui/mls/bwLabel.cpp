/*
 * Implements the translating label: the captioned constructor runs Loaded, which replaces the
 * caption by its translation.
 */
#include "bwLabel.h"

#include "common/mls/bwMls.h"

TbwLabel::TbwLabel(QWidget* AParent)
    : QLabel(AParent)
{
}

TbwLabel::TbwLabel(const QString& ACaption, QWidget* AParent, bool AClearAccel)
    : QLabel(ACaption, AParent), FClearAccel(AClearAccel)
{
    Loaded();
}

void TbwLabel::Loaded()
{
    const IMultiLangSupportPtr mls = MlsInst();
    const QString caption = text();
    // With no text service or an empty caption, the text stays as given.
    if (!mls || caption.isEmpty())
        return;
    setText(FClearAccel ? mls->Smpt(caption) : mls->Stdt(caption, false));
}
