// The text-code parser with any text: a code it accepts is made again from
// its parts into a code that parses to the same parts.

#include "FuzzSupport.h"
#include "common/mls/bwMls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    int group = 0;
    QString name;
    if (!ParseTextCode(text, &group, &name))
        return 0;
    FUZZ_REQUIRE(!name.isEmpty() && name.size() <= 99);
    const QString made = MakeTextCode(group, name);
    int group2 = 0;
    QString name2;
    FUZZ_REQUIRE(ParseTextCode(made, &group2, &name2));
    FUZZ_REQUIRE(group2 == group && name2 == name);
    (void)StripAccel(text);
    return 0;
}
