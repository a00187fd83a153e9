/*
 * Implements a growable list of untyped pointers. A std::vector provides the slots, and FCount
 * counts the ones in use. One compare function drives searching, finding and sorting; by default
 * it orders items by address. When SortHint says the list is sorted, IndexOf uses binary search
 * and Add inserts at the position it finds, which keeps the order. The *Data variants build a
 * temporary search key from a QVariant with ItemConstructor and free it with ItemDestructor.
 * Extract only removes an item, Delete also frees it, and the destructor frees what is left only
 * when the list owns its items.
 */
#include "common/util/bwLiteList.h"

#include <algorithm>
#include <functional>

#include "common/base/bwDynVars.h"
#include "common/base/bwExc.h"

namespace {
const char* const SIndexOutOfRange = "Index Out of Range";
const char* const SNoCompareFunc = "必须指定比较函数";
const char* const SNoItemDestructor = "请指定Item释放方法";

[[noreturn]] void raiseAssertion(const char* AText)
{
    throw EAssertionFailed(QString::fromUtf8(AText));
}
}  // namespace

int TbwLiteList::ComparePointers(void* AItem1, void* AItem2)
{
    // std::less gives a total order over pointers even where the built-in < between unrelated
    // pointers is unspecified, so address order can drive sorting and binary search.
    std::less<void*> less;
    if (less(AItem1, AItem2))
        return -1;
    return less(AItem2, AItem1) ? 1 : 0;
}

TbwLiteList::TbwLiteList(TListSortCompareFunc AItemCompFunc, TItemDestructor AItemDestructor, bool AOwnItem)
    : ItemCompFunc(AItemCompFunc ? std::move(AItemCompFunc) : TListSortCompareFunc(&ComparePointers)),
      ItemDestructor(std::move(AItemDestructor))
{
    // Asking for ownership without a destructor raises here, so a list that is constructed owning
    // its items has a way to free them.
    SetOwnItem(AOwnItem);
}

TbwLiteList::~TbwLiteList()
{
    // Items are freed from the last to the first, and null slots are skipped; a list that does not
    // own its items leaves them to the caller.
    if (FOwnItem && ItemDestructor)
        for (int i = FCount - 1; i >= 0; --i)
            if (FItems[i])
                ItemDestructor(FItems[i]);
}

void TbwLiteList::SetOwnItem(bool AOwnItem)
{
    if (AOwnItem && !ItemDestructor)
        raiseAssertion(SNoItemDestructor);
    FOwnItem = AOwnItem;
}

void TbwLiteList::checkIndex(int AIndex) const
{
    // Only counted slots are valid; spare capacity beyond FCount is out of range.
    if (AIndex < 0 || AIndex >= FCount)
        raiseAssertion(SIndexOutOfRange);
}

void TbwLiteList::requireCompare() const
{
    if (!ItemCompFunc)
        raiseAssertion(SNoCompareFunc);
}

void TbwLiteList::requireUnsorted() const
{
    Verify(SortHint != shIsSorted, QStringLiteral("Invalid Status"));
}

void TbwLiteList::freeItem(void* AItem)
{
    // Null items are passed over. Any other item needs a destructor, whether or not the list owns
    // items, because Delete always frees.
    if (!AItem)
        return;
    if (!ItemDestructor)
        raiseAssertion(SNoItemDestructor);
    ItemDestructor(AItem);
}

void* TbwLiteList::buildItem(const QVariant& AItemData) const
{
    Verify(static_cast<bool>(ItemConstructor), QStringLiteral("TbwLiteList: no item constructor"));
    return ItemConstructor(AItemData);
}

void TbwLiteList::freeTemp(void* AItem) const
{
    // Unlike freeItem this never raises, since it also runs while an exception from IndexOf is
    // propagating.
    if (AItem && ItemDestructor)
        ItemDestructor(AItem);
}

// Access ----------------------------------------------------------------------

void* TbwLiteList::Items(int AIndex) const
{
    checkIndex(AIndex);
    return FItems[AIndex];
}

void TbwLiteList::SetItem(int AIndex, void* AItem)
{
    checkIndex(AIndex);
    FItems[AIndex] = AItem;
}

