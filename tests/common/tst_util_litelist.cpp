// Lite list: growth, order, search, queue and stack, removal and iteration.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <algorithm>
#include <vector>

#include "common/base/bwDynVars.h"
#include "common/base/bwExc.h"
#include "common/util/bwLiteList.h"

namespace {
// Items carry a key to sort by and a serial number to see the order of equals.
struct TItem {
    // Sort key; the comparison looks only at this.
    int Key;
    // Position at insertion, used to see whether equal keys kept their order.
    int Serial;
};

// Returns -1, 0 or 1 by key alone, so items with equal keys compare as equal whatever their
// serials. Comparing instead of subtracting cannot overflow.
int compareKeys(void* A, void* B)
{
    const int a = static_cast<TItem*>(A)->Key, b = static_cast<TItem*>(B)->Key;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A list of items owning its items, with a constructor from an integer key.
class TKeyList : public TbwLiteList {
public:
    // Compares by key, frees items with DeleteAs<TItem> and owns them. An owning list without a
    // free method fails at construction, as a later test shows.
    TKeyList() : TbwLiteList(&compareKeys, DeleteAs<TItem>(), true)
    {
        // Lets the *Data methods take a bare key: each one becomes a new TItem with serial -1.
        ItemConstructor = [](const QVariant& AData) -> void* { return new TItem{AData.toInt(), -1}; };
    }
    void AddKeys(std::initializer_list<int> AKeys)
    {
        // Count() before each Add is the item's serial, so serials record the order in which items
        // were added.
        for (int k : AKeys)
            Add(new TItem{k, Count()});
    }
    std::vector<int> Keys() const
    {
        std::vector<int> keys;
        for (void* p : *this)
            keys.push_back(static_cast<TItem*>(p)->Key);
        return keys;
    }
};

template <class E>
void expectMessage(const std::function<void()>& AWork, const QString& AText)
{
    // Only E is caught, so an exception of another type escapes and fails the test.
    try {
        AWork();
        ADD_FAILURE() << "nothing raised, expected " << qPrintable(AText);
    } catch (const E& e) {
        EXPECT_EQ(e.Message(), AText);
    }
}
}  // namespace

TEST(UtilLiteList, GrowthAndLimits)
{
    TbwLiteList list;
    std::vector<int> capacities;
    // Capacity is recorded at chosen adds. The expected steps are 8 at the first add, 16 at the
    // ninth, still 128 when holding 128 items, then 136 and 168.
    for (int i = 1; i <= 137; ++i) {
        list.Add(reinterpret_cast<void*>(quintptr(i)));
        if (i == 1 || i == 9 || i == 128 || i == 129 || i == 136 || i == 137)
            capacities.push_back(list.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{8, 16, 128, 136, 136, 168}));

    // SetCount grows the capacity to exactly the count, and the new slots read nil. Shrinking back
    // to 3 keeps the first three values.
    list.SetCount(200);  // grows to exactly the count, new slots nil
    EXPECT_EQ(list.Capacity(), 200);
    EXPECT_EQ(list.Items(199), nullptr);
    list.SetCount(3);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Last(), reinterpret_cast<void*>(quintptr(3)));

    // With a count of 3, a capacity below the count or above MaxListSize is refused. So are a
    // negative count, an insert at 5, an index of 3 and an empty Last().
    expectMessage<EbwException>([&] { list.SetCapacity(2); }, "Error NewCapacity");
    expectMessage<EbwException>([&] { list.SetCapacity(TbwLiteList::MaxListSize + 1); }, "Error NewCapacity");
    expectMessage<EbwException>([&] { list.SetCount(-1); }, "Error NewCount");
    expectMessage<EbwException>([&] { list.Insert(nullptr, 5); }, QString::fromUtf8("插入索引越界"));
    expectMessage<EAssertionFailed>([&] { list.Items(3); }, "Index Out of Range");
    expectMessage<EAssertionFailed>([&] { list.Exchange(0, -1); }, "Index Out of Range");
    TbwLiteList empty;
    expectMessage<EAssertionFailed>([&] { empty.Last(); }, "Index Out of Range");
}

