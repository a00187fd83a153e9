/*
 * Keeps a TDynVars bag on any QObject inside a hidden child object, which the lookups find by type
 * among the direct children and which Qt destroys with its parent. A tab's bag lives as a shared
 * pointer in the tab's data. Object references go in as QPointer values and read as null once the
 * object is gone.
 */
#include "common/ui/tree/bwDynProps.h"

#include <QTabBar>
#include <memory>

#include "common/base/bwExc.h"

namespace {

const char* const BagObjectName = "bwDynProps";

class TDynPropsHolder : public QObject {
public:
    explicit TDynPropsHolder(QObject* AOwner) : QObject(AOwner) { setObjectName(QLatin1String(BagObjectName)); }
    TDynVars Bag;
};

// The first direct child of the holder type holds the bag; lookups never create one.
TDynPropsHolder* HolderOf(const QObject* AObject)
{
    if (!AObject)
        return nullptr;
    for (QObject* child : AObject->children())
        if (auto* holder = dynamic_cast<TDynPropsHolder*>(child))
            return holder;
    return nullptr;
}

using TTabBag = std::shared_ptr<TDynVars>;

} // namespace

Q_DECLARE_METATYPE(TTabBag)
Q_DECLARE_METATYPE(QPointer<QObject>)

TDynVars& DynProps(QObject* AObject)
{
    Verify(AObject != nullptr, "DynProps of nil");
    TDynPropsHolder* holder = HolderOf(AObject);
    if (!holder)
        holder = new TDynPropsHolder(AObject);
    return holder->Bag;
}

bool HasDynProps(const QObject* AObject)
{
    const TDynPropsHolder* holder = HolderOf(AObject);
    // A bag that exists but holds no values counts as none.
    return holder && !holder->Bag.IsEmpty();
}

QVariant GetDVV(const QObject* AObject, const QString& AName)
{
    const TDynPropsHolder* holder = HolderOf(AObject);
    return holder ? holder->Bag.Value(AName) : QVariant();
}

void SetDVV(QObject* AObject, const QString& AName, const QVariant& AValue)
{
    DynProps(AObject).SetValue(AName, AValue);
}

TDynVars& TabDynProps(QTabBar* ATabBar, int AIndex)
{
    Verify(ATabBar && AIndex >= 0 && AIndex < ATabBar->count(), "Tab %d out of range", {AIndex});
    // Tab data of any other type gives a null pointer here and is replaced by a new bag. Copies of
    // the variant share one bag, so the returned reference stays valid while the tab keeps its
    // data.
    TTabBag bag = ATabBar->tabData(AIndex).value<TTabBag>();
    if (!bag) {
        bag = std::make_shared<TDynVars>();
        ATabBar->setTabData(AIndex, QVariant::fromValue(bag));
    }
    return *bag;
}

QVariant ObjectRefValue(QObject* AObject)
{
    return QVariant::fromValue(QPointer<QObject>(AObject));
}

QObject* ObjectRefOf(const QVariant& AValue)
{
    // Only a value stored by ObjectRefValue qualifies; any other variant gives nullptr.
    if (AValue.metaType() == QMetaType::fromType<QPointer<QObject>>())
        return AValue.value<QPointer<QObject>>().data();
    return nullptr;
}

void SetDVVObject(TDynVars& ABag, const QString& AName, QObject* AObject)
{
    ABag.SetValue(AName, ObjectRefValue(AObject));
}

QObject* DVVObject(const TDynVars& ABag, const QString& AName)
{
    return ObjectRefOf(ABag.Value(AName));
}
