// Build-time tool: runs SQL scripts, in the order given, into a new SQLite
// database file. Used to make the base templates from their text sources.
//
//   vb_mkdb <output file> <script.sql>...
//
// The database is built under "<output>.tmp" and renamed into place only when
// every script ran, so a failed build never leaves a half-made template.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

static bool ReadFile(const char* APath, std::string& AText)
{
    std::ifstream in(APath, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    AText = s.str();
    return true;
}

static void RemoveWithSidecars(const std::string& APath)
{
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(APath + suffix, ec);
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output file> <script.sql>...\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    const std::string work = output + ".tmp";
    RemoveWithSidecars(work);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(work.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], work.c_str(), sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    bool ok = true;
    for (int i = 2; i < argc && ok; ++i) {
        std::string sql;
        if (!ReadFile(argv[i], sql)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            ok = false;
            break;
        }
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[i], err ? err : "error");
            ok = false;
        }
        sqlite3_free(err);
    }
    // Closing the last connection checkpoints the WAL into the file and removes it.
    if (sqlite3_close(db) != SQLITE_OK) {
        std::fprintf(stderr, "%s: cannot close %s\n", argv[0], work.c_str());
        ok = false;
    }
    if (!ok) {
        RemoveWithSidecars(work);
        return 1;
    }
    std::error_code ec;
    fs::rename(work, output, ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot rename %s: %s\n", argv[0], work.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