TEST(UtilLiteList, SortMatchesStdSortAtEverySize)
{
    // A fresh seed each run, printed with any failure; VB_TEST_SEED runs a
    // failed one again.
    bool given = false;
    // A set VB_TEST_SEED that parses as a number replays that run; otherwise a random seed is
    // drawn.
    const quint32 fixed = qEnvironmentVariable("VB_TEST_SEED").toUInt(&given);
    const quint32 seed = given ? fixed : QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    QRandomGenerator rng(seed);
    // The sizes cover empty and single lists, 17 to 19 around the 17-item limit for insertion
    // sort, and large lists.
    for (int n : {0, 1, 2, 17, 18, 19, 100, 100000}) {
        std::vector<TItem> items(n);
        for (int i = 0; i < n; ++i)
            items[i] = {static_cast<int>(rng.bounded(n / 3 + 1)), i};
        TbwLiteList list(&compareKeys);
        for (auto& it : items)
            list.Add(&it);
        list.Sort();
        // Sorting marks the list as sorted.
        EXPECT_EQ(list.SortHint, shIsSorted);
        std::vector<int> want;
        for (auto& it : items)
            want.push_back(it.Key);
        std::sort(want.begin(), want.end());
        std::vector<int> got;
        for (void* p : list)
            got.push_back(static_cast<TItem*>(p)->Key);
        EXPECT_EQ(got, want) << n << " items";
        EXPECT_TRUE(list.IsSorted());
        // Up to 17 items only the insertion sort runs, which keeps equal items in order.
        if (n <= 17) {
            // Equal neighbours must keep rising serials, checked only where insertion sort alone
            // runs.
            for (int i = 1; i < n; ++i) {
                if (got[i] == got[i - 1]) {
                    EXPECT_LT(static_cast<TItem*>(list[i - 1])->Serial, static_cast<TItem*>(list[i])->Serial);
                }
            }
        }
    }
}

TEST(UtilLiteList, SortsAdversarialInputs)
{
    const int n = 10000;
    std::vector<TItem> items(n);
    // Only order and item count are checked, so these cases catch lost items or unsorted output on
    // hard inputs, not stability.
    auto check = [&](const char* what) {
        TbwLiteList list(&compareKeys);
        for (auto& it : items)
            list.Add(&it);
        list.Sort();
        EXPECT_TRUE(list.IsSorted()) << what;
        EXPECT_EQ(list.Count(), n) << what;
    };
    for (int i = 0; i < n; ++i)
        items[i] = {7, i};
    check("all equal");
    for (int i = 0; i < n; ++i)
        items[i] = {i, i};
    check("ascending");
    for (int i = 0; i < n; ++i)
        items[i] = {n - i, i};
    check("descending");
    for (int i = 0; i < n; ++i)
        items[i] = {i % 2, i};
    check("two values");
}

