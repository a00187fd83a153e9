/*
 * The options dialog loads its controls from two config stores, the interface language from the
 * common resources and every other item from the open notebase, and OK writes them all back before
 * closing, while Cancel closes without writing. Colour choice goes through a replaceable hook and
 * falls back to the standard colour dialog. The monitor button copies the text of an action that
 * the editor module drives, and every click handler runs inside GuardCall.
 */
#include "shell/options/ui/tsAppOptFm.h"

#include <QAction>
#include <QColorDialog>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "ui_tsAppOptFm.h"

namespace {

// The config item names; SCurTrans is read and written in the common resources, the others in the
// notebase.
const char* const SCurTrans = "USR.CurTrans";
const char* const STrayIcon = "USR.TrayIcon";
const char* const SBgImgPos = "USR.BgImgPos";
const char* const SBgColor = "USR.BgColor";
const char* const SMaxCBSS = "USR.MaxCBSS";
const char* const SAutoCBMon = "USR.AutoCBMon";
// The business-code category of the background picture's positions.
constexpr int CatBgImgPos = 20;
// Used when the stored history size does not parse as a number.
constexpr int DefaultMaxCBSS = 4;

// Set by SetColorPicker; while empty, PickColor opens QColorDialog.
TAppOptForm::TColorPicker gColorPicker;

TSQLDatabase& NotebaseDB()
{
    TSQLDatabase* db = AppContext::MainDB();
    Verify(db != nullptr, "No notebase is open");
    return *db;
}

TSQLDatabase& ComResDB()
{
    TSQLDatabase* db = AppContext::ComResDB();
    Verify(db != nullptr, "The common resources are not open");
    return *db;
}

QVariant Item(TSQLDatabase& ADB, const char* AName, const QVariant& ADefault)
{
    return TSQLDataBaseHelper::GetCfgItem(ADB, QLatin1String(AName), ADefault);
}

// Booleans are kept as the templates hold them.
QString BoolText(bool AValue)
{
    return AValue ? QStringLiteral("True") : QStringLiteral("False");
}

// findData gives -1 for an unknown key, which leaves the combo with no selection.
void SelectKey(QComboBox* ACombo, const QString& AKey)
{
    ACombo->setCurrentIndex(ACombo->findData(AKey));
}

}  // namespace

// Returns the previous hook so a caller can put it back.
TAppOptForm::TColorPicker TAppOptForm::SetColorPicker(TColorPicker APicker)
{
    return std::exchange(gColorPicker, std::move(APicker));
}

// Red in the low byte, blue in the third: red 0x12, green 0x34, blue 0x56 give 0x563412.
int TAppOptForm::ColorToSetting(const QColor& AColor)
{
    return AColor.red() | (AColor.green() << 8) | (AColor.blue() << 16);
}

QColor TAppOptForm::SettingToColor(int AValue)
{
    // Only the low three bytes count; the default 0xFFFFFF gives white.
    return QColor(AValue & 0xFF, (AValue >> 8) & 0xFF, (AValue >> 16) & 0xFF);
}

TAppOptForm::TAppOptForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(std::make_unique<Ui::TAppOptForm>())
{
    FUi->setupUi(this);
    setWindowTitle(MlsInst()->Stdt(QStringLiteral("425\\Caption")));
    TransCtrls({FUi->pgcOptions, FUi->lblLang, FUi->cbxTrayIcon, FUi->lblBgColor, FUi->lblPosition,
                FUi->lblMaxCpSnapShot, FUi->cbxAutoStartMon, FUi->lblNeedReStart, FUi->btnOK, FUi->btnCancel});
    // The colour button shows only an icon, so it borrows the label's text as its accessible name.
    FUi->edtBgColor->setAccessibleName(FUi->lblBgColor->text());
    FillLanguageList(FUi->cbbLang, ComResDB());
    FillBizCodeList(FUi->cbbPosition, CatBgImgPos, ComResDB());
    LoadItems();

    // The button shows what its next click does, as the monitor's own action.
    FMonAction = new QAction(this);
    FMonAction->setObjectName(QStringLiteral("actStartStopMon"));
    connect(FMonAction, &QAction::changed, this, [this] { FUi->btnStartStopMon->setText(FMonAction->text()); });
    // Without the editor module there is no monitor to drive, so the button is disabled.
    if (TEditorDM* editor = EditorDM())
        editor->StartStopMonitor(FMonAction, true);
    else
        FUi->btnStartStopMon->setEnabled(false);

    connect(FUi->edtBgColor, &QToolButton::clicked, this, [this] { GuardCall([this] { PickColor(); }); });
    connect(FUi->btnStartStopMon, &QPushButton::clicked, this, [this] { GuardCall([this] { StartStopMon(); }); });
    // Saving runs first; if it throws, GuardCall stops the lambda before accept, so the dialog
    // stays open.
    connect(FUi->btnOK, &QPushButton::clicked, this, [this] {
        GuardCall([this] {
            SaveItems();
            accept();
        });
    });
    connect(FUi->btnCancel, &QPushButton::clicked, this, &TAppOptForm::reject);
}

