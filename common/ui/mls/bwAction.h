#pragma once
// The program's action: translates its caption and hint when built, and can
// take a distinct disabled picture from its image list (the picture right
// after its own).

#include <QAction>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <functional>

class TbwAction : public QAction {
    Q_OBJECT
    Q_PROPERTY(bool UseDisabledIcon READ UseDisabledIcon WRITE SetUseDisabledIcon)
    Q_PROPERTY(bool ClearAccel READ ClearAccel WRITE SetClearAccel)

public:
    explicit TbwAction(QObject* AParent = nullptr);
    // Caption and hint are text codes (or plain text); they are translated at
    // once (see Loaded). AClearAccel strips the accelerator from the caption.
    TbwAction(const QString& ACaption, const QString& AHint, QObject* AParent, bool AClearAccel = false);

    bool UseDisabledIcon() const { return FUseDisabledIcon; }
    void SetUseDisabledIcon(bool AValue);
    bool ClearAccel() const { return FClearAccel; }
    void SetClearAccel(bool AValue) { FClearAccel = AValue; }

    // The hint as given; the tool tip shows its translation.
    const QString& Hint() const { return FHint; }
    void SetHint(const QString& AHint);

    // Translates the current caption (Smpt when ClearAccel, else Stdt) and the
    // hint (always Smpt). Empty texts stay empty.
    void Loaded();

    // The image list and the index of this action's picture in it (-1: none).
    // The icon shows that picture; with UseDisabledIcon and a next picture in
    // the list, the next one is the disabled look.
    void SetImages(const QList<QPixmap>& AImages, int AImageIndex);
    const QList<QPixmap>& Images() const { return FImages; }
    int ImageIndex() const { return FImageIndex; }

private:
    void UpdateIcon();

    bool FUseDisabledIcon = false;
    bool FClearAccel = false;
    QString FHint;
    QList<QPixmap> FImages;
    int FImageIndex = -1;
};

// The action's picture as a two-look icon: when AAction is a TbwAction with
// UseDisabledIcon whose image index and the index after it are both in its
// image list, AGlyph becomes the icon with the normal and the disabled
// picture and 2 is returned. Otherwise 1, and AGlyph is left alone.
int CopyActionImage2(const QAction* AAction, QIcon& AGlyph);

class QAbstractButton;
// A push button that runs an action: it shows the action's caption, a click
// triggers it, and it follows the action's enabled state and each change of
// its caption (a caption set on the button afterwards stays until then).
void LinkButtonToAction(QAbstractButton* AButton, QAction* AAction);
// A dialog's action named AName with the caption of the code ACaption, run by
// AButton (when given) as LinkButtonToAction links them; AWork, when given, runs guarded
// like any other entry point.
TbwAction* AddButtonAction(QObject* AOwner, const char* AName, const char* ACaption, QAbstractButton* AButton,
                           std::function<void()> AWork);
