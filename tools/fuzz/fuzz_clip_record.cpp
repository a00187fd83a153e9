// The node clipboard record, as another program may put it on the clipboard:
// any 275 bytes decode, and a decoded record encodes to a record that decodes
// to itself.

#include "FuzzSupport.h"
#include "store/node/tsKenNode.h"

namespace {
bool SameRecord(const TNodeClipRecord& A, const TNodeClipRecord& B)
{
    return A.Mode == B.Mode && A.BaseGuid == B.BaseGuid && A.NodeId == B.NodeId && A.Title == B.Title;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray input(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    TNodeClipRecord record;
    if (!TNodeClipRecord::Decode(input, record)) {
        FUZZ_REQUIRE(ASize != size_t(TNodeClipRecord::Size));
        return 0;
    }
    const QByteArray encoded = record.Encode();
    FUZZ_REQUIRE(encoded.size() == TNodeClipRecord::Size);
    TNodeClipRecord once;
    FUZZ_REQUIRE(TNodeClipRecord::Decode(encoded, once));
    FUZZ_REQUIRE(once.Title.size() <= TNodeClipRecord::MaxTitleLen);
    TNodeClipRecord twice;
    FUZZ_REQUIRE(TNodeClipRecord::Decode(once.Encode(), twice));
    FUZZ_REQUIRE(SameRecord(once, twice));
    FUZZ_REQUIRE(once.Mode == record.Mode && once.NodeId == record.NodeId && once.BaseGuid == record.BaseGuid);
    return 0;
}
