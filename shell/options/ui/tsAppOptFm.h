#pragma once
// The options dialog: the interface language (kept in the common resources)
// and the tray, background and clipboard-history settings (kept in the
// notebase). OK writes them all; none is applied at once: the language and
// the background at the next start, the others when next used.

#include <QColor>
#include <memory>

#include "common/ui/forms/bwForms.h"

namespace Ui {
class TAppOptForm;
}

class TAppOptForm : public TQuarnForm {
    Q_OBJECT
public:
    explicit TAppOptForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TAppOptForm() override;

    // Tests answer the colour picker through this hook: it gets the current
    // colour and returns the chosen one (invalid for Cancel).
    using TColorPicker = std::function<QColor(QWidget* AParent, const QColor& ACurrent)>;
    static TColorPicker SetColorPicker(TColorPicker APicker);

    // A colour as the settings keep it (0x00BBGGRR) and back.
    static int ColorToSetting(const QColor& AColor);
    static QColor SettingToColor(int AValue);

private:
    void LoadItems();
    void SaveItems();
    void PickColor();
    void ShowColor();
    void StartStopMon();

    std::unique_ptr<Ui::TAppOptForm> FUi;
    QColor FBgColor;
    QAction* FMonAction = nullptr;
};