TAppOptForm::~TAppOptForm() = default;

void TAppOptForm::LoadItems()
{
    TSQLDatabase& notebase = NotebaseDB();
    SelectKey(FUi->cbbLang, Item(ComResDB(), SCurTrans, QVariant()).toString().trimmed());
    FUi->cbxTrayIcon->setChecked(Item(notebase, STrayIcon, false).toBool());
    // A missing position defaults to key 1; an unknown key leaves the combo empty.
    SelectKey(FUi->cbbPosition, Item(notebase, SBgImgPos, 1).toString().trimmed());
    FBgColor = SettingToColor(Item(notebase, SBgColor, 0xFFFFFF).toInt());
    ShowColor();
    bool ok = false;
    // Parsed from the trimmed text, so "abc" falls back to 4, "25" is clamped to 10 and "0" to 1.
    int maxCBSS = Item(notebase, SMaxCBSS, DefaultMaxCBSS).toString().trimmed().toInt(&ok);
    if (!ok)
        maxCBSS = DefaultMaxCBSS;
    FUi->edtMaxCpSnapShot->setValue(std::clamp(maxCBSS, 1, 10));
    FUi->cbxAutoStartMon->setChecked(Item(notebase, SAutoCBMon, false).toBool());
}

void TAppOptForm::SaveItems()
{
    TSQLDatabase& notebase = NotebaseDB();
    // The language goes to the common resources; the other five items go to the notebase.
    TSQLDataBaseHelper::SetCfgItem(ComResDB(), QLatin1String(SCurTrans), FUi->cbbLang->currentData().toString());
    TSQLDataBaseHelper::SetCfgItem(notebase, QLatin1String(STrayIcon), BoolText(FUi->cbxTrayIcon->isChecked()));
    TSQLDataBaseHelper::SetCfgItem(notebase, QLatin1String(SBgImgPos), FUi->cbbPosition->currentData().toString());
    // Stored as decimal text of the 0x00BBGGRR number, so white becomes "16777215".
    TSQLDataBaseHelper::SetCfgItem(notebase, QLatin1String(SBgColor), QString::number(ColorToSetting(FBgColor)));
    TSQLDataBaseHelper::SetCfgItem(notebase, QLatin1String(SMaxCBSS), QString::number(FUi->edtMaxCpSnapShot->value()));
    TSQLDataBaseHelper::SetCfgItem(notebase, QLatin1String(SAutoCBMon), BoolText(FUi->cbxAutoStartMon->isChecked()));
}

void TAppOptForm::ShowColor()
{
    QPixmap swatch(48, 14);
    swatch.fill(FBgColor);
    FUi->edtBgColor->setIcon(QIcon(swatch));
    FUi->edtBgColor->setIconSize(swatch.size());
    // The hex name, e.g. "#FFFFFF", as the tooltip.
    FUi->edtBgColor->setToolTip(FBgColor.name().toUpper());
}

void TAppOptForm::PickColor()
{
    // An invalid colour from the hook or the dialog means Cancel and keeps the current colour.
    const QColor chosen =
        gColorPicker ? gColorPicker(this, FBgColor) : QColorDialog::getColor(FBgColor, this, FUi->lblBgColor->text());
    if (!chosen.isValid())
        return;
    FBgColor = chosen;
    ShowColor();
}

void TAppOptForm::StartStopMon()
{
    if (TEditorDM* editor = EditorDM())
        editor->StartStopMonitor(FMonAction);
}