void TbwLiteList::SetCapacity(int ANewCapacity)
{
    // The capacity must hold every counted item and stay within MaxListSize.
    if (ANewCapacity < FCount || ANewCapacity > MaxListSize)
        RaiseAppError(QStringLiteral("Error NewCapacity"));
    // Growing pads the new slots with null; shrinking below the current capacity also gives the
    // memory back.
    if (ANewCapacity > static_cast<int>(FItems.size())) {
        FItems.resize(ANewCapacity, nullptr);
    } else if (ANewCapacity < FCapacity) {
        FItems.resize(ANewCapacity);
        FItems.shrink_to_fit();
    }
    FCapacity = ANewCapacity;
}

void TbwLiteList::SetCount(int ANewCount)
{
    if (ANewCount < 0 || ANewCount > MaxListSize)
        RaiseAppError(QStringLiteral("Error NewCount"));
    if (ANewCount > Capacity())
        SetCapacity(ANewCount);
    // Slots between the old and the new count are set to null. Lowering the count frees no item;
    // the items beyond it are simply no longer counted.
    if (ANewCount > FCount)
        std::fill(FItems.begin() + FCount, FItems.begin() + ANewCount, nullptr);
    FCount = ANewCount;
}

void TbwLiteList::grow()
{
    const int capacity = Capacity();
    // Capacity grows by 8 up to 128 and by 32 after that: 0 becomes 8, 128 becomes 136, and 136
    // becomes 168.
    SetCapacity(capacity + (capacity <= 128 ? 8 : 32));
}

// Search ----------------------------------------------------------------------

