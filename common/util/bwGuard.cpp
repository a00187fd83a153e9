/*
 * Implements the guard's members that are not templates. Items sit in a vector in the order they
 * were guarded, and FreeAllItem pops them from the back, so the last one guarded is released
 * first. Each item's Release runs before its destructor (through releaseItem), and a failure is
 * kept aside so that the remaining items are still released. The destructors send that work
 * through runLogged, so no exception escapes them. The factory helpers create a resource and hand
 * it to the guard before any later step can raise, then return a raw pointer that the guard still
 * owns.
 */
#include "common/util/bwGuard.h"

#include <QBuffer>
#include <QFile>
#include <QStringDecoder>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/util/bwSys.h"

TMemWrapper::TMemWrapper(size_t ASize, bool AZeroMem)
    : FMem(AZeroMem ? std::calloc(ASize ? ASize : 1, 1) : std::malloc(ASize ? ASize : 1))
{
    if (!FMem)
        throw std::bad_alloc();
}

TMemWrapper::~TMemWrapper()
{
    // After UnWrap, FMem is null and free does nothing, so a block the guard has forgotten stays
    // alive.
    std::free(FMem);
}

TGenFinally::TGenFinally(TGenProc AEndProc) : FEndProc(std::move(AEndProc)) {}

TGenFinally::TGenFinally(TGenProc1 AEndProc, void* AParam1)
    : FEndProc([proc = std::move(AEndProc), AParam1] { proc(AParam1); })
{
}

TGenFinally::TGenFinally(TGenProc2 AEndProc, void* AParam1, void* AParam2)
    : FEndProc([proc = std::move(AEndProc), AParam1, AParam2] { proc(AParam1, AParam2); })
{
}

TGenFinally::TGenFinally(TGenProc3 AEndProc, void* AParam1, void* AParam2, void* AParam3)
    : FEndProc([proc = std::move(AEndProc), AParam1, AParam2, AParam3] { proc(AParam1, AParam2, AParam3); })
{
}

namespace {
// Runs clean-up work from a destructor, where nothing may escape.
void runLogged(const std::function<void()>& AWork, const char* AWhere) noexcept
{
    try {
        AWork();
    } catch (const std::exception& e) {
        // The exception is swallowed in every case; it is only logged when a logger is available.
        if (logger())
            logger()->LogExc(e, AWhere);
    } catch (...) {
        if (logger())
            logger()->Error("%s: unknown exception", {QString::fromLatin1(AWhere)});
    }
}
}  // namespace

TGenFinally::~TGenFinally()
{
    // Release empties FEndProc before it calls the closure, so a closure the guard has already run
    // is not run a second time here.
    runLogged([this] { Release(); }, "TGenFinally");
}

void TGenFinally::Release()
{
    TGenProc proc = std::move(FEndProc);
    // A moved-from std::function has no guaranteed state, so it is cleared explicitly. Because
    // FEndProc is empty before proc runs, the closure runs at most once, even if it raises or
    // calls Release again.
    FEndProc = nullptr;
    if (proc)
        proc();
}

// TbwGuard --------------------------------------------------------------------

TbwGuard::~TbwGuard()
{
    // FreeAllItem rethrows the first failure, and runLogged logs it instead of letting it leave
    // the destructor.
    runLogged([this] { FreeAllItem(); }, "TbwGuard release");
}

void TbwGuard::add(std::unique_ptr<TGuardItem> AItem)
{
    FItems.push_back(std::move(AItem));
}

void TbwGuard::releaseItem(std::unique_ptr<TGuardItem>& AItem)
{
    std::unique_ptr<TGuardItem> item = std::move(AItem);
    item->Release();  // the item is destroyed also when this raises
}

