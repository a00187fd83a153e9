#pragma once
// What the search benchmarks share: failing loudly, made-up text and a
// statement counter for sqlite3_trace_v2.

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace SearchBench {

inline void Check(bool AOk, const char* AWhat)
{
    if (!AOk) {
        std::fprintf(stderr, "failed: %s\n", AWhat);
        std::exit(1);
    }
}

inline const char* const Words[] = {"the ",    "knowledge ", "base ",  "of ",     "notes ",  "and ",
                                    "search ", "index ",     "rich ",  "text ",   "vellum ", "2016 ",
                                    "Zürich ", "数据 ",      "κόσμε ", "record ", "title ",  "body\n"};

// AChars characters of words from the list above.
inline QString MakeText(QRandomGenerator& ARng, int AChars)
{
    QString out;
    out.reserve(AChars + 16);
    while (out.size() < AChars)
        out += QString::fromUtf8(Words[ARng.bounded(int(std::size(Words)))]);
    out.truncate(AChars);
    return out;
}

// A trace callback counting the statements run (ACtx: std::atomic<int>);
// statements of triggers are not counted.
inline int CountStatements(unsigned, void* ACtx, void*, void* AText)
{
    if (!QByteArray(static_cast<const char*>(AText)).startsWith("--"))
        ++*static_cast<std::atomic<int>*>(ACtx);
    return 0;
}

}  // namespace SearchBench