TEST(UtilLiteList, BisectionReportsTheInsertPosition)
{
    TKeyList list;
    // With the sorted hint set, IndexOfData bisects and reports an insert position. Add also
    // inserts in order, so 5, 1, 3 end up as 1, 3, 5.
    list.SortHint = shIsSorted;
    int ins = -1;
    EXPECT_EQ(list.IndexOfData(4, &ins), -1);
    EXPECT_EQ(ins, 0);
    list.AddKeys({5, 1, 3});
    EXPECT_EQ(list.Keys(), (std::vector<int>{1, 3, 5}));
    // A found key reports its own index as the insert position, e.g. 3 at 1. A missing key reports
    // where it would go, e.g. 2 before 3 at 1, or 6 at the end, 3.
    const struct {
        int Key, Index, InsPos;
    } cases[] = {{4, -1, 2}, {6, -1, 3}, {0, -1, 0}, {3, 1, 1}, {2, -1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(list.IndexOfData(c.Key, &ins), c.Index) << c.Key;
        EXPECT_EQ(ins, c.InsPos) << c.Key;
    }
    // An equal item goes in before the one it matched.
    list.AddKeys({3});
    // The new 3 has serial 3 (the count before it) and lands at index 1, ahead of the older 3.
    EXPECT_EQ(static_cast<TItem*>(list[1])->Serial, 3);
    void* found = nullptr;
    // The item found is written to the out pointer, which is set to nil when nothing matches.
    EXPECT_TRUE(list.FindItemData(5, &found));
    EXPECT_EQ(static_cast<TItem*>(found)->Key, 5);
    EXPECT_FALSE(list.FindItemData(9, &found));
    EXPECT_EQ(found, nullptr);
}

TEST(UtilLiteList, UnsortedSearchIsLinear)
{
    TKeyList list;
    list.AddKeys({5, 1, 5});
    int ins = -1;
    // Without the hint the search is linear: the first of two 5s is found at 0, and a miss reports
    // the count, 3, as the insert position.
    EXPECT_EQ(list.IndexOfData(5, &ins), 0);
    EXPECT_EQ(ins, 0);
    EXPECT_EQ(list.IndexOfData(2, &ins), -1);
    EXPECT_EQ(ins, 3);

    // The default order compares addresses.
    int a = 0, b = 0;
    // The default comparison orders items by address.
    TbwLiteList plain;
    plain.Add(&b);
    plain.Add(&a);
    EXPECT_EQ(plain.IndexOf(&a), 1);
    plain.Sort();
    EXPECT_TRUE(std::less<void*>()(plain[0], plain[1]));
}

TEST(UtilLiteList, QueueAndStack)
{
    int v[3] = {};
    TbwLiteList list;
    for (int& x : v)
        list.Enqueue(&x);
    // Enqueue appends, Dequeue takes from the front and Pop from the back. An empty list returns
    // nullptr rather than raising.
    EXPECT_EQ(list.Dequeue(), &v[0]);
    EXPECT_EQ(list.Pop(), &v[2]);
    EXPECT_EQ(list.Pop(), &v[1]);
    EXPECT_EQ(list.Pop(), nullptr);
    EXPECT_EQ(list.Dequeue(), nullptr);
    list.SortHint = shIsSorted;
    // On a list marked sorted, Enqueue and Push refuse to append.
    expectMessage<EVerifyException>([&] { list.Enqueue(&v[0]); }, "Invalid Status");
    expectMessage<EVerifyException>([&] { list.Push(&v[0]); }, "Invalid Status");
}

TEST(UtilLiteList, RemovingHandsItemsToTheDestructor)
{
    std::vector<int> freed;
    int v[5] = {0, 1, 2, 3, 4};
    // There is no comparison, only a free callback that records each value handed to it.
    TbwLiteList list({}, [&freed](void* p) { freed.push_back(*static_cast<int*>(p)); });
    for (int& x : v)
        list.Add(&x);
    list.Add(nullptr);
    // Deleting a nil item does not call the callback.
    list.DeleteLast();  // a nil item is not handed on
    EXPECT_TRUE(freed.empty());
    // [0..4] loses 0, then index 1 (value 2), then value 4. Extract and ExtractItem return the
    // item without calling the callback.
    list.DeleteFirst();
    list.Delete(1);
    EXPECT_TRUE(list.DeleteItem(&v[4]));
    EXPECT_FALSE(list.DeleteItem(&v[4]));
    EXPECT_EQ(freed, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(list.Extract(0), &v[1]);
    EXPECT_EQ(list.ExtractItem(&v[3]), &v[3]);
    EXPECT_EQ(list.ExtractItem(&v[3]), nullptr);
    EXPECT_TRUE(list.IsEmpty());

    for (int& x : v)
        list.Add(&x);
    freed.clear();
    // Clear(true) frees from last to first and drops the capacity to 0.
    list.Clear(true);
    EXPECT_EQ(freed, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(list.Capacity(), 0);

    TbwLiteList bare;
    bare.Add(&v[0]);
    // Freeing items without a free method, owning without one, and sorting without a comparison
    // all assert.
    expectMessage<EAssertionFailed>([&] { bare.Clear(true); }, QString::fromUtf8("请指定Item释放方法"));
    expectMessage<EAssertionFailed>([&] { TbwLiteList owning({}, {}, true); },
                                    QString::fromUtf8("请指定Item释放方法"));
    bare.ItemCompFunc = nullptr;
    expectMessage<EAssertionFailed>([&] { bare.Sort(); }, QString::fromUtf8("必须指定比较函数"));
}

TEST(UtilLiteList, OwningListFreesItsItems)
{
    // ASan reports a leak or a double free if this goes wrong.
    TKeyList list;
    // 3, 1, 2 are appended unsorted. AddData appends key 9 and InsertData puts key 0 at index 0,
    // giving 0, 3, 1, 2, 9. DeleteData then finds 9 and frees it.
    list.AddKeys({3, 1, 2});
    list.AddData(9);
    list.InsertData(0, 0);
    EXPECT_TRUE(list.DeleteData(9));
    EXPECT_EQ(list.Keys(), (std::vector<int>{0, 3, 1, 2}));
    // ExtractData takes a key, not an index: key 1 is removed and handed back, and the caller
    // deletes it.
    delete static_cast<TItem*>(list.ExtractData(1));
    EXPECT_EQ(list.Keys(), (std::vector<int>{0, 3, 2}));
}

TEST(UtilLiteList, RangeOrderAndPack)
{
    TKeyList src;
    src.AddKeys({9, 8, 7, 6});
    TbwLiteList dest(&compareKeys);
    TItem one{1, 0};
    dest.Add(&one);
    dest.SortHint = shIsSorted;
    // Copying from index 1 is cut to the three items left: 8, 7, 6. The sorted hint puts each in
    // order, giving 1, 6, 7, 8. dest does not own them; src does.
    dest.AddRange(src, 1, 99);  // cut to what the source holds
    EXPECT_EQ(dest.Count(), 4);
    EXPECT_EQ(dest.SortHint, shIsSorted);
    EXPECT_EQ(static_cast<TItem*>(dest[1])->Key, 6);
    EXPECT_EQ(static_cast<TItem*>(dest.Last())->Key, 8);

    src.Reverse();
    EXPECT_EQ(src.Keys(), (std::vector<int>{6, 7, 8, 9}));
    // Move takes the item out of the first index and puts it at the second.
    src.Move(0, 3);
    EXPECT_EQ(src.Keys(), (std::vector<int>{7, 8, 9, 6}));
    src.Move(3, 1);
    EXPECT_EQ(src.Keys(), (std::vector<int>{7, 6, 8, 9}));
    src.Exchange(0, 3);
    EXPECT_EQ(src.Keys(), (std::vector<int>{9, 6, 8, 7}));
    // 9, 6, 8, 7 is not in key order, so IsSorted returns false and SortHint reads shUnknown.
    EXPECT_FALSE(src.IsSorted({}, true));
    EXPECT_EQ(src.SortHint, shUnknown);

    int a = 1, b = 2;
    TbwLiteList holes;
    holes.Add(nullptr);
    holes.Add(&a);
    holes.Add(nullptr);
    holes.Add(&b);
    // Pack removes nil slots, keeps the order of the rest and trims the capacity to the count.
    holes.Pack();
    EXPECT_EQ(holes.Count(), 2);
    EXPECT_EQ(holes.Capacity(), 2);
    EXPECT_EQ(holes[0], &a);
    EXPECT_EQ(holes[1], &b);
}

TEST(UtilLiteList, IterateStopsEarly)
{
    TKeyList list;
    list.AddKeys({0, 1, 2, 3, 4});
    // The callback stops the walk at the given key. Iterate returns the number of items visited,
    // the stopping one included.
    auto stopAt = [](int AKey) {
        return [AKey](void* AItem, void*, bool& AStop) { AStop = static_cast<TItem*>(AItem)->Key == AKey; };
    };
    EXPECT_EQ(list.Iterate(stopAt(2)), 3);
    // Walking backwards from 4, key 3 is reached after 2 items. With no stop all 5 are visited.
    EXPECT_EQ(list.Iterate(stopAt(3), nullptr, true), 2);
    EXPECT_EQ(list.Iterate(stopAt(99)), 5);
    int sum = 0;
    // The user pointer is passed to each call; 0 + 1 + 2 + 3 + 4 = 10.
    list.Iterate([](void* AItem, void* AUser, bool&) { *static_cast<int*>(AUser) += static_cast<TItem*>(AItem)->Key; },
                 &sum);
    EXPECT_EQ(sum, 10);

    // Dynamic property names are matched without regard to case: "Name" is read back as "NAME".
    list.DVV("Name") = "keys";
    EXPECT_EQ(list.DynProps().Value("NAME").toString(), "keys");
}
