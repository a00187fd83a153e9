#pragma once
// TbwLiteList: a light list of untyped item pointers with an optional sort
// order (kept on insertion, searched by bisection), items built from a
// variant, an item destructor, queue and stack use, iteration with early stop
// and a bag of named values. Not locked: one thread at a time.

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class TDynVars;

// Negative, 0 or positive as AItem1 sorts before, with or after AItem2.
using TListSortCompareFunc = std::function<int(void* AItem1, void* AItem2)>;
using TItemDestructor = std::function<void(void* AItem)>;
using TItemConstructor = std::function<void*(const QVariant& AItemData)>;
using TItemEnumFunc = std::function<void(void* AItem, void* AUserData, bool& AStop)>;

enum TSortHint { shUnknown, shIsSorted };

class TbwLiteList {
public:
    static constexpr int MaxListSize = 0x7FFFFFF;

    // Empty closures take the defaults: items compare by address; there is
    // no default destructor, so a list that owns its items needs one.
    explicit TbwLiteList(TListSortCompareFunc AItemCompFunc = {}, TItemDestructor AItemDestructor = {},
                         bool AOwnItem = false);
    ~TbwLiteList();
    TbwLiteList(const TbwLiteList&) = delete;
    TbwLiteList& operator=(const TbwLiteList&) = delete;

    // A destructor that deletes items of type T.
    template <class T>
    static TItemDestructor DeleteAs()
    {
        return [](void* AItem) { delete static_cast<T*>(AItem); };
    }
    // The default order: by address.
    static int ComparePointers(void* AItem1, void* AItem2);

    TListSortCompareFunc ItemCompFunc;
    TItemDestructor ItemDestructor;
    TItemConstructor ItemConstructor;
    TSortHint SortHint = shUnknown;
    bool OwnItem() const { return FOwnItem; }
    void SetOwnItem(bool AOwnItem);

    // Access --------------------------------------------------------------------
    void* Items(int AIndex) const;
    void SetItem(int AIndex, void* AItem);
    void* operator[](int AIndex) const { return Items(AIndex); }
    int Count() const { return FCount; }
    void SetCount(int ANewCount);
    int Capacity() const { return FCapacity; }
    void SetCapacity(int ANewCapacity);
    bool IsEmpty() const { return FCount == 0; }
    void* Last() const { return Items(FCount - 1); }

    // Search -------------------------------------------------------------------
    // The index of an item comparing equal to AItem, or -1; AInsPos gets the
    // position where AItem belongs (sorted list) or the found index / Count.
    int IndexOf(void* AItem, int* AInsPos = nullptr) const;
    int IndexOfData(const QVariant& AItemData, int* AInsPos = nullptr) const;
    bool FindItem(void* AItem, void** AOutItem = nullptr) const;
    bool FindItemData(const QVariant& AItemData, void** AOutItem = nullptr) const;

    // Adding -------------------------------------------------------------------
    int Add(void* AItem);
    int AddData(const QVariant& AItemData);
    // Copies ACount item pointers of ASrcList from AFromIndex (-1: to its end).
    void AddRange(const TbwLiteList& ASrcList, int AFromIndex = 0, int ACount = -1);
    void Insert(void* AItem, int APos);
    void* InsertData(const QVariant& AItemData, int APos);

    // Removing (Extract hands the item back, Delete to the destructor) ----------
    void* Extract(int AIndex);
    void* ExtractFirst();
    void* ExtractLast();
    void* ExtractItem(void* AItem);
    void* ExtractData(const QVariant& AItemData);
    void Delete(int AIndex);
    void DeleteFirst();
    void DeleteLast();
    bool DeleteItem(void* AItem);
    bool DeleteData(const QVariant& AItemData);

    // Queue and stack (unsorted lists only) -------------------------------------
    void Enqueue(void* AItem);
    void* EnqueueData(const QVariant& AItemData);
    void* Dequeue() { return ExtractFirst(); }
    void Push(void* AItem);
    void* PushData(const QVariant& AItemData);
    void* Pop() { return ExtractLast(); }

    // Order ------------------------------------------------------------------------
    // A given compare function replaces ItemCompFunc.
    void Sort(TListSortCompareFunc AItemCompFunc = {}, bool ASetSortHint = true);
    bool IsSorted(TListSortCompareFunc AItemCompFunc = {}, bool ASetSortHint = false);
    void Reverse(TSortHint ANewSortHint = shUnknown);
    void Exchange(int AIndex1, int AIndex2);
    void Move(int ACurIndex, int ANewIndex);

    // With AFreeItem every item, last first, goes to the destructor (a given
    // one replaces ItemDestructor). Count and capacity become 0.
    void Clear(bool AFreeItem = false, TItemDestructor AItemDestructor = {});
    // Removes nil items and trims the capacity to the count.
    void Pack();
    // Calls AFunc for each item (from the last with AReverse) until it sets
    // AStop; the number of items visited.
    int Iterate(const TItemEnumFunc& AFunc, void* AUserData = nullptr, bool AReverse = false) const;

    void* const* begin() const { return FItems.data(); }
    void* const* end() const { return FItems.data() + FCount; }

    TDynVars& DynProps();
    QVariant& DVV(const QString& AVarName);

private:
    void checkIndex(int AIndex) const;
    void grow();
    void requireCompare() const;
    void requireUnsorted() const;
    void freeItem(void* AItem);
    int compare(void* AItem1, void* AItem2) const { return ItemCompFunc(AItem1, AItem2); }
    void insertAt(int APos, void* AItem);
    void* buildItem(const QVariant& AItemData) const;
    void freeTemp(void* AItem) const;

    // Slots 0 .. FCapacity - 1 are usable; the vector may hold more, so that
    // the small growth steps do not copy the whole array each time.
    std::vector<void*> FItems;
    int FCapacity = 0;
    int FCount = 0;
    bool FOwnItem = false;
    std::unique_ptr<TDynVars> FDynProps;
};
