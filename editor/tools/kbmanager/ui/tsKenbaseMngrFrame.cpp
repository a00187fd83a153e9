#include "editor/tools/kbmanager/ui/tsKenbaseMngrFrame.h"

#include <QApplication>
#include <QHeaderView>
#include <QStackedWidget>
#include <QStandardItemModel>

#include "common/base/bwExc.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "editor/framework/ui/tsOltpEditorFrame.h"
#include "editor/tools/kbmanager/tsKenbaseRegistry.h"
#include "editor/tools/kbmanager/ui/tsKbRegActions.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "ui_tsKenbaseMngrFrame.h"

namespace KR = KenbaseRegistry;

namespace {
constexpr int IdRole = Qt::UserRole + 1;
}

TKenbaseMngrFrame::TKenbaseMngrFrame(QWidget* AParent) : QWidget(AParent), FUi(std::make_unique<Ui::TKenbaseMngrFrame>())
{
    FUi->setupUi(this);
    TransCtrls({this, FUi->rdgDbOwner, FUi->lblName, FUi->lblEnName, FUi->lblVerName, FUi->lblBuildNo,
                FUi->lblVersion, FUi->lblThreshod, FUi->btnCalcBuildNo, FUi->btnSave});
    for (const auto& choice : KR::ThresholdChoices())
        FUi->cbbThreshod->addItem(choice.first, choice.second);

    FList = new QStandardItemModel(this);
    FList->setHorizontalHeaderLabels({MlsInst()->Smpt(QStringLiteral("401\\FC_NAME")),
                                      MlsInst()->Smpt(QStringLiteral("13\\FC_AUTHOR")),
                                      MlsInst()->Smpt(QStringLiteral("13\\FN_VERSION")).remove(QLatin1Char('&'))});
    FUi->dbgDBNav->setModel(FList);
    FUi->dbgDBNav->horizontalHeader()->setStretchLastSection(true);

    const QList<QRadioButton*> owners{FUi->rdgDbOwner0, FUi->rdgDbOwner1, FUi->rdgDbOwner2, FUi->rdgDbOwner3};
    for (QRadioButton* radio : owners)
        connect(radio, &QRadioButton::toggled, this, [this](bool AOn) {
            if (AOn)
                GuardCall([this] { LoadList(); });
        });
    connect(FUi->dbgDBNav->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { GuardCall([this] { SyncDetail(); }); });

    const auto edits = {qMakePair(FUi->edtName, QStringLiteral("FC_NAME")),
                        qMakePair(FUi->edtEnName, QStringLiteral("FC_NAME2")),
                        qMakePair(FUi->edtVerName, QStringLiteral("FC_VERNAME"))};
    for (const auto& [edit, field] : edits)
        connect(edit, &QLineEdit::textEdited, this,
                [this, field = field](const QString& AText) { FieldChanged(field, AText); });
    connect(FUi->cbbThreshod, &QComboBox::activated, this,
            [this](int AIndex) { FieldChanged(QStringLiteral("FN_ESTHRESHOD"), FUi->cbbThreshod->itemData(AIndex)); });
    connect(FUi->btnCalcBuildNo, &QToolButton::clicked, this, [this] { GuardCall([this] { CalcBuildNo(); }); });
    connect(FUi->btnSave, &QPushButton::clicked, this, [this] { GuardCall([this] { DataSave(); }); });

    FUi->rdgDbOwner0->setChecked(true);
    new TKbRegActions(this);
}

TKenbaseMngrFrame::~TKenbaseMngrFrame() = default;

TSQLDatabase& TKenbaseMngrFrame::Notebase() const
{
    TNotebaseDM* notebase = TNotebaseDM::Instance();
    Verify(notebase != nullptr && notebase->Docbase() != nullptr,
           QStringLiteral("TKenbaseMngrFrame: no open notebase"));
    return *notebase->Docbase();
}

int TKenbaseMngrFrame::Owner() const
{
    const QList<QRadioButton*> owners{FUi->rdgDbOwner0, FUi->rdgDbOwner1, FUi->rdgDbOwner2, FUi->rdgDbOwner3};
    for (int i = 0; i < owners.size(); ++i)
        if (owners.at(i)->isChecked())
            return i + 1;
    return kboOthers;
}

qint64 TKenbaseMngrFrame::CurrentId() const
{
    return FRow.IsEmpty() ? 0 : FRow.Value(QStringLiteral("FN_DBSID")).toLongLong();
}

void TKenbaseMngrFrame::LoadList()
{
    // The edits of the row shown so far are kept before the list changes.
    DataSave();
    FList->removeRows(0, FList->rowCount());
    for (const TDynVars& row : KR::LoadRows(Notebase(), Owner())) {
        auto* name = new QStandardItem(row.Value(QStringLiteral("FC_NAME")).toString());
        name->setData(row.Value(QStringLiteral("FN_DBSID")), IdRole);
        FList->appendRow({name, new QStandardItem(row.Value(QStringLiteral("FC_AUTHOR")).toString()),
                          new QStandardItem(KR::VersionText(row.Value(QStringLiteral("FN_VERSION"))))});
    }
    if (FList->rowCount() > 0)
        FUi->dbgDBNav->setCurrentIndex(FList->index(0, 0));
    SyncDetail();
}

