#pragma once
// Buttons driven by an action. They show the action's picture; a TbwAction's
// disabled picture (the next one in its image list) is shown while the
// action is disabled. GlyphOnly buttons show the picture without a caption.

#include <QPointer>
#include <QPushButton>
#include <QToolButton>

class QAction;

// A tool button showing an action; the base of the two below.
class TbwActionToolButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(bool GlyphOnly READ GlyphOnly WRITE SetGlyphOnly)

public:
    explicit TbwActionToolButton(QWidget* AParent = nullptr);
    void SetAction(QAction* AAction) { setDefaultAction(AAction); }
    bool GlyphOnly() const { return FGlyphOnly; }
    void SetGlyphOnly(bool AValue);

private:
    bool FGlyphOnly = false;
};

// A flat tool button showing an action.
class TbwSpeedButton : public TbwActionToolButton {
    Q_OBJECT

public:
    explicit TbwSpeedButton(QWidget* AParent = nullptr);
};

// A button with a drop-down arrow: the button part runs the action, the
// arrow opens the button's menu.
class TbwArrowButton : public TbwActionToolButton {
    Q_OBJECT

public:
    explicit TbwArrowButton(QWidget* AParent = nullptr);
};

// A push button bound to an action: follows its caption, hint, picture,
// enabled, visible and checked state, and triggers it when clicked. With a
// TbwAction whose image list holds a picture after its own, that picture is
// the disabled look whether or not the action asks for it.
class TbwButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(bool GlyphOnly READ GlyphOnly WRITE SetGlyphOnly)

public:
    explicit TbwButton(QWidget* AParent = nullptr);
    void SetAction(QAction* AAction);
    QAction* Action() const { return FAction; }
    bool GlyphOnly() const { return FGlyphOnly; }
    void SetGlyphOnly(bool AValue);

private:
    void ActionChanged();

    QPointer<QAction> FAction;
    bool FGlyphOnly = false;
    bool FHiddenByAction = false;
};
