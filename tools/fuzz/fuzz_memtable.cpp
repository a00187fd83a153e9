// The stored in-memory table, as it arrives in other people's packages: it
// loads or is refused, and what loads stores and loads again unchanged.

#include <QBuffer>

#include "FuzzSupport.h"
#include "common/memtable/bwMemTableStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray input(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    TMemTableEh table;
    try {
        LoadMemTableFromBytes(table, input);
    } catch (const std::exception&) {
        return 0;
    }
    const QByteArray stored = SaveMemTableToBytes(table);
    QBuffer buffer;
    buffer.setData(stored);
    buffer.open(QIODevice::ReadOnly);
    TMemTableEh again;
    LoadMemTableFromStream(again, buffer);
    FUZZ_REQUIRE(again.FieldCount() == table.FieldCount());
    FUZZ_REQUIRE(again.RecordCount() == table.RecordCount());
    FUZZ_REQUIRE(SaveMemTableToBytes(again) == stored);
    return 0;
}