void TKenbaseMngrFrame::ReloadAndLocate(qint64 AId)
{
    DataSave();
    FRow = TDynVars();
    const int owner = AId ? KR::LoadRow(Notebase(), AId).Value(QStringLiteral("FN_KBOWNER")).toInt() : 0;
    const QList<QRadioButton*> owners{FUi->rdgDbOwner0, FUi->rdgDbOwner1, FUi->rdgDbOwner2, FUi->rdgDbOwner3};
    if (owner >= kboOthers && owner <= kboNotebase && owner != Owner())
        owners.at(owner - 1)->setChecked(true);
    else
        LoadList();
    for (int r = 0; AId && r < FList->rowCount(); ++r)
        if (FList->item(r, 0)->data(IdRole).toLongLong() == AId)
            FUi->dbgDBNav->setCurrentIndex(FList->index(r, 0));
}

void TKenbaseMngrFrame::SyncDetail()
{
    const QModelIndex current = FUi->dbgDBNav->currentIndex();
    const qint64 id = current.isValid() ? current.siblingAtColumn(0).data(IdRole).toLongLong() : 0;
    if (id == CurrentId() && id != 0)
        return;
    // Moving away saves without asking.
    DataSave();
    FRow = id ? KR::LoadRow(Notebase(), id) : TDynVars();
    FModified = false;
    FNeedSyncToTkb = false;
    FLoading = true;
    FUi->edtName->setText(FRow.Value(QStringLiteral("FC_NAME")).toString());
    FUi->edtEnName->setText(FRow.Value(QStringLiteral("FC_NAME2")).toString());
    FUi->edtVerName->setText(FRow.Value(QStringLiteral("FC_VERNAME")).toString());
    const QVariant build = FRow.Value(QStringLiteral("FN_BUILDNUM"));
    FUi->edtBuildNo->setText(SqlIsNull(build) ? QString() : build.toString());
    FUi->edtVersion->setText(KR::VersionText(FRow.Value(QStringLiteral("FN_VERSION"))));
    FUi->cbbThreshod->setCurrentIndex(FUi->cbbThreshod->findData(FRow.Value(QStringLiteral("FN_ESTHRESHOD"))));
    FLoading = false;
    UpdateEditState();
}

void TKenbaseMngrFrame::UpdateEditState()
{
    const bool bound = !FRow.IsEmpty();
    const QVariant ro = FRow.Value(QStringLiteral("FB_READONLY"));
    FTotalReadOnly = !bound || (!SqlIsNull(ro) && ro.toBool());
    for (QLineEdit* edit : {FUi->edtName, FUi->edtEnName, FUi->edtVerName})
        edit->setReadOnly(FTotalReadOnly);
    // The threshold stays open for a kenbase registered read-only.
    FUi->cbbThreshod->setEnabled(bound && Owner() != kboPublished);
    FUi->btnSave->setEnabled(bound);
}

void TKenbaseMngrFrame::FieldChanged(const QString& AField, const QVariant& AValue)
{
    if (FLoading || FRow.IsEmpty())
        return;
    FRow.SetValue(AField, AValue);
    FModified = true;
    if (KR::FieldNeedsKbSync(AField))
        FNeedSyncToTkb = true;
}

void TKenbaseMngrFrame::CalcBuildNo()
{
    const int owner = FRow.Value(QStringLiteral("FN_KBOWNER")).toInt();
    if (FRow.IsEmpty() || FTotalReadOnly || (owner != kboOthers && owner != kboOwn))
        RaiseBeep();
    const qint64 next = KR::NextBuildNo(Notebase(), FRow.Value(QStringLiteral("FG_DBGUID")).toString());
    FieldChanged(QStringLiteral("FN_BUILDNUM"), next);
    FUi->edtBuildNo->setText(QString::number(next));
}

void TKenbaseMngrFrame::DataSave()
{
    if (!FModified || FRow.IsEmpty())
        return;
    if (KR::SaveRow(*TNotebaseDM::Instance(), FRow, FNeedSyncToTkb))
        FNeedSyncToTkb = false;
    FModified = false;
    // The list shows the saved name and version.
    for (int r = 0; r < FList->rowCount(); ++r)
        if (FList->item(r, 0)->data(IdRole).toLongLong() == CurrentId()) {
            FList->item(r, 0)->setText(FRow.Value(QStringLiteral("FC_NAME")).toString());
            FList->item(r, 2)->setText(KR::VersionText(FRow.Value(QStringLiteral("FN_VERSION"))));
        }
}

TKenbaseMngrES::TKenbaseMngrES(QWidget* AOwner) : TEditorSheet(AOwner), FFrame(new TKenbaseMngrFrame)
{
    SetEditor(FFrame);
}

void RegisterKenbaseMngrSheet()
{
    TOltpEditorFrame::RegisterSheet(41, [](QStackedWidget* APages) { return new TKenbaseMngrES(APages); });
}