void TbwGuard::FreeAllItem()
{
    std::exception_ptr first;
    while (!FItems.empty()) {
        // Each item is popped before it is released, so an item that raises is not retried. Only
        // the first exception is kept; later ones are dropped, and the vector is empty by the time
        // that first one is rethrown.
        std::unique_ptr<TGuardItem> item = std::move(FItems.back());
        FItems.pop_back();
        try {
            releaseItem(item);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

void* TbwGuard::GuardMem(void* AMem)
{
    if (AMem)
        add(std::make_unique<TMemWrapper>(AMem));
    return AMem;
}

void TbwGuard::GuardFinally(const TGenProc& ABeginProc, TGenProc AEndProc)
{
    add(std::make_unique<TGenFinally>(std::move(AEndProc)));
    if (ABeginProc)
        ABeginProc();
}

bool TbwGuard::releaseFirst(const std::function<bool(TGuardItem&)>& AMatch, bool AToFreeIt)
{
    // The search starts at the oldest item, so when two items match, the one guarded earlier is
    // taken out.
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
        if (!AMatch(**it))
            continue;
        // The item is moved out and erased before it is released, so the iterator is not used
        // after erase, and an item whose Release raises has already left the guard.
        std::unique_ptr<TGuardItem> item = std::move(*it);
        FItems.erase(it);
        // Without AToFreeIt the item forgets its object first, so only the holder goes and the
        // caller keeps the object.
        if (!AToFreeIt)
            item->ForgetObject();
        releaseItem(item);
        return true;
    }
    return false;
}

bool TbwGuard::releaseObject(const void* AObj, bool AToFreeIt)
{
    // A null address is refused at once; otherwise it would match every wrapper and finally item,
    // because their ObjectAddress is null.
    return AObj && releaseFirst([AObj](TGuardItem& AItem) { return AItem.ObjectAddress() == AObj; }, AToFreeIt);
}

bool TbwGuard::ReleasePtr(const void* APointer, bool AToFreeIt)
{
    return releaseFirst(
        [APointer](TGuardItem& AItem) {
            // Only pointer wrappers are compared; object holders and finally items are passed
            // over.
            auto* wrapper = dynamic_cast<TPointerWrapper*>(&AItem);
            return wrapper && wrapper->IsWrappedByMe(APointer);
        },
        AToFreeIt);
}

void* TbwGuard::GetMem(size_t ASize, bool AZeroMem)
{
    // The wrapper allocates in its constructor and throws bad_alloc on failure, so nothing is held
    // when the allocation fails.
    auto wrapper = std::make_unique<TMemWrapper>(ASize, AZeroMem);
    void* mem = wrapper->Mem();
    add(std::move(wrapper));
    return mem;
}

namespace {
QByteArray readFileOrRaise(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        RaiseAppError(QStringLiteral("Cannot open file \"%s\". %s"), {AFileName, file.errorString()});
    return file.readAll();
}
}  // namespace

QStringList* TbwGuard::NewStrList(const QString& AFileName)
{
    // The list is guarded before the file is read, so it is freed if reading raises.
    auto* list = GuardObj(new QStringList);
    if (!AFileName.isEmpty()) {
        const QByteArray data = readFileOrRaise(AFileName);
        // A byte-order mark names the encoding; without one the text is UTF-8.
        const auto enc = QStringConverter::encodingForData(data);
        QStringDecoder decoder(enc.value_or(QStringConverter::Utf8));
        QString text = decoder(data);
        // A leading U+FEFF left in the decoded text is dropped, so the first line does not begin
        // with it.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        // CRLF is replaced before a lone CR, so "a\r\nb" gives two lines and not three.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        // Splitting an empty string would give one empty line, so empty text leaves the list
        // empty. One trailing newline is chopped: "a\nb\n" gives ["a","b"], and a lone "\n" gives
        // one empty line.
        if (!text.isEmpty()) {
            if (text.endsWith(u'\n'))
                text.chop(1);
            *list = text.split(u'\n');
        }
    }
    return list;
}

QBuffer* TbwGuard::NewMemStream(const QString& AFileName)
{
    auto* buffer = GuardObj(new QBuffer);
    if (!AFileName.isEmpty())
        buffer->setData(readFileOrRaise(AFileName));
    // ReadWrite without Truncate keeps the bytes loaded by setData, and reading starts at position
    // 0.
    buffer->open(QIODevice::ReadWrite);
    return buffer;
}

QFile* TbwGuard::NewFileStream(const QString& AFileName, bool AForReading)
{
    // An empty name gets a temporary file only when writing; for reading, the empty name is kept
    // and the open below raises.
    const QString name = AFileName.isEmpty() && !AForReading ? UniqueTempFile() : AFileName;
    // The QFile is guarded before it is opened, so a failed open still frees it.
    auto* file = GuardObj(new QFile(name));
    if (AForReading) {
        if (!file->open(QIODevice::ReadOnly))
            RaiseAppError(QStringLiteral("Cannot open file \"%s\". %s"), {name, file->errorString()});
    } else if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        RaiseAppError(QStringLiteral("Cannot create file \"%s\". %s"), {name, file->errorString()});
    }
    return file;
}
