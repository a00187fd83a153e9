#pragma once
// The program's label: translates its caption when built. Its hint is left
// as given.

#include <QLabel>

class TbwLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool ClearAccel READ ClearAccel WRITE SetClearAccel)

public:
    explicit TbwLabel(QWidget* AParent = nullptr);
    // ACaption is a text code (or plain text), translated at once.
    TbwLabel(const QString& ACaption, QWidget* AParent, bool AClearAccel = false);

    bool ClearAccel() const { return FClearAccel; }
    void SetClearAccel(bool AValue) { FClearAccel = AValue; }

    // Translates the current caption: Smpt when ClearAccel, else Stdt.
    void Loaded();

private:
    bool FClearAccel = false;
};
