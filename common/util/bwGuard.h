#pragma once
// TbwGuard: one scope guard per routine for everything the routine creates
// for its own use. Held items are released when the guard leaves scope (also
// while an exception passes), the last guarded first, so an item guarded
// after the one it depends on goes first.

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <vector>

#include "common/util/bwCu.h"

class QBuffer;
class QFile;
class TSQLDatabase;
class TSQLRequest;
class TbwBlobWriter;
class TbwBlobReader;
enum TPackMode : quint8;
enum TUnpackMode : quint8;


// One held item. Subclasses release what they hold in their destructor;
// work that may raise (an end closure) belongs in Release, which the guard
// calls first and whose failure it catches.
class TGuardItem {
public:
    virtual ~TGuardItem() = default;
    virtual void Release() {}
    // The held object's address (for ReleaseObj); nullptr for wrappers.
    virtual const void* ObjectAddress() const { return nullptr; }
    // Forgets the held object so that destruction does not free it.
    virtual void ForgetObject() {}
};

// Holds one object of type T, deleting it on release.
template <class T>
class TObjHolder final : public TGuardItem {
public:
    explicit TObjHolder(T* AObj) : FObj(AObj) {}
    ~TObjHolder() override { delete FObj; }
    const void* ObjectAddress() const override { return FObj; }
    void ForgetObject() override { FObj = nullptr; }

private:
    T* FObj;
};

// A wrapper around a raw resource that is not an object.
class TPointerWrapper : public TGuardItem {
public:
    virtual bool IsWrappedByMe(const void* APointer) const = 0;
    // Forgets the pointer so that destruction does not release it.
    virtual void UnWrap() = 0;
    void ForgetObject() override { UnWrap(); }
};

// A memory block from malloc, freed on release.
class TMemWrapper final : public TPointerWrapper {
public:
    TMemWrapper(size_t ASize, bool AZeroMem);
    explicit TMemWrapper(void* AExistingMem) : FMem(AExistingMem) {}
    ~TMemWrapper() override;
    void* Mem() const { return FMem; }
    bool IsWrappedByMe(const void* APointer) const override { return FMem && FMem == APointer; }
    void UnWrap() override { FMem = nullptr; }

private:
    void* FMem;
};

// A prepared statement, finalised and freed when the wrapper goes.
class TRequestWrapper final : public TPointerWrapper {
public:
    // Formats ASql with AArgs (names from code only; values are bound later)
    // and prepares it on ADatabase, or on the main database when nil. An empty
    // text leaves the statement unprepared; an SQL error raises.
    TRequestWrapper(TSQLDatabase* ADatabase, const QString& ASql, const QVariantList& AArgs = {});
    // Adopts a statement the caller made.
    explicit TRequestWrapper(TSQLRequest* AExistingReq);
    ~TRequestWrapper() override;
    TSQLRequest* Request() const { return FRequest; }
    bool IsWrappedByMe(const void* APointer) const override { return FRequest && FRequest == APointer; }
    void UnWrap() override { FRequest = nullptr; }

private:
    TSQLRequest* FRequest = nullptr;
};

// Runs an end closure (with its pointer arguments) when freed.
class TGenFinally final : public TGuardItem {
public:
    explicit TGenFinally(TGenProc AEndProc);
    TGenFinally(TGenProc1 AEndProc, void* AParam1);
    TGenFinally(TGenProc2 AEndProc, void* AParam1, void* AParam2);
    TGenFinally(TGenProc3 AEndProc, void* AParam1, void* AParam2, void* AParam3);
    // Runs the closure once. When the guard did not run it (the item was
    // freed some other way), destruction runs it and logs a failure.
    void Release() override;
    ~TGenFinally() override;

private:
    TGenProc FEndProc;
};

class TbwGuard {
public:
    TbwGuard() = default;
    // Releases everything held; a failure while releasing is logged.
    ~TbwGuard();
    TbwGuard(const TbwGuard&) = delete;
    TbwGuard& operator=(const TbwGuard&) = delete;

    template <class T>
    T* GuardObj(T* AObj)
    {
        if (AObj)
            add(std::make_unique<TObjHolder<T>>(AObj));
        return AObj;
    }
    template <class T>
    T* GuardObj2(T*& ALocalRef, T* AObj)
    {
        ALocalRef = AObj;
        return GuardObj(AObj);
    }
    // Holds any guard item, e.g. a wrapper of another kind of resource.
    template <class TItem>
    TItem* Hold(std::unique_ptr<TItem> AItem)
    {
        TItem* item = AItem.get();
        add(std::move(AItem));
        return item;
    }
    // Holds a block from malloc (or GetMem).
    void* GuardMem(void* AMem);
    // Holds ABeginProc's counterpart first, then runs ABeginProc (when given);
    // AEndProc runs when the guard releases.
    void GuardFinally(const TGenProc& ABeginProc, TGenProc AEndProc);

    // Takes the object out of the guard; frees it now with AToFreeIt.
    // False when the guard does not hold it.
    template <class T>
    bool ReleaseObj(T* AObj, bool AToFreeIt)
    {
        return releaseObject(static_cast<const void*>(AObj), AToFreeIt);
    }
    // Takes out the wrapper holding APointer (the first one, passing over
    // other items); with AToFreeIt the block is released now, else only the
    // wrapper goes. False when no wrapper holds it.
    bool ReleasePtr(const void* APointer, bool AToFreeIt);
    // Releases everything now, the last guarded first; the guard can be used
    // again. Raises the first failure of a release after releasing the rest.
    void FreeAllItem();
    int Count() const { return static_cast<int>(FItems.size()); }

    // A held memory block of ASize bytes (zero-filled with AZeroMem).
    void* GetMem(size_t ASize, bool AZeroMem = false);
    // A held string list, loaded from AFileName (lines) when given.
    QStringList* NewStrList(const QString& AFileName = QString());
    // A held memory stream, open for reading and writing, loaded from
    // AFileName when given.
    QBuffer* NewMemStream(const QString& AFileName = QString());
    // A held file stream: AFileName opened for reading with AForReading,
    // else created (emptied when it exists); an empty name creates a new
    // unique temporary file.
    QFile* NewFileStream(const QString& AFileName, bool AForReading);

    // Holds a statement the caller prepared.
    TSQLRequest* GuardReq(TSQLRequest* AReq);
    // A held statement prepared from ASql formatted with AArgs (nil database:
    // the main database).
    TSQLRequest* NewRequest(TSQLDatabase* ADatabase, const QString& ASql, const QVariantList& AArgs = {});
    // A held blob writer / reader. A writer freed by the guard stores what was
    // written unless an exception is unwinding; call CloseBlob to see failures.
    TbwBlobWriter* NewBlobWriter(TSQLDatabase* ADatabase, qint64 ABlobID, TPackMode aPackMode);
    TbwBlobReader* NewBlobReader(TSQLDatabase* ADatabase, qint64 aBlobID, TUnpackMode aUnpackMode);

private:
    void add(std::unique_ptr<TGuardItem> AItem);
    bool releaseObject(const void* AObj, bool AToFreeIt);
    bool releaseFirst(const std::function<bool(TGuardItem&)>& AMatch, bool AToFreeIt);
    static void releaseItem(std::unique_ptr<TGuardItem>& AItem);

    std::vector<std::unique_ptr<TGuardItem>> FItems;
};