int TbwLiteList::IndexOf(void* AItem, int* AInsPos) const
{
    requireCompare();
    if (SortHint == shIsSorted) {
        // mid and r keep their last values after the loop, and those values give the insert
        // position. For [10,20,30] and key 25 the search ends with mid 2 and r<0, so the position
        // is 2; for key 35 it ends with mid 2 and r>0, so the position is 3. With duplicates, any
        // one of the equal items may be the one found.
        int lo = 0, hi = FCount - 1, mid = -1, r = 0;
        while (lo <= hi) {
            mid = (lo + hi) / 2;
            r = compare(AItem, FItems[mid]);
            if (r == 0) {
                if (AInsPos)
                    *AInsPos = mid;
                return mid;
            }
            if (r > 0)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        if (AInsPos)
            *AInsPos = FCount == 0 ? 0 : (r < 0 ? mid : mid + 1);
        return -1;
    }
    // Unsorted lists are scanned from the front, and the first equal item wins; the insert
    // position for a missing item is the end.
    for (int i = 0; i < FCount; ++i)
        if (compare(AItem, FItems[i]) == 0) {
            if (AInsPos)
                *AInsPos = i;
            return i;
        }
    if (AInsPos)
        *AInsPos = FCount;
    return -1;
}

int TbwLiteList::IndexOfData(const QVariant& AItemData, int* AInsPos) const
{
    // The temporary item serves only as a search key and is freed on both the normal path and the
    // raising path.
    void* temp = buildItem(AItemData);
    int idx = -1;
    try {
        idx = IndexOf(temp, AInsPos);
    } catch (...) {
        freeTemp(temp);
        throw;
    }
    freeTemp(temp);
    return idx;
}

bool TbwLiteList::FindItem(void* AItem, void** AOutItem) const
{
    const int idx = IndexOf(AItem);
    // When nothing is found, the out item is set to null.
    if (AOutItem)
        *AOutItem = idx >= 0 ? FItems[idx] : nullptr;
    return idx >= 0;
}

bool TbwLiteList::FindItemData(const QVariant& AItemData, void** AOutItem) const
{
    const int idx = IndexOfData(AItemData);
    if (AOutItem)
        *AOutItem = idx >= 0 ? FItems[idx] : nullptr;
    return idx >= 0;
}

// Adding ----------------------------------------------------------------------

void TbwLiteList::insertAt(int APos, void* AItem)
{
    // One free slot is made first, then the items from APos to FCount shift one place right,
    // starting at the end so that none is overwritten before it has moved.
    if (FCount == Capacity())
        grow();
    std::move_backward(FItems.begin() + APos, FItems.begin() + FCount, FItems.begin() + FCount + 1);
    FItems[APos] = AItem;
    ++FCount;
}

int TbwLiteList::Add(void* AItem)
{
    int pos = FCount;
    // In a sorted list the item goes where IndexOf points: before the first bigger item, or at the
    // index of an equal one it found. Otherwise it is appended.
    if (SortHint == shIsSorted)
        IndexOf(AItem, &pos);
    insertAt(pos, AItem);
    return pos;
}

int TbwLiteList::AddData(const QVariant& AItemData)
{
    return Add(buildItem(AItemData));
}

void TbwLiteList::AddRange(const TbwLiteList& ASrcList, int AFromIndex, int ACount)
{
    if (AFromIndex < 0)
        raiseAssertion(SIndexOutOfRange);
    // A negative ACount takes everything from AFromIndex on, and a larger count is cut to what is
    // there. For a source of 5 items, AFromIndex 3 and ACount 10 copy 2 items; an AFromIndex past
    // the end copies nothing.
    const int available = qMax(0, ASrcList.Count() - AFromIndex);
    const int count = ACount < 0 ? available : qMin(ACount, available);
    if (count == 0)
        return;
    const int newCount = FCount + count;
    if (newCount > MaxListSize)
        RaiseAppError(QStringLiteral("Error NewCount"));
    if (newCount > Capacity())
        SetCapacity(newCount);
    std::copy(ASrcList.FItems.begin() + AFromIndex, ASrcList.FItems.begin() + AFromIndex + count,
              FItems.begin() + FCount);
    FCount = newCount;
    // The items are appended as they come, then a sorted list is sorted again as a whole with its
    // current compare function.
    if (SortHint == shIsSorted)
        Sort({}, true);
}

void TbwLiteList::Insert(void* AItem, int APos)
{
    // APos may equal FCount, which appends; the position is used as given, even in a sorted list.
    if (APos < 0 || APos > FCount)
        RaiseAppError(QStringLiteral("插入索引越界"));
    insertAt(APos, AItem);
}

void* TbwLiteList::InsertData(const QVariant& AItemData, int APos)
{
    // The position is checked before the item is built, so a bad position builds nothing.
    if (APos < 0 || APos > FCount)
        RaiseAppError(QStringLiteral("插入索引越界"));
    void* item = buildItem(AItemData);
    insertAt(APos, item);
    return item;
}

// Removing --------------------------------------------------------------------

void* TbwLiteList::Extract(int AIndex)
{
    checkIndex(AIndex);
    void* item = FItems[AIndex];
    // Later items shift left by one, and the slot left free at the end is nulled. The item is
    // returned, not freed.
    std::move(FItems.begin() + AIndex + 1, FItems.begin() + FCount, FItems.begin() + AIndex);
    --FCount;
    FItems[FCount] = nullptr;
    return item;
}

void* TbwLiteList::ExtractFirst()
{
    // An empty list gives null here instead of an index error.
    return FCount > 0 ? Extract(0) : nullptr;
}

void* TbwLiteList::ExtractLast()
{
    return FCount > 0 ? Extract(FCount - 1) : nullptr;
}

void* TbwLiteList::ExtractItem(void* AItem)
{
    const int idx = IndexOf(AItem);
    return idx >= 0 ? Extract(idx) : nullptr;
}

void* TbwLiteList::ExtractData(const QVariant& AItemData)
{
    const int idx = IndexOfData(AItemData);
    return idx >= 0 ? Extract(idx) : nullptr;
}

void TbwLiteList::Delete(int AIndex)
{
    // The item has already left the list when freeItem runs, so a missing destructor raises only
    // after the removal.
    freeItem(Extract(AIndex));
}

void TbwLiteList::DeleteFirst()
{
    freeItem(ExtractFirst());
}

void TbwLiteList::DeleteLast()
{
    freeItem(ExtractLast());
}

bool TbwLiteList::DeleteItem(void* AItem)
{
    // AItem is only a key for the compare function; the item freed is the list's own, which may be
    // a different object that compares equal.
    const int idx = IndexOf(AItem);
    if (idx >= 0)
        Delete(idx);
    return idx >= 0;
}

bool TbwLiteList::DeleteData(const QVariant& AItemData)
{
    const int idx = IndexOfData(AItemData);
    if (idx >= 0)
        Delete(idx);
    return idx >= 0;
}

// Queue and stack ---------------------------------------------------------------

void TbwLiteList::Enqueue(void* AItem)
{
    // Enqueue always appends at the end, so it is refused while SortHint marks the list as sorted.
    requireUnsorted();
    insertAt(FCount, AItem);
}

void* TbwLiteList::EnqueueData(const QVariant& AItemData)
{
    requireUnsorted();
    void* item = buildItem(AItemData);
    insertAt(FCount, item);
    return item;
}

void TbwLiteList::Push(void* AItem)
{
    // Push and Enqueue both append; taking items off with ExtractFirst makes the list a queue, and
    // taking them off with ExtractLast makes it a stack.
    Enqueue(AItem);
}

void* TbwLiteList::PushData(const QVariant& AItemData)
{
    return EnqueueData(AItemData);
}

// Order -----------------------------------------------------------------------

void TbwLiteList::Sort(TListSortCompareFunc AItemCompFunc, bool ASetSortHint)
{
    // A compare function that is given replaces ItemCompFunc for later searches too; an empty one
    // keeps the current function.
    if (AItemCompFunc)
        ItemCompFunc = std::move(AItemCompFunc);
    requireCompare();
    void** items = FItems.data();
    auto exchange = [items](int AI, int AJ) { std::swap(items[AI], items[AJ]); };
    struct TRange {
        int Lo, Hi;
    };
    // The smaller part is sorted first, so at most log2(MaxListSize) ranges
    // ever wait here.
    TRange stack[32];
    int sp = 0;
    int lo = 0, hi = FCount - 1;
    for (;;) {
        while (lo < hi) {
            // Ranges of at most 17 items are finished by insertion sort.
            if (hi - lo <= 16) {
                for (int i = lo + 1; i <= hi; ++i) {
                    void* item = items[i];
                    int j = i - 1;
                    while (j >= lo && compare(items[j], item) > 0) {
                        items[j + 1] = items[j];
                        --j;
                    }
                    items[j + 1] = item;
                }
                break;
            }
            // Median of three: the middle item is moved to hi-1, then lo, hi-1 and hi are put in
            // order, so items[lo] <= pivot <= items[hi]. These two ends stop the scans below
            // without bounds checks.
            exchange((lo + hi) / 2, hi - 1);
            if (compare(items[lo], items[hi - 1]) > 0)
                exchange(lo, hi - 1);
            if (compare(items[lo], items[hi]) > 0)
                exchange(lo, hi);
            if (compare(items[hi - 1], items[hi]) > 0)
                exchange(hi - 1, hi);
            void* pivot = items[hi - 1];
            int a = lo + 1, c = hi - 2;
            for (;;) {
                // Both scans also stop on items equal to the pivot, so runs of equal items are
                // split evenly and neither scan passes lo or hi-1.
                while (compare(items[a], pivot) < 0)
                    ++a;
                while (compare(items[c], pivot) > 0)
                    --c;
                if (a <= c) {
                    if (a != c)
                        exchange(a, c);
                    ++a;
                    --c;
                }
                if (c < a)
                    break;
            }
            // The pivot moves to position a, its final place; items to its left are not greater
            // than it, and items to its right are not smaller.
            exchange(a, hi - 1);
            if (a - lo < hi - a) {
                stack[sp++] = {a + 1, hi};
                hi = a - 1;
            } else {
                stack[sp++] = {lo, a - 1};
                lo = a + 1;
            }
        }
        if (sp == 0)
            break;
        --sp;
        lo = stack[sp].Lo;
        hi = stack[sp].Hi;
    }
    // The hint changes only when asked; without ASetSortHint an earlier hint, shIsSorted included,
    // stays as it was.
    if (ASetSortHint)
        SortHint = shIsSorted;
}

bool TbwLiteList::IsSorted(TListSortCompareFunc AItemCompFunc, bool ASetSortHint)
{
    if (AItemCompFunc)
        ItemCompFunc = std::move(AItemCompFunc);
    requireCompare();
    bool sorted = true;
    // Only neighbouring pairs are compared, and equal neighbours count as ordered, so a list of 0
    // or 1 items is sorted.
    for (int i = 1; i < FCount && sorted; ++i)
        sorted = compare(FItems[i - 1], FItems[i]) <= 0;
    // A failed check resets the hint to shUnknown, which turns off binary search in IndexOf and
    // Add.
    if (ASetSortHint)
        SortHint = sorted ? shIsSorted : shUnknown;
    return sorted;
}

void TbwLiteList::Reverse(TSortHint ANewSortHint)
{
    // Only the counted part is reversed, and the hint becomes ANewSortHint without any check
    // against the new order.
    std::reverse(FItems.begin(), FItems.begin() + FCount);
    SortHint = ANewSortHint;
}

void TbwLiteList::Exchange(int AIndex1, int AIndex2)
{
    checkIndex(AIndex1);
    checkIndex(AIndex2);
    std::swap(FItems[AIndex1], FItems[AIndex2]);
}

void TbwLiteList::Move(int ACurIndex, int ANewIndex)
{
    checkIndex(ACurIndex);
    checkIndex(ANewIndex);
    // std::rotate moves one item and shifts those between it and the target by one place: on
    // [a,b,c,d,e], Move(1,3) gives [a,c,d,b,e] and Move(3,1) gives [a,d,b,c,e].
    if (ACurIndex < ANewIndex)
        std::rotate(FItems.begin() + ACurIndex, FItems.begin() + ACurIndex + 1, FItems.begin() + ANewIndex + 1);
    else if (ACurIndex > ANewIndex)
        std::rotate(FItems.begin() + ANewIndex, FItems.begin() + ACurIndex, FItems.begin() + ACurIndex + 1);
}

void TbwLiteList::Clear(bool AFreeItem, TItemDestructor AItemDestructor)
{
    if (AFreeItem) {
        // A destructor that is given replaces ItemDestructor for good. Each item leaves the count,
        // and its slot is nulled, before its destructor runs, so a destructor that raises leaves
        // the rest still counted.
        if (AItemDestructor)
            ItemDestructor = std::move(AItemDestructor);
        if (!ItemDestructor)
            raiseAssertion(SNoItemDestructor);
        while (FCount > 0) {
            void* item = FItems[--FCount];
            FItems[FCount] = nullptr;
            if (item)
                ItemDestructor(item);
        }
    }
    // Without AFreeItem the items are dropped unfreed; in both cases the storage goes, and the
    // capacity returns to 0.
    FCount = 0;
    FCapacity = 0;
    FItems.clear();
    FItems.shrink_to_fit();
}

void TbwLiteList::Pack()
{
    // Null items are removed in order, and then the capacity is cut to the count: [a,null,b]
    // becomes [a,b] with capacity 2.
    const auto last = std::remove(FItems.begin(), FItems.begin() + FCount, nullptr);
    FCount = static_cast<int>(last - FItems.begin());
    SetCapacity(FCount);
}

int TbwLiteList::Iterate(const TItemEnumFunc& AFunc, void* AUserData, bool AReverse) const
{
    int visited = 0;
    for (int n = 0; n < FCount; ++n) {
        bool stop = false;
        // The callback sets stop to end early, and the visit that stopped still counts: stopping
        // at the second of five items returns 2.
        AFunc(FItems[AReverse ? FCount - 1 - n : n], AUserData, stop);
        ++visited;
        if (stop)
            break;
    }
    return visited;
}

TDynVars& TbwLiteList::DynProps()
{
    // The dynamic properties are created on first use and belong to the list.
    if (!FDynProps)
        FDynProps = std::make_unique<TDynVars>();
    return *FDynProps;
}

QVariant& TbwLiteList::DVV(const QString& AVarName)
{
    return DynProps().DVV(AVarName);
}
